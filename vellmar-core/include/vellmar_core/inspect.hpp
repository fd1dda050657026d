#pragma once
#include <string_view>

#include "vellmar_core/report.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_core {

// The body of inspect_archive: recognise the format, make the review copy, list and judge it, and
// answer the report with the digest of exactly the bytes judged. The copy is gone on return.
vellmar_platform::Result<ReviewedArchive> inspect_reviewed_archive(std::string_view path);

}  // namespace vellmar_core
