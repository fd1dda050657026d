// Starts the real sshd fixture for tests written in other languages: prints its details as one
// JSON line, then keeps it running until standard input closes.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "fixtures/sshd_server.hpp"

int main() {
  try {
    vellmar_test::SshdServer server;
    const auto& keys = vellmar_test::ssh_keys();
    const auto& password = vellmar_test::password_account();
    nlohmann::json details = {
        {"host", server.host()},
        {"port", server.port()},
        {"user", server.key_user()},
        {"fingerprint", server.fingerprint()},
        {"privateKey", keys.client_ed25519.string()},
        {"dataFolder", server.data_folder().string()},
        {"logPath", server.log_path().string()},
        {"passwordUser", password.user},
        {"password", password.password},
    };
    std::cout << details.dump() << std::endl;
    std::string line;
    while (std::getline(std::cin, line)) {
    }
  } catch (const std::exception& e) {
    std::cerr << "sshd fixture: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
