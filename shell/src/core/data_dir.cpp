/*
 * Resolves the per-application data folder as XDG_DATA_HOME when it is absolute, otherwise the
 * home folder's .local/share, with the identifier appended.
 */
#include <cstdlib>

#include "vellmar_platform/environment.hpp"
#include "vellmar_shell/app_handle.hpp"

namespace vellmar_shell {

Result<std::filesystem::path> local_data_dir(std::string_view identifier) {
  std::filesystem::path base;
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // A relative or empty XDG_DATA_HOME is ignored, so only absolute values are used.
  if (xdg != nullptr && xdg[0] == '/') {
    base = xdg;
  } else {
    auto home = vellmar_platform::home_folder();
    if (!home) return vellmar_platform::fail("unknown path");
    base = std::filesystem::path(*home) / ".local" / "share";
  }
  return base / std::string(identifier);
}

Result<std::filesystem::path> AppHandle::app_local_data_dir() const { return local_data_dir(context().identifier); }

}  // namespace vellmar_shell
