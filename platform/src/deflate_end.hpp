#pragma once
#include <cstdint>
#include <optional>
#include <span>

namespace vellmar_platform {

// Bit positions in a raw DEFLATE stream, counted from the lowest bit of its first byte.
struct DeflateEnd {
  std::uint64_t final_header = 0;  // the BFINAL bit of the last block
  std::uint64_t end = 0;           // just after the last block's end-of-block code
};

// Walks the blocks of one complete raw DEFLATE stream without producing its data, and finds where
// its last block starts and where the stream ends. Nothing when the bytes are not a valid stream
// or end before its last block does.
std::optional<DeflateEnd> find_deflate_end(std::span<const unsigned char> stream);

}  // namespace vellmar_platform
