/*
 * Installs an update bundle delivered as a gzip tar archive. unpack_bundle extracts it into a
 * fresh staging folder beside the installed one, opening every folder step by step without
 * following links and accepting only folders, regular files and links that stay inside the bundle.
 * replace_app_folder then swaps staging and installed folders with one atomic exchange where the
 * volume allows it. Otherwise it uses two renames with a way back.
 */
#include "vellmar_lib/updates/bundle_install.hpp"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "vellmar_platform/archive_walk.hpp"
#include "vellmar_platform/byte_reader.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/local_path.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/temp_files.hpp"

namespace vellmar_lib::updates {

namespace fs = std::filesystem;
using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;
using vellmar_platform::UniqueFd;

namespace {

// Error text for a failed system call: what was tried, the path, and the last OS error text. It
// must be built before any other call can change errno.
std::string os_error(std::string_view what, const std::string& path) {
  return fmt::format("{} {}: {}", what, path, vellmar_platform::last_os_error_text());
}

// Path components with "." and empty ones dropped; none for ".." anywhere or an absolute path.
std::optional<std::vector<std::string>> components(std::string_view path) {
  if (path.starts_with('/')) return std::nullopt;
  std::vector<std::string> out;
  std::size_t start = 0;
  // The loop runs while start <= size so the last part is seen even without a trailing slash. For
  // example, "a/./b//c/" gives {a, b, c}, "a/../b" gives none, and "" gives an empty list.
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (part == "..") return std::nullopt;
    if (!part.empty() && part != ".") out.emplace_back(part);
    start = end + 1;
  }
  return out;
}

// A symbolic link target stays inside when, resolved from the link's own folder, it never climbs
// above the bundle root.
bool link_target_stays_inside(const std::vector<std::string>& link_folder, std::string_view target) {
  if (target.empty() || target.starts_with('/')) return false;
  // depth counts folders below the bundle root. A link in lib (depth 1) with target ../share/x
  // goes down to 0 and back up to 2, so it is kept. ../../x would need to climb from 0 and is
  // refused. Parts are counted as text only, with no lookup on disk.
  std::size_t depth = link_folder.size();
  std::size_t start = 0;
  while (start <= target.size()) {
    std::size_t end = target.find('/', start);
    if (end == std::string_view::npos) end = target.size();
    std::string_view part = target.substr(start, end - start);
    if (part == "..") {
      if (depth == 0) return false;
      --depth;
    } else if (!part.empty() && part != ".") {
      ++depth;
    }
    start = end + 1;
  }
  return true;
}

// Reads the ustar mode field, bytes 100 to 107 of the header, as octal. Leading spaces are
// skipped, a NUL or a later space ends the field, and any other non-octal character makes the mode
// unreadable. For "0000755\0" the digits give 0755. The result keeps only the 12 permission and
// special bits.
std::optional<unsigned> header_mode(const vellmar_platform::TarHeader& header) {
  unsigned mode = 0;
  bool digits = false;
  for (std::size_t i = 100; i < 108; ++i) {
    const unsigned char c = header.bytes[i];
    if (c == ' ' && !digits) continue;
    if (c == 0 || c == ' ') break;
    if (c < '0' || c > '7') return std::nullopt;
    mode = mode * 8 + (c - '0');
    digits = true;
  }
  return mode & 07777;
}

// Opens (creating where missing) the folders of `parts` below `root`, refusing to pass through
// anything that is not a real folder, links included.
Result<UniqueFd> open_folder(int root, const std::vector<std::string>& parts, std::size_t count) {
  // The root descriptor is duplicated so the loop can replace current freely while the caller
  // keeps its own descriptor.
  UniqueFd current(::fcntl(root, F_DUPFD_CLOEXEC, 0));
  if (!current) return fail(os_error("cannot open", "the new folder"));
  for (std::size_t i = 0; i < count; ++i) {
    const char* name = parts[i].c_str();
    // With O_NOFOLLOW and O_DIRECTORY, a link or a file at this name fails to open instead of
    // being entered.
    int fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT) {
      // EEXIST is accepted because the name may have appeared between the failed open and mkdirat.
      // The second open below then decides whether it is a usable folder.
      if (::mkdirat(current.get(), name, 0755) != 0 && errno != EEXIST) {
        return fail(os_error("cannot create the folder", parts[i]));
      }
      fd = ::openat(current.get(), name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd < 0) return fail(os_error("cannot enter the folder", parts[i]));
    current.reset(fd);
  }
  return current;
}

// Copies the entry in 64 KiB pieces until the reader reports zero bytes, then forces the data to
// the device so the files are on disk before the folder is swapped in.
Result<void> write_entry_data(vellmar_platform::ByteReader& data, int fd, const std::string& path) {
  std::vector<std::byte> buffer(64 * 1024);
  while (true) {
    auto n = data.read(buffer);
    if (!n) return fail(fmt::format("cannot read {} from the archive: {}", path, n.error()));
    if (*n == 0) break;
    if (auto written = vellmar_platform::write_all(fd, std::span(buffer).first(*n)); !written) {
      return fail(fmt::format("cannot write {}: {}", path, written.error()));
    }
  }
  if (auto synced = vellmar_platform::sync_to_device(fd); !synced) return propagate(synced);
  return {};
}

// Swaps the two paths in one step with renameat2 and RENAME_EXCHANGE, returning the raw result so
// the caller can read errno.
int exchange(const fs::path& a, const fs::path& b) {
  return static_cast<int>(::syscall(SYS_renameat2, AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE));
}

// Example: x/app.dir gives x/app (previous version).dir. With no extension, the suffix simply ends
// the name.
fs::path previous_version_path(const fs::path& app_folder) {
  const fs::path name = app_folder.filename();
  return app_folder.parent_path() /
         (name.stem().string() + " (previous version)" + name.extension().string());
}

}  // namespace

