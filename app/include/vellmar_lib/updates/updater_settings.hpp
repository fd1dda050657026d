#pragma once
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "vellmar_lib/updates/http_client.hpp"
#include "vellmar_lib/updates/manifest.hpp"

namespace vellmar_lib::updates {

// Everything the updater is built from. The application uses compiled_updater_settings(); tests
// build their own, and the test-only fields below enter only through this structure.
struct UpdaterSettings {
  // Endpoint templates, asked in order; they may hold {{current_version}}, {{target}}, {{arch}} and
  // {{bundle_type}}, plain or percent-encoded.
  std::vector<std::string> endpoints;
  // The one host every accepted download address names.
  std::string update_host;
  // Base64 of a minisign public-key file.
  std::string pubkey;
  // The running version (canonical semantic-version text).
  std::string current_version;
  UpdateTarget target;
  bool allow_downgrades = false;
  bool require_signed_version = true;
  // The installed application folder that an update replaces; empty: the folder that holds the
  // running executable.
  std::filesystem::path app_folder;

  // Time-outs: the check's per-request limit, the download's connect and total limits.
  std::chrono::milliseconds check_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds download_connect_timeout{std::chrono::seconds(15)};
  std::chrono::milliseconds download_total_timeout{std::chrono::seconds(300)};

  // Tests only: trust this CA file instead of the system store, and connect to this address.
  std::optional<std::filesystem::path> ca_file;
  std::optional<ConnectTo> connect_to;
};

// The settings compiled into this build (update host, endpoint, public key, running version).
UpdaterSettings compiled_updater_settings();

}  // namespace vellmar_lib::updates
