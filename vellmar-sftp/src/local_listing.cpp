/*
 * Lists one local folder for browsing. The directory stream is read entry by entry, and each name
 * is examined with fstatat relative to the open folder without following links. Only folders,
 * links and regular files become FileEntry rows. Each row gets a lower-cased copy of its shown
 * name from unicode_lower as its sort key, and in_display_order then puts folders first and sorts
 * the rest by that key. Entries that vanish or cannot be examined during the read are dropped; any
 * other failure ends the whole listing with an error.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <unicode/ustring.h>

#include "vellmar_platform/local_path.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/text.hpp"
#include "listing_order.hpp"
#include "vellmar_sftp/listing.hpp"

namespace vellmar_sftp {
namespace {

using vellmar_platform::fail;
using vellmar_platform::lossy_utf8;
using vellmar_platform::os_error_text;

// Deleter for the unique_ptr that owns the directory stream, so every return path in list_local
// closes it.
struct DirCloser {
  void operator()(DIR* d) const { ::closedir(d); }
};

// Entries that disappear or may not be looked at while the folder is read are left out.
bool skippable(int error) { return error == ENOENT || error == EACCES; }

}  // namespace

// Lower-cases a UTF-8 name with ICU in three steps: UTF-8 to UTF-16, the full lower-case mapping,
// then back to UTF-8. Each step runs twice, once with no buffer to learn the length and once to
// fill it. Bytes that are not valid UTF-8 become U+FFFD, so the key can differ from the raw name.
// Any ICU failure returns the name unchanged rather than failing the listing.
std::string unicode_lower(std::string_view name) {
  UErrorCode status = U_ZERO_ERROR;
  int32_t wide_len = 0;
  u_strFromUTF8WithSub(nullptr, 0, &wide_len, name.data(), static_cast<int32_t>(name.size()),
                       0xFFFD, nullptr, &status);
  // A size-only call reports U_BUFFER_OVERFLOW_ERROR as its normal outcome, so that status alone
  // is not treated as a failure here.
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(name);
  std::u16string wide(static_cast<std::size_t>(wide_len), u'\0');
  // The status must be reset, because ICU calls do nothing when handed a status that already holds
  // an error.
  status = U_ZERO_ERROR;
  u_strFromUTF8WithSub(wide.data(), wide_len, nullptr, name.data(),
                       static_cast<int32_t>(name.size()), 0xFFFD, nullptr, &status);
  if (U_FAILURE(status)) return std::string(name);

  // The full mapping can grow a string (U+0130 becomes two code points); ask for the size.
  status = U_ZERO_ERROR;
  const int32_t lower_len =
      u_strToLower(nullptr, 0, wide.data(), wide_len, "", &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(name);
  std::u16string lower(static_cast<std::size_t>(lower_len), u'\0');
  status = U_ZERO_ERROR;
  u_strToLower(lower.data(), lower_len, wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(name);

  status = U_ZERO_ERROR;
  int32_t out_len = 0;
  u_strToUTF8(nullptr, 0, &out_len, lower.data(), lower_len, &status);
  if (status != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(status)) return std::string(name);
  std::string out(static_cast<std::size_t>(out_len), '\0');
  status = U_ZERO_ERROR;
  u_strToUTF8(out.data(), out_len, nullptr, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::string(name);
  return out;
}

Result<std::vector<FileEntry>> list_local(std::string_view path) {
  const std::string folder(path);
  // The path is checked before opendir, and the check's error text becomes the reason given.
  if (auto usable = vellmar_platform::check_local_path(folder); !usable) {
    return fail(fmt::format("Cannot open {}: {}", lossy_utf8(folder), usable.error()));
  }
  std::unique_ptr<DIR, DirCloser> dir(::opendir(folder.c_str()));
  // errno is read right after opendir fails, before any other call can change it.
  if (!dir) return fail(fmt::format("Cannot open {}: {}", lossy_utf8(folder), os_error_text(errno)));
  // Each entry is examined through this descriptor with its bare name, so full_path is built only
  // for the result and for messages.
  const int dir_fd = ::dirfd(dir.get());
  // Avoids a doubled slash: "/tmp/" with "a" gives "/tmp/a", and "/tmp" with "a" gives "/tmp/a" as
  // well.
  const bool has_separator = !folder.empty() && folder.back() == '/';

  std::vector<ListingRow> rows;
  for (;;) {
    // readdir returns null both at the end and on error, and only errno tells the two apart, so
    // errno is cleared before every call.
    errno = 0;
    const dirent* de = ::readdir(dir.get());
    if (de == nullptr) {
      const int error = errno;
      // After a failed read the stream is over: a skippable failure ends the listing quietly.
      if (error == 0 || skippable(error)) break;
      return fail(os_error_text(error));
    }
    const std::string_view raw_name(de->d_name);
    if (raw_name == "." || raw_name == "..") continue;
    const std::string full_path = has_separator ? folder + std::string(raw_name)
                                                : folder + "/" + std::string(raw_name);

    struct stat st {};
    // AT_SYMLINK_NOFOLLOW makes a link report itself. It is then listed as Symlink, and a link
    // pointing nowhere does not fail with ENOENT on its target.
    if (::fstatat(dir_fd, de->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      const int error = errno;
      if (skippable(error)) continue;
      return fail(fmt::format("{}: {}", lossy_utf8(full_path), os_error_text(error)));
    }

    FileEntry entry;
    if (S_ISDIR(st.st_mode)) {
      entry.kind = FileKind::Directory;
    } else if (S_ISLNK(st.st_mode)) {
      entry.kind = FileKind::Symlink;
    } else if (S_ISREG(st.st_mode)) {
      entry.kind = FileKind::File;
      // Only regular files get a size; folders and links keep the entry's default.
      entry.size = static_cast<std::uint64_t>(st.st_size);
    } else {
      continue;  // FIFOs, sockets and devices are not offered for browsing
    }
    entry.name = lossy_utf8(raw_name);
    entry.path = full_path;  // the exact bytes: names that are not UTF-8 may show alike
    // Whole seconds, fraction dropped; times before 1970 are shown as unknown.
    if (st.st_mtim.tv_sec >= 0) entry.modified = static_cast<std::uint64_t>(st.st_mtim.tv_sec);

    // The key comes from the shown, lossy name, so names differing only in case sort together. For
    // example, "B.txt" and "b.txt" share the key "b.txt" and keep their readdir order through the
    // stable sort.
    std::string key = unicode_lower(entry.name);
    rows.push_back({std::move(entry), std::move(key)});
  }
  // The stream is closed before sorting, since nothing more is read from it.
  dir.reset();

  return in_display_order(std::move(rows));
}

}  // namespace vellmar_sftp
