#pragma once
#include <cstdint>
#include <string_view>

#include "vellmar_core/report.hpp"
#include "vellmar_platform/byte_reader.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_core {

inline constexpr std::uint64_t listing_entry_limit = 100000;
inline constexpr std::uint64_t zip_tail_bytes = 65577;
inline constexpr std::uint64_t zip_directory_limit = 67108864;
inline constexpr std::uint64_t unpacked_budget = 2249883648ULL;  // 2 GiB + 100,000 x 1,024
inline constexpr double compression_ratio_threshold = 200.0;

// Lists and judges the review copy `fd` (readable, seekable) for the format text "ZIP", "TAR" or
// "TAR.GZ". Any failure ends the whole listing with its text; no partial report.
vellmar_platform::Result<ArchiveReport> inspect_file(int fd, std::string_view format);

// Tests a ZIP's end records before a ZIP reader sees the file; answers the announced number of
// entries and leaves the file positioned at its start.
vellmar_platform::Result<std::uint64_t> zip_entry_count(int fd);

// Lets at most `budget` unpacked bytes through from the decoder, then fails with
// "TAR exceeds the unpacked review limit" on the next read that asks for a byte.
class TarReadLimit final : public vellmar_platform::ByteReader {
 public:
  explicit TarReadLimit(vellmar_platform::ByteReader& decoder, std::uint64_t budget = unpacked_budget)
      : decoder_(decoder), remaining_(budget) {}
  vellmar_platform::Result<std::size_t> read(std::span<std::byte> buffer) override;
  std::uint64_t remaining() const { return remaining_; }

 private:
  vellmar_platform::ByteReader& decoder_;
  std::uint64_t remaining_;
};

// "Suspicious compression ratio" number: no decimals, halves to even, infinity as "inf".
std::string ratio_text(double ratio);

}  // namespace vellmar_core
