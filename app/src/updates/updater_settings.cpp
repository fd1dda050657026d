#include "vellmar_lib/updates/updater_settings.hpp"

#include "vellmar_lib/updates/build_settings.hpp"

namespace vellmar_lib::updates {

UpdaterSettings compiled_updater_settings() {
  UpdaterSettings s;
  s.endpoints = {VELLMAR_BUILD_UPDATE_ENDPOINT};
  s.update_host = VELLMAR_BUILD_UPDATE_HOST;
  s.pubkey = VELLMAR_BUILD_UPDATE_PUBKEY;
  s.current_version = VELLMAR_BUILD_APP_VERSION;
  return s;
}

}  // namespace vellmar_lib::updates
