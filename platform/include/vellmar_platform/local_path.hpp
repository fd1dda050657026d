#pragma once
#include <string_view>

#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

// The system reads a path only up to its first NUL byte, so a path text that holds one names
// another file than the one it shows. Every local file operation refuses such a path before any
// system call sees it, with this text.
inline constexpr std::string_view kNulInPathText = "file name contained an unexpected NUL byte";

// Nothing for a path the system may be given; the text above for one that holds a NUL byte.
Result<void> check_local_path(std::string_view path);

}  // namespace vellmar_platform
