#pragma once
#include <string>
#include <string_view>

namespace vellmar_platform {

// True for the characters with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c);

// Removes every Unicode White_Space character at both ends of UTF-8 text; nothing else changes.
// Bytes that are not valid UTF-8 are never white space and stop the trimming.
std::string_view trim_white_space(std::string_view text);

bool is_valid_utf8(std::string_view bytes);

// Number of bytes below 0x80 at the start of text.
std::size_t ascii_prefix_length(std::string_view text);

bool has_nul(std::string_view text);

// The value of a hex digit of either case; -1 for any other character.
int hex_digit_value(char c);

// Replaces every maximal invalid UTF-8 subsequence by U+FFFD.
std::string lossy_utf8(std::string_view bytes);

// Decodes one UTF-8 scalar at the start of text; returns its length (0 when invalid).
std::size_t decode_utf8(std::string_view text, char32_t& out);

}  // namespace vellmar_platform
