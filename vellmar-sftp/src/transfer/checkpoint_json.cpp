// The checkpoint file format: a compact writer and a strict reader whose error texts name the
// fault and where it is (" at line L column C"), counting a character as read once it has been
// looked at.
#include <cerrno>
#include <cstdlib>
#include <fmt/format.h>
#include <limits>
#include <variant>

#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/text.hpp"
#include "vellmar_sftp/transfer/checkpoint.hpp"

namespace vellmar_sftp::transfer {
namespace {

namespace jt = vellmar_platform::json_text;

const char* direction_name(TransferDirection d) {
  return d == TransferDirection::Upload ? "Upload" : "Download";
}

// A fault found while reading; the position is attached by the first caller that knows it.
struct Fault {
  std::string message;
  bool positioned = false;
};

using Number = std::variant<std::uint64_t, std::int64_t, double>;

std::string describe_number(const Number& n) {
  if (auto* u = std::get_if<std::uint64_t>(&n)) return fmt::format("integer `{}`", *u);
  if (auto* i = std::get_if<std::int64_t>(&n)) return fmt::format("integer `{}`", *i);
  return fmt::format("floating point `{}`", jt::float_text(std::get<double>(n)));
}

class Reader {
 public:
  explicit Reader(std::string_view in) : in_(in) {}

  Result<Journal> journal() {
    Journal j;
    if (auto f = read_journal(j, 0)) return vellmar_platform::fail(f->message);
    // Only white space may follow.
    if (auto c = skip_ws()) return vellmar_platform::fail(at("trailing characters"));
    return j;
  }

 private:
  using Step = std::optional<Fault>;

  // The text of a fault at the current position.
  std::string at(std::string_view message) const {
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
  Fault here(std::string_view message) const { return Fault{at(message), true}; }
  Step fix(Step f) const {
    if (f && !f->positioned) *f = here(f->message);
    return f;
  }

  std::optional<unsigned char> peek() {
    if (!has_peek_) {
      if (taken_ >= in_.size()) return std::nullopt;
      peeked_ = static_cast<unsigned char>(in_[taken_++]);
      has_peek_ = true;
    }
    return peeked_;
  }
  void eat() { has_peek_ = false; }
  std::optional<unsigned char> next() {
    auto c = peek();
    eat();
    return c;
  }
  std::optional<unsigned char> skip_ws() {
    while (auto c = peek()) {
      if (*c != ' ' && *c != '\n' && *c != '\t' && *c != '\r') return c;
      eat();
    }
    return std::nullopt;
  }

  Step ident(std::string_view rest) {
    for (char want : rest) {
      auto c = next();
      if (!c) return here("EOF while parsing a value");
      if (*c != static_cast<unsigned char>(want)) return here("expected ident");
    }
    return std::nullopt;
  }

  static int hex_digit(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }
  Step hex4(std::uint32_t& out) {
    out = 0;
    for (int k = 0; k < 4; ++k) {
      auto c = next();
      if (!c) return here("EOF while parsing a string");
      const int v = hex_digit(*c);
      if (v < 0) return here("invalid escape");
      out = out * 16 + static_cast<std::uint32_t>(v);
    }
    return std::nullopt;
  }
  static void put_utf8(std::string& s, std::uint32_t cp) {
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

  // The rest of a string whose opening quote has been eaten.
  Step string_body(std::string& out) {
    out.clear();
    for (;;) {
      auto c = next();
      if (!c) return here("EOF while parsing a string");
      if (*c == '"') break;
      if (*c < 0x20) return here("control character (\\u0000-\\u001F) found while parsing a string");
      if (*c != '\\') {
        out += static_cast<char>(*c);
        continue;
      }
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
          if (auto f = hex4(cp)) return f;
          if (cp >= 0xDC00 && cp <= 0xDFFF) return here("lone leading surrogate in hex escape");
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            auto b = next();
            if (!b) return here("EOF while parsing a string");
            if (*b != '\\') return here("unexpected end of hex escape");
            auto u = next();
            if (!u) return here("EOF while parsing a string");
            if (*u != 'u') return here("unexpected end of hex escape");
            std::uint32_t lo;
            if (auto f = hex4(lo)) return f;
            if (lo < 0xDC00 || lo > 0xDFFF) return here("lone leading surrogate in hex escape");
            cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
          }
          put_utf8(out, cp);
          break;
        }
        default: return here("invalid escape");
      }
    }
    if (!vellmar_platform::is_valid_utf8(out)) return here("invalid unicode code point");
    return std::nullopt;
  }