// Unpacks into destination, which must already be a folder and not a link. Every entry must lie
// under one top folder of the bundle. That folder's name is dropped, so its contents land directly
// in destination.
Result<void> unpack_bundle(std::string_view artifact, const fs::path& destination) {
  UniqueFd root(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!root) return fail(os_error("cannot open", destination.string()));
  auto walk = vellmar_platform::ArchiveWalk::open(artifact, vellmar_platform::ArchiveFormat::TarGz);
  if (!walk) return fail("the artifact cannot be read: " + walk.error());
  while (true) {
    auto more = walk->next();
    if (!more) return fail("the artifact cannot be read: " + more.error());
    if (!*more) break;
    const auto& entry = *walk->tar_entry();
    // A sparse file's data is its packed form: refused with the other kinds below.
    const char type = entry.sparse ? 'S' : entry.type_flag;
    if (type == 'g') continue;  // PAX global header: metadata only
    // Both the entry path and the link target go through check_local_path. The error always names
    // the entry path, quoted, even when the link target was the one refused.
    for (const std::string* path : {&entry.path, &entry.link_path}) {
      if (auto usable = vellmar_platform::check_local_path(*path); !usable) {
        return fail(fmt::format("the entry {} cannot be unpacked: {}", vellmar_platform::json_text::quoted(entry.path),
                                usable.error()));
      }
    }
    // components refuses absolute paths and any "..", so after it no entry can name a place above
    // destination.
    auto parts = components(entry.path);
    if (!parts) return fail(fmt::format("the entry {} would leave the new folder", entry.path));
    if (parts->empty()) return fail(fmt::format("the entry {} has no path", entry.path));
    // Drop the bundle folder's own name.
    parts->erase(parts->begin());
    if (parts->empty()) {
      if (type == '5') continue;
      return fail(fmt::format("the entry {} is not inside the bundle folder", entry.path));
    }
    // Only the folders above the leaf are opened or created, each without following links. The
    // leaf is handled by its kind.
    auto folder = open_folder(root.get(), *parts, parts->size() - 1);
    if (!folder) return propagate(folder);
    const std::string& leaf = parts->back();
    switch (type) {
      case '5': {
        // A folder entry is opened the same way, creating it when missing, so a folder that an
        // earlier entry already made is accepted.
        auto made = open_folder(folder->get(), {leaf}, 1);
        if (!made) return propagate(made);
        break;
      }
      case '0':
      case '\0':
      // '0' and the older NUL type are regular files. '7' (contiguous file) is written as a
      // regular one.
      case '7': {
        auto mode = header_mode(entry.header);
        if (!mode) return fail(fmt::format("the entry {} has an unreadable mode", entry.path));
        // O_EXCL with O_NOFOLLOW refuses a name that already exists, so a repeated entry, or one
        // that meets a link, fails instead of overwriting or writing through it. The 0777 mask
        // drops set-id and sticky bits.
        UniqueFd out(::openat(folder->get(), leaf.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              *mode & 0777));
        if (!out) return fail(os_error("cannot create", entry.path));
        auto data = walk->data();
        if (!data) return fail(fmt::format("cannot read {} from the archive: {}", entry.path, data.error()));
        if (auto written = write_entry_data(**data, out.get(), entry.path); !written) return propagate(written);
        break;
      }
      case '2': {
        // The link's folder within the bundle is its path without the leaf; this is the starting
        // depth for the target check.
        std::vector<std::string> link_folder(parts->begin(), parts->end() - 1);
        if (!link_target_stays_inside(link_folder, entry.link_path)) {
          return fail(fmt::format("the link {} would point outside the new folder", entry.path));
        }
        // The link is created with its target as stored; the target is never opened here.
        if (::symlinkat(entry.link_path.c_str(), folder->get(), leaf.c_str()) != 0) {
          return fail(os_error("cannot create the link", entry.path));
        }
        break;
      }
      // Hard links, devices, FIFOs, sparse files ('S') and any other type end the unpacking with
      // an error.
      default:
        return fail(fmt::format("the entry {} is of a kind a bundle cannot hold (type {})", entry.path, static_cast<int>(type)));
    }
  }
  // Flushes the top folder's entries; each file's data was already flushed as it was written.
  if (::fsync(root.get()) != 0) return fail(os_error("cannot flush", destination.string()));
  return {};
}

