#pragma once
#include <cstddef>
#include <span>
#include <vector>

#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

// A sequential source of bytes: files, the gzip decoder, TAR entry data, ZIP entry data.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills at most buffer.size() bytes. 0 means the end of the data (or an empty request).
  virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
};

// Reads until the buffer is full or the data ends; answers the number of bytes read.
Result<std::size_t> read_full(ByteReader& reader, std::span<std::byte> buffer);

// Reads an open file from its current position with read(2); errors are the system's texts.
// The descriptor is borrowed, not owned.
class FdReader final : public ByteReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  Result<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  int fd_;
};

// Serves small reads (TAR headers) from one larger read of the reader below. It asks the reader
// below for more only when it has handed out everything it holds, so a limit placed below still
// fails exactly when a byte past the limit is wanted.
class BufferedReader final : public ByteReader {
 public:
  explicit BufferedReader(ByteReader& input, std::size_t capacity = 65536);
  Result<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  ByteReader& input_;
  std::vector<std::byte> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

}  // namespace vellmar_platform
