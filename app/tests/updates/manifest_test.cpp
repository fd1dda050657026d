/*
 * Tests evaluate_manifest, which takes a manifest body, the running version, a target and a
 * downgrade switch and returns an error, no offer, or an UpdateRecord; it also tests the
 * is_rfc3339 date-time check. A helper builds JSON platform entries. decide fixes the target to a
 * default-constructed UpdateTarget and the running version to 0.3.2, so each table of cases varies
 * only the body or the versions. Cases run in loops under SCOPED_TRACE so a failing row names
 * itself. The tables cover the key order for platform lookup, the version comparison rules, and
 * which malformed fields count as InvalidManifest.
 */
#include "vellmar_lib/updates/manifest.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace vellmar_lib::updates;

// An https address whose path holds a 64-digit hex segment and a file name; the tests check its
// host and that href() returns it unchanged.
const std::string kUrl =
    "https://updates.example.net/vellmar/updates/files/"
    "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef/Vellmar-0.3.3.tar.gz";
// Default-constructed target; ManifestPlatforms expects platform_keys to give linux-x86_64-app and
// then linux-x86_64 for it, so every decision below runs as that installation.
const UpdateTarget kLinux{};

// Builds one platform entry object by plain concatenation, so url and signature go in without JSON
// escaping; callers pass only text that needs none.
std::string entry(const std::string& url, const std::string& signature) {
  return R"({"url":")" + url + R"(","signature":")" + signature + R"("})";
}

// The defaults match the usual case: the app runs 0.3.2 with downgrades off, so a 0.3.3 manifest
// should be offered.
std::expected<std::optional<UpdateRecord>, ManifestError> decide(
    const std::string& body, const std::string& running = "0.3.2", bool downgrades = false) {
  return evaluate_manifest(body, running, kLinux, downgrades);
}

TEST(ManifestPlatforms, KeysForThisInstallation) {
  EXPECT_EQ(platform_keys(kLinux), (std::vector<std::string>{"linux-x86_64-app", "linux-x86_64"}));
}

TEST(ManifestDecision, SelectsThePlatformEntryInKeyOrder) {
  struct Case {
    std::string name;
    std::string body;
    std::string signature;  // of the entry used; empty: the check fails
    std::string target;
  };
  // Top-level url and signature fields, with a marked URL and the signature TOP, so a record that
  // took the top-level pair can be told apart from one taken from a platform entry.
  const std::string top = R"("url":")" + kUrl + R"(?top","signature":"TOP")";
  // Rows: the -app key wins even when written second; a lone plain key is used; platforms beat
  // top-level fields; top-level fields serve only when platforms is absent, and the target then
  // reads linux; a platforms object with no matching key, including a differently cased one, fails
  // with NoPlatformEntry even though top-level fields exist.
  for (const Case& c : std::vector<Case>{
           {"bundle key first",
            R"({"version":"0.3.3","platforms":{"linux-x86_64":)" + entry(kUrl, "PLAIN") +
                R"(,"linux-x86_64-app":)" + entry(kUrl, "APP") + "}}",
            "APP", "linux-x86_64-app"},
           {"plain key",
            R"({"version":"0.3.3","platforms":{"linux-x86_64":)" + entry(kUrl, "PLAIN") + "}}",
            "PLAIN", "linux-x86_64"},
           {"platforms win over top-level fields",
            R"({"version":"0.3.3",)" + top + R"(,"platforms":{"linux-x86_64":)" +
                entry(kUrl, "PLAIN") + "}}",
            "PLAIN", "linux-x86_64"},
           {"top-level fields without platforms", R"({"version":"0.3.3",)" + top + "}", "TOP",
            "linux"},
           {"only other systems and architectures",
            R"({"version":"0.3.3",)" + top + R"(,"platforms":{"darwin-x86_64":)" +
                entry(kUrl, "MAC") + R"(,"linux-aarch64":)" + entry(kUrl, "ARM") +
                R"(,"Linux-x86_64":)" + entry(kUrl, "CASE") + "}}",
            "", ""},
           {"empty platforms", R"({"version":"0.3.3",)" + top + R"(,"platforms":{}})", "", ""},
       }) {
    SCOPED_TRACE(c.name);
    auto decided = decide(c.body);
    // An empty expected signature marks a row that must fail, so the record checks below are
    // skipped for it.
    if (c.signature.empty()) {
      ASSERT_FALSE(decided.has_value());
      EXPECT_EQ(decided.error().kind, ManifestFailure::NoPlatformEntry);
      continue;
    }
    ASSERT_TRUE(decided.has_value()) << decided.error().detail;
    ASSERT_TRUE(decided->has_value());
    // Double dereference: the expected holds an optional, which holds the record.
    const UpdateRecord& r = **decided;
    EXPECT_EQ(r.signature, c.signature);
    EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(r.version, "0.3.3");
    EXPECT_EQ(r.current_version, "0.3.2");
    EXPECT_EQ(r.download_url.host, "updates.example.net");
    // The record keeps the whole parsed manifest, compared as a JSON value, so key order and
    // spacing in the body do not affect the match.
    EXPECT_EQ(r.manifest, nlohmann::json::parse(c.body));
  }
}

