/*
 * Checks probe_host_key and host_fingerprint against sshd fixtures. The key type and fingerprint
 * reported for each host key type must match what the fixture computes. A pin must equal the
 * fingerprint exactly after surrounding white space is trimmed, while the host is reported exactly
 * as written. Credentials are left unread, simultaneous first calls all succeed, and fingerprints
 * stay stable across connections. Most tests share one fixture server; tests needing a particular
 * key type or a log of their own start a private one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <dirent.h>
#include <fmt/format.h>
#include <future>
#include <thread>
#include <vector>

#include "fixtures/sshd_server.hpp"
#include "vellmar_sftp/session.hpp"

namespace {

using namespace vellmar_sftp;
using vellmar_test::HostKeyType;
using vellmar_test::SshdOptions;
using vellmar_test::SshdServer;

// An empty pin is the default; the pin cases show it never counts as pinned.
SftpProfile profile_for(const SshdServer& server, std::string pin = "") {
  SftpProfile p;
  p.host = server.host();
  p.port = server.port();
  p.expected_fingerprint = std::move(pin);
  return p;
}

// key_type is both the expected type name and the suffix of each instantiated test's name.
struct KeyCase {
  HostKeyType type;
  const char* key_type;
};

class ProbeByHostKey : public ::testing::TestWithParam<KeyCase> {};

// Each server offers one host key type; the fingerprint must equal what ssh-keygen computes.
TEST_P(ProbeByHostKey, ReportsTypeAndTheFingerprintSshKeygenPrints) {
  SshdServer server(SshdOptions{{GetParam().type}, ""});
  const std::string expected = server.fingerprint();
  auto identity = probe_host_key(profile_for(server));
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->key_type, GetParam().key_type);
  EXPECT_EQ(identity->fingerprint, expected);
  // 50 = 7 for "SHA256:" + 43, the length of a 32-byte digest in base64 with its single "=" pad
  // dropped.
  EXPECT_EQ(identity->fingerprint.size(), 50u);
  ASSERT_TRUE(identity->fingerprint.starts_with("SHA256:"));
  // Only base64 letters may follow the prefix, so a "=" padding character would fail here.
  for (char c : identity->fingerprint.substr(7)) {
    EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/') << identity->fingerprint;
  }
  EXPECT_EQ(identity->host, "127.0.0.1");
  EXPECT_EQ(identity->port, server.port());
  EXPECT_FALSE(identity->pinned);
}

INSTANTIATE_TEST_SUITE_P(HostKeys, ProbeByHostKey,
                         ::testing::Values(KeyCase{HostKeyType::Ed25519, "Ed25519"},
                                           KeyCase{HostKeyType::Rsa, "Rsa"},
                                           KeyCase{HostKeyType::Ecdsa, "Ecdsa256"}),
                         [](const auto& info) { return std::string(info.param.key_type); });

TEST(Probe, PinnedFollowsTheTrimmingRuleAndTheHostIsEchoedUntrimmed) {
  auto& server = SshdServer::shared();
  const std::string fp = server.fingerprint();
  std::string lower_case = fp;
  for (auto& c : lower_case) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::string one_off = fp;
  // Changes only the last character, A to B or anything else to A, so the pin differs from fp in
  // exactly one place.
  one_off.back() = one_off.back() == 'A' ? 'B' : 'A';

  struct Case {
    std::string pin;
    bool pinned;
  };
  // The pin is trimmed of ASCII and Unicode white space. Otherwise the comparison is exact and
  // case-sensitive, and a blank pin is never pinned.
  const Case cases[] = {
      {fp, true},
      {"  " + fp + "\t\n", true},
      {"\u3000" + fp + "\u00a0", true},  // Unicode white space trims too
      {"", false},
      {"   ", false},
      {lower_case, false},
      {one_off, false},
      {fp + "x", false},
  };
  for (const auto& c : cases) {
    SftpProfile p = profile_for(server, c.pin);
    // The probe connects, so this host is trimmed before use, yet identity->host must return the
    // text unchanged.
    p.host = "\u2003 127.0.0.1 \t";
    auto identity = probe_host_key(p);
    ASSERT_TRUE(identity.has_value()) << identity.error();
    EXPECT_EQ(identity->pinned, c.pinned) << "pin [" << c.pin << "]";
    EXPECT_EQ(identity->host, "\u2003 127.0.0.1 \t");
    EXPECT_EQ(identity->fingerprint, fp);
  }
  // Fixes the JSON field names and their order for a pinned probe.
  EXPECT_EQ(vellmar_sftp::to_json_text(*probe_host_key(profile_for(server, fp))),
            fmt::format(R"({{"host":"127.0.0.1","port":{},"keyType":"Ed25519","fingerprint":"{}","pinned":true}})",
                        server.port(), fp));
}

TEST(Probe, CredentialsAreNotLookedAt) {
  SshdServer server;  // its own log: no other connection writes to it
  SftpProfile p = profile_for(server);
  // An empty user name, an unused password and a missing key file would each make the probe fail
  // or show in the log if they were read.
  p.username = "";
  p.password = "never-sent-secret";
  p.private_key_path = "/no/such/key";
  // Only log lines written after this offset, by this probe, are examined.
  const std::size_t from = server.log_size();
  auto identity = probe_host_key(p);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  // The server sees the connection end without any authentication request.
  ASSERT_TRUE(server.wait_for_log("Connection closed by 127.0.0.1", from));
  const std::string log = server.log().substr(from);
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("userauth-request")));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("never-sent-secret")));
  // Released without an SSH disconnect message.
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("Received disconnect")));
}

// Six threads make their first probe at the same moment. Each must succeed and report the same
// fingerprint.
TEST(Probe, ConcurrentFirstUseStartsTheLibraryOnce) {
  auto& server = SshdServer::shared();
  std::vector<std::future<Result<HostIdentity>>> probes;
  for (int i = 0; i < 6; ++i) {
    probes.push_back(std::async(std::launch::async, [&] { return probe_host_key(profile_for(server)); }));
  }
  for (auto& f : probes) {
    auto r = f.get();
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->fingerprint, server.fingerprint());
  }
}

TEST(HostFingerprint, IsStableAcrossConnections) {
  auto& server = SshdServer::shared();
  auto a = handshake(profile_for(server));
  auto b = handshake(profile_for(server));
  ASSERT_TRUE(a.has_value()) << a.error();
  ASSERT_TRUE(b.has_value()) << b.error();
  EXPECT_EQ(*host_fingerprint(*a), *host_fingerprint(*b));
  EXPECT_EQ(*host_fingerprint(*a), server.fingerprint());
  // A default-constructed session has no host key, so only the error path applies.
  EXPECT_EQ(host_fingerprint(ConnectedSession()).error(), "server did not provide an SSH host key");
}

}  // namespace
