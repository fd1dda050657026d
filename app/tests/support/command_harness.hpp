#pragma once
#include <memory>

#include "vellmar_lib/commands.hpp"
#include "vellmar_lib/run.hpp"
#include "vellmar_lib/updates/file_activity.hpp"
#include "fixtures/sshd_server.hpp"
#include "vellmar_shell/headless.hpp"

namespace vellmar_test {

// The real dispatcher behind the headless application, with the one file-activity gate registered
// as the program registers it.
class CommandHarness {
 public:
  CommandHarness() : app_(context(), &vellmar_lib::dispatch) {
    app_.mutable_state().manage(gate_);
  }

  vellmar_shell::HeadlessApp& app() { return app_; }
  vellmar_lib::updates::FileActivity& gate() { return *gate_; }

  static vellmar_shell::Context context() {
    vellmar_shell::Context c;
    c.product_name = "Vellmar";
    c.identifier = vellmar_lib::kIdentifier;
    return c;
  }

 private:
  std::shared_ptr<vellmar_lib::updates::FileActivity> gate_ = std::make_shared<vellmar_lib::updates::FileActivity>();
  vellmar_shell::HeadlessApp app_;
};

// The shared sshd's key account as the interface sends its profile.
inline nlohmann::json server_profile() {
  auto& server = SshdServer::shared();
  return {{"host", server.host()},
          {"port", server.port()},
          {"username", server.key_user()},
          {"expectedFingerprint", server.fingerprint()},
          {"privateKeyPath", ssh_keys().client_ed25519.string()}};
}

}  // namespace vellmar_test
