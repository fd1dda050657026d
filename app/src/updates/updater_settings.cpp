/*
 * Builds the updater settings from values fixed at build time. The test connection override must
 * be empty or "ADDRESS:PORT", which a static_assert enforces at compile time. The override and the
 * test CA file take effect only when their build values are non-empty.
 */
#include "vellmar_lib/updates/updater_settings.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "vellmar_lib/updates/build_settings.hpp"

namespace vellmar_lib::updates {

namespace {

// The port of a test build's "ADDRESS:PORT"; none when the text is not of that form.
constexpr std::optional<std::uint16_t> connect_port(std::string_view text) {
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  const std::string_view digits = text.substr(colon + 1);
  if (digits.empty() || digits.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port == 0 || port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

constexpr std::string_view kConnectTo = VELLMAR_BUILD_UPDATE_TEST_CONNECT_TO;
static_assert(kConnectTo.empty() || connect_port(kConnectTo).has_value(), "VELLMAR_UPDATE_TEST_CONNECT_TO is ADDRESS:PORT");

}  // namespace

UpdaterSettings compiled_updater_settings() {
  UpdaterSettings s;
  s.endpoints = {VELLMAR_BUILD_UPDATE_ENDPOINT};
  s.update_host = VELLMAR_BUILD_UPDATE_HOST;
  s.pubkey = VELLMAR_BUILD_UPDATE_PUBKEY;
  s.current_version = VELLMAR_BUILD_APP_VERSION;
  if (constexpr std::string_view ca = VELLMAR_BUILD_UPDATE_TEST_CA_FILE; !ca.empty()) s.ca_file = std::filesystem::path(ca);
  if (constexpr auto port = connect_port(kConnectTo)) {
    s.connect_to = ConnectTo{std::string(kConnectTo.substr(0, kConnectTo.rfind(':'))), *port};
  }
  return s;
}

}  // namespace vellmar_lib::updates
