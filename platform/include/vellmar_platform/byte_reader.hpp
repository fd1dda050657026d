#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/huge_pages.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

// A sequential source of bytes: files, remote files, the gzip decoder, TAR and ZIP entry data.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Fills at most buffer.size() bytes. 0 means the end of the data (or an empty request).
  virtual Result<std::size_t> read(std::span<std::byte> buffer) = 0;
  // Reads past at most `count` bytes and answers how many; 0 means the end of the data (or an
  // empty request). This one reads into a scratch buffer; readers that hold the bytes already
  // pass over them without copying.
  virtual Result<std::size_t> skip(std::uint64_t count);
};

// A source that can also be moved to a position: local and remote files, staging files.
class SeekableReader : public ByteReader {
 public:
  virtual Result<void> seek(std::uint64_t position) = 0;
  Result<void> rewind() { return seek(0); }
};

// Reads until the buffer is full or the data ends; answers the number of bytes read.
Result<std::size_t> read_full(ByteReader& reader, std::span<std::byte> buffer);

// Reads exactly buffer.size() bytes; an earlier end fails with kShortReadText.
Result<void> read_exact(ByteReader& reader, std::span<std::byte> buffer);

// Reads an open file from its current position; errors are the system's texts. The descriptor
// is borrowed, or owned when given as a UniqueFd.
class FdReader final : public SeekableReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  explicit FdReader(UniqueFd owned) : owned_(std::move(owned)), fd_(owned_.get()) {}
  Result<std::size_t> read(std::span<std::byte> buffer) override { return read_some(fd_, buffer); }
  Result<void> seek(std::uint64_t position) override { return seek_to(fd_, position); }
  int fd() const { return fd_; }

 private:
  UniqueFd owned_;
  int fd_;
};

// Reads bytes held in memory (borrowed).
class MemoryReader final : public ByteReader {
 public:
  explicit MemoryReader(std::string_view bytes) : bytes_(bytes) {}
  Result<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0;
};

// Serves small reads (TAR headers) from one larger read of the reader below. It asks the reader
// below for more only when it has handed out everything it holds, so a limit placed below still
// fails exactly when a byte past the limit is wanted. A buffer of 1 MiB or more lies on huge pages.
class BufferedReader final : public ByteReader {
 public:
  explicit BufferedReader(ByteReader& input, std::size_t capacity = 65536);
  Result<std::size_t> read(std::span<std::byte> buffer) override;
  // Passes over the bytes it holds, refilling its own buffer as needed: what is skipped is read
  // from below once, into the buffer, and never copied on.
  Result<std::size_t> skip(std::uint64_t count) override;

 private:
  ByteReader& input_;
  PageBuffer storage_;
  std::span<std::byte> buffer_;
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

// Lets at most `budget` bytes through from the reader below, then fails with `text` on the next
// read that asks for a byte.
class ReadLimit : public ByteReader {
 public:
  ReadLimit(ByteReader& input, std::uint64_t budget, std::string_view text)
      : input_(input), remaining_(budget), text_(text) {}
  Result<std::size_t> read(std::span<std::byte> buffer) override;
  std::uint64_t remaining() const { return remaining_; }
  // Reads the rest of the input within the budget: fails with `text` only when a byte beyond the
  // budget exists, so an input that ends exactly at it passes.
  Result<void> drain();

 private:
  ByteReader& input_;
  std::uint64_t remaining_;
  std::string_view text_;
};

}  // namespace vellmar_platform
