/*
 * Runs parse_url against the web-platform URL and IDNA data files and against hand-written cases.
 * The hand-written cases cover ACE labels, refusals, non-special schemes, empty query and
 * fragment, normalisation and percent_encode_component. A Url exposes fields such as host, path,
 * query and fragment, and derived text through href(), protocol(), host_and_port(), search() and
 * hash(). The two suite tests compare these results with each recorded case. Both suite tests
 * share the kAceLabelsRefused list of inputs that are expected to fail.
 */
#include "vellmar_lib/updates/url.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iostream>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "fixtures/paths.hpp"

namespace {

using vellmar_lib::updates::parse_url;
using vellmar_lib::updates::Url;

// If the file cannot be read, this records a failure and returns an empty array. The loops then
// see no cases, and their minimum-count checks fail as well.
nlohmann::json load(const char* name) {
  auto path = vellmar_test::source_dir() / "app" / "tests" / "updates" / "data" / "wpt-url" / name;
  std::ifstream in(path);
  if (!in) {
    ADD_FAILURE() << "cannot read " << path;
    return nlohmann::json::array();
  }
  return nlohmann::json::parse(in);
}

// The scheme of an input as the parser sees it: after the characters it strips.
std::string scheme_of(const std::string& input) {
  std::string cleaned;
  for (char c : input)
    if (c != '\t' && c != '\n' && c != '\r') cleaned += c;
  std::size_t begin = 0;
  while (begin < cleaned.size() && static_cast<unsigned char>(cleaned[begin]) <= 0x20) ++begin;
  std::string scheme;
  for (std::size_t i = begin; i < cleaned.size() && cleaned[i] != ':'; ++i)
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(cleaned[i])));
  return scheme;
}

// A missing port becomes the empty string, which matches how the suite records it.
std::string port_text(const Url& url) { return url.port ? std::to_string(*url.port) : ""; }

// Inputs the suite's data expects to parse because it was recorded while the URL Standard still
// let every all-ASCII host skip IDNA. A label beginning with "xn--" now goes through UTS #46
// ToASCII, which refuses each of these (invalid Punycode, an empty label, or a decoded label that
// is not allowed), as current parsers do.
const std::set<std::string> kAceLabelsRefused = {
    // urltestdata.json
    "http://a.b.c.xn--pokxncvks", "http://10.0.0.xn--pokxncvks", "http://a.b.c.XN--pokxncvks",
    "http://a.b.c.Xn--pokxncvks", "http://10.0.0.XN--pokxncvks", "http://10.0.0.xN--pokxncvks",
    "file://xn--/p", "https://xn--/",
    // toascii.json
    "xn--a", "xn--a.xn--zca", "xn--ls8h=", "xn--1ug.example", "xn--a-yoc", "xn--zn7c.com", "xn--0.com"};

