#include "vellmar_platform/byte_reader.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "vellmar_platform/os_error.hpp"

namespace vellmar_platform {

Result<std::size_t> read_full(ByteReader& reader, std::span<std::byte> buffer) {
  std::size_t done = 0;
  while (done < buffer.size()) {
    auto got = reader.read(buffer.subspan(done));
    if (!got) return fail(std::move(got.error()));
    if (*got == 0) break;
    done += *got;
  }
  return done;
}

Result<std::size_t> FdReader::read(std::span<std::byte> buffer) {
  if (buffer.empty()) return 0;
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

BufferedReader::BufferedReader(ByteReader& input, std::size_t capacity) : input_(input), buffer_(capacity) {}

Result<std::size_t> BufferedReader::read(std::span<std::byte> out) {
  if (out.empty()) return 0;
  if (pos_ == len_) {
    // Large requests go straight through instead of being copied twice.
    if (out.size() >= buffer_.size()) return input_.read(out);
    auto got = input_.read(buffer_);
    if (!got) return got;
    pos_ = 0;
    len_ = *got;
    if (len_ == 0) return 0;
  }
  const std::size_t n = std::min(out.size(), len_ - pos_);
  std::memcpy(out.data(), buffer_.data() + pos_, n);
  pos_ += n;
  return n;
}

}  // namespace vellmar_platform
