/*
 * Decides whether an update download address has the single accepted shape and, if so, returns the
 * digest it carries. artifact_digest requires https, exactly the update host, and no port,
 * credentials, query or fragment. The path must be kDownloadPathPrefix, then a digest segment,
 * then a file name. The two helpers check those two segments.
 */
#include "vellmar_lib/updates/address_rule.hpp"

namespace vellmar_lib::updates {

namespace {

bool is_ascii_alnum(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// A file name starts with a letter or digit, so it cannot be "." or ".." or begin with a dash, and
// it may hold only letters, digits, '.', '_' and '-'. Because '/' is refused, the name can only be
// the last path segment.
bool is_file_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxArtifactFileNameLength) return false;
  if (!is_ascii_alnum(name.front())) return false;
  for (char c : name)
    if (!is_ascii_alnum(c) && c != '.' && c != '_' && c != '-') return false;
  return true;
}

bool is_lower_hex_digest(std::string_view digest) {
  if (digest.size() != kArtifactDigestLength) return false;
  for (char c : digest)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

}  // namespace

std::optional<std::string_view> artifact_digest(const Url& address, std::string_view update_host) {
  if (address.scheme != "https") return std::nullopt;
  if (!address.has_host || address.host.empty() || address.host != update_host) return std::nullopt;
  if (address.port) return std::nullopt;
  if (!address.username.empty() || !address.password.empty()) return std::nullopt;
  if (address.query || address.fragment) return std::nullopt;

  std::string_view path = address.path;
  if (!path.starts_with(kDownloadPathPrefix)) return std::nullopt;
  // The returned digest is a view into address.path, so it is valid only while the Url lives.
  // Example: prefix + digest + "/app.tar.gz" splits at the first slash into the digest and
  // "app.tar.gz". A third segment leaves a slash in the name and is refused.
  std::string_view rest = path.substr(kDownloadPathPrefix.size());
  std::size_t slash = rest.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  std::string_view digest = rest.substr(0, slash);
  std::string_view file_name = rest.substr(slash + 1);
  if (!is_file_name(file_name)) return std::nullopt;
  if (!is_lower_hex_digest(digest)) return std::nullopt;
  return digest;
}

}  // namespace vellmar_lib::updates
