/*
 * Tests the wording json_text uses for JSON values and refusals, its float text, and its string
 * writers against nlohmann's dump. describe names a value's kind together with its text, and the
 * refusal helpers build their messages around such descriptions. append_json_string and
 * append_json_chars must escape every byte as nlohmann does, wherever the byte falls.
 */
#include <gtest/gtest.h>

#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/text.hpp"

using namespace vellmar_platform::json_text;
using nlohmann::json;

TEST(JsonText, DescribesEachKindOfValue) {
  struct Case {
    std::string json_text, description;
  } cases[] = {
      {"null", "null"},
      {"true", "boolean `true`"},
      {"false", "boolean `false`"},
      {"5", "integer `5`"},
      {"-1", "integer `-1`"},
      {"18446744073709551615", "integer `18446744073709551615`"},
      {"22.0", "floating point `22.0`"},
      {"22.5", "floating point `22.5`"},
      {"1e2", "floating point `100.0`"},
      {"-0.5", "floating point `-0.5`"},
      {"1e-7", "floating point `0.0000001`"},
      {"0.1", "floating point `0.1`"},
      {"\"a\\\"b\\\\c\\n\"", "string \"a\\\"b\\\\c\\n\""},
      {"\"caf\u00e9\"", "string \"caf\u00e9\""},
      {"\"\\u0001\"", "string \"\\u{1}\""},
      {"[1]", "sequence"},
      {"{}", "map"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(describe(json::parse(c.json_text)), c.description) << c.json_text;
  }
}

TEST(JsonText, FloatTextSpellsOutLargeValuesWithoutExponent) {
  // 1e21 comes out as 22 digits followed by .0 and not in exponent form.
  EXPECT_EQ(float_text(1e21), "1000000000000000000000.0");
  EXPECT_EQ(float_text(123456.789), "123456.789");
  EXPECT_EQ(float_text(0.0), "0.0");
}

TEST(JsonText, RefusalTemplates) {
  EXPECT_EQ(invalid_type(json(5), "a string"), "invalid type: integer `5`, expected a string");
  EXPECT_EQ(invalid_value_integer("65536", "u16"), "invalid value: integer `65536`, expected u16");
  EXPECT_EQ(invalid_length(6, "struct SftpProfile with 7 elements"),
            "invalid length 6, expected struct SftpProfile with 7 elements");
  EXPECT_EQ(missing_field("host"), "missing field `host`");
  EXPECT_EQ(duplicate_field("port"), "duplicate field `port`");
}

TEST(JsonText, StringsAsTheLibraryWritesThemWhereverAnEscapeFalls) {
  // Texts are checked eight bytes at a time (the last word overlapping the one before): one byte
  // that needs an escape, or one that is not ASCII, at every place of texts up to 20 bytes.
  for (std::size_t length = 0; length <= 20; ++length) {
    for (std::size_t at = 0; at <= length; ++at) {
      // Each of these bytes needs an escape, is a plain space, or is the lead byte of a two-byte
      // UTF-8 character.
      for (char special : {'"', '\\', '\n', '\x01', '\x1f', '\x7f', ' ', '\xC3'}) {
        std::string text(length, 'x');
        if (at < length) text[at] = special;
        if (special == '\xC3' && at + 1 < length) text[at + 1] = '\xA9';
        // A 0xC3 in the last place has no second byte and is not valid UTF-8, so that text is
        // skipped.
        if (special == '\xC3' && !vellmar_platform::is_valid_utf8(text)) continue;
        std::string out = "[";
        const bool ascii = append_json_string(out, text);
        EXPECT_EQ(out, "[" + json(text).dump()) << length << " " << at << " " << int(special);
        // append_json_string returns true exactly when the text is all ASCII.
        EXPECT_EQ(ascii, text.find('\xC3') == std::string::npos) << length << " " << at;
        std::string chars;
        // append_json_chars writes the same escaped characters without the quotes.
        append_json_chars(chars, text);
        EXPECT_EQ("\"" + chars + "\"", json(text).dump()) << length << " " << at << " " << int(special);
      }
    }
  }
}
