#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unistd.h>
#include <utility>

#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

// Owns one file descriptor and closes it when dropped.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) {
      reset();
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  explicit operator bool() const { return valid(); }
  int release() { return std::exchange(fd_, -1); }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }

 private:
  int fd_ = -1;
};

// The one place where reads and writes of a descriptor are retried: after EINTR, and after a
// short write until every byte is out. Failures are the system's error texts.

// The text of a read that ended before the bytes it needed.
inline constexpr std::string_view kShortReadText = "failed to fill whole buffer";

// One read(2) at the current position; 0 at the end (or for an empty buffer).
Result<std::size_t> read_some(int fd, std::span<std::byte> buffer);
// One pread(2) at `offset`; 0 at the end (or for an empty buffer).
Result<std::size_t> pread_some(int fd, std::span<std::byte> buffer, std::uint64_t offset);
// Exactly buffer.size() bytes at `offset`; fewer left in the file gives kShortReadText.
Result<void> pread_exact(int fd, std::span<std::byte> buffer, std::uint64_t offset);
// Everything from the current position to the end.
Result<std::string> read_to_end(int fd);

Result<void> write_all(int fd, std::span<const std::byte> bytes);
Result<void> write_all(int fd, const void* data, std::size_t size);
Result<void> pwrite_all(int fd, std::span<const std::byte> bytes, std::uint64_t offset);

// Moves the file position to `position` from the start.
Result<void> seek_to(int fd, std::uint64_t position);

}  // namespace vellmar_platform
