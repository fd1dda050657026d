#include <gtest/gtest.h>

#include <array>
#include <string>

#include "vellmar_platform/json_paths.hpp"
#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/json_writer.hpp"
#include "vellmar_platform/strict_json.hpp"

namespace {

using nlohmann::json;
namespace jp = vellmar_platform::json_paths;

// append_json_path appends the quoted JSON string for the bytes to out.
std::string path_text(std::string_view bytes) {
  std::string out;
  jp::append_json_path(out, bytes);
  return out;
}

// The bytes a reader gets back from one JSON string, through the strict reader.
vellmar_platform::Result<std::string> strict_text(std::string_view json_string) {
  // text() reads one string and finish() then checks that nothing follows it; a failure of either
  // becomes the result.
  vellmar_platform::StrictJsonReader in(json_string);
  std::string out;
  if (auto read = in.text(out); !read) return vellmar_platform::propagate(read);
  if (auto end = in.finish(); !end) return vellmar_platform::propagate(end);
  return out;
}

TEST(JsonPaths, BytesThatAreNotUtf8BecomeOneEscapeEachAndReadBackExactly) {
  struct Case {
    const char* label;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"Latin-1 name", "/srv/x\xff.txt", R"("/srv/x\udcff.txt")"},
      {"only invalid bytes", "\xff\xfe", R"("\udcff\udcfe")"},
      {"lowest byte escaped", "\x80", R"("\udc80")"},
      {"truncated sequence, then ASCII", "\xe2\x82x", R"("\udce2\udc82x")"},
      {"lead byte before a valid character", "\xe2\xc3\xa9", "\"\\udce2\xc3\xa9\""},
      {"encoded surrogate", "\xed\xb3\xbf", R"("\udced\udcb3\udcbf")"},
      {"overlong slash", "\xc0\xaf", R"("\udcc0\udcaf")"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80", R"("\udcf4\udc90\udc80\udc80")"},
      {"around valid text", "\xc3\xa9\xff\"\n\xc3\xa9", "\"\xc3\xa9\\udcff\\\"\\n\xc3\xa9\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case is checked four ways: written by append_json_path, read back by jp::parse and by
    // the strict reader, and written again by jp::dump of an array that holds the bytes.
    EXPECT_EQ(path_text(c.bytes), c.text);
    // Wrapped in an array so the string is a value on its own; parse signals failure with a
    // discarded value and does not throw.
    const json parsed = jp::parse("[" + c.text + "]");
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed[0].get<std::string>(), c.bytes);
    auto strict = strict_text(c.text);
    ASSERT_TRUE(strict) << strict.error();
    EXPECT_EQ(*strict, c.bytes);
    EXPECT_EQ(jp::dump(json::array({c.bytes})), "[" + c.text + "]");
  }
}

TEST(JsonPaths, ValidUtf8IsWrittenAsEveryOtherText) {
  const std::string texts[] = {"", "/a/b c", "caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x98\x80", "\xef\xbf\xbd",
                               "q\"\\/\b\f\n\r\t\x01\x1f\x7f"};
  for (const auto& t : texts) {
    std::string plain;
    vellmar_platform::json_text::append_json_string(plain, t);
    // For valid UTF-8 the path writer must match append_json_string and nlohmann's dump byte for
    // byte, control characters and DEL included.
    EXPECT_EQ(path_text(t), plain) << t;
    EXPECT_EQ(path_text(t), json(t).dump()) << t;
  }
  const json tree = {{"path", "/srv/caf\xc3\xa9"}, {"n", {1, -2, 2.5, true, nullptr}}, {"k\xc3\xa9", json::object()}};
  // A tree without stray bytes is dumped just as nlohmann dumps it, keys, numbers and null
  // included.
  EXPECT_EQ(jp::dump(tree), tree.dump());
}

TEST(JsonPaths, OnlyLoneEscapesOfTheHighBytesStandForBytes) {
  struct Case {
    const char* label;
    std::string text;
    std::optional<std::string> bytes;  // none: refused
  } cases[] = {
      {"lower-case hex", R"("\udcff")", "\xff"},
      {"upper-case hex", R"("\uDCFF")", "\xff"},
      {"pair stays a character", R"("\ud83d\ude00")", "\xf0\x9f\x98\x80"},
      {"pair with a low half in the byte range", R"("\ud800\udc80")", "\xf0\x90\x82\x80"},  // U+10080
      {"byte escape after a pair", R"("\ud83d\ude00\udcff")", "\xf0\x9f\x98\x80\xff"},
      {"escaped backslash is no escape", R"("\\udcff")", "\\udcff"},
      {"real NUL beside a byte escape", R"("\u0000\udcff\u000041")", std::string("\0\xff\0" "41", 5)},
      {"NUL and digits without byte escapes", R"("\u000041")", std::string("\0" "41", 3)},
      {"escapes standing for valid UTF-8", R"("\udcc3\udca9")", "\xc3\xa9"},
      {"escape below the byte range", R"("\udc7f")", std::nullopt},
      {"escape above the byte range", R"("\udd00")", std::nullopt},
      {"lone high surrogate", R"("\ud800")", std::nullopt},
      {"high surrogate before text", R"("\ud800x")", std::nullopt},
      {"high surrogate after a byte escape", R"("\udcff\ud800")", std::nullopt},
      {"high surrogate before a high one", R"("\ud800\ud800\udc80")", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    // Both readers must agree on each case: both refuse it, or both give the same bytes.
    const json parsed = jp::parse("[" + c.text + "]");
    auto strict = strict_text(c.text);
    if (!c.bytes) {
      EXPECT_TRUE(parsed.is_discarded());
      EXPECT_FALSE(strict);
      continue;
    }
    ASSERT_FALSE(parsed.is_discarded());
    EXPECT_EQ(parsed[0].get<std::string>(), *c.bytes);
    ASSERT_TRUE(strict) << strict.error();
    EXPECT_EQ(*strict, *c.bytes);
  }
}

TEST(JsonPaths, KeysAndNestedValuesToo) {
  const json parsed = jp::parse(R"({"a\udcff":{"b\udcfe":["c\udcfd",1,null]},"a\udcfe":"\udcfc","plain":"caf\u00e9"})");
  ASSERT_FALSE(parsed.is_discarded());
  const json expected = {{"a\xff", {{"b\xfe", {"c\xfd", 1, nullptr}}}}, {"a\xfe", "\xfc"}, {"plain", "caf\xc3\xa9"}};
  EXPECT_EQ(parsed, expected);
  // Dumping and then parsing must give back the same tree.
  EXPECT_EQ(jp::parse(jp::dump(expected)), expected);
  // Text that is not JSON stays refused, byte escapes or not.
  EXPECT_TRUE(jp::parse(R"({"a":"\udcff")").is_discarded());
  EXPECT_TRUE(jp::parse(R"({"a":"\udcff"} x)").is_discarded());
  EXPECT_TRUE(jp::parse("\"\xff\"").is_discarded()) << "raw bytes that are not UTF-8 are not JSON text";
}

// A page may send any depth. The value is read, walked and written again one level at a time,
// never by a call per level, which 400,000 levels would take past the end of the stack.
TEST(JsonPaths, ValuesOfAnyDepthAreReadAndWrittenBack) {
  constexpr std::size_t kDepth = 400'000;
  struct Case {
    const char* label;
    std::string open;  // one level, before the inner value
    std::string close;
    std::string key;  // the bytes of each level's key; empty for an array
    std::string leaf_text;
    json leaf;
  } cases[] = {
      {"arrays around a byte escape", "[", "]", "", R"("\udcff")", "\xff"},
      {"arrays around plain text", "[", "]", "", R"("x")", "x"},
      {"objects keyed by a byte escape", R"({"k\udcfe":)", "}", "k\xfe", R"("\udcff")", "\xff"},
      {"objects keyed by plain text", R"({"k":)", "}", "k", "1", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    std::string text;
    // Sized for one open and one close per level plus the leaf, so building the text does not
    // reallocate.
    text.reserve(kDepth * (c.open.size() + c.close.size()) + c.leaf_text.size());
    for (std::size_t i = 0; i < kDepth; ++i) text += c.open;
    text += c.leaf_text;
    for (std::size_t i = 0; i < kDepth; ++i) text += c.close;

    const json parsed = jp::parse(text);
    ASSERT_FALSE(parsed.is_discarded());
    // The walk uses a pointer in a loop, so the test itself does not recurse.
    const json* level = &parsed;
    for (std::size_t i = 0; i < kDepth; ++i) {
      ASSERT_EQ(level->size(), 1u) << "level " << i;
      if (c.key.empty()) {
        ASSERT_TRUE(level->is_array()) << "level " << i;
        level = &level->front();
      } else {
        ASSERT_TRUE(level->is_object()) << "level " << i;
        ASSERT_EQ(level->begin().key(), c.key) << "level " << i;
        level = &level->begin().value();
      }
    }
    EXPECT_TRUE(*level == c.leaf);
    // The input has no spaces, so dump must give back exactly the same text.
    EXPECT_TRUE(jp::dump(parsed) == text) << "the compact text comes back as it was";
  }
}

TEST(JsonPaths, WriterFieldsAndTheStrictReaderAgree) {
  vellmar_platform::JsonWriter w;
  // path_field writes its bytes as a path, and field writes them as ordinary text.
  w.begin_object().path_field("p", "/x\xff").field("t", "/x\xff").end_object();
  // A path keeps its byte, an ordinary text shows the replacement character.
  EXPECT_EQ(w.take(), "{\"p\":\"/x\\udcff\",\"t\":\"/x\xef\xbf\xbd\"}");
  // Around the escapes the strict reader still wants UTF-8 text.
  EXPECT_EQ(strict_text("\"\xff\\udcff\"").error(), "invalid unicode code point at line 1 column 9");
  EXPECT_EQ(strict_text(R"("\udc7f")").error(), "lone leading surrogate in hex escape at line 1 column 7");
}

}  // namespace
