/*
 * Copies a local archive into an anonymous file while hashing it with SHA-256, so later review
 * reads a fixed copy rather than a path whose contents can change. The source is opened
 * non-blocking, checked to be a regular file within kReviewLimit, then read in chunks; each chunk
 * is counted, hashed and written to the copy. When an expected digest is passed, a mismatch
 * refuses the copy. Otherwise the copy is rewound and returned with its lowercase hex digest.
 */
#include "vellmar_core/review_copy.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "vellmar_platform/anonymous_file.hpp"
#include "vellmar_platform/digest.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/local_path.hpp"
#include "vellmar_platform/os_error.hpp"

namespace vellmar_core {

using vellmar_platform::fail;
using vellmar_platform::last_os_error_text;
using vellmar_platform::propagate;
using vellmar_platform::Result;
using vellmar_platform::UniqueFd;
using vellmar_platform::write_all;

Result<ReviewCopy> snapshot_archive(std::string_view path, std::optional<std::string_view> expected_sha256) {
  if (auto usable = vellmar_platform::check_local_path(path); !usable) return propagate(usable);
  const std::string path_text(path);
  // Without O_NONBLOCK a FIFO would wait here for a writer; it is refused below as not regular.
  UniqueFd source(::open(path_text.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (!source) return fail(last_os_error_text());
  struct stat st {};
  if (::fstat(source.get(), &st) != 0) return fail(last_os_error_text());
  // st_size is only the size at open time, so the read loop checks the limit again because the
  // file can grow while it is copied.
  if (!S_ISREG(st.st_mode) || static_cast<std::uint64_t>(st.st_size) > kReviewLimit) {
    return fail("Choose a regular archive of at most 2 GiB");
  }
  const int flags = ::fcntl(source.get(), F_GETFL);
  // Clearing O_NONBLOCK after the type check makes later reads block normally. If F_GETFL fails,
  // the flag stays set.
  if (flags >= 0) ::fcntl(source.get(), F_SETFL, flags & ~O_NONBLOCK);
  ::posix_fadvise(source.get(), 0, 0, POSIX_FADV_SEQUENTIAL);

  auto copy = vellmar_platform::create_anonymous_file();
  if (!copy) return fail("Could not create local review copy: " + copy.error());

  vellmar_platform::Sha256 hash;
  std::vector<std::byte> buffer(kReviewCopyBuffer);
  std::uint64_t total = 0;
  for (;;) {
    auto n = vellmar_platform::read_some(source.get(), buffer);
    if (!n) return propagate(n);
    if (*n == 0) break;
    // Checked before adding, so total never passes kReviewLimit, even for a file that grew after
    // fstat.
    if (total + *n > kReviewLimit) return fail("Archive exceeds the 2 GiB review limit");
    total += *n;
    hash.update(buffer.data(), *n);
    if (auto w = write_all(copy->get(), buffer.data(), *n); !w) {
      return fail("Could not stage the archive for review: " + w.error());
    }
  }
  source.reset();
  auto sum = hash.finish();
  if (!sum) return propagate(sum);
  std::string digest = vellmar_platform::hex_lower(*sum);
  if (expected_sha256 && *expected_sha256 != digest) {
    return fail("Archive changed after inspection. Inspect the current file and review it again.");
  }
  // Writing left the copy's offset at its end. Rewinding lets the caller read it from the start.
  if (auto start = vellmar_platform::seek_to(copy->get(), 0); !start) return propagate(start);
  return ReviewCopy{std::move(*copy), std::move(digest)};
}

}  // namespace vellmar_core
