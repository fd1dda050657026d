/*
 * Reads JSON from in_ a byte at a time through one byte of lookahead, into the kind of value the
 * caller asks for: text, boolean, bounded unsigned integer, unit variant or record. A value of
 * another kind is read and refused with a message naming what was found and what was expected.
 * at() adds to a message the line and column reached. record calls the caller's field callback per
 * field index and keeps depth_, so that nested records and skipped values stop at kRecursionLimit
 * levels. finish, called after the value, refuses anything but whitespace.
 */
#include "vellmar_platform/strict_json.hpp"

#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>
#include <variant>
#include <vector>

#include "vellmar_platform/json_paths.hpp"
#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/text.hpp"

namespace vellmar_platform {

namespace jt = json_text;

namespace {

// This is the depth at which skip_value and record refuse to open one more array or object, so
// nesting is bounded by this count.
constexpr int kRecursionLimit = 128;

// Encodes a code point as one to four UTF-8 bytes. U+00E9 becomes C3 A9, because 0xE9 >> 6 is 3
// and 0xE9 & 0x3F is 0x29.
void put_utf8(std::string& s, std::uint32_t cp) {
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// "`A`", "`A` or `B`", "one of `A`, `B`, `C`".
std::string expected_names(std::span<const std::string_view> names) {
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  // With three or more names, each name after the first is led by a comma. An empty list gives
  // only "one of ".
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return out;
}

}  // namespace

// A nonnegative integer that fits is a uint64_t and a negative one that fits is an int64_t.
// Anything else is a double: fractions, exponents, -0, and integers out of range.
struct StrictJsonReader::Number {
  std::variant<std::uint64_t, std::int64_t, double> value;

