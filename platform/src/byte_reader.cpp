#include "vellmar_platform/byte_reader.hpp"

#include <cerrno>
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

}  // namespace vellmar_platform
