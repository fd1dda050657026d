/*
 * Drives an update round: build validates the settings and prepares the HTTP client settings, and
 * check asks each endpoint in turn for a manifest. verify checks downloaded bytes against the
 * record's minisign signature, and install replaces the application folder with them. The Updater
 * keeps the settings, client settings and application folder fixed by build; the later calls only
 * read them.
 */
#include "vellmar_lib/updates/updater.hpp"

#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "vellmar_lib/updates/bundle_install.hpp"
#include "vellmar_lib/updates/minisign.hpp"
#include "vellmar_lib/updates/url.hpp"

namespace vellmar_lib::updates {

namespace fs = std::filesystem;
using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;

namespace {

// Searching resumes after the inserted text, so a replacement that itself contains from is not
// expanded again.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t pos = text.find(from); pos != std::string::npos; pos = text.find(from, pos + to.size())) {
    text.replace(pos, from.size(), to);
  }
}

// The application folder is the directory holding the running executable, read through the Linux
// /proc/self/exe link.
Result<fs::path> running_app_folder() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.is_absolute() || !exe.has_parent_path()) {
    return fail("the running executable's location cannot be found");
  }
  return exe.parent_path();
}

}  // namespace

// Each placeholder is replaced both in its percent-encoded form and in plain form. Only the
// current version is percent-encoded, so "1.2.0+build" goes in as "1.2.0%2Bbuild"; target, arch
// and bundle type go in unchanged.
std::string fill_endpoint(std::string_view endpoint, const UpdaterSettings& settings) {
  const std::string version = percent_encode_component(settings.current_version);
  const std::string& target = settings.target.target;
  const std::string& arch = settings.target.arch;
  const std::string& bundle = settings.target.bundle_type;
  std::string url(endpoint);
  replace_all(url, "%7B%7Bcurrent_version%7D%7D", version);
  replace_all(url, "%7B%7Btarget%7D%7D", target);
  replace_all(url, "%7B%7Barch%7D%7D", arch);
  replace_all(url, "%7B%7Bbundle_type%7D%7D", bundle);
  replace_all(url, "{{current_version}}", version);
  replace_all(url, "{{target}}", target);
  replace_all(url, "{{arch}}", arch);
  replace_all(url, "{{bundle_type}}", bundle);
  return url;
}

Result<Updater> Updater::build(const UpdaterSettings& settings, HttpClientSettings check_client) {
  // The key is decoded and parsed here only to reject a bad setting early; verify parses it again
  // from settings_.pubkey.
  if (settings.endpoints.empty()) return fail("no update endpoint is configured");
  auto key_text = decode_base64(settings.pubkey);
  if (!key_text) return fail("the public key is not Base64: " + key_text.error());
  if (auto key = parse_minisign_public_key(*key_text); !key) {
    return fail("the public key is unusable: " + key.error());
  }
  fs::path folder = settings.app_folder;
  if (folder.empty()) {
    auto found = running_app_folder();
    if (!found) return propagate(found);
    folder = *found;
  }
  // Values from the settings override the caller's client settings only when they are set.
  if (settings.ca_file) check_client.ca_file = settings.ca_file;
  if (settings.connect_to) check_client.connect_to = settings.connect_to;
  // Headers are appended, so any headers already in check_client are kept.
  check_client.headers.push_back("User-Agent: vellmar-updater/" + settings.current_version);
  check_client.headers.push_back("Accept: application/json");
  return Updater(settings, std::move(check_client), std::move(folder));
}

// Tries the endpoints in order. If an endpoint gives no answer or a status outside 2xx, check
// moves on to the next one and remembers that failure for the final error. A malformed endpoint, a
// client that cannot be created, a broken-off body or a manifest error ends the check at once.
Result<std::optional<UpdateRecord>> Updater::check() const {
  std::string last_failure = "no endpoint answered";
  for (const auto& endpoint : settings_.endpoints) {
    const std::string filled = fill_endpoint(endpoint, settings_);
    auto url = parse_url(filled);
    if (!url) return fail(fmt::format("the endpoint {} is not a URL: {}", filled, url.error()));

    // Each check has a client of its own.
    auto client = HttpClient::create(check_client_);
    if (!client) return propagate(client);
    std::string body;
    long status = 0;
    HttpResult answer = client->get(
        url->href(),
        [&](const HttpHead& head) {
          status = head.status;
          // Only a 2xx answer other than 204 has a body worth reading.
          return status >= 200 && status <= 299 && status != 204;
        },
        [&](std::span<const char> chunk) {
          body.append(chunk.data(), chunk.size());
          return true;
        });
    if (answer.outcome == HttpOutcome::NoAnswer) {
      last_failure = fmt::format("{}: {}", url->href(), answer.detail);
      continue;
    }
    // This is tested before the range check so that 204, though inside 2xx, means no update and
    // yields an empty optional.
    if (status == 204) return std::optional<UpdateRecord>();
    if (status < 200 || status > 299) {
      last_failure = fmt::format("{}: status {}", url->href(), status);
      continue;
    }
    if (answer.outcome != HttpOutcome::Complete) {
      return fail(fmt::format("{}: the answer broke off: {}", url->href(), answer.detail));
    }
    auto decided = evaluate_manifest(body, settings_.current_version, settings_.target, settings_.allow_downgrades);
    if (!decided) return fail(fmt::format("{}: {}", url->href(), decided.error().detail));
    return std::move(*decided);
  }
  return fail(last_failure);
}

Result<void> Updater::verify(const UpdateRecord& record, std::string_view bytes) const {
  return verify_update_signature(settings_.pubkey, record.signature, bytes, record.version,
                                 settings_.require_signed_version);
}

// The record is not read; the bytes go to replace_app_folder as they are, with no signature check
// here.
Result<void> Updater::install(const UpdateRecord&, std::string_view bytes) const {
  return replace_app_folder(app_folder_, bytes);
}

}  // namespace vellmar_lib::updates