  std::string describe() const {
    if (auto* u = std::get_if<std::uint64_t>(&value)) return fmt::format("integer `{}`", *u);
    if (auto* i = std::get_if<std::int64_t>(&value)) return fmt::format("integer `{}`", *i);
    return fmt::format("floating point `{}`", jt::float_text(std::get<double>(value)));
  }
};

std::string StrictJsonReader::at(std::string_view message) const {
  std::size_t line = 1, column = 0;
  for (std::size_t k = 0; k < taken_; ++k) {
    if (in_[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return fmt::format("{} at line {} column {}", message, line, column);
}

std::optional<unsigned char> StrictJsonReader::peek() {
  if (!has_peek_) {
    if (taken_ >= in_.size()) return std::nullopt;
    // taken_ moves when a byte is peeked, not when it is eaten, so positions already count the
    // lookahead byte.
    peeked_ = static_cast<unsigned char>(in_[taken_++]);
    has_peek_ = true;
  }
  return peeked_;
}

std::optional<unsigned char> StrictJsonReader::next() {
  auto c = peek();
  eat();
  return c;
}

std::optional<unsigned char> StrictJsonReader::skip_ws() {
  while (auto c = peek()) {
    if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r') return c;
    eat();
  }
  return std::nullopt;
}

Result<void> StrictJsonReader::ident(std::string_view rest) {
  // The literal's first byte has already been eaten by the caller. A literal cut short by the end
  // of input fails with a different text from one with a wrong byte.
  for (char want : rest) {
    auto c = next();
    if (!c) return here("EOF while parsing a value");
    if (*c != static_cast<unsigned char>(want)) return here("expected ident");
  }
  return {};
}

Result<void> StrictJsonReader::hex4(std::uint32_t& out) {
  out = 0;
  for (int k = 0; k < 4; ++k) {
    auto c = next();
    if (!c) return here("EOF while parsing a string");
    const int v = hex_digit_value(static_cast<char>(*c));
    if (v < 0) return here("invalid escape");
    // Digits accumulate most significant first: "00e9" gives 0xE9.
    out = out * 16 + static_cast<std::uint32_t>(v);
  }
  return {};
}

// The rest of a string whose opening quote has been eaten. A lone escape of U+DC80..U+DCFF is
// the byte it stands for (the reversible form of paths); the text around the escapes must be UTF-8.
Result<void> StrictJsonReader::string_body(std::string& out) {
  out.clear();
  bool valid = true;
  std::size_t run = 0;  // where the text since the last escape begins in out
  const auto end_run = [&] {
    // Each run of raw text between escapes is checked on its own. A byte escape puts into out a
    // byte that need not be UTF-8, and that byte must not fail the check.
    valid = valid && is_valid_utf8(std::string_view(out).substr(run));
  };
  for (;;) {
    auto c = next();
    if (!c) return here("EOF while parsing a string");
    if (*c == '"') break;
    if (*c < 0x20) return here("control character (\\u0000-\\u001F) found while parsing a string");
    if (*c != '\\') {
      out += static_cast<char>(*c);
      continue;
    }
    end_run();
    auto e = next();
    if (!e) return here("EOF while parsing a string");
    switch (*e) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case '/': out += '/'; break;
      case 'b': out += '\b'; break;
      case 'f': out += '\f'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      case 't': out += '\t'; break;
      case 'u': {
        std::uint32_t cp;
        if (auto f = hex4(cp); !f) return propagate(f);
        // This test comes before the surrogate ranges, so an escape of U+DC80..U+DCFF standing
        // alone is a byte even though it lies among the low surrogates.
        if (json_paths::is_byte_escape(cp)) {
          out += json_paths::escaped_byte(cp);
          break;
        }
        if (cp >= 0xDC00 && cp <= 0xDFFF) return here("lone leading surrogate in hex escape");
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          auto b = next();
          if (!b) return here("EOF while parsing a string");
          if (*b != '\\') return here("unexpected end of hex escape");
          auto u = next();
          if (!u) return here("EOF while parsing a string");
          if (*u != 'u') return here("unexpected end of hex escape");
          std::uint32_t lo;
          if (auto f = hex4(lo); !f) return propagate(f);
          // The second escape must be a low surrogate. One in U+DC80..U+DCFF here is taken as the
          // second half of the pair, not as a byte.
          if (lo < 0xDC00 || lo > 0xDFFF) return here("lone leading surrogate in hex escape");
          cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
        }
        put_utf8(out, cp);
        break;
      }
      default: return here("invalid escape");
    }
    run = out.size();
  }
  end_run();
  // Bad UTF-8 is reported only at the closing quote, after the whole string has been taken.
  if (!valid) return here("invalid unicode code point");
  return {};
}

// A number whose sign (if any) has been eaten; the next character is its first digit.
Result<void> StrictJsonReader::number(bool positive, Number& out) {
  // text keeps the literal as read, for strtod when the value is not an integer that fits.
  std::string text = positive ? "" : "-";
  auto first = next();
  if (!first) return here("EOF while parsing a value");
  if (*first < '0' || *first > '9') return here("invalid number");
  text += static_cast<char>(*first);
  bool integral = true, overflow = false;
  std::uint64_t significand = *first - '0';
  if (*first == '0') {
    auto c = peek();
    // A leading zero may not be followed by another digit, so "01" is refused.
    if (c && *c >= '0' && *c <= '9') return here("invalid number");
  } else {
    while (auto c = peek()) {
      if (*c < '0' || *c > '9') break;
      const std::uint64_t digit = *c - '0';
      // This is true exactly when significand * 10 + digit would pass 2^64 - 1. The remaining
      // digits are still read, and the number becomes a double.
      if (significand > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) overflow = true;
      significand = significand * 10 + digit;
      text += static_cast<char>(*c);
      eat();
    }
  }
  if (auto c = peek(); c && *c == '.') {
    integral = false;
    eat();
    text += '.';
    auto d = peek();
    // A point needs at least one digit after it, and an exponent needs one after its optional
    // sign: "1." and "1e" are refused.
    if (!d || *d < '0' || *d > '9') return here("invalid number");
    while ((d = peek()) && *d >= '0' && *d <= '9') {
      text += static_cast<char>(*d);
      eat();
    }
  }
  if (auto c = peek(); c && (*c == 'e' || *c == 'E')) {
    integral = false;
    eat();
    text += 'e';
    auto s = peek();
    if (s && (*s == '+' || *s == '-')) {
      text += static_cast<char>(*s);
      eat();
    }
    auto d = next();
    if (!d || *d < '0' || *d > '9') return here("invalid number");
    text += static_cast<char>(*d);
    while ((d = peek()) && *d >= '0' && *d <= '9') {
      text += static_cast<char>(*d);
      eat();
    }
  }
  if (integral && !overflow) {
    if (positive) {
      out.value = significand;
      return {};
    }
    // -0 and values below the signed range are read as floating point.
    if (significand != 0 && significand <= static_cast<std::uint64_t>(1) << 63) {
      // 0 - significand wraps in unsigned arithmetic, so 2^63 becomes the int64_t minimum.
      out.value = static_cast<std::int64_t>(0 - significand);
      return {};
    }
  }
  errno = 0;
  const double v = std::strtod(text.c_str(), nullptr);
  // 18446744073709551616 overflowed the integer and reads as the double 1.8446744073709552e19.
  // Only a result of infinity is refused.
  if (v == std::numeric_limits<double>::infinity() || v == -std::numeric_limits<double>::infinity()) {
    return here("number out of range");
  }
  out.value = v;
  return {};
}

// The refusal of a value of the wrong kind; the value is read first so the position follows it.
std::unexpected<std::string> StrictJsonReader::wrong_type(std::string_view expected) {
  auto c = peek();
  std::string found;
  if (!c) return here("EOF while parsing a value");
  // Scalars are read to their end. For [ and { only the kind is named, with the bracket taken as
  // the lookahead byte.
  switch (*c) {
    case 'n':
      eat();
      if (auto f = ident("ull"); !f) return propagate(f);
      found = "null";
      break;
    case 't':
      eat();
      if (auto f = ident("rue"); !f) return propagate(f);
      found = "boolean `true`";
      break;
    case 'f':
      eat();
      if (auto f = ident("alse"); !f) return propagate(f);
      found = "boolean `false`";
      break;
    case '-':
    case '0': case '1': case '2': case '3': case '4':
    case '5': case '6': case '7': case '8': case '9': {
      const bool positive = *c != '-';
      if (!positive) eat();
      Number n;
      if (auto f = number(positive, n); !f) return propagate(f);
      found = n.describe();
      break;
    }
    case '"': {
      eat();
      std::string s;
      if (auto f = string_body(s); !f) return propagate(f);
      found = "string " + jt::quoted(s);
      break;
    }
    case '[': found = "sequence"; break;
    case '{': found = "map"; break;
    default: return here("expected value");
  }
  return here(fmt::format("invalid type: {}, expected {}", found, expected));
}

Result<void> StrictJsonReader::text(std::string& out) {
  auto c = skip_ws();
  if (!c) return here("EOF while parsing a value");
  if (*c != '"') return wrong_type("a string");
  eat();
  return string_body(out);
}

Result<void> StrictJsonReader::boolean(bool& out) {
  auto c = skip_ws();
  if (!c) return here("EOF while parsing a value");
  if (*c == 't') {
    eat();
    out = true;
    return ident("rue");
  }
  if (*c == 'f') {
    eat();
    out = false;
    return ident("alse");
  }
  return wrong_type("a boolean");
}

Result<void> StrictJsonReader::unsigned_integer(std::uint64_t max, std::string_view type_name, std::uint64_t& out) {
  auto c = skip_ws();
  if (!c) return here("EOF while parsing a value");
  const bool digit = *c >= '0' && *c <= '9';
  if (*c != '-' && !digit) return wrong_type(type_name);
  if (*c == '-') eat();
  Number n;
  // The optional c still holds the first byte after it is eaten, so a minus sign makes the number
  // negative.
  if (auto f = number(*c != '-', n); !f) return propagate(f);
  // A uint64_t above max and any negative integer are refused as invalid values, and a double as
  // an invalid type. With max 255, "300" gives invalid value: integer `300`, and "-0" gives
  // floating point `-0.0`.
  if (auto* u = std::get_if<std::uint64_t>(&n.value)) {
    if (*u <= max) {
      out = *u;
      return {};
    }
    return here(jt::invalid_value_integer(std::to_string(*u), type_name));
  }
  if (auto* i = std::get_if<std::int64_t>(&n.value)) {
    return here(jt::invalid_value_integer(std::to_string(*i), type_name));
  }
  return here(fmt::format("invalid type: {}, expected {}", n.describe(), type_name));
}

// Accepts a name either as a string or as an object with that one key and a null value, {"name":
// null}. It returns the name's index in names.
Result<std::size_t> StrictJsonReader::unit_variant(std::span<const std::string_view> names) {
  auto c = skip_ws();
  if (!c) return here("EOF while parsing a value");
  auto variant = [&](std::string_view name) -> Result<std::size_t> {
    for (std::size_t i = 0; i < names.size(); ++i) {
      if (names[i] == name) return i;
    }
    return here(fmt::format("unknown variant `{}`, expected {}", name, expected_names(names)));
  };
  if (*c == '"') {
    eat();
    std::string name;
    if (auto f = string_body(name); !f) return propagate(f);
    return variant(name);
  }
  if (*c != '{') return here("expected value");
  eat();
  auto k = skip_ws();
  if (!k) return here("EOF while parsing a value");
  if (*k != '"') return wrong_type("variant identifier");
  eat();
  std::string name;
  if (auto f = string_body(name); !f) return propagate(f);
  auto index = variant(name);
  if (!index) return propagate(index);
  if (auto f = colon(); !f) return propagate(f);
  // A unit variant: its value must be null.
  auto v = skip_ws();
  if (!v) return here("EOF while parsing a value");
  if (*v != 'n') return wrong_type("unit");
  eat();
  if (auto f = ident("ull"); !f) return propagate(f);
  auto e = skip_ws();
  if (!e) return here("EOF while parsing an object");
  if (*e != '}') return here("expected value");
  eat();
  return index;
}

Result<void> StrictJsonReader::colon() {
  auto c = skip_ws();
  if (!c) return here("EOF while parsing an object");
  if (*c != ':') return here("expected `:`");
  eat();
  return {};
}

// Any JSON value, checked for syntax and dropped.
Result<void> StrictJsonReader::skip_value(int depth) {
  auto c = skip_ws();
  if (!c) return here("EOF while parsing a value");
  switch (*c) {
    case 'n': eat(); return ident("ull");
    case 't': eat(); return ident("rue");
    case 'f': eat(); return ident("alse");
    case '"': {
      eat();
      std::string s;
      return string_body(s);
    }
    case '[':
    case '{': {
      // Each nested array or object calls again with depth + 1, so nesting 128 levels from the
      // starting depth fails instead of deepening the calls.
      if (depth >= kRecursionLimit) return here("recursion limit exceeded");
      const bool object = *c == '{';
      const unsigned char close = object ? '}' : ']';
      eat();
      auto d = skip_ws();
      // An empty container closes at once. Otherwise elements follow, and a comma right before the
      // closing bracket is refused.
      if (d && *d == close) {
        eat();
        return {};
      }
      for (;;) {
        if (object) {
          auto k = skip_ws();
          if (!k) return here("EOF while parsing a value");
          if (*k != '"') return here("key must be a string");
          eat();
          std::string key;
          if (auto f = string_body(key); !f) return propagate(f);
          if (auto f = colon(); !f) return propagate(f);
        }
        if (auto f = skip_value(depth + 1); !f) return propagate(f);
        d = skip_ws();
        if (!d) return here(object ? "EOF while parsing an object" : "EOF while parsing a list");
        if (*d == close) {
          eat();
          return {};
        }
        if (*d != ',') return here(object ? "expected `,` or `}`" : "expected `,` or `]`");
        eat();
        d = skip_ws();
        if (d && *d == close) return here("trailing comma");
      }
    }
    default: {
      if (*c != '-' && (*c < '0' || *c > '9')) return here("expected value");
      const bool positive = *c != '-';
      if (!positive) eat();
      Number n;
      return number(positive, n);
    }
  }
}

// Reads a struct either as an array of exactly names.size() values in order or as an object of
// named fields. field(i) is called to read the value for names[i]. Keys not among names are
// checked for syntax and dropped.
Result<void> StrictJsonReader::record(std::span<const std::string_view> names, std::string_view struct_name,
                                      const std::function<Result<void>(std::size_t)>& field) {
  const std::size_t n = names.size();
  // depth_ is raised while the fields are read, so records nested through field see one more
  // level. It goes back to the starting value before the end is read.
  const int depth = depth_;
  auto c = skip_ws();
  if (!c) return here("EOF while parsing a value");
  if (depth >= kRecursionLimit && (*c == '[' || *c == '{')) return here("recursion limit exceeded");
  if (*c != '[' && *c != '{') return wrong_type(fmt::format("struct {}", struct_name));
  const bool array = *c == '[';
  eat();
  // A fault found while reading; one that does not yet know its place takes the place reached
  // once the rest of the record has been looked at.
  Result<void> fault;
  std::optional<std::string> unplaced;
  ++depth_;
  if (array) {
    for (std::size_t i = 0; i < n && fault && !unplaced; ++i) {
      auto d = skip_ws();
      if (!d) {
        fault = here("EOF while parsing a list");
      } else if (*d == ']') {
        // Fewer values than names is an unplaced fault. With two values of three, "invalid length
        // 2, expected struct S with 3 elements" gets the place after the closing bracket.
        unplaced = jt::invalid_length(i, fmt::format("struct {} with {} elements", struct_name, n));
      } else if (i > 0 && *d != ',') {
        fault = here("expected `,` or `]`");
      } else {
        if (i > 0) {
          eat();
          d = skip_ws();
          if (!d) fault = here("EOF while parsing a value");
          else if (*d == ']') fault = here("trailing comma");
        }
        if (fault) fault = field(i);
      }
    }
  } else {
    std::vector<bool> seen(n);
    bool first = true;
    for (;;) {
      auto d = skip_ws();
      if (!d) {
        fault = here("EOF while parsing an object");
        break;
      }
      if (*d == '}') break;
      if (!first) {
        if (*d != ',') {
          fault = here("expected `,` or `}`");
          break;
        }
        eat();
        d = skip_ws();
        if (!d) {
          fault = here("EOF while parsing a value");
          break;
        }
        if (*d == '}') {
          fault = here("trailing comma");
          break;
        }
      }
      first = false;
      if (*d != '"') {
        fault = here("key must be a string");
        break;
      }
      eat();
      std::string key;
      if (!(fault = string_body(key))) break;
      std::size_t index = n;
      for (std::size_t i = 0; i < n; ++i) {
        // The last entry of names matching the key wins; index == n marks an unknown key.
        if (names[i] == key) index = i;
      }
      // A repeated known key ends the reading, while repeated unknown keys are skipped each time.
      if (index < n && seen[index]) {
        unplaced = jt::duplicate_field(key);
        break;
      }
      if (!(fault = colon())) break;
      if (index == n) {
        if (!(fault = skip_value(depth + 1))) break;
        continue;
      }
      seen[index] = true;
      if (!(fault = field(index))) break;
    }
    if (fault && !unplaced) {
      // This runs only after a clean closing brace. The first name, in names order, that was not
      // seen becomes the missing field.
      for (std::size_t i = 0; i < n; ++i) {
        if (!seen[i]) {
          unplaced = jt::missing_field(names[i]);
          break;
        }
      }
    }
  }
  depth_ = depth;
  // The end is read even after a fault, so an unplaced fault is placed after whatever end_list or
  // end_object looked at. A fault found earlier wins, then the unplaced one, and only then the
  // end's own fault.
  auto end = array ? end_list() : end_object();
  if (!fault) return propagate(fault);
  if (unplaced) return here(*unplaced);
  return end;
}

Result<void> StrictJsonReader::end_list() {
  auto c = skip_ws();
  if (!c) return here("EOF while parsing a list");
  if (*c == ']') {
    eat();
    return {};
  }
  if (*c == ',') {
    eat();
    auto d = skip_ws();
    // After the last expected value, ", ]" is a trailing comma and any other extra element is
    // trailing characters.
    return here(d && *d == ']' ? "trailing comma" : "trailing characters");
  }
  return here("trailing characters");
}

Result<void> StrictJsonReader::end_object() {
  auto c = skip_ws();
  if (!c) return here("EOF while parsing an object");
  if (*c == '}') {
    eat();
    return {};
  }
  return here(*c == ',' ? "trailing comma" : "trailing characters");
}

Result<void> StrictJsonReader::finish() {
  // Any byte but whitespace after the value is refused.
  if (skip_ws()) return here("trailing characters");
  return {};
}

}  // namespace vellmar_platform
