/*
 * Checks that parse_version accepts exactly the semantic version grammar plus any number of
 * leading lowercase "v" characters, and that SemVer comparison and equality give a total order.
 * Precedence is compared first, and build metadata then breaks ties. The tests go through the
 * helper v, which parses text that is expected to be valid.
 */
#include "vellmar_lib/updates/semver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using vellmar_lib::updates::parse_version;
using vellmar_lib::updates::SemVer;

// Records a failed parse as a test failure, then returns a default SemVer so the calling test
// keeps running instead of stopping.
SemVer v(const std::string& text) {
  auto parsed = parse_version(text);
  EXPECT_TRUE(parsed.has_value()) << text << ": " << parsed.error();
  return parsed.value_or(SemVer{});
}

TEST(SemVerParse, ReadsEveryPartAndWritesTheCanonicalText) {
  struct Case {
    std::string input, canonical;
  };
  // The canonical text drops every leading "v" and keeps pre-release and build identifiers as
  // written. This includes "007" in build metadata and the all-hyphen identifier "--". The largest
  // 64-bit major number, 18446744073709551615, round-trips.
  for (const Case& c : std::vector<Case>{
           {"0.3.2", "0.3.2"},
           {"v0.3.3", "0.3.3"},
           {"vvv1.0.0", "1.0.0"},
           {"1.2.3-beta.1", "1.2.3-beta.1"},
           {"1.2.3-0.a-b.--", "1.2.3-0.a-b.--"},
           {"1.2.3+build.007", "1.2.3+build.007"},
           {"1.2.3-rc.1+sha.5114f85", "1.2.3-rc.1+sha.5114f85"},
           {"18446744073709551615.0.0", "18446744073709551615.0.0"},
       }) {
    auto parsed = parse_version(c.input);
    ASSERT_TRUE(parsed.has_value()) << c.input << ": " << parsed.error();
    EXPECT_EQ(parsed->text(), c.canonical) << c.input;
  }
  auto full = v("v10.20.30-alpha.7+exp.1");
  EXPECT_EQ(full.major, 10u);
  EXPECT_EQ(full.minor, 20u);
  EXPECT_EQ(full.patch, 30u);
  EXPECT_EQ(full.pre, (std::vector<std::string>{"alpha", "7"}));
  EXPECT_EQ(full.build, (std::vector<std::string>{"exp", "1"}));
}

TEST(SemVerParse, RefusesWhatIsNotASemanticVersion) {
  // Refusals include leading zeros in numeric parts and numeric pre-release identifiers, empty
  // identifiers, a capital "V", surrounding spaces, and a major number one above the 64-bit
  // maximum.
  for (const char* input :
       {"", "v", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "1.2.3-", "1.2.3+",
        "1.2.3-beta..1", "1.2.3-01", "1.2.3+a..b", "1.2.3-be_ta", "1.2.3+b$", " 1.2.3", "1.2.3 ",
        "V1.2.3", "1.2.x", "-1.2.3", "+1.2.3", "1.2.-3", "18446744073709551616.0.0", "1..3",
        "1.2.3-\xC3\xA9"}) {
    EXPECT_FALSE(parse_version(input).has_value()) << input;
  }
}

TEST(SemVerOrder, FollowsPrecedenceThenBuildMetadata) {
  // Each version is lower than the next.
  const std::vector<std::string> ascending = {
      "0.3.2",        "0.3.3-alpha",   "0.3.3-alpha.1", "0.3.3-alpha.beta", "0.3.3-beta",
      "0.3.3-beta.2", "0.3.3-beta.11", "0.3.3-rc.1",    "0.3.3",            "0.3.3+1",
      "0.3.3+01",     "0.3.3+2",       "0.3.3+10",      "0.3.3+10.a",       "0.3.3+a",
      "0.3.3+b",      "0.3.10",        "0.4.0",         "1.0.0-0",          "1.0.0",
      "2.0.0",        "10.0.0",
  };
  // Every ordered pair is compared, including each version with itself, so the three-way result
  // must equal the order of the two indices. For example, "+2" sorts below "+10", numeric build
  // identifiers sort below alphanumeric ones, and "+1" sorts below "+01".
  for (std::size_t i = 0; i < ascending.size(); ++i) {
    for (std::size_t j = 0; j < ascending.size(); ++j) {
      auto a = v(ascending[i]);
      auto b = v(ascending[j]);
      EXPECT_EQ(a <=> b, i <=> j) << ascending[i] << " vs " << ascending[j];
    }
  }
}

TEST(SemVerOrder, LeadingVDoesNotChangeTheVersion) {
  EXPECT_EQ(v("v1.2.3"), v("1.2.3"));
  EXPECT_EQ(v("vv1.2.3-rc.1+b"), v("1.2.3-rc.1+b"));
  // Build metadata makes two versions unequal even though it does not change their precedence.
  EXPECT_NE(v("1.2.3+a"), v("1.2.3"));
  EXPECT_NE(v("1.2.3+a"), v("1.2.3+b"));
  // Offered against a running 0.3.2 and 0.3.3-beta.1.
  EXPECT_GT(v("v0.3.3"), v("0.3.2"));
  EXPECT_GT(v("0.3.3-beta.1"), v("0.3.2"));
  EXPECT_GT(v("0.3.3"), v("0.3.3-beta.1"));
}

}  // namespace