TEST(ManifestDecision, OffersOnlyANewerVersion) {
  struct Case {
    std::string version, running;
    bool downgrades;
    std::string offered;  // canonical text, empty: nothing offered
  };
  // Rows trace semver order. A leading v is dropped from the offered text. Equal versions give
  // nothing. A pre-release sorts below its release, and numeric identifiers compare as numbers
  // (beta.2 < beta.11). Build metadata decides here: 0.3.2+build.2 is offered over +build.1, while
  // plain 0.3.2 is not newer than 0.3.2+build.1. With downgrades on, an older 0.3.1 is offered,
  // but the same version still is not.
  for (const Case& c : std::vector<Case>{
           {"0.3.3", "0.3.2", false, "0.3.3"},
           {"v0.3.3", "0.3.2", false, "0.3.3"},
           {"v0.4.0", "0.3.2", false, "0.4.0"},
           {"0.3.2", "0.3.2", false, ""},
           {"v0.3.2", "0.3.2", false, ""},
           {"0.3.1", "0.3.2", false, ""},
           {"0.3.3-beta.1", "0.3.2", false, "0.3.3-beta.1"},
           {"0.3.3", "0.3.3-beta.1", false, "0.3.3"},
           {"0.3.3-beta.1", "0.3.3", false, ""},
           {"0.3.3-beta.2", "0.3.3-beta.11", false, ""},
           {"0.3.2+build.2", "0.3.2+build.1", false, "0.3.2+build.2"},
           {"0.3.2", "0.3.2+build.1", false, ""},
           {"0.3.1", "0.3.2", true, "0.3.1"},
           {"0.3.2", "0.3.2", true, ""},
       }) {
    SCOPED_TRACE(c.version + " for a running " + c.running);
    // The body uses top-level url and signature so that only the version field varies.
    auto decided = decide(R"({"version":")" + c.version + R"(","url":")" + kUrl +
                              R"(","signature":"S"})",
                          c.running, c.downgrades);
    ASSERT_TRUE(decided.has_value()) << decided.error().detail;
    // Every row must parse; an empty offered text means a valid manifest with nothing newer, shown
    // as an empty optional rather than an error.
    if (c.offered.empty()) {
      EXPECT_FALSE(decided->has_value());
    } else {
      ASSERT_TRUE(decided->has_value());
      EXPECT_EQ((*decided)->version, c.offered);
    }
  }
}

TEST(ManifestDecision, ReadsNameAsVersionAndKeepsNotesAndDate) {
  // name is read in place of a missing version, with its v stripped; the unknown extra array is
  // ignored, even though it holds a url key.
  auto decided = decide(R"({"name":"v1.0.0","notes":"Fixes.","pub_date":"2026-12-01T09:30:00Z",)"
                        R"("extra":[1,{"url":5}],"url":")" + kUrl + R"(","signature":"S"})");
  ASSERT_TRUE(decided.has_value()) << decided.error().detail;
  ASSERT_TRUE(decided->has_value());
  EXPECT_EQ((*decided)->version, "1.0.0");
  EXPECT_EQ((*decided)->notes, std::optional<std::string>("Fixes."));
  EXPECT_EQ((*decided)->pub_date, std::optional<std::string>("2026-12-01T09:30:00Z"));
  EXPECT_EQ((*decided)->download_url.href(), kUrl);
}

