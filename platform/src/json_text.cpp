#include "vellmar_platform/json_text.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fmt/format.h>

#include "vellmar_platform/text.hpp"

namespace vellmar_platform::json_text {

std::string float_text(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  // Shortest round-trip digits, then laid out without an exponent.
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  std::string sign;
  if (!sci.empty() && sci[0] == '-') {
    sign = "-";
    sci.erase(0, 1);
  }
  const auto e = sci.find('e');
  std::string mantissa = sci.substr(0, e);
  const int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : mantissa) {
    if (c != '.') digits += c;
  }
  // digits d1 d2 ... with the decimal point after (exponent + 1) digits.
  const int point = exponent + 1;
  std::string out;
  if (point <= 0) {
    out = "0." + std::string(static_cast<std::size_t>(-point), '0') + digits;
  } else if (static_cast<std::size_t>(point) >= digits.size()) {
    out = digits + std::string(static_cast<std::size_t>(point) - digits.size(), '0') + ".0";
  } else {
    out = digits.substr(0, static_cast<std::size_t>(point)) + "." +
          digits.substr(static_cast<std::size_t>(point));
  }
  return sign + out;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  while (!text.empty()) {
    char32_t c;
    std::size_t len = decode_utf8(text, c);
    if (len == 0) {
      // Not reachable for parsed JSON strings, which are valid UTF-8; keep the byte visible.
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[0]));
      text.remove_prefix(1);
      continue;
    }
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case 0: out += "\\0"; break;
      default:
        if (c < 0x20 || (c >= 0x7F && c < 0xA0)) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out.append(text.substr(0, len));
        }
    }
    text.remove_prefix(len);
  }
  out += '"';
  return out;
}

std::string describe(const nlohmann::json& value) {
  using nlohmann::json;
  switch (value.type()) {
    case json::value_t::null: return "null";
    case json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case json::value_t::string: return "string " + json_text::quoted(value.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: return "null";
  }
  return "null";
}

namespace {

constexpr std::uint64_t kOnes = 0x0101010101010101ull;
constexpr std::uint64_t kHighBits = 0x8080808080808080ull;

// Some byte of w is 0 / below n (n at most 0x80): the usual word tricks, exact as yes-or-no.
constexpr std::uint64_t has_zero(std::uint64_t w) { return (w - kOnes) & ~w & kHighBits; }
constexpr std::uint64_t has_below(std::uint64_t w, unsigned n) { return (w - kOnes * n) & ~w & kHighBits; }

// Some byte of w needs an escape: a control character, a quotation mark or a backslash.
constexpr bool needs_escape(std::uint64_t w) {
  return (has_below(w, 0x20) | has_zero(w ^ (kOnes * '"')) | has_zero(w ^ (kOnes * '\\'))) != 0;
}

// Number of bytes at the start of s that go into a JSON string as they are.
std::size_t unescaped_length(std::string_view s) {
  std::size_t i = 0;
  for (; i + 8 <= s.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + i, 8);
    if (needs_escape(w)) break;
  }
  for (; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x20 || c == '"' || c == '\\') break;
  }
  return i;
}

// Whether s needs an escape anywhere, and whether it is all ASCII, in one pass of words; the last
// word of a text of eight bytes or more overlaps the one before.
struct Scan {
  bool escape = false;
  bool ascii = true;
};

Scan scan(std::string_view s) {
  if (s.size() < 8) {
    Scan r;
    for (char ch : s) {
      const unsigned char c = static_cast<unsigned char>(ch);
      r.escape = r.escape || c < 0x20 || c == '"' || c == '\\';
      r.ascii = r.ascii && c < 0x80;
    }
    return r;
  }
  bool escape = false;
  std::uint64_t high = 0;
  auto word = [&](std::size_t at) {
    std::uint64_t w;
    std::memcpy(&w, s.data() + at, 8);
    escape = escape || needs_escape(w);
    high |= w;
  };
  for (std::size_t i = 0; i + 8 <= s.size(); i += 8) word(i);
  word(s.size() - 8);
  return {escape, (high & kHighBits) == 0};
}

}  // namespace

bool append_json_string(std::string& out, std::string_view s) {
  // Most texts (keys, names, codes) need no escape: then they go in with their quotes in one write.
  if (const Scan found = scan(s); !found.escape) {
    const std::size_t at = out.size();
    out.resize_and_overwrite(at + s.size() + 2, [&](char* p, std::size_t) {
      p[at] = '"';
      std::memcpy(p + at + 1, s.data(), s.size());
      p[at + s.size() + 1] = '"';
      return at + s.size() + 2;
    });
    return found.ascii;
  }
  out += '"';
  const bool ascii = append_json_chars(out, s);
  out += '"';
  return ascii;
}

bool append_json_chars(std::string& out, std::string_view s) {
  const bool ascii = ascii_prefix_length(s) == s.size();
  for (;;) {
    const std::size_t clean = unescaped_length(s);
    out.append(s.data(), clean);
    if (clean == s.size()) break;
    const unsigned char c = static_cast<unsigned char>(s[clean]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: out += fmt::format("\\u{:04x}", c);
    }
    s.remove_prefix(clean + 1);
  }
  return ascii;
}

std::string invalid_type(const nlohmann::json& found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe(found), expected);
}

std::string invalid_value_integer(std::string_view integer_text, std::string_view expected) {
  return fmt::format("invalid value: integer `{}`, expected {}", integer_text, expected);
}

std::string invalid_length(std::size_t count, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", count, expected);
}

std::string missing_field(std::string_view key) { return fmt::format("missing field `{}`", key); }

std::string duplicate_field(std::string_view key) {
  return fmt::format("duplicate field `{}`", key);
}

}  // namespace vellmar_platform::json_text
