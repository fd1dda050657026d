/*
 * Gives back a read-write descriptor to a file with no name in the temporary folder, which is gone
 * once the descriptor is closed. create_anonymous_file first asks the kernel for an unnamed file
 * with O_TMPFILE, and otherwise creates a uniquely named file and unlinks it at once.
 */
#include "vellmar_platform/anonymous_file.hpp"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "vellmar_platform/os_error.hpp"

namespace vellmar_platform {

std::string temporary_folder() {
  const char* dir = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset, so "/tmp" is used then rather than an empty path.
  if (dir != nullptr && *dir != '\0') return dir;
  return "/tmp";
}

Result<UniqueFd> create_anonymous_file() {
  const std::string dir = temporary_folder();
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_EXCL | O_CLOEXEC, 0600);
  if (fd >= 0) return UniqueFd(fd);
  const int err = errno;
  // Older kernels and some file systems lack O_TMPFILE: name a file exclusively, then unlink it.
  if (err != EOPNOTSUPP && err != EISDIR && err != EINVAL && err != ENOENT) return fail(os_error_text(err));
  std::string name = dir + "/.vellmar-review-XXXXXX";
  fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return fail(last_os_error_text());
  UniqueFd owned(fd);
  if (::unlink(name.c_str()) != 0) return fail(last_os_error_text());
  return owned;
}

}  // namespace vellmar_platform