// Only cases without a base are used. A case is expected to fail when the data marks it as a
// failure or it is in kAceLabelsRefused. Otherwise every recorded component must match.
TEST(UrlParser, PassesEveryCaseWithoutABaseOfTheWebPlatformSuite) {
  int checked = 0;
  int https = 0;
  for (const auto& c : load("urltestdata.json")) {
    if (!c.is_object() || !c["base"].is_null()) continue;
    const std::string input = c["input"];
    ++checked;
    if (scheme_of(input) == "https") ++https;
    auto url = parse_url(input);
    SCOPED_TRACE("input: " + input);
    if (c.value("failure", false) || kAceLabelsRefused.contains(input)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    if (!url) {
      ADD_FAILURE() << url.error();
      continue;
    }
    EXPECT_EQ(url->href(), c["href"].get<std::string>());
    EXPECT_EQ(url->protocol(), c["protocol"].get<std::string>());
    EXPECT_EQ(url->username, c["username"].get<std::string>());
    EXPECT_EQ(url->password, c["password"].get<std::string>());
    EXPECT_EQ(url->host_and_port(), c["host"].get<std::string>());
    // The suite's hostname is empty when the URL has no host, whatever the host field holds.
    EXPECT_EQ(url->has_host ? url->host : "", c["hostname"].get<std::string>());
    EXPECT_EQ(port_text(*url), c["port"].get<std::string>());
    EXPECT_EQ(url->path, c["pathname"].get<std::string>());
    EXPECT_EQ(url->search(), c["search"].get<std::string>());
    EXPECT_EQ(url->hash(), c["hash"].get<std::string>());
  }
  // These lower bounds fail the test if the data file is missing, truncated, or almost entirely
  // filtered out by the base check.
  EXPECT_GT(checked, 500);
  EXPECT_GT(https, 40);
  std::cout << "web-platform cases without a base checked: " << checked << " (https: " << https
            << ")\n";
}

// Hosts whose result changed with the Unicode 15.1 IDNA mapping table, which this suite expects.
// Debian's ICU 72 carries the Unicode 15.0 table: it refuses U+180E, U+206B, U+04C0, U+2F868 and
// U+2183 and maps U+1E9E to "ss", where the newer table ignores, maps or allows them.
const std::set<std::string> kIcuTableSkips = {
    "look\u180Eout.net", "look\u206Bout.net", "\u04C0.com",
    "\U0002F868.com",    "\u2183.com",        "\u1E9E.com", "\u1E9E.foo.com"};

TEST(UrlParser, PassesTheHostCasesOfTheWebPlatformIdnaSuite) {
  int checked = 0;
  int skipped = 0;
  for (const auto& c : load("toascii.json")) {
    if (!c.is_object()) continue;
    const std::string input = c["input"];
    if (kIcuTableSkips.contains(input)) {
      ++skipped;
      continue;
    }
    ++checked;
    SCOPED_TRACE("host: " + input);
    auto url = parse_url("https://" + input + "/x");
    if (c["output"].is_null() || kAceLabelsRefused.contains(input)) {
      EXPECT_FALSE(url.has_value()) << "parsed as " << url->href();
      continue;
    }
    const std::string output = c["output"];
    if (!url) {
      ADD_FAILURE() << url.error();
      continue;
    }
    EXPECT_EQ(url->host, output);
    EXPECT_EQ(url->host_and_port(), output);
    EXPECT_EQ(url->path, "/x");
    EXPECT_EQ(url->href(), "https://" + output + "/x");
  }
  EXPECT_GT(checked, 70);
  // Every entry in kIcuTableSkips must be met in the data, so an entry that no longer appears
  // there makes this check fail.
  EXPECT_EQ(skipped, static_cast<int>(kIcuTableSkips.size()));
  std::cout << "web-platform IDNA host cases checked: " << checked << ", skipped: " << skipped
            << "\n";
}

}  // namespace

namespace {

// The "xn--" prefix is recognised in any letter case and in any label. A valid ACE label comes
// back lowercased, and a trailing dot is kept. Labels where "xn--" is not at the start, or that
// have only "xn-", are treated as ordinary ASCII.
TEST(UrlParser, HostsWithAceLabelsAreCheckedByIdna) {
  struct Case {
    const char* input;
    const char* host;  // nullptr: refused
  };
  for (const Case& c : {
           Case{"https://xn--zz.com/", nullptr},    // not Punycode
           Case{"https://xn--/", nullptr},          // nothing after the prefix
           Case{"https://a.xn--/", nullptr},
           Case{"https://xn--a.com/", nullptr},     // U+0080
           Case{"https://XN--A.com/", nullptr},     // the prefix in any case
           Case{"https://xN--a.com/", nullptr},
           Case{"https://xn--1ug.com/", nullptr},   // U+200C alone breaks the joiner rule
           Case{"https://xn--zn7c.com/", nullptr},  // U+FFFD
           Case{"https://ok.xn--zz/", nullptr},     // any label, not only the first
           Case{"https://xn--ls8h.com/", "xn--ls8h.com"},
           Case{"https://XN--LS8H.com/", "xn--ls8h.com"},
           Case{"https://xn--bcher-kva.example/", "xn--bcher-kva.example"},
           Case{"https://a.xn--zca./", "a.xn--zca."},
           // Labels that only contain the prefix, or a shorter one, are plain ASCII.
           Case{"https://axn--.com/", "axn--.com"},
           Case{"https://a-xn--b.com/", "a-xn--b.com"},
           Case{"https://xn-a.com/", "xn-a.com"},
           Case{"https://XN-.Com/", "xn-.com"},
       }) {
    auto url = parse_url(c.input);
    if (c.host == nullptr) {
      EXPECT_FALSE(url.has_value()) << c.input << " parsed as " << url->href();
      continue;
    }
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->host, c.host) << c.input;
  }
}

