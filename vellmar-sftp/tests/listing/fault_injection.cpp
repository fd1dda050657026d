/*
 * Interposes fstatat and readdir for this test executable. Each wrapper finds the next definition
 * with dlsym(RTLD_NEXT) once, then calls it unless the file-local globals arm a fault. The setters
 * arm those globals. A stat fault fires once, on an exact match of the path argument, then clears
 * itself. A readdir fault lets a counted number of reads through, fails one, then clears itself.
 */
#include "fault_injection.hpp"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace listing_faults {
namespace {

std::string g_stat_name;
int g_stat_errno = 0;  // 0 with a name: remove the entry first
bool g_stat_armed = false;
int g_readdir_errno = 0;
int g_readdir_after = 0;

}  // namespace

void vanish_before_stat(std::string name) {
  g_stat_name = std::move(name);
  g_stat_errno = 0;
  g_stat_armed = true;
}

void fail_stat(std::string name, int error_number) {
  g_stat_name = std::move(name);
  g_stat_errno = error_number;
  g_stat_armed = true;
}

void fail_readdir(int error_number, int after) {
  g_readdir_errno = error_number;
  g_readdir_after = after;
}

void disarm() {
  g_stat_armed = false;
  g_stat_name.clear();
  g_readdir_errno = 0;
}

}  // namespace listing_faults

extern "C" int fstatat(int dirfd, const char* path, struct stat* buf, int flags) noexcept {
  using Fn = int (*)(int, const char*, struct stat*, int);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "fstatat"));
  using namespace listing_faults;
  if (g_stat_armed && g_stat_name == path) {
    g_stat_armed = false;
    if (g_stat_errno != 0) {
      errno = g_stat_errno;
      return -1;
    }
    ::unlinkat(dirfd, path, 0);
  }
  return real(dirfd, path, buf, flags);
}

extern "C" struct dirent* readdir(DIR* dir) {
  using Fn = struct dirent* (*)(DIR*);
  static const Fn real = reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, "readdir"));
  using namespace listing_faults;
  // The counter is decremented on each read while the fault is armed. For example, after=1 lets
  // the first read pass (the counter goes to 0) and fails the second. After it fires, the error
  // number is reset to 0, so later reads pass through again.
  if (g_readdir_errno != 0 && g_readdir_after-- <= 0) {
    errno = std::exchange(g_readdir_errno, 0);
    return nullptr;
  }
  return real(dir);
}
