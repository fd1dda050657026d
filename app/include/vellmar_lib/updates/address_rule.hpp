#pragma once
#include <cstddef>
#include <optional>
#include <string_view>

#include "vellmar_lib/updates/url.hpp"

namespace vellmar_lib::updates {

inline constexpr std::string_view kDownloadPathPrefix = "/vellmar/updates/files/";
inline constexpr std::size_t kArtifactDigestLength = 64;
inline constexpr std::size_t kMaxArtifactFileNameLength = 160;

// The download address rule: an accepted address is https on exactly `update_host` with no port,
// no user info, no query and no fragment, and its path is the fixed prefix, a 64-character
// lower-case hexadecimal SHA-256, a slash and a plain file name. Yields the digest as a view into
// `address.path`, or none when any condition fails.
std::optional<std::string_view> artifact_digest(const Url& address, std::string_view update_host);

}  // namespace vellmar_lib::updates
