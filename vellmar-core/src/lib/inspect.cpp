/*
 * Snapshots the archive at path with no expected hash, inspects that copy in its detected format,
 * and returns the report together with the copy's SHA-256. If any step fails, its error is
 * returned and later steps are skipped.
 */
#include "vellmar_core/inspect.hpp"

#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/archive_listing.hpp"
#include "vellmar_core/review_copy.hpp"

namespace vellmar_core {

vellmar_platform::Result<ReviewedArchive> inspect_reviewed_archive(std::string_view path) {
  auto format = format_of(path);
  if (!format) return vellmar_platform::fail(std::move(format.error()));
  auto copy = snapshot_archive(path, std::nullopt);
  if (!copy) return vellmar_platform::fail(std::move(copy.error()));
  auto report = inspect_file(copy->file.get(), *format);
  if (!report) return vellmar_platform::fail(std::move(report.error()));
  return ReviewedArchive{std::move(*report), std::move(copy->sha256)};
}

}  // namespace vellmar_core
