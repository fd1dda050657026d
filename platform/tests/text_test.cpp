#include <gtest/gtest.h>

#include "vellmar_platform/text.hpp"

using namespace vellmar_platform;

TEST(TrimWhiteSpace, RemovesUnicodeWhiteSpaceAtBothEndsOnly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", ""},
      {"   ", ""},
      {" \t\r\n\v\fhost\t ", "host"},
      {"\u00A0\u2003host name\u3000\u2029", "host name"},   // no-break, em and ideographic spaces
      {"\u0085x\u1680", "x"},
      {"\u200Bx\u200B", "\u200Bx\u200B"},                   // zero width space is not White_Space
      {"\uFEFFx", "\uFEFFx"},                               // nor is the byte order mark
      {"  a  b  ", "a  b"},
      {"\xFF x", "\xFF x"},                                  // invalid byte stops trimming
      {"x \xE2\x80", "x \xE2\x80"},                          // truncated sequence at the end
      {"SHA256:Ab ", "SHA256:Ab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(trim_white_space(c.in), c.out) << "input: " << c.in;
  }
}

TEST(LossyUtf8, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF" "b", "a\uFFFD" "b"},
      {"\xC3", "\uFFFD"},                          // truncated two-byte sequence
      {"\xE2\x82", "\uFFFD"},                      // truncated three-byte sequence: one replacement
      {"\xE2\x82x", "\uFFFDx"},
      {"\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},      // surrogate: each byte replaced
      {"\xC0\xAF", "\uFFFD\uFFFD"},                // overlong
      {"\xF4\x90\x80\x80", "\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(lossy_utf8(c.in), c.out) << "input bytes: " << c.in.size();
    EXPECT_EQ(is_valid_utf8(c.in), c.in == c.out);
  }
}

TEST(Utf8, AsciiRunsOfEveryLengthAroundOneOtherSequence) {
  // Texts are read eight bytes at a time while they are ASCII: put one other sequence at every
  // place of runs up to three words long.
  struct Other {
    std::string bytes, lossy;
  } others[] = {
      {"\xC3\xA9", "\xC3\xA9"},
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
      {"\xFF", "\uFFFD"},
      {"\xE2\x82", "\uFFFD"},
  };
  for (std::size_t before = 0; before <= 24; ++before) {
    const std::string head(before, 'a');
    EXPECT_EQ(ascii_prefix_length(head), before);
    EXPECT_TRUE(is_valid_utf8(head));
    EXPECT_EQ(lossy_utf8(head), head);
    for (std::size_t after : {0u, 1u, 7u, 8u, 9u}) {
      const std::string tail(after, 'b');
      for (const auto& o : others) {
        const std::string text = head + o.bytes + tail;
        EXPECT_EQ(ascii_prefix_length(text), before) << before << "+" << after;
        EXPECT_EQ(lossy_utf8(text), head + o.lossy + tail) << before << "+" << after;
        EXPECT_EQ(is_valid_utf8(text), o.bytes == o.lossy) << before << "+" << after;
      }
    }
  }
}