// Unpacks the artifact beside app_folder, then puts it in app_folder's place.
Result<void> replace_app_folder(const fs::path& app_folder, std::string_view artifact) {
  if (auto usable = vellmar_platform::check_local_path(app_folder.native()); !usable) return propagate(usable);
  struct stat st{};
  // lstat does not follow links, so a link to a folder at app_folder is refused as not a folder.
  if (::lstat(app_folder.c_str(), &st) != 0) return fail(os_error("cannot find", app_folder.string()));
  if (!S_ISDIR(st.st_mode)) return fail(app_folder.string() + " is not a folder");
  const fs::path parent = app_folder.parent_path();

  // The new bundle grows in a folder of its own beside the installed one; dropping the object
  // removes whatever that name holds at the end (the partial bundle, or the previous version).
  auto staging = vellmar_platform::TempFolder::create_in(parent);
  if (!staging) return propagate(staging);
  // Staging sits in the same parent, and so on the same volume, which both the exchange and the
  // plain renames below need.
  if (auto unpacked = unpack_bundle(artifact, staging->path()); !unpacked) return propagate(unpacked);

  // The fsync of the parent records the swap on disk. Its failure is not reported, since the new
  // version is already in place.
  if (exchange(staging->path(), app_folder) == 0) {
    UniqueFd dir(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir) ::fsync(dir.get());
    return {};
  }
  // EINVAL (the volume has no exchange) and ENOSYS (the kernel has no renameat2) fall back to the
  // two-step path. Any other error stops here with both folders untouched.
  if (errno != EINVAL && errno != ENOSYS) return fail(os_error("cannot swap in the new folder at", app_folder.string()));

  // No atomic exchange on this volume: move the installed folder aside, then the new one in.
  const fs::path aside = parent / (".vellmar-previous-" + vellmar_platform::detail::random_name_part());
  if (auto moved = vellmar_platform::rename_no_replace(app_folder, aside); !moved) {
    return fail("cannot move the installed folder aside: " + moved.error());
  }
  if (auto placed = vellmar_platform::rename_no_replace(staging->path(), app_folder); !placed) {
    // If the new folder cannot be placed, the installed one goes back to its name and the new one
    // stays in staging to be removed.
    if (vellmar_platform::rename_no_replace(aside, app_folder)) {
      return fail("cannot put the new folder in place: " + placed.error());
    }
    // It cannot go back: keep it under a name a person recognises.
    fs::path kept = previous_version_path(app_folder);
    // If that name is taken or the rename fails, the random name is reported instead.
    if (!vellmar_platform::rename_no_replace(aside, kept)) kept = aside;
    return fail(fmt::format("cannot put the new folder in place ({}); the previous version is at {}", placed.error(),
                            kept.string()));
  }
  std::error_code ec;
  // Removing the old version is best effort: its errors are ignored because the install already
  // succeeded.
  fs::remove_all(aside, ec);
  return {};
}

}  // namespace vellmar_lib::updates