TEST(ManifestDecision, ARuleBreakingButValidAddressStillMakesARecord) {
  // The address rule is the caller's; a parsable http address is handed on for it to refuse.
  auto decided = decide(R"({"version":"0.3.3","url":"http://updates.example.net:8080/x?q","signature":"S"})");
  ASSERT_TRUE(decided.has_value()) << decided.error().detail;
  ASSERT_TRUE(decided->has_value());
  EXPECT_EQ((*decided)->download_url.href(), "http://updates.example.net:8080/x?q");
  // A file-scheme address also parses, so it too reaches the caller unrefused.
  decided = decide(R"({"version":"0.3.3","url":"file:///tmp/x.tar.gz","signature":"S"})");
  ASSERT_TRUE(decided.has_value()) << decided.error().detail;
  ASSERT_TRUE(decided->has_value());
  EXPECT_EQ((*decided)->download_url.scheme, "file");
}

TEST(ManifestDecision, RefusesInvalidManifestsEvenWhenNothingNewerIsOffered) {
  const std::string ok_top = R"("url":")" + kUrl + R"(","signature":"S")";
  // Each body fails as InvalidManifest, even where its version 0.3.1 would offer nothing. The
  // bodies are: empty or non-JSON text, non-object roots, missing, mistyped or incomplete
  // versions, bad pub_date text including an impossible day, non-string notes, a missing or
  // unusable url or signature, malformed platforms or entries, a bad url in an unused platform
  // entry or beside an empty platforms object, both version and name, and a field written twice at
  // the top level or inside an entry.
  for (const std::string& body : std::vector<std::string>{
           "",
           "not json",
           "[]",
           R"("0.3.3")",
           "{" + ok_top + "}",
           R"({"version":null,)" + ok_top + "}",
           R"({"version":3,)" + ok_top + "}",
           R"({"version":"0.3",)" + ok_top + "}",
           R"({"version":"latest",)" + ok_top + "}",
           R"({"version":"0.3.1","pub_date":"yesterday",)" + ok_top + "}",
           R"({"version":"0.3.1","pub_date":"2026-02-30T00:00:00Z",)" + ok_top + "}",
           R"({"version":"0.3.1","pub_date":5,)" + ok_top + "}",
           R"({"version":"0.3.1","notes":["a"],)" + ok_top + "}",
           R"({"version":"0.3.1","url":")" + kUrl + R"("})",
           R"({"version":"0.3.1","signature":"S"})",
           R"({"version":"0.3.1","url":null,"signature":"S"})",
           R"({"version":"0.3.1","url":"/relative/path","signature":"S"})",
           R"({"version":"0.3.1","url":"https://bad host/","signature":"S"})",
           R"({"version":"0.3.1","url":")" + kUrl + R"(","signature":7})",
           R"({"version":"0.3.1","platforms":[]})",
           R"({"version":"0.3.1","platforms":{"linux-x86_64":"x"}})",
           R"({"version":"0.3.1","platforms":{"linux-x86_64":{"url":")" + kUrl + R"("}}})",
           R"({"version":"0.3.1","platforms":{"linux-x86_64":{"signature":"S"}}})",
           R"({"version":"0.3.1","platforms":{"darwin-x86_64":{"url":"nope","signature":"S"}}})",
           R"({"version":"0.3.1","platforms":{},"url":"nope"})",
           R"({"version":"0.3.3","name":"0.3.3",)" + ok_top + "}",
           R"({"version":"0.3.3","version":"0.3.4",)" + ok_top + "}",
           R"({"version":"0.3.3","signature":"T",)" + ok_top + "}",
           R"({"version":"0.3.3","platforms":{"linux-x86_64":{"signature":"A","url":")" + kUrl +
               R"(","signature":"B"}}})",
       }) {
    auto decided = decide(body);
    ASSERT_FALSE(decided.has_value()) << body;
    EXPECT_EQ(decided.error().kind, ManifestFailure::InvalidManifest) << body;
  }
}

