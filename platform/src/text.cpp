/*
 * Provides UTF-8 and text helpers: strict decoding of one scalar value, whole-string validation
 * with an ASCII fast path, lossy repair that puts U+FFFD in place of invalid bytes, and trimming
 * of Unicode white space. utf8_sequence is the shared decoder. It rejects overlong forms,
 * surrogates and values above U+10FFFF. It also reports how many bytes the invalid prefix spans,
 * so lossy_utf8 writes one replacement for each maximal invalid part.
 */
#include "vellmar_platform/text.hpp"

#include <cstdint>
#include <cstring>

namespace vellmar_platform {

// Answers true for the listed code points and for the range U+2000 through U+200A.
bool is_unicode_white_space(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

namespace {

// Length of the valid sequence at the start, or 0; with the number of bytes that form the
// maximal invalid prefix in `bad` when invalid (at least 1).
std::size_t utf8_sequence(std::string_view s, char32_t& out, std::size_t& bad) {
  // `bad` starts at 1, so a byte that cannot begin a sequence (a continuation byte, C0, C1 or F5
  // through FF) is skipped one byte at a time.
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  bad = 1;
  if (n == 0) return 0;
  const unsigned char b0 = p[0];
  if (b0 < 0x80) {
    out = b0;
    return 1;
  }
  std::size_t len;
  // Only the second byte gets the narrower range. E0 80 80 fails because 0x80 is below 0xA0, which
  // excludes overlong three-byte forms.
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2; cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3; cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4; cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < len; ++i) {
    if (i >= n) {
      // A truncated sequence counts as one invalid part: "E2 82" at the end of the text gives bad
      // = 2.
      bad = i;
      return 0;
    }
    const unsigned char b = p[i];
    const unsigned char l = (i == 1) ? lo : 0x80;
    const unsigned char h = (i == 1) ? hi : 0xBF;
    if (b < l || b > h) {
      bad = i;
      return 0;
    }
    // E2 82 AC builds 0x02, then 0x82, then 0x20AC.
    cp = (cp << 6) | (b & 0x3F);
  }
  out = cp;
  return len;
}

}  // namespace

// Returns 0 for empty or invalid input, and in that case leaves `out` unchanged.
std::size_t decode_utf8(std::string_view text, char32_t& out) {
  std::size_t bad;
  return utf8_sequence(text, out, bad);
}

std::size_t ascii_prefix_length(std::string_view text) {
  std::size_t i = 0;
  // Eight bytes are tested at once against the high bits; memcpy avoids an unaligned load. The
  // byte loop below then finds the exact position inside the word that failed.
  for (; i + 8 <= text.size(); i += 8) {
    std::uint64_t w;
    std::memcpy(&w, text.data() + i, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i < text.size() && static_cast<unsigned char>(text[i]) < 0x80) ++i;
  return i;
}

bool is_valid_utf8(std::string_view bytes) {
  for (;;) {
    bytes.remove_prefix(ascii_prefix_length(bytes));
    if (bytes.empty()) return true;
    char32_t c;
    // The length is never 0 here unless the bytes are invalid, because the ASCII prefix was
    // removed and `bytes` is not empty.
    const std::size_t len = decode_utf8(bytes, c);
    if (len == 0) return false;
    bytes.remove_prefix(len);
  }
}

bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

int hex_digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Valid input is copied unchanged. Otherwise each invalid part becomes the three bytes of U+FFFD,
// and the extra 8 bytes reserved allow for some growth.
std::string lossy_utf8(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  while (!bytes.empty()) {
    char32_t c;
    std::size_t bad;
    const std::size_t len = utf8_sequence(bytes, c, bad);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      bytes.remove_prefix(bad);
    } else {
      out.append(bytes.substr(0, len));
      bytes.remove_prefix(len);
    }
  }
  return out;
}

std::string_view trim_white_space(std::string_view text) {
  while (!text.empty()) {
    char32_t c;
    const std::size_t len = decode_utf8(text, c);
    // Trimming at the front stops at the first invalid sequence as well as at the first non-white
    // character.
    if (len == 0 || !is_unicode_white_space(c)) break;
    text.remove_prefix(len);
  }
  while (!text.empty()) {
    // Step back over continuation bytes to the start of the last scalar.
    std::size_t start = text.size() - 1;
    // The loop steps back at most three bytes, because a UTF-8 sequence has at most four.
    while (start > 0 && text.size() - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    char32_t c;
    const std::string_view last = text.substr(start);
    // The tail must decode as exactly one whole scalar. A stray continuation byte or a cut-off
    // sequence at the end stops the trimming.
    if (decode_utf8(last, c) != last.size() || !is_unicode_white_space(c)) break;
    text.remove_suffix(last.size());
  }
  return text;
}

}  // namespace vellmar_platform