// Inputs without a scheme, with an empty host, a malformed port, an out-of-range port (65536), or
// a forbidden host character must all be refused, for special and non-special schemes alike.
TEST(UrlParser, RefusesRelativeAndMalformedAddresses) {
  for (const char* input : {"", "/vellmar/updates", "updates.example.net/x", "1https://x/",
                            "https://", "https://user@/x", "https://[::1/x", "https://host:65536/",
                            "https://host:8a/", "https://exa mple.net/", "https://\xFF.net/",
                            "sc://a b/", "sc://:1/"}) {
    EXPECT_FALSE(parse_url(input).has_value()) << input;
  }
}

// Special schemes are normalised: "file" with "localhost" gives an empty host and a drive letter.
// Non-special schemes keep the host's case but still resolve dot segments. "mailto" has an opaque
// path and no host. "foo:/.//x" keeps "/." so that its path cannot be read back as a host.
TEST(UrlParser, ReadsOtherSchemesAsTheStandardDoes) {
  struct Case {
    const char* input;
    const char* href;
    bool has_host;
    bool opaque;
  };
  for (const Case& c : {
           Case{"file:///etc/passwd", "file:///etc/passwd", true, false},
           Case{"FILE://localhost/C|/x/../y", "file:///C:/y", true, false},
           Case{"mailto:Someone@Example.net", "mailto:Someone@Example.net", false, true},
           Case{"foo://Host:99/a/../b?q#f", "foo://Host:99/b?q#f", true, false},
           Case{"foo:/.//x", "foo:/.//x", false, false},
       }) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
    EXPECT_EQ(url->has_host, c.has_host) << c.input;
    EXPECT_EQ(url->opaque_path, c.opaque) << c.input;
  }
}

// An empty "?" or "#" is kept as an empty optional value and written back in href, while their
// absence leaves both optionals empty.
TEST(UrlParser, KeepsAnEmptyQueryAndFragmentApartFromNone) {
  auto bare = parse_url("https://h.example/p?#");
  ASSERT_TRUE(bare.has_value());
  EXPECT_EQ(bare->query, std::optional<std::string>(""));
  EXPECT_EQ(bare->fragment, std::optional<std::string>(""));
  EXPECT_EQ(bare->href(), "https://h.example/p?#");
  auto plain = parse_url("https://h.example/p");
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->query.has_value());
  EXPECT_FALSE(plain->fragment.has_value());
}

TEST(UrlParser, NormalisesPortsHostsAndPaths) {
  struct Case {
    const char* input;
    const char* href;
  };
  for (const Case& c : {
           Case{"HTTPS://Updates.Example.NET:443/a/./b/../c", "https://updates.example.net/a/c"},
           Case{"https://updates.example.net:0443/x", "https://updates.example.net/x"},
           Case{"https://updates.example.net:8443/x", "https://updates.example.net:8443/x"},
           Case{"http://updates.example.net:80/x", "http://updates.example.net/x"},
           Case{"http://updates.example.net:443/x", "http://updates.example.net:443/x"},
           Case{"https://0x7f.1/", "https://127.0.0.1/"},
           Case{"https://[0:0:0:0:0:ffff:7f00:1]:8443/", "https://[::ffff:7f00:1]:8443/"},
           Case{"https://b\xC3\xBC\x63her.example/%7Bx%7D/{y}", "https://xn--bcher-kva.example/%7Bx%7D/%7By%7D"},
           Case{"https://h.example/a b?c d#e f", "https://h.example/a%20b?c%20d#e%20f"},
       }) {
    auto url = parse_url(c.input);
    ASSERT_TRUE(url.has_value()) << c.input << ": " << url.error();
    EXPECT_EQ(url->href(), c.href) << c.input;
  }
}

// Letters, digits, "." and "-" pass through. "+", braces, space, "/", "?", "#" and "&" are
// percent-encoded in uppercase hexadecimal.
TEST(UrlParser, PercentEncodesComponentValues) {
  using vellmar_lib::updates::percent_encode_component;
  EXPECT_EQ(percent_encode_component("0.3.2-beta.1"), "0.3.2-beta.1");
  EXPECT_EQ(percent_encode_component("1.0.0+a"), "1.0.0%2Ba");
  EXPECT_EQ(percent_encode_component("{{x}} /?#&"), "%7B%7Bx%7D%7D%20%2F%3F%23%26");
}

}  // namespace
