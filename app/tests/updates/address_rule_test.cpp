#include "vellmar_lib/updates/address_rule.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using vellmar_lib::updates::artifact_digest;
using vellmar_lib::updates::parse_url;

constexpr std::string_view kHost = "updates.example.net";
const std::string kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
const std::string kBase = "https://updates.example.net/vellmar/updates/files/" + kDigest + "/";
const std::string kName = "Vellmar_0.3.3_x86_64.tar.gz";

struct Case {
  std::string address;
  bool accepted;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.address; }

class DownloadAddressRule : public ::testing::TestWithParam<Case> {};

TEST_P(DownloadAddressRule, DecidesOnTheNormalisedAddress) {
  const Case& c = GetParam();
  auto url = parse_url(c.address);
  ASSERT_TRUE(url.has_value()) << url.error();
  auto digest = artifact_digest(*url, kHost);
  if (c.accepted) {
    ASSERT_TRUE(digest.has_value()) << url->href();
    EXPECT_EQ(*digest, kDigest);
    // The digest is a view into the address itself.
    EXPECT_GE(digest->data(), url->path.data());
    EXPECT_LE(digest->data() + digest->size(), url->path.data() + url->path.size());
  } else {
    EXPECT_FALSE(digest.has_value()) << url->href();
  }
}

std::string repeat(char c, std::size_t n) { return std::string(n, c); }

INSTANTIATE_TEST_SUITE_P(
    Cases, DownloadAddressRule,
    ::testing::Values(
        // accepted forms, including what the parser normalises away
        Case{kBase + kName, true},
        Case{"https://updates.example.net:443/vellmar/updates/files/" + kDigest + "/" + kName, true},
        Case{"HTTPS://Updates.EXAMPLE.net/vellmar/updates/files/" + kDigest + "/" + kName, true},
        Case{"https://updates.example.net/vellmar/updates/files/x/../" + kDigest + "/" + kName, true},
        Case{"https://updates.example.net/vellmar/./updates/files/" + kDigest + "/" + kName, true},
        Case{"https://updates.example.net\\vellmar\\updates\\files\\" + kDigest + "\\" + kName, true},
        Case{kBase + "a", true},
        Case{kBase + "9", true},
        Case{kBase + "A.b_c-D.9", true},
        Case{kBase + "a" + repeat('x', 159), true},
        // scheme
        Case{"http://updates.example.net/vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"wss://updates.example.net/vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"file://updates.example.net/vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"vellmar://updates.example.net/vellmar/updates/files/" + kDigest + "/" + kName, false},
        // host
        Case{"https://evilupdates.example.net/vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"https://x.updates.example.net/vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"https://updates.example.net./vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"https://updates.example.net.evil/vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"https://127.0.0.1/vellmar/updates/files/" + kDigest + "/" + kName, false},
        // port
        Case{"https://updates.example.net:8443/vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"https://updates.example.net:80/vellmar/updates/files/" + kDigest + "/" + kName, false},
        // user info
        Case{"https://user@updates.example.net/vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"https://:secret@updates.example.net/vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"https://user:secret@updates.example.net/vellmar/updates/files/" + kDigest + "/" + kName, false},
        // query and fragment, also bare
        Case{kBase + kName + "?a=1", false},
        Case{kBase + kName + "?", false},
        Case{kBase + kName + "#top", false},
        Case{kBase + kName + "#", false},
        Case{kBase + kName + "?#", false},
        // path prefix
        Case{"https://updates.example.net/Vellmar/updates/files/" + kDigest + "/" + kName, false},
        Case{"https://updates.example.net/vellmar/updates/FILES/" + kDigest + "/" + kName, false},
        Case{"https://updates.example.net/vellmar/updates/file/" + kDigest + "/" + kName, false},
        Case{"https://updates.example.net/vellmar/updates/files/" + kDigest, false},
        Case{"https://updates.example.net/vellmar/updates/files/", false},
        Case{"https://updates.example.net/vellmar%2Fupdates/files/" + kDigest + "/" + kName, false},
        // digest
        Case{"https://updates.example.net/vellmar/updates/files/" + kDigest.substr(1) + "/" + kName, false},
        Case{"https://updates.example.net/vellmar/updates/files/" + kDigest + "0/" + kName, false},
        Case{"https://updates.example.net/vellmar/updates/files/" +
                 kDigest.substr(0, 63) + "A/" + kName, false},
        Case{"https://updates.example.net/vellmar/updates/files/" +
                 kDigest.substr(0, 63) + "g/" + kName, false},
        Case{"https://updates.example.net/vellmar/updates/files/" + kDigest.substr(0, 62) + "%41/" + kName,
             false},
        // file name: length, first byte, characters, extra folder
        Case{kBase, false},
        Case{kBase + "a" + repeat('x', 160), false},
        Case{kBase + ".hidden.tar.gz", false},
        Case{kBase + "_name", false},
        Case{kBase + "-name", false},
        Case{kBase + "my%20update.tar.gz", false},
        Case{kBase + "my update.tar.gz", false},
        Case{kBase + "caf\xC3\xA9.tar.gz", false},
        Case{kBase + "name%2Etar", false},
        Case{kBase + "name+1.tar", false},
        Case{kBase + "extra/" + kName, false},
        Case{kBase + kName + "/", false}));

TEST(DownloadAddressRuleHost, ComparesWithTheConfiguredHostExactly) {
  auto url = parse_url(kBase + kName);
  ASSERT_TRUE(url.has_value());
  EXPECT_FALSE(artifact_digest(*url, "UPDATES.example.net").has_value());
  EXPECT_FALSE(artifact_digest(*url, "updates.example.net.").has_value());
  EXPECT_FALSE(artifact_digest(*url, "").has_value());
  EXPECT_TRUE(artifact_digest(*url, kHost).has_value());
}

}  // namespace
