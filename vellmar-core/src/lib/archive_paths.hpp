#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_platform/result.hpp"

namespace vellmar_core::detail {

// A path text split the way the file system reads it: "/" separates, repeated separators and a
// trailing one do not count, a "." inside the path does not count (a leading one does).
struct PathParts {
  bool absolute = false;
  std::vector<std::string> parts;  // plain names, "..", or a leading "."

  static PathParts of(std::string_view text);
  std::string text() const;
  // The last part when it is a plain name (not "." or "..").
  std::optional<std::string> file_name() const;
  // None for the root and for the empty path; the empty path for a bare name.
  std::optional<PathParts> parent() const;
};

// `folder` joined with `name`, with one "/" between them.
std::string join_path(std::string_view folder, std::string_view name);

// Creates a folder and every missing parent with the bits 0777 (before the mask); an existing
// folder is fine. The system's error text.
vellmar_platform::Result<void> create_folders(const std::string& path);

}  // namespace vellmar_core::detail
