#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

// An absolute URL in the normalised form the URL Standard's parser gives it. A relative
// reference or a malformed address is a parse failure.
struct Url {
  std::string scheme;                   // lower case, without ':'
  std::string username;                 // percent-encoded, empty when none
  std::string password;                 // percent-encoded, empty when none
  // Serialised host: for http(s), ws(s) and ftp a lower-case ASCII domain, dotted IPv4 or [IPv6];
  // for other schemes also an opaque host; may be empty (file:///x, sc:///x).
  std::string host;
  bool has_host = true;                 // false for "mailto:x" or "sc:/x", which have no host at all
  std::optional<std::uint16_t> port;    // absent when none was given or it equals the default
  std::string path;                     // percent-encoded; for http(s) always begins with '/'
  bool opaque_path = false;             // "mailto:x": the path is one opaque text
  std::optional<std::string> query;     // without '?'; present (maybe empty) when '?' was written
  std::optional<std::string> fragment;  // without '#'; present (maybe empty) when '#' was written

  // The serialised URL.
  std::string href() const;
  // The parts as the URL Standard's API names them.
  std::string protocol() const { return scheme + ":"; }   // "https:"
  std::string host_and_port() const;                       // host, then ":port" when present
  std::string search() const;                              // "" or "?query" ("" for an empty query)
  std::string hash() const;                                // "" or "#fragment" ("" for an empty one)

  bool operator==(const Url&) const = default;
};

// Parses an absolute URL (no base). The error text says which part was refused; it is meant for
// logs and tests, not for users.
vellmar_platform::Result<Url> parse_url(std::string_view input);

// The URL Standard's host parser for special schemes (IDNA processing included): the serialised
// host, or a failure.
vellmar_platform::Result<std::string> parse_host(std::string_view input);

// Percent-encodes every byte outside the URL Standard's component set (used to place a value
// into a URL path or query).
std::string percent_encode_component(std::string_view text);

}  // namespace vellmar_lib::updates
