#pragma once
#include <array>
#include <string_view>

#include "vellmar_platform/archive_format.hpp"
#include "vellmar_platform/enum_texts.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_core {

using vellmar_platform::ArchiveFormat;

// How a format is written in JSON.
inline constexpr auto kArchiveFormatTexts = std::to_array<std::string_view>({"ZIP", "TAR", "TAR.GZ"});
static_assert(vellmar_platform::texts_cover(kArchiveFormatTexts, ArchiveFormat::TarGz));
std::string_view format_text(ArchiveFormat format);

// Recognises the format by the path's final component alone, by its bytes whether or not they
// are UTF-8 (ASCII letters compared without case): ".zip", ".tar", then ".tar.gz" or ".tgz".
// Otherwise fails with "choose a ZIP, TAR, TAR.GZ or TGZ archive". Uploads ask
// is_supported_archive, so that no archive leaves without a review.
vellmar_platform::Result<ArchiveFormat> format_of(std::string_view path);
bool is_supported_archive(std::string_view path);

}  // namespace vellmar_core
