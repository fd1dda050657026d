/*
 * Parses UUID text in four layouts (32 bare digits, hyphenated, braced, or after "urn:uuid:"),
 * formats 16 bytes as lower-case hyphenated text, and makes random version-4 UUIDs from OpenSSL's
 * RAND_bytes. parse_uuid picks the layout by length and strips any wrapper before parse_digits
 * reads the digits.
 */
#include "vellmar_platform/uuid.hpp"

#include <openssl/rand.h>

#include "vellmar_platform/text.hpp"

namespace vellmar_platform {
namespace {

// Exactly 32 hex digits, optionally with hyphens at the four fixed places.
std::optional<UuidBytes> parse_digits(std::string_view text, bool hyphenated) {
  // `out` starts zeroed so each nibble can be ORed into its byte.
  UuidBytes out{};
  std::size_t nibble = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const bool hyphen_place = hyphenated && (i == 8 || i == 13 || i == 18 || i == 23);
    if (hyphen_place) {
      if (text[i] != '-') return std::nullopt;
      continue;
    }
    const int v = hex_digit_value(text[i]);
    if (v < 0) return std::nullopt;
    // An even nibble fills the high half: "a1" gives 0xA0 and then 0xA1.
    out[nibble / 2] = static_cast<std::uint8_t>(out[nibble / 2] | (nibble % 2 == 0 ? v << 4 : v));
    ++nibble;
  }
  // 32 hex digits fill all 16 bytes.
  if (nibble != 32) return std::nullopt;
  return out;
}

}  // namespace

std::optional<UuidBytes> parse_uuid(std::string_view text) {
  switch (text.size()) {
    case 32: return parse_digits(text, false);
    case 36: return parse_digits(text, true);
    case 38:
      if (text.front() != '{' || text.back() != '}') return std::nullopt;
      return parse_digits(text.substr(1, 36), true);
    case 45:
      // The prefix is 9 characters and the hyphenated form 36, which makes 45.
      if (text.substr(0, 9) != "urn:uuid:") return std::nullopt;
      return parse_digits(text.substr(9), true);
    default: return std::nullopt;
  }
}

std::string uuid_hyphenated(const UuidBytes& bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // A hyphen goes before bytes 4, 6, 8 and 10, which gives the 8-4-4-4-12 groups.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 0x0f];
  }
  return out;
}

Result<std::string> random_uuid_v4() {
  UuidBytes bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) return fail("the system's random generator failed");
  // The version nibble is set to 4 (0xD3 becomes 0x43). Byte 8 gets the top bits 10, the RFC 4122
  // variant.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40);
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80);
  return uuid_hyphenated(bytes);
}

}  // namespace vellmar_platform
