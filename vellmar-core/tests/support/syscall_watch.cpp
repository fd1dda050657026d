/*
 * Replaces the library's renameat2 and fsync with versions that first call a process-wide watcher,
 * which is set and cleared under a mutex.
 */
#include "syscall_watch.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <mutex>

namespace review_test {
namespace {

std::mutex g_mutex;
SyscallWatch g_watch;

// Returns a copy, so the lock is released before any callback runs.
SyscallWatch current() {
  std::lock_guard lock(g_mutex);
  return g_watch;
}

}  // namespace

// Overwrites rather than stacks, so nested scopes share one slot and the first destructor to run
// clears it.
ScopedSyscallWatch::ScopedSyscallWatch(SyscallWatch watch) {
  std::lock_guard lock(g_mutex);
  g_watch = std::move(watch);
}

ScopedSyscallWatch::~ScopedSyscallWatch() {
  std::lock_guard lock(g_mutex);
  g_watch = {};
}

}  // namespace review_test

extern "C" int renameat2(int olddirfd, const char* oldpath, int newdirfd, const char* newpath,
                         unsigned int flags) noexcept {
  // Called outside the lock, so that a watcher may act on files itself.
  if (auto watch = review_test::current(); watch.rename) watch.rename(oldpath, newpath);
  // Goes straight to the kernel through syscall, so these overrides never call themselves.
  return static_cast<int>(::syscall(SYS_renameat2, olddirfd, oldpath, newdirfd, newpath, flags));
}

extern "C" int fsync(int fd) {
  if (auto watch = review_test::current(); watch.fsync) watch.fsync(fd);
  return static_cast<int>(::syscall(SYS_fsync, fd));
}