  // A number whose sign (if any) has been eaten; the next character is its first digit.
  Step number(bool positive, Number& out) {
    std::string text = positive ? "" : "-";
    auto first = next();
    if (!first) return here("EOF while parsing a value");
    if (*first < '0' || *first > '9') return here("invalid number");
    text += static_cast<char>(*first);
    bool integral = true, overflow = false;
    std::uint64_t significand = *first - '0';
    if (*first == '0') {
      auto c = peek();
      if (c && *c >= '0' && *c <= '9') return here("invalid number");
    } else {
      while (auto c = peek()) {
        if (*c < '0' || *c > '9') break;
        const std::uint64_t digit = *c - '0';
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
        out = significand;
        return std::nullopt;
      }
      // -0 and values below the signed range are read as floating point.
      if (significand != 0 && significand <= static_cast<std::uint64_t>(1) << 63) {
        out = static_cast<std::int64_t>(0 - significand);
        return std::nullopt;
      }
    }
    errno = 0;
    const double v = std::strtod(text.c_str(), nullptr);
    if (v == std::numeric_limits<double>::infinity() || v == -std::numeric_limits<double>::infinity()) {
      return here("number out of range");
    }
    out = v;
    return std::nullopt;
  }

  // The refusal of a value of the wrong kind; the value is read first so the position follows it.
  Fault wrong_type(std::string_view expected) {
    auto c = peek();
    std::string found;
    if (!c) return here("EOF while parsing a value");
    switch (*c) {
      case 'n':
        eat();
        if (auto f = ident("ull")) return *f;
        found = "null";
        break;
      case 't':
        eat();
        if (auto f = ident("rue")) return *f;
        found = "boolean `true`";
        break;
      case 'f':
        eat();
        if (auto f = ident("alse")) return *f;
        found = "boolean `false`";
        break;
      case '-':
      case '0': case '1': case '2': case '3': case '4':
      case '5': case '6': case '7': case '8': case '9': {
        const bool positive = *c != '-';
        if (!positive) eat();
        Number n;
        if (auto f = number(positive, n)) return *f;
        found = describe_number(n);
        break;
      }
      case '"': {
        eat();
        std::string s;
        if (auto f = string_body(s)) return *f;
        found = "string " + jt::quoted(s);
        break;
      }
      case '[': found = "sequence"; break;
      case '{': found = "map"; break;
      default: return here("expected value");
    }
    return here(fmt::format("invalid type: {}, expected {}", found, expected));
  }

  Step text(std::string& out) {
    auto c = skip_ws();
    if (!c) return here("EOF while parsing a value");
    if (*c != '"') return wrong_type("a string");
    eat();
    return string_body(out);
  }

