#include "vellmar_core/archive_format.hpp"

#include <optional>
#include <string>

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

std::optional<ArchiveFormat> by_suffix(std::string_view name) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + ('a' - 'A'));
  }
  if (ends_with(lower, ".zip")) return ArchiveFormat::Zip;
  if (ends_with(lower, ".tar")) return ArchiveFormat::Tar;
  if (ends_with(lower, ".tar.gz") || ends_with(lower, ".tgz")) return ArchiveFormat::TarGz;
  return std::nullopt;
}

// The suffix is tested on the name's bytes, UTF-8 or not: a "caf\xE9.zip" is an archive to anyone
// who unpacks it, so it is reviewed, and then sent as the reviewed bytes, like any other.
std::optional<ArchiveFormat> recognise(std::string_view path) { return by_suffix(final_component(path)); }

}  // namespace

std::string_view format_text(ArchiveFormat format) {
  return vellmar_platform::enum_text(kArchiveFormatTexts, format, ArchiveFormat::Zip);
}

vellmar_platform::Result<ArchiveFormat> format_of(std::string_view path) {
  const auto format = recognise(path);
  if (!format) return vellmar_platform::fail("choose a ZIP, TAR, TAR.GZ or TGZ archive");
  return *format;
}

bool is_supported_archive(std::string_view path) { return recognise(path).has_value(); }

}  // namespace vellmar_core
