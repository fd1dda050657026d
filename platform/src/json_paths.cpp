#include "vellmar_platform/json_paths.hpp"

#include <optional>
#include <vector>

#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/text.hpp"

namespace vellmar_platform::json_paths {

namespace {

using nlohmann::json;

constexpr char kHex[] = "0123456789abcdef";

std::optional<std::uint32_t> hex4_at(std::string_view text, std::size_t at) {
  if (at + 4 > text.size()) return std::nullopt;
  std::uint32_t unit = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    const int digit = hex_digit_value(text[at + k]);
    if (digit < 0) return std::nullopt;
    unit = unit * 16 + static_cast<std::uint32_t>(digit);
  }
  return unit;
}

// Calls on(at, unit) for each "\uXXXX" escape of the text that is not half of a surrogate pair,
// until on answers false. A backslash outside a string is a syntax error the parser reports anyway.
template <class On>
void for_each_single_escape(std::string_view text, On on) {
  std::size_t i = text.find('\\');
  while (i != std::string_view::npos && i + 1 < text.size()) {
    std::size_t next = i + 2;
    const auto unit = text[i + 1] == 'u' ? hex4_at(text, i + 2) : std::nullopt;
    if (unit) {
      next = i + 6;
      const bool high = *unit >= 0xD800 && *unit <= 0xDBFF;
      const auto low = high && text.substr(next, 2) == "\\u" ? hex4_at(text, next + 2) : std::nullopt;
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        next += 6;
      } else if (!on(i, *unit)) {
        return;
      }
    }
    i = text.find('\\', next);
  }
}

// The parser refuses lone surrogates, so a byte escape becomes "\u0000" and the byte's two hex
// digits, and a real "\u0000" becomes "\u000000": after parsing, a NUL and the two digits after it
// are one byte, and nothing else can look like that (a raw NUL never stands in JSON text).
std::string marked(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 16);
  std::size_t copied = 0;
  for_each_single_escape(text, [&](std::size_t at, std::uint32_t unit) {
    if (unit != 0 && !is_byte_escape(unit)) return true;
    out.append(text.substr(copied, at - copied));
    out += "\\u0000";
    const auto byte = static_cast<unsigned char>(escaped_byte(unit));
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    copied = at + 6;
    return true;
  });
  out.append(text.substr(copied));
  return out;
}

void unmark(std::string& s) {
  std::size_t at = s.find('\0');
  if (at == std::string::npos) return;
  std::size_t kept = at;
  for (; at < s.size(); ++at) {
    if (s[at] == '\0' && at + 2 < s.size()) {
      s[kept++] = static_cast<char>(hex_digit_value(s[at + 1]) * 16 + hex_digit_value(s[at + 2]));
      at += 2;
    } else {
      s[kept++] = s[at];
    }
  }
  s.resize(kept);
}

// Both walks keep their own stack, never one call per level: a page decides the depth of what
// it sends, and 400,000 levels of calls would run past the end of the thread's stack.
void unmark_tree(json& root) {
  std::vector<json*> pending{&root};
  while (!pending.empty()) {
    json& value = *pending.back();
    pending.pop_back();
    if (value.is_string()) {
      unmark(value.get_ref<std::string&>());
    } else if (value.is_array()) {
      for (auto& item : value) pending.push_back(&item);
    } else if (value.is_object()) {
      // Keys cannot change in place: the object is made again, each value moved whole.
      json rebuilt = json::object();
      for (auto it = value.begin(); it != value.end(); ++it) {
        std::string key = it.key();
        unmark(key);
        rebuilt[std::move(key)] = std::move(it.value());
      }
      value = std::move(rebuilt);
      for (auto& item : value) pending.push_back(&item);
    }
  }
}

void dump_into(std::string& out, const json& root) {
  struct Open {
    json::const_iterator next, end;
    bool object;
    bool first = true;
  };
  std::vector<Open> open;
  const json* value = &root;
  for (;;) {
    switch (value->type()) {
      case json::value_t::string: append_json_path(out, value->get_ref<const std::string&>()); break;
      case json::value_t::array:
      case json::value_t::object:
        out += value->is_object() ? '{' : '[';
        open.push_back({value->cbegin(), value->cend(), value->is_object(), true});
        break;
      default: out += value->dump();
    }
    value = nullptr;
    while (!value && !open.empty()) {
      Open& top = open.back();
      if (top.next == top.end) {
        out += top.object ? '}' : ']';
        open.pop_back();
        continue;
      }
      if (!top.first) out += ',';
      top.first = false;
      if (top.object) {
        append_json_path(out, top.next.key());
        out += ':';
      }
      value = &*top.next;
      ++top.next;
    }
    if (!value) return;
  }
}

}  // namespace

void append_json_path(std::string& out, std::string_view path) {
  const std::size_t start = out.size();
  if (json_text::append_json_string(out, path) || is_valid_utf8(path)) return;
  out.resize(start);
  out += '"';
  while (!path.empty()) {
    std::size_t valid = 0;
    char32_t c;
    while (valid < path.size()) {
      const std::size_t len = decode_utf8(path.substr(valid), c);
      if (len == 0) break;
      valid += len;
    }
    json_text::append_json_chars(out, path.substr(0, valid));
    path.remove_prefix(valid);
    if (path.empty()) break;
    const auto byte = static_cast<unsigned char>(path.front());
    out += "\\udc";
    out += kHex[byte >> 4];
    out += kHex[byte & 0xF];
    path.remove_prefix(1);
  }
  out += '"';
}

std::string dump(const json& value) {
  std::string out;
  dump_into(out, value);
  return out;
}

json parse(std::string_view text) {
  bool escapes = false;
  for_each_single_escape(text, [&](std::size_t, std::uint32_t unit) {
    escapes = is_byte_escape(unit);
    return !escapes;
  });
  if (!escapes) return json::parse(text, nullptr, false);
  json value = json::parse(marked(text), nullptr, false);
  if (!value.is_discarded()) unmark_tree(value);
  return value;
}

}  // namespace vellmar_platform::json_paths
