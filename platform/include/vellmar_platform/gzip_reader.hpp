#pragma once
#include <memory>

#include "vellmar_platform/byte_reader.hpp"

namespace vellmar_platform {

// Decodes one gzip member (RFC 1952) from another reader through a 32 KiB input buffer, checking
// its CRC-32 and length. Bytes after the member are not read as data. Errors are texts beginning
// "invalid gzip data: " or the underlying reader's texts unchanged.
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
