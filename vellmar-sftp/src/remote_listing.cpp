#include <libssh2.h>
#include <libssh2_sftp.h>

#include <algorithm>
#include <string>

#include "vellmar_platform/text.hpp"
#include "vellmar_sftp/auth.hpp"
#include "vellmar_sftp/listing.hpp"
#include "vellmar_sftp/ssh_error.hpp"

namespace vellmar_sftp {
namespace {

using vellmar_platform::fail;
using vellmar_platform::lossy_utf8;

// No name can be longer than the largest SFTP packet libssh2 accepts (256 KiB). The name buffer
// has that size from the start: libssh2 1.10 counts an entry as consumed when it reports the
// buffer too small, so growing the buffer and reading again loses the last entries of the batch.
constexpr std::size_t kNameBuffer = 256 * 1024 + 1;

// Closes the remote folder handle before the session that owns it goes away.
class RemoteDir {
 public:
  explicit RemoteDir(LIBSSH2_SFTP_HANDLE* handle) : handle_(handle) {}
  ~RemoteDir() {
    if (handle_) libssh2_sftp_close_handle(handle_);
  }
  RemoteDir(const RemoteDir&) = delete;
  RemoteDir& operator=(const RemoteDir&) = delete;
  LIBSSH2_SFTP_HANDLE* get() const { return handle_; }

 private:
  LIBSSH2_SFTP_HANDLE* handle_;
};

std::string remote_list_failed(const SshError& error) { return "remote list failed: " + error.text(); }

FileEntry remote_entry(std::string_view folder, std::string_view raw_name,
                       const LIBSSH2_SFTP_ATTRIBUTES& attrs) {
  FileEntry entry;
  entry.name = lossy_utf8(raw_name);
  while (!folder.empty() && folder.back() == '/') folder.remove_suffix(1);
  entry.path = std::string(folder) + "/" + entry.name;
  entry.kind = "file";
  if (attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) {
    switch (attrs.permissions & 0xF000) {
      case 0xA000: entry.kind = "symlink"; break;
      case 0x4000: entry.kind = "directory"; break;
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
  if (!authenticated) return fail(authenticated.error());
  ConnectedSession& session = authenticated->session;

  auto channel = session.open_sftp();
  if (!channel) return fail(channel.error().text());

  if (vellmar_platform::has_nul(path)) return fail(remote_list_failed(nul_in_path_error()));
  RemoteDir dir(libssh2_sftp_open_ex(*channel, path.data(), static_cast<unsigned int>(path.size()),
                                     0, 0, LIBSSH2_SFTP_OPENDIR));
  if (!dir.get()) return fail(remote_list_failed(session.sftp_open_error()));

  struct Row {
    FileEntry entry;
    std::string key;
  };
  std::vector<Row> rows;
  std::string name(kNameBuffer, '\0');
  for (;;) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // A name too long even for this buffer (only a broken server claims one) fails the listing.
    const int rc = libssh2_sftp_readdir_ex(dir.get(), name.data(), name.size(), nullptr, 0, &attrs);
    if (rc < 0) return fail(remote_list_failed(session.sftp_error(rc)));
    if (rc == 0) break;
    const std::string_view raw(name.data(), static_cast<std::size_t>(rc));
    if (raw == "." || raw == "..") continue;
    FileEntry entry = remote_entry(path, raw, attrs);
    std::string key = ascii_folded(entry.name);
    rows.push_back({std::move(entry), std::move(key)});
  }

  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) {
    const bool a_dir = a.entry.kind == "directory";
    const bool b_dir = b.entry.kind == "directory";
    if (a_dir != b_dir) return a_dir;
    return a.key < b.key;
  });
  std::vector<FileEntry> out;
  out.reserve(rows.size());
  for (auto& row : rows) out.push_back(std::move(row.entry));
  return out;
}

nlohmann::ordered_json to_json(const std::vector<FileEntry>& listing) {
  auto array = nlohmann::ordered_json::array();
  for (const auto& entry : listing) array.push_back(to_json(entry));
  return array;
}

}  // namespace vellmar_sftp
