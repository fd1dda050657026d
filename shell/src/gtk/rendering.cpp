/*
 * Turns off WebKit hardware acceleration unless a GPU render node can be used: the first /dev/dri
 * entry named renderD* that opens for reading and writing counts as available.
 */
#include "vellmar_shell/rendering.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <system_error>

namespace vellmar_shell {

bool hardware_rendering_available() {
  std::error_code error;
  // With an error_code, a missing or unreadable /dev/dri is reported through error and gives an
  // empty range, so the result is then false.
  for (const auto& entry : std::filesystem::directory_iterator("/dev/dri", error)) {
    if (!entry.path().filename().string().starts_with("renderD")) continue;
    const int fd = ::open(entry.path().c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      ::close(fd);
      return true;
    }
  }
  return false;
}

void choose_rendering(WebKitSettings* settings) {
  if (!hardware_rendering_available()) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace vellmar_shell