TEST(ManifestDecision, RepeatedKeysOutsideTheFieldsAreHarmless) {
  // Duplicates are refused only among the fields that are read; repeats in unknown keys, in an
  // object nested under meta, or in an unread entry key pass, because the entry and top-level
  // fields here each appear once.
  auto decided = decide(R"({"version":"0.3.3","x":1,"x":2,"meta":{"url":1,"url":2},)"
                        R"("platforms":{"linux-x86_64":{"url":")" + kUrl +
                        R"(","signature":"S","note":1,"note":2}},"url":")" + kUrl +
                        R"(","signature":"S"})");
  ASSERT_TRUE(decided.has_value()) << decided.error().detail;
  EXPECT_TRUE(decided->has_value());
}

TEST(ManifestDecision, RefusesAnInvalidRunningVersion) {
  // A two-part running version is not semver and fails with its own kind rather than
  // InvalidManifest.
  auto decided = decide(R"({"version":"0.3.3","url":")" + kUrl + R"(","signature":"S"})", "0.3");
  ASSERT_FALSE(decided.has_value());
  EXPECT_EQ(decided.error().kind, ManifestFailure::InvalidRunningVersion);
}

TEST(Rfc3339, AcceptsOnlyValidDateTimes) {
  // Accepted: lower-case t and z, any fraction length, zero and other offsets, leap days including
  // a century divisible by 400, years 0000 and 9999, and second 60 only where the offset brings
  // the moment to the same 23:59:60 UTC.
  for (const char* ok :
       {"2026-12-15T10:54:09Z", "2026-12-15t10:54:09z", "2026-12-15T10:54:09.5Z",
        "2026-12-15T10:54:09.123456789123+02:00", "2026-12-15T10:54:09-00:00",
        "2024-02-29T00:00:00Z", "2000-02-29T23:59:59+23:59", "2016-12-31T23:59:60Z",
        "2017-01-01T00:59:60+01:00", "2016-12-31T18:59:60-05:00", "0000-01-01T00:00:00Z",
        "9999-12-31T23:59:59Z"}) {
    EXPECT_TRUE(is_rfc3339(ok)) << ok;
  }
  // Refused: a missing time or offset, a space separator, missing seconds, out-of-range months,
  // days, hours, minutes and offsets, 29 February outside leap years including 1900, a dot with no
  // digits, offsets without two-digit hours or a colon, text around the value, short or signed
  // years, UTC written as letters, and second 60 at other moments.
  for (const char* bad :
       {"", "2026-12-15", "2026-12-15T10:54:09", "2026-12-15 10:54:09Z", "2026-12-15T10:54Z",
        "2026-13-01T00:00:00Z", "2026-00-01T00:00:00Z", "2026-12-00T00:00:00Z",
        "2026-04-31T00:00:00Z", "2023-02-29T00:00:00Z", "1900-02-29T00:00:00Z",
        "2026-12-15T24:00:00Z", "2026-12-15T10:60:00Z", "2026-12-15T10:54:61Z",
        "2026-12-15T23:59:60Z", "2016-12-31T22:59:60Z", "2016-12-30T23:59:60Z",
        "2026-12-15T10:54:09.Z", "2026-12-15T10:54:09+2:00", "2026-12-15T10:54:09+24:00",
        "2026-12-15T10:54:09+02:60", "2026-12-15T10:54:09+0200", "2026-12-15T10:54:09Z ",
        " 2026-12-15T10:54:09Z", "26-12-15T10:54:09Z", "2026-12-15T10:54:09UTC",
        "+2026-12-15T10:54:09Z", "2026-1-15T10:54:09Z"}) {
    EXPECT_FALSE(is_rfc3339(bad)) << bad;
  }
}

}  // namespace
