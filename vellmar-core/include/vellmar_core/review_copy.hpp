#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_core {

// 2 GiB: the largest archive that is copied for review (exactly this much is accepted).
inline constexpr std::uint64_t kReviewLimit = 2147483648ULL;
inline constexpr std::size_t kReviewCopyBuffer = 65536;

// A private, nameless copy of an archive, positioned at its first byte, and the lower-case hex
// SHA-256 of its bytes. The copy vanishes when `file` is closed.
struct ReviewCopy {
  vellmar_platform::UniqueFd file;
  std::string sha256;
};

// Copies the file at `path` (links followed) in one pass into a new anonymous temporary file while
// hashing it. With an expected digest, a copy whose digest is not exactly that text is refused
// with "Archive changed after inspection. Inspect the current file and review it again."
vellmar_platform::Result<ReviewCopy> snapshot_archive(std::string_view path,
                                                      std::optional<std::string_view> expected_sha256);

}  // namespace vellmar_core
