#include "vellmar_core/archive_format.hpp"

#include "vellmar_platform/text.hpp"

namespace vellmar_core {

namespace {

// The final component as path handling sees it: trailing slashes and "." parts do not count,
// and a final ".." is no name.
std::string_view final_component(std::string_view path) {
  std::string_view last;
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    const std::string_view part = path.substr(start, slash - start);
    if (!part.empty() && part != ".") last = part;
    start = slash + 1;
  }
  return last == ".." ? std::string_view() : last;
}

bool ends_with(const std::string& s, std::string_view suffix) {
  return s.size() >= suffix.size() && std::string_view(s).substr(s.size() - suffix.size()) == suffix;
}

std::string_view recognise(std::string_view path) {
  std::string_view name = final_component(path);
  if (!vellmar_platform::is_valid_utf8(name)) name = {};
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  if (ends_with(lower, ".zip")) return format_zip;
  if (ends_with(lower, ".tar")) return format_tar;
  if (ends_with(lower, ".tar.gz") || ends_with(lower, ".tgz")) return format_tar_gz;
  return {};
}

}  // namespace

vellmar_platform::Result<std::string> format_of(std::string_view path) {
  const std::string_view format = recognise(path);
  if (format.empty()) return vellmar_platform::fail("choose a ZIP, TAR, TAR.GZ or TGZ archive");
  return std::string(format);
}

bool is_supported_archive(std::string_view path) { return !recognise(path).empty(); }

}  // namespace vellmar_core
