/*
 * Tests UUID text handling: parse_uuid turns text into bytes and uuid_hyphenated prints them back.
 * Every accepted form must come back as one lower-case hyphenated text, and near-miss texts must
 * be refused. The test also checks the texts random_uuid_v4 makes: their length, that they are
 * already canonical, their version and variant digits, and that they do not repeat.
 */
#include <gtest/gtest.h>

#include <set>

#include "vellmar_platform/uuid.hpp"

using namespace vellmar_platform;

namespace {
// Returns nullopt when parsing refuses, so a comparison with an expected string fails instead of
// throwing.
std::optional<std::string> canonical(std::string_view text) {
  auto bytes = parse_uuid(text);
  if (!bytes) return std::nullopt;
  return uuid_hyphenated(*bytes);
}
}  // namespace

// Accepted forms are hyphenated, 32 bare digits, in braces with hyphens, or after a lower-case
// urn:uuid: prefix with hyphens, with hex digits in any mix of case.
TEST(Uuid, EveryAcceptedFormGivesTheSameHyphenatedLowerCaseText) {
  const std::string want = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";
  for (const char* form : {"0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0",
                           "0f1e2d3c4b5a69788796a5b4c3d2e1f0", "0F1e2D3c4B5a69788796A5b4C3d2E1f0",
                           "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}", "{0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0}",
                           "urn:uuid:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",
                           "urn:uuid:0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0"}) {
    EXPECT_EQ(canonical(form), want) << form;
  }
  // Neither version nor variant is checked.
  EXPECT_EQ(canonical("00000000000000000000000000000000"), "00000000-0000-0000-0000-000000000000");
  EXPECT_EQ(canonical("ffffffff-ffff-ffff-ffff-ffffffffffff"), "ffffffff-ffff-ffff-ffff-ffffffffffff");
}

TEST(Uuid, RefusesEveryOtherText) {
  for (const char* bad : {
           "", " 0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0 ",
           "URN:UUID:0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0",   // prefix must be lower case
           "0f1e2d3-c4b5a-6978-8796-a5b4c3d2e1f0",            // hyphen moved by one
           "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1fg",            // a letter beyond f
           "0f1e2d3c4b5a69788796a5b4c3d2e1f",                 // 31 digits
           "0f1e2d3c-4b5a-6978-8796a-5b4c3d2e1f0",
           "{0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0)", "(0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0}",
           "{0f1e2d3c4b5a69788796a5b4c3d2e1f0}", "urn:uuid:0f1e2d3c4b5a69788796a5b4c3d2e1f0",
           "0f1e2d3c+4b5a+6978+8796+a5b4c3d2e1f0", "0x1e2d3c4b5a69788796a5b4c3d2e1f0",
           "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0\n"}) {
    // Each text differs from an accepted form in one detail: spacing, case of the prefix, hyphen
    // position, digit count, brackets, or a trailing newline.
    EXPECT_FALSE(parse_uuid(bad).has_value()) << '"' << bad << '"';
  }
  // An embedded NUL is a deviation too.
  EXPECT_FALSE(parse_uuid(std::string_view("0f1e2d3c4b5a69788796a5b4c3d2e1f\0", 32)).has_value());
}

TEST(Uuid, RandomVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 64; ++i) {
    const std::string id = random_uuid_v4().value();
    ASSERT_EQ(id.size(), 36u);
    EXPECT_EQ(canonical(id), id);  // already canonical
    // Index 14 is the first digit of the third group (8 + 1 + 4 + 1), which holds the version.
    EXPECT_EQ(id[14], '4');
    // Index 19 is the first digit of the fourth group (14 + 4 + 1); it must be 8, 9, a or b.
    EXPECT_NE(std::string("89ab").find(id[19]), std::string::npos) << id;
    seen.insert(id);
  }
  // All 64 ids must differ.
  EXPECT_EQ(seen.size(), 64u);
}
