#include "vellmar_platform/fd.hpp"

#include <cerrno>

#include "vellmar_platform/os_error.hpp"

namespace vellmar_platform {

Result<void> write_all(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, p, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace vellmar_platform
