/*
 * Splits path texts into parts, joins a folder with a name, and creates folders together with
 * their missing parents. create_folders uses PathParts::of and parent to climb, and it climbs only
 * when mkdir reports a missing parent.
 */
#include "archive_paths.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "vellmar_platform/local_path.hpp"
#include "vellmar_platform/os_error.hpp"

namespace vellmar_core::detail {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::os_error_text;
using vellmar_platform::Result;

// The relative "./a/./b//" gives [".", "a", "b"], while the absolute "/./a" gives ["a"].
PathParts PathParts::of(std::string_view text) {
  PathParts out;
  out.absolute = !text.empty() && text.front() == '/';
  std::size_t i = 0;
  bool first = true;
  while (i <= text.size()) {
    const std::size_t end = std::min(text.find('/', i), text.size());
    const std::string_view part = text.substr(i, end - i);
    if (!part.empty() && (part != "." || (first && !out.absolute))) out.parts.emplace_back(part);
    // Only the first part of a relative path may stay ".": any non-empty part, or any separator
    // after position 0, ends that chance.
    if (!part.empty() || end > 0) first = false;
    i = end + 1;
  }
  return out;
}

std::string PathParts::text() const {
  std::string out = absolute ? "/" : "";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += '/';
    out += parts[i];
  }
  return out;
}

std::optional<std::string> PathParts::file_name() const {
  if (parts.empty() || parts.back() == "." || parts.back() == "..") return std::nullopt;
  return parts.back();
}

std::optional<PathParts> PathParts::parent() const {
  if (parts.empty()) return std::nullopt;
  PathParts p = *this;
  p.parts.pop_back();
  return p;
}

std::string join_path(std::string_view folder, std::string_view name) {
  std::string out(folder);
  if (!out.empty() && out.back() != '/') out += '/';
  out += name;
  return out;
}

// On ENOENT the parent is made first, recursively, and then mkdir is tried again. A bare name's
// parent is the empty path, which succeeds at once, and the root has no parent.
Result<void> create_folders(const std::string& path) {
  if (path.empty()) return {};
  if (auto usable = vellmar_platform::check_local_path(path); !usable) return propagate(usable);
  if (::mkdir(path.c_str(), 0777) == 0) return {};
  int err = errno;
  if (err == ENOENT) {
    const auto parent = PathParts::of(path).parent();
    if (parent) {
      auto made = create_folders(parent->text());
      if (!made) return propagate(made);
    }
    if (::mkdir(path.c_str(), 0777) == 0) return {};
    err = errno;
  }
  struct stat st {};
  // Any mkdir failure, EEXIST included, counts as success when a folder now stands there.
  // Otherwise the text reports mkdir's error, not stat's.
  if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
  return fail(os_error_text(err));
}

}  // namespace vellmar_core::detail
