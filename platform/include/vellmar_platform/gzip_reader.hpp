#pragma once
#include <memory>

#include "vellmar_platform/byte_reader.hpp"

namespace vellmar_platform {

// Decodes a gzip stream (RFC 1952) from another reader through a 32 KiB input buffer: its members
// one after another as one sequence of bytes, each with its header, CRC-32 and length checked.
// After a member, zero bytes are skipped; a byte 0x1f then begins another member (which must be
// a whole, valid one), while the end of the input or any other byte ends the stream, whatever
// follows being ignored. Errors are texts beginning "invalid gzip data: " or the underlying
// reader's texts unchanged.
class GzipReader final : public ByteReader {
 public:
  static constexpr std::size_t kInputBufferSize = 32768;

  explicit GzipReader(ByteReader& input);
  ~GzipReader() override;
  GzipReader(GzipReader&&) noexcept;
  GzipReader& operator=(GzipReader&&) noexcept;

  Result<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace vellmar_platform
