/*
 * Byte readers built on the ByteReader interface: helpers that keep reading until a buffer is
 * full, a reader over bytes in memory, a buffering layer, and a limit that fails once its byte
 * count is used up. A read returns how many bytes it gave, and 0 means the end.
 */
#include "vellmar_platform/byte_reader.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace vellmar_platform {

// Calls read until the buffer is full or a read gives 0, so the count falls short only at the end;
// read_exact turns that shortfall into an error.
Result<std::size_t> read_full(ByteReader& reader, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto got = reader.read(buffer.subspan(done));
    if (!got) return propagate(got);
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

Result<void> read_exact(ByteReader& reader, std::span<std::byte> buffer) {
  auto got = read_full(reader, buffer);
  if (!got) return propagate(got);
  if (*got != buffer.size()) return fail(std::string(kShortReadText));
  return {};
}

Result<std::size_t> ByteReader::skip(std::uint64_t count) {
  // There is one scratch buffer per thread, so one call discards at most 65536 bytes and the
  // caller loops for more; skip(100000) reads 65536.
  static thread_local std::vector<std::byte> scratch(65536);
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(count, scratch.size()));
  return read(std::span(scratch.data(), want));
}

Result<std::size_t> MemoryReader::read(std::span<std::byte> buffer) {
  const std::size_t n = std::min(buffer.size(), bytes_.size() - pos_);
  std::memcpy(buffer.data(), bytes_.data() + pos_, n);
  pos_ += n;
  return n;
}

BufferedReader::BufferedReader(ByteReader& input, std::size_t capacity)
    : input_(input), storage_(capacity), buffer_(storage_.bytes()) {}

Result<std::size_t> BufferedReader::read(std::span<std::byte> out) {
  if (out.empty()) return 0;
  if (pos_ == len_) {
    // Large requests go straight through instead of being copied twice.
    if (out.size() >= buffer_.size()) return input_.read(out);
    auto got = input_.read(buffer_);
    if (!got) return propagate(got);
    pos_ = 0;
    len_ = *got;
    if (len_ == 0) return 0;
  }
  const std::size_t n = std::min(out.size(), len_ - pos_);
  std::memcpy(out.data(), buffer_.data() + pos_, n);
  pos_ += n;
  return n;
}

// Passes over only what is already buffered, refilling first when the buffer is empty, so one call
// takes at most one buffer read from the input.
Result<std::size_t> BufferedReader::skip(std::uint64_t count) {
  if (count == 0) return 0;
  if (pos_ == len_) {
    auto got = input_.read(buffer_);
    if (!got) return propagate(got);
    pos_ = 0;
    len_ = *got;
    if (len_ == 0) return 0;
  }
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(count, len_ - pos_));
  pos_ += n;
  return n;
}

Result<std::size_t> ReadLimit::read(std::span<std::byte> buffer) {
  if (buffer.empty()) return 0;
  // A read after the limit is used up is an error rather than an end, so data beyond the limit
  // never looks like a clean stop.
  if (remaining_ == 0) return fail(std::string(text_));
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
  auto got = input_.read(buffer.first(want));
  if (!got) return propagate(got);
  remaining_ -= *got;
  return got;
}

Result<void> ReadLimit::drain() {
  std::vector<std::byte> scratch(65536);
  for (;;) {
    // Once the limit is spent, one more byte probes the input: a byte there fails with the limit
    // text, and a clean end succeeds.
    if (remaining_ == 0) {
      auto beyond = input_.read(std::span(scratch).first(1));
      if (!beyond) return propagate(beyond);
      if (*beyond > 0) return fail(std::string(text_));
      return {};
    }
    auto got = read(scratch);
    if (!got) return propagate(got);
    if (*got == 0) return {};
  }
}

}  // namespace vellmar_platform
