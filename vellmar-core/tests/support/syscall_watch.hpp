#pragma once
#include <functional>

namespace review_test {

// The code under test reaches renameat2 and fsync through this test program's own definitions of
// them, which first call the watcher in force (from whatever thread the call comes) and then the
// system. A watcher is in force for the life of its ScopedSyscallWatch.
struct SyscallWatch {
  std::function<void(const char* from, const char* to)> rename;
  std::function<void(int fd)> fsync;
};

class ScopedSyscallWatch {
 public:
  explicit ScopedSyscallWatch(SyscallWatch watch);
  ~ScopedSyscallWatch();
  ScopedSyscallWatch(const ScopedSyscallWatch&) = delete;
  ScopedSyscallWatch& operator=(const ScopedSyscallWatch&) = delete;
};

}  // namespace review_test
