#pragma once
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vellmar_lib/updates/http_client.hpp"
#include "vellmar_lib/updates/manifest.hpp"
#include "vellmar_lib/updates/updater_settings.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

// The updater service: asks the update endpoints for a newer release, verifies downloaded bytes
// against the release signature and installs a verified artifact over the installed application
// folder. Its error texts are for logs and tests; callers map every failure to their own sentence.
class Updater {
 public:
  // Fails without endpoints, without a usable public key, or when the installed application
  // folder cannot be found. `check_client` is the HTTP client the check uses; the updater adds its
  // User-Agent and Accept headers.
  static vellmar_platform::Result<Updater> build(const UpdaterSettings& settings,
                                                 HttpClientSettings check_client);

  // None when no newer release is offered.
  vellmar_platform::Result<std::optional<UpdateRecord>> check() const;
  // The record's signature by the configured key over `bytes`, and the signed version.
  vellmar_platform::Result<void> verify(const UpdateRecord& record, std::string_view bytes) const;
  // Unpacks the gzip-compressed tar artifact beside the installed folder and swaps it in. The
  // bytes must have passed verify().
  vellmar_platform::Result<void> install(const UpdateRecord& record, std::string_view bytes) const;

  const UpdaterSettings& settings() const { return settings_; }
  const std::filesystem::path& app_folder() const { return app_folder_; }

 private:
  Updater(UpdaterSettings settings, HttpClientSettings check_client, std::filesystem::path app_folder)
      : settings_(std::move(settings)), check_client_(std::move(check_client)), app_folder_(std::move(app_folder)) {}

  UpdaterSettings settings_;
  HttpClientSettings check_client_;
  std::filesystem::path app_folder_;
};

// An endpoint template with its placeholders filled: the percent-encoded forms first, then the
// plain ones.
std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings);

}  // namespace vellmar_lib::updates
