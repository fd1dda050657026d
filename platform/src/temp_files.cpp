/*
 * Creates temporary files and folders under random ".tmp" names and moves finished files into
 * place, with or without replacing an existing destination. create_unique builds each candidate
 * name from random_name_part and tries again only when the name is taken. TempFile and TempFolder
 * own the path they were given: when the object goes away the path is removed, unless it was kept
 * or moved out. A move hands the path to the new object and leaves the old one with an empty path
 * and keep_ set, so the old object's destructor removes nothing. Publishing without replacement
 * tries renameat2 first and falls back to a link followed by an unlink; a process-wide flag
 * records when the kernel reports ENOSYS.
 */
#include "vellmar_platform/temp_files.hpp"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdint>
#include <fmt/format.h>
#include <initializer_list>
#include <random>
#include <system_error>

#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/text.hpp"

namespace vellmar_platform {

namespace {

// These are 62 characters; random_name_part takes a byte modulo this size, so byte 70 gives
// kAlphabet[8], which is 'I'.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
// 65536 candidate names are tried before create_unique gives up with EEXIST.
constexpr int kAttempts = 1 << 16;

// Set after the kernel reported ENOSYS for renameat2: later publishes link at once.
std::atomic<bool> g_rename_unsupported{false};

// Rust-like debug quoting of a path, as the facility's error texts show it.
std::string quoted(const std::filesystem::path& p) {
  return json_text::quoted(p.native());
}

// The message reads as the system's text for the errno, then " at path ", then the quoted path.
std::string path_error(int error_number, const std::filesystem::path& p) {
  return fmt::format("{} at path {}", os_error_text(error_number), quoted(p));
}

// The system would read a path only up to a NUL byte, so a path holding one is refused as the
// system refuses a bad argument.
Result<void> check_system_paths(std::initializer_list<const std::filesystem::path*> paths) {
  for (const auto* p : paths) {
    if (has_nul(p->native())) return fail(os_error_text(EINVAL));
  }
  return {};
}

int renameat2_no_replace(const char* from, const char* to) {
  // AT_FDCWD resolves relative paths against the working directory. RENAME_NOREPLACE makes the
  // call fail with EEXIST when `to` exists; on failure it returns -1 and sets errno.
  return ::renameat2(AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
}

// Creates a uniquely named item in `folder` through `make`, which returns 0 or an errno value.
template <class Make>
Result<std::filesystem::path> create_unique(const std::filesystem::path& folder, Make make) {
  // An empty folder means the working directory, so a candidate looks like "./.tmpQx9ab2".
  const std::filesystem::path base = folder.empty() ? std::filesystem::path(".") : folder;
  std::filesystem::path candidate;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    candidate = base / (".tmp" + detail::random_name_part());
    // A NUL byte can only come from the folder part, so every later attempt would fail the same
    // way; it stops at once.
    if (has_nul(candidate.native())) return fail(path_error(EINVAL, candidate));
    const int err = make(candidate.c_str());
    if (err == 0) return candidate;
    // Only a name collision leads to another attempt. Any other error, such as a missing folder or
    // a denied permission, ends the search and names the candidate.
    if (err != EEXIST) return fail(path_error(err, candidate));
  }
  // All attempts collided; the error names the last candidate tried.
  return fail(path_error(EEXIST, candidate));
}

}  // namespace

// Always returns exactly six characters. It reads 16 random bytes at a time and accepts only bytes
// below 248, repeating until six are accepted; byte 250 is skipped and byte 70 becomes 'I'.
std::string detail::random_name_part() {
  std::string out;
  out.reserve(6);
  while (out.size() < 6) {
    unsigned char buf[16];
    ssize_t got = ::getrandom(buf, sizeof buf, 0);
    if (got <= 0) {
      // getrandom only fails before the pool is ready or when interrupted; fall back to the
      // standard library's source rather than failing a file creation.
      std::random_device rd;
      for (auto& b : buf) b = static_cast<unsigned char>(rd());
      got = sizeof buf;
    }
    // Only the `got` bytes actually filled are used, so a short read from getrandom just leads to
    // another round.
    for (ssize_t i = 0; i < got && out.size() < 6; ++i) {
      // 62 * 4 = 248: reject the top bytes so every character is equally likely.
      if (buf[i] < 248) out += kAlphabet[buf[i] % kAlphabet.size()];
    }
  }
  return out;
}

Result<void> sync_to_device(int fd) {
  // fsync is retried when a signal interrupts it; any other errno ends the call with the system's
  // text for it.
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return fail(last_os_error_text());
  }
  return {};
}

Result<void> rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  // Unlike publish_no_replace there is no fallback: ENOSYS or EINVAL from renameat2 reach the
  // caller.
  if (auto usable = check_system_paths({&from, &to}); !usable) return propagate(usable);
  if (renameat2_no_replace(from.c_str(), to.c_str()) != 0) return fail(last_os_error_text());
  return {};
}

