/*
 * Splits slash-separated path texts into a parent and a final name, and builds sibling paths from
 * them. with_file_name relies on split_path always setting a parent whenever it finds a name.
 */
#include "transfer/paths.hpp"

#include <vector>

namespace vellmar_sftp::transfer {

// "/a//b/./c/" yields the parts a, b and c, the parent "/a/b" and the name "c".
PathSplit split_path(std::string_view path) {
  const bool absolute = !path.empty() && path.front() == '/';
  std::vector<std::string_view> parts;
  std::size_t i = 0;
  bool first = true;
  // Using <= lets the empty text after a trailing slash, or an empty path, pass through the loop
  // once.
  while (i <= path.size()) {
    const auto slash = path.find('/', i);
    const auto end = slash == std::string_view::npos ? path.size() : slash;
    const auto part = path.substr(i, end - i);
    // "." counts only as the first component of a relative path.
    if (!part.empty() && (part != "." || (first && !absolute))) parts.push_back(part);
    first = false;
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  PathSplit out;
  if (parts.empty()) {
    // "/" has neither; "" has neither; "." has the parent "" and no name.
    if (!absolute && !path.empty()) out.parent = "";
    return out;
  }
  const auto last = parts.back();
  // Here "." can only be the single leading part of a relative path such as "./".
  if (last != ".." && last != ".") out.name = std::string(last);
  std::string parent = absolute ? "/" : "";
  for (std::size_t k = 0; k + 1 < parts.size(); ++k) {
    if (!parent.empty() && parent.back() != '/') parent += '/';
    parent += parts[k];
  }
  out.parent = parent;
  return out;
}

// Given the name ".x": "dir/a.txt" becomes "dir/.x", "/a.txt" becomes "/.x", "a.txt" becomes ".x",
// and "dir/.." becomes "dir/../.x".
std::string with_file_name(std::string_view path, std::string_view name) {
  const auto split = split_path(path);
  if (split.name) {
    const std::string& parent = *split.parent;
    if (parent.empty()) return std::string(name);
    return parent.back() == '/' ? parent + std::string(name) : parent + "/" + std::string(name);
  }
  std::string out(path);
  if (!out.empty() && out.back() != '/') out += '/';
  return out + std::string(name);
}

}  // namespace vellmar_sftp::transfer
