/*
 * Wrappers over POSIX read, pread, write, pwrite and lseek that retry on EINTR and turn other
 * errors into the OS error text. The *_some calls return what one call gives, with 0 at end of
 * file. The *_exact and *_all calls loop until the whole span is done, and an early end becomes a
 * short-read error.
 */
#include "vellmar_platform/fd.hpp"

#include <cerrno>
#include <climits>

#include "vellmar_platform/os_error.hpp"

namespace vellmar_platform {

Result<std::size_t> read_some(int fd, std::span<std::byte> buffer) {
  if (buffer.empty()) return 0;
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<std::size_t> pread_some(int fd, std::span<std::byte> buffer, std::uint64_t offset) {
  if (buffer.empty()) return 0;
  for (;;) {
    const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(last_os_error_text());
  }
}

Result<void> pread_exact(int fd, std::span<std::byte> buffer, std::uint64_t offset) {
  while (!buffer.empty()) {
    // No file reaches past the largest offset: what would lie there is missing.
    if (offset > static_cast<std::uint64_t>(LLONG_MAX)) return fail(std::string(kShortReadText));
    auto got = pread_some(fd, buffer, offset);
    if (!got) return propagate(got);
    if (*got == 0) return fail(std::string(kShortReadText));
    buffer = buffer.subspan(*got);
    offset += *got;
  }
  return {};
}

// Reads in 4 KiB pieces until end of file; on an error the bytes read so far are not returned.
Result<std::string> read_to_end(int fd) {
  std::string out;
  std::byte buffer[4096];
  for (;;) {
    auto got = read_some(fd, buffer);
    if (!got) return propagate(got);
    if (*got == 0) return out;
    out.append(reinterpret_cast<const char*>(buffer), *got);
  }
}

Result<void> write_all(int fd, std::span<const std::byte> bytes) {
  while (!bytes.empty()) {
    // A partial write is followed by another for the rest, so the loop ends only when every byte
    // is written or an error other than EINTR occurs.
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

Result<void> write_all(int fd, const void* data, std::size_t size) {
  return write_all(fd, std::span(static_cast<const std::byte*>(data), size));
}

Result<void> pwrite_all(int fd, std::span<const std::byte> bytes, std::uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
    offset += static_cast<std::uint64_t>(n);
  }
  return {};
}

// Sets the offset that read_some and write_all use; pread and pwrite neither use it nor change it.
Result<void> seek_to(int fd, std::uint64_t position) {
  if (::lseek(fd, static_cast<off_t>(position), SEEK_SET) < 0) return fail(last_os_error_text());
  return {};
}

}  // namespace vellmar_platform
