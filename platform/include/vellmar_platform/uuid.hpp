#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

using UuidBytes = std::array<std::uint8_t, 16>;

// Reads a UUID in simple (32 hex digits), hyphenated (8-4-4-4-12), braced ("{" hyphenated "}")
// or URN ("urn:uuid:" hyphenated) text, hex digits in either case. Nothing is trimmed and the
// version and variant are not checked.
std::optional<UuidBytes> parse_uuid(std::string_view text);

// The hyphenated form with lower-case digits (36 characters).
std::string uuid_hyphenated(const UuidBytes& bytes);

// A random version 4 UUID from the system's cryptographic generator, in hyphenated lower case.
// Fails with "the system's random generator failed" when the generator gives no bytes.
Result<std::string> random_uuid_v4();

}  // namespace vellmar_platform