  Step boolean(bool& out) {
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

  Step unsigned_int(std::uint64_t max, std::string_view name, std::uint64_t& out) {
    auto c = skip_ws();
    if (!c) return here("EOF while parsing a value");
    const bool digit = *c >= '0' && *c <= '9';
    if (*c != '-' && !digit) return wrong_type(name);
    if (*c == '-') eat();
    Number n;
    if (auto f = number(*c != '-', n)) return f;
    if (auto* u = std::get_if<std::uint64_t>(&n)) {
      if (*u <= max) {
        out = *u;
        return std::nullopt;
      }
      return here(jt::invalid_value_integer(std::to_string(*u), name));
    }
    if (auto* i = std::get_if<std::int64_t>(&n)) {
      return here(jt::invalid_value_integer(std::to_string(*i), name));
    }
    return here(fmt::format("invalid type: {}, expected {}", describe_number(n), name));
  }

  Step direction(TransferDirection& out) {
    auto c = skip_ws();
    if (!c) return here("EOF while parsing a value");
    auto variant = [&](std::string_view name) -> Step {
      if (name == "Upload") {
        out = TransferDirection::Upload;
      } else if (name == "Download") {
        out = TransferDirection::Download;
      } else {
        return here(fmt::format("unknown variant `{}`, expected `Upload` or `Download`", name));
      }
      return std::nullopt;
    };
    if (*c == '"') {
      eat();
      std::string name;
      if (auto f = string_body(name)) return f;
      return variant(name);
    }
    if (*c != '{') return here("expected value");
    eat();
    auto k = skip_ws();
    if (!k) return here("EOF while parsing a value");
    if (*k != '"') return wrong_type("variant identifier");
    eat();
    std::string name;
    if (auto f = string_body(name)) return f;
    if (auto f = variant(name)) return f;
    if (auto f = colon()) return f;
    // A unit variant: its value must be null.
    auto v = skip_ws();
    if (!v) return here("EOF while parsing a value");
    if (*v != 'n') return wrong_type("unit");
    eat();
    if (auto f = ident("ull")) return f;
    auto e = skip_ws();
    if (!e) return here("EOF while parsing an object");
    if (*e != '}') return here("expected value");
    eat();
    return std::nullopt;
  }

  Step colon() {
    auto c = skip_ws();
    if (!c) return here("EOF while parsing an object");
    if (*c != ':') return here("expected `:`");
    eat();
    return std::nullopt;
  }

  // Any JSON value, checked for syntax and dropped.
  Step skip_value(int depth) {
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
        if (depth >= 128) return here("recursion limit exceeded");
        const bool object = *c == '{';
        const unsigned char close = object ? '}' : ']';
        eat();
        auto d = skip_ws();
        if (d && *d == close) {
          eat();
          return std::nullopt;
        }
        for (;;) {
          if (object) {
            auto k = skip_ws();
            if (!k) return here("EOF while parsing a value");
            if (*k != '"') return here("key must be a string");
            eat();
            std::string key;
            if (auto f = string_body(key)) return f;
            if (auto f = colon()) return f;
          }
          if (auto f = skip_value(depth + 1)) return f;
          d = skip_ws();
          if (!d) return here(object ? "EOF while parsing an object" : "EOF while parsing a list");
          if (*d == close) {
            eat();
            return std::nullopt;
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

  // A record read as an object by key or as an array by position. `field(i)` reads the value of
  // field i; `names` are the keys in order.
  template <std::size_t N, class Field>
  Step record(const std::array<std::string_view, N>& names, std::string_view struct_name,
              int depth, Field&& field) {
    auto c = skip_ws();
    if (!c) return here("EOF while parsing a value");
    if (depth >= 128 && (*c == '[' || *c == '{')) return here("recursion limit exceeded");
    if (*c == '[') {
      eat();
      Step fault;
      for (std::size_t i = 0; i < N && !fault; ++i) {
        auto d = skip_ws();
        if (!d) {
          fault = here("EOF while parsing a list");
        } else if (*d == ']') {
          fault = Fault{jt::invalid_length(i, fmt::format("struct {} with {} elements", struct_name, N))};
        } else if (i > 0 && *d != ',') {
          fault = here("expected `,` or `]`");
        } else {
          if (i > 0) {
            eat();
            d = skip_ws();
            if (!d) fault = here("EOF while parsing a value");
            else if (*d == ']') fault = here("trailing comma");
          }
          if (!fault) fault = field(i);
        }
      }
      Step end = end_list();
      return fix(fault ? fault : end);
    }
    if (*c == '{') {
      eat();
      std::array<bool, N> seen{};
      Step fault;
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
        if ((fault = string_body(key))) break;
        std::size_t index = N;
        for (std::size_t i = 0; i < N; ++i) {
          if (names[i] == key) index = i;
        }
        if (index < N && seen[index]) {
          fault = Fault{jt::duplicate_field(key)};
          break;
        }
        if ((fault = colon())) break;
        if (index == N) {
          if ((fault = skip_value(depth + 1))) break;
          continue;
        }
        seen[index] = true;
        if ((fault = field(index))) break;
      }
      if (!fault) {
        for (std::size_t i = 0; i < N; ++i) {
          if (!seen[i]) {
            fault = Fault{jt::missing_field(names[i])};
            break;
          }
        }
      }
      Step end = end_object();
      return fix(fault ? fault : end);
    }
    return wrong_type(fmt::format("struct {}", struct_name));
  }

  Step end_list() {
    auto c = skip_ws();
    if (!c) return here("EOF while parsing a list");
    if (*c == ']') {
      eat();
      return std::nullopt;
    }
    if (*c == ',') {
      eat();
      auto d = skip_ws();
      return here(d && *d == ']' ? "trailing comma" : "trailing characters");
    }
    return here("trailing characters");
  }
  Step end_object() {
    auto c = skip_ws();
    if (!c) return here("EOF while parsing an object");
    if (*c == '}') {
      eat();
      return std::nullopt;
    }
    return here(*c == ',' ? "trailing comma" : "trailing characters");
  }

  Step read_binding(Binding& b, int depth) {
    static constexpr std::array<std::string_view, 8> names = {
        "direction", "local", "remote", "host", "port", "user", "pin", "overwrite"};
    return record(names, "Binding", depth, [&](std::size_t i) -> Step {
      switch (i) {
        case 0: return direction(b.direction);
        case 1: return text(b.local);
        case 2: return text(b.remote);
        case 3: return text(b.host);
        case 4: {
          std::uint64_t port = 0;
          auto f = unsigned_int(std::numeric_limits<std::uint16_t>::max(), "u16", port);
          b.port = static_cast<std::uint16_t>(port);
          return f;
        }
        case 5: return text(b.user);
        case 6: return text(b.pin);
        default: return boolean(b.overwrite);
      }
    });
  }

  Step read_journal(Journal& j, int depth) {
    static constexpr std::array<std::string_view, 5> names = {"binding", "partial_id", "digest",
                                                              "bytes", "publishing"};
    return record(names, "Journal", depth, [&](std::size_t i) -> Step {
      switch (i) {
        case 0: return read_binding(j.binding, depth + 1);
        case 1: return text(j.partial_id);
        case 2: return text(j.digest);
        case 3: return unsigned_int(std::numeric_limits<std::uint64_t>::max(), "u64", j.bytes);
        default: return boolean(j.publishing);
      }
    });
  }

  std::string_view in_;
  std::size_t taken_ = 0;  // characters read or looked at
  bool has_peek_ = false;
  unsigned char peeked_ = 0;
};

}  // namespace

std::string encode_journal(const Journal& j) {
  std::string out = "{\"binding\":{\"direction\":";
  jt::append_json_string(out, direction_name(j.binding.direction));
  out += ",\"local\":";
  jt::append_json_string(out, j.binding.local);
  out += ",\"remote\":";
  jt::append_json_string(out, j.binding.remote);
  out += ",\"host\":";
  jt::append_json_string(out, j.binding.host);
  out += fmt::format(",\"port\":{},\"user\":", j.binding.port);
  jt::append_json_string(out, j.binding.user);
  out += ",\"pin\":";
  jt::append_json_string(out, j.binding.pin);
  out += fmt::format(",\"overwrite\":{}}},\"partial_id\":", j.binding.overwrite);
  jt::append_json_string(out, j.partial_id);
  out += ",\"digest\":";
  jt::append_json_string(out, j.digest);
  out += fmt::format(",\"bytes\":{},\"publishing\":{}}}", j.bytes, j.publishing);
  return out;
}

Result<Journal> decode_journal(std::string_view text) { return Reader(text).journal(); }

}  // namespace vellmar_sftp::transfer