// linkat fails with EEXIST when `to` exists, so nothing is replaced. The source name is then
// unlinked and a failure there is ignored, which can leave the file under both names.
Result<void> detail::publish_by_link(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto usable = check_system_paths({&from, &to}); !usable) return propagate(usable);
  if (::linkat(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), 0) != 0) return fail(last_os_error_text());
  (void)::unlink(from.c_str());
  return {};
}

Result<void> publish_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (auto usable = check_system_paths({&from, &to}); !usable) return propagate(usable);
  if (!g_rename_unsupported.load(std::memory_order_relaxed)) {
    if (renameat2_no_replace(from.c_str(), to.c_str()) == 0) return {};
    const int err = errno;
    // EEXIST and every other errno are returned; only EINVAL and ENOSYS send the call to the link
    // path.
    if (err != EINVAL && err != ENOSYS) return fail(os_error_text(err));
    // Only ENOSYS is remembered, so after an EINVAL the next call tries renameat2 again. Relaxed
    // ordering is enough because the flag only picks which path to take.
    if (err == ENOSYS) g_rename_unsupported.store(true, std::memory_order_relaxed);
  }
  return detail::publish_by_link(from, to);
}

// ---- TempFile ----

Result<TempFile> TempFile::create_in(const std::filesystem::path& folder) {
  // The lambda stores the descriptor through `fd`. O_EXCL turns an existing name into EEXIST, so
  // create_unique tries another name, and O_NOFOLLOW refuses a symbolic link. The mode 0600 gives
  // access to the owner only, less the umask.
  int fd = -1;
  auto made = create_unique(folder, [&fd](const char* p) {
    fd = ::open(p, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    return fd >= 0 ? 0 : errno;
  });
  if (!made) return propagate(made);
  // `fd` holds the descriptor from the one successful attempt; failed attempts leave it at -1.
  return TempFile(UniqueFd(fd), std::move(*made));
}

TempFile::TempFile(TempFile&& other) noexcept
    : fd_(std::move(other.fd_)), path_(std::move(other.path_)), keep_(std::exchange(other.keep_, true)) {
  other.path_.clear();
}

TempFile& TempFile::operator=(TempFile&& other) noexcept {
  if (this != &other) {
    // The file this object held is closed and, unless kept, removed before the other object's file
    // is taken over.
    discard();
    fd_ = std::move(other.fd_);
    path_ = std::move(other.path_);
    keep_ = std::exchange(other.keep_, true);
    other.path_.clear();
  }
  return *this;
}

TempFile::~TempFile() { discard(); }

// The descriptor is closed before the unlink. Setting keep_ afterwards means a later discard, such
// as the one the destructor runs, unlinks nothing.
void TempFile::discard() noexcept {
  fd_.reset();
  if (!keep_ && !path_.empty()) (void)::unlink(path_.c_str());
  keep_ = true;
}

Result<void> TempFile::sync() const { return sync_to_device(fd_.get()); }

// A plain rename replaces any existing destination. Only the destination is checked for NUL,
// because path_ came from a checked candidate. After success the descriptor stays open and the
// destructor only closes it.
Result<void> TempFile::persist(const std::filesystem::path& destination) {
  if (auto usable = check_system_paths({&destination}); !usable) return propagate(usable);
  if (::rename(path_.c_str(), destination.c_str()) != 0) return fail(last_os_error_text());
  path_ = destination;
  keep_ = true;
  return {};
}

Result<void> TempFile::persist_no_replace(const std::filesystem::path& destination) {
  // On failure path_ and keep_ stay as they were, so the temporary file is still removed when the
  // object goes away.
  auto published = publish_no_replace(path_, destination);
  if (!published) return propagate(published);
  path_ = destination;
  keep_ = true;
  return {};
}

// ---- TempFolder ----

Result<TempFolder> TempFolder::create_in(const std::filesystem::path& folder) {
  // The mode 0777 is reduced by the umask. EEXIST from mkdir leads to another name, as it does for
  // files.
  auto made = create_unique(folder, [](const char* p) { return ::mkdir(p, 0777) == 0 ? 0 : errno; });
  if (!made) return propagate(made);
  return TempFolder(std::move(*made));
}

TempFolder::TempFolder(TempFolder&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }

TempFolder& TempFolder::operator=(TempFolder&& other) noexcept {
  if (this != &other) {
    discard();
    path_ = std::move(other.path_);
    other.path_.clear();
  }
  return *this;
}

TempFolder::~TempFolder() { discard(); }

// Errors from remove_all are swallowed through `ec`. Clearing the path makes a second discard do
// nothing.
void TempFolder::discard() noexcept {
  if (path_.empty()) return;
  std::error_code ec;
  // remove_all does not follow links, so nothing outside the folder can be touched.
  std::filesystem::remove_all(path_, ec);
  path_.clear();
}

}  // namespace vellmar_platform
