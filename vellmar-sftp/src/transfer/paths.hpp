#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace vellmar_sftp::transfer {

// Local path texts read the way the rest of the system reads them: repeated and trailing
// separators and "." components do not count, ".." is never a file name.
struct PathSplit {
  std::optional<std::string> parent;  // none for the root or an empty path
  std::optional<std::string> name;    // none when the last component is "..", or at the root
};
PathSplit split_path(std::string_view path);

// The path with its final name replaced by `name` (or `name` appended when it has none).
std::string with_file_name(std::string_view path, std::string_view name);

}  // namespace vellmar_sftp::transfer
