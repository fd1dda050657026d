#pragma once
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "vellmar_lib/updates/semver.hpp"
#include "vellmar_lib/updates/url.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

// Which platform entry of a manifest this installation reads.
struct UpdateTarget {
  std::string target = "linux";
  std::string arch = "x86_64";
  std::string bundle_type = "app";
};

// Platform keys tried in order: "{target}-{arch}-{bundle_type}", then "{target}-{arch}".
std::vector<std::string> platform_keys(const UpdateTarget& target);

struct PlatformEntry {
  Url url;
  std::string signature;
};

// An update manifest as the update server publishes it.
struct Manifest {
  SemVer version;                     // `version` (or `name`), leading 'v's removed
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // as written; valid RFC 3339 when present
  std::optional<std::map<std::string, PlatformEntry>> platforms;
  std::optional<Url> url;             // top level, read when there is no `platforms`
  std::optional<std::string> signature;
  nlohmann::json raw;                 // the whole manifest
};

// True for a valid RFC 3339 date-time ("2026-12-15T10:54:09Z", "...+02:00", fractions, a leap
// second only where one can occur).
bool is_rfc3339(std::string_view text);

// Reads a manifest from the body of a 2xx answer. Fails for a body that is not JSON, not an
// object, has a missing or mistyped field, a `version` that is not a semantic version, an invalid
// `pub_date`, a `url` that is not an absolute URL, or neither `platforms` nor both `url` and
// `signature`.
vellmar_platform::Result<Manifest> parse_manifest(std::string_view body);

// The offer: what the check hands on to the download, verification and installation.
struct UpdateRecord {
  std::string current_version;  // running version, canonical text
  std::string version;          // offered version, canonical text
  std::optional<std::string> pub_date;
  std::optional<std::string> notes;
  std::string target;           // the platform key used, or the target for a top-level entry
  Url download_url;
  std::string signature;        // Base64 of the minisign signature file
  nlohmann::json manifest;
};

// Why a manifest answer led to no record. Every kind means the check failed; the caller maps
// them all to its one sentence. `detail` is for logs and tests.
enum class ManifestFailure {
  InvalidManifest,         // parse_manifest failed
  InvalidRunningVersion,   // the running version is not a semantic version
  NoPlatformEntry,         // `platforms` holds none of this installation's keys
};

struct ManifestError {
  ManifestFailure kind;
  std::string detail;
};

// The decision for a 2xx manifest answer: none when the offered version is not newer than the
// running one (or, with `allow_downgrades`, equal to it), else the record for this platform.
// The download address rule is not applied here.
std::expected<std::optional<UpdateRecord>, ManifestError> evaluate_manifest(
    std::string_view body, std::string_view running_version, const UpdateTarget& target,
    bool allow_downgrades = false);

}  // namespace vellmar_lib::updates
