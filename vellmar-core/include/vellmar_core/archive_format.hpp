#pragma once
#include <string>
#include <string_view>

#include "vellmar_platform/result.hpp"

namespace vellmar_core {

// An archive format is carried as its text: "ZIP", "TAR" or "TAR.GZ".
inline constexpr std::string_view format_zip = "ZIP";
inline constexpr std::string_view format_tar = "TAR";
inline constexpr std::string_view format_tar_gz = "TAR.GZ";

// Recognises the format by the path's final component alone (ASCII letters compared without
// case): ".zip", ".tar", then ".tar.gz" or ".tgz". Otherwise fails with
// "choose a ZIP, TAR, TAR.GZ or TGZ archive".
vellmar_platform::Result<std::string> format_of(std::string_view path);
bool is_supported_archive(std::string_view path);

}  // namespace vellmar_core
