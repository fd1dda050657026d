#pragma once
#include <cstdint>
#include <string_view>

#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/report.hpp"
#include "vellmar_platform/archive_walk.hpp"
#include "vellmar_platform/byte_reader.hpp"
#include "vellmar_platform/result.hpp"
#include "vellmar_platform/zip_reader.hpp"

namespace vellmar_core {

inline constexpr std::uint64_t kListingEntryLimit = 100000;
inline constexpr std::uint64_t kZipTailBytes = vellmar_platform::kZipTailBytes;
inline constexpr std::uint64_t kZipDirectoryLimit = 67108864;
inline constexpr std::uint64_t kUnpackedBudget = 2249883648ULL;  // 2 GiB + 100,000 x 1,024
inline constexpr double kCompressionRatioThreshold = 200.0;
inline constexpr std::string_view kUnpackedLimitText = "TAR exceeds the unpacked review limit";

// Lists and judges the review copy `fd` (readable, seekable). Any failure ends the whole listing
// with its text; no partial report.
vellmar_platform::Result<ArchiveReport> inspect_file(int fd, ArchiveFormat format);
// The same for the format text "ZIP", "TAR" or "TAR.GZ"; any other text fails with
// "Unsupported archive format".
vellmar_platform::Result<ArchiveReport> inspect_file(int fd, std::string_view format);

// Tests a ZIP's end records before a ZIP reader sees the file; answers the announced number of
// entries and leaves the file positioned at its start.
vellmar_platform::Result<std::uint64_t> zip_entry_count(int fd);

// The walk over a review copy that the listing and the extraction share: TAR.GZ within the
// unpacked budget.
vellmar_platform::Result<vellmar_platform::ArchiveWalk> review_walk(int fd, ArchiveFormat format);

// Lets at most `budget` unpacked bytes through from the decoder, then fails with
// "TAR exceeds the unpacked review limit" on the next read that asks for a byte.
class TarReadLimit final : public vellmar_platform::ReadLimit {
 public:
  explicit TarReadLimit(vellmar_platform::ByteReader& decoder, std::uint64_t budget = kUnpackedBudget)
      : ReadLimit(decoder, budget, kUnpackedLimitText) {}
};

// "Suspicious compression ratio" number: no decimals, halves to even, infinity as "inf".
std::string ratio_text(double ratio);

}  // namespace vellmar_core
