#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <string>

#include "vellmar_platform/text.hpp"
#include "vellmar_sftp/auth.hpp"
#include "listing_order.hpp"
#include "vellmar_sftp/listing.hpp"
#include "vellmar_sftp/ssh_error.hpp"

namespace vellmar_sftp {
namespace {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::lossy_utf8;

// No name can be longer than the largest SFTP packet libssh2 accepts (256 KiB). The name buffer
// has that size from the start: libssh2 1.10 counts an entry as consumed when it reports the
// buffer too small, so growing the buffer and reading again loses the last entries of the batch.
constexpr std::size_t kNameBuffer = 256 * 1024 + 1;

// A server may answer every READDIR with new names; the listing must not take all memory.
constexpr std::size_t kMaxEntries = 1'000'000;

std::string remote_list_failed(const SshError& error) { return "remote list failed: " + error.text(); }

FileEntry remote_entry(std::string_view folder, std::string_view raw_name,
                       const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
  FileEntry entry;
  entry.name = lossy_utf8(raw_name);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  // The raw name, not the shown one: two names that differ only in bytes that are not UTF-8 must
  // not lead to the same file.
  entry.path = std::string(folder) + "/" + std::string(raw_name);
  entry.kind = FileKind::File;
  if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
    switch (attrs.permissions & 0xF000) {
      case 0xA000: entry.kind = FileKind::Symlink; break;
      case 0x4000: entry.kind = FileKind::Directory; break;
      default: break;  // regular files, sockets, devices and FIFOs alike
    }
  }
  entry.size = (attrs.flags & LIBSSH2_SFTP_ATTR_SIZE) ? attrs.filesize : 0;
  if (attrs.flags & LIBSSH2_SFTP_ATTR_ACMODTIME) entry.modified = attrs.mtime;
  return entry;
}

}  // namespace

std::string ascii_folded(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

Result<std::vector<FileEntry>> list_remote(const SftpProfile& profile, std::string_view path) {
  auto authenticated = authenticated_session(profile);
  if (!authenticated) return propagate(authenticated);
  ConnectedSession& session = authenticated->session;

  auto channel = session.open_sftp();
  if (!channel) return fail(channel.error().text());

  if (auto usable = check_remote_path(path); !usable) return fail(remote_list_failed(usable.error()));
  const SftpHandle dir = session.adopt(session.bounded([&] {
    return libssh2_sftp_open_ex(*channel, path.data(), static_cast<unsigned int>(path.size()), 0, 0,
                                LIBSSH2_SFTP_OPENDIR);
  }));
  if (!dir) return fail(remote_list_failed(session.sftp_open_error()));

  std::vector<ListingRow> rows;
  std::string name(kNameBuffer, '\0');
  for (;;) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // A name too long even for this buffer (only a broken server claims one) fails the listing.
    const int rc = session.bounded(
        [&] { return libssh2_sftp_readdir_ex(dir.get(), name.data(), name.size(), nullptr, 0, &attrs); });
    if (rc < 0) return fail(remote_list_failed(session.sftp_error(rc)));
    if (rc == 0) break;
    const std::string_view raw(name.data(), static_cast<std::size_t>(rc));
    if (raw == "." || raw == "..") continue;
    if (rows.size() == kMaxEntries) return fail("remote list failed: the folder holds more than 1,000,000 entries");
    FileEntry entry = remote_entry(path, raw, attrs);
    std::string key = ascii_folded(entry.name);
    rows.push_back({std::move(entry), std::move(key)});
  }

  return in_display_order(std::move(rows));
}

}  // namespace vellmar_sftp
