/*
 * Drives check_desktop_update against a scripted HTTPS release host and compares every answer as
 * one string: the JSON dump of the offered version, "null" when nothing newer is offered, or the
 * error text. The UpdateCheck fixture owns a ReleaseHost whose settings point the check at that
 * host. Each test rewrites the host's routes or the settings, calls answer, and then inspects
 * which requests the peer recorded. The cases cover manifest parsing and version comparison,
 * endpoint placeholders and headers, fallback between endpoints, time-outs and certificate trust,
 * proxies, plain HTTP, unusable settings, and the settings compiled into the program.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "release_kit.hpp"
#include "vellmar_lib/updates/desktop_update.hpp"
#include "vellmar_lib/updates/updater.hpp"

namespace {

using namespace std::chrono_literals;
using vellmar_lib::updates::check_desktop_update;
using vellmar_lib::updates::UpdaterSettings;
using vellmar_test::HttpsResponse;
using vellmar_test::ReleaseHost;
namespace text = vellmar_lib::updates::update_text;

// Digest placed in the file addresses that good_url builds; the address rule cases below put it at
// the same place in their paths.
constexpr std::string_view kDigest = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";

// The check's answer in one comparable form: the JSON text, or the error text.
std::string answer(const UpdaterSettings& settings) {
  auto result = check_desktop_update(settings);
  // A version found dumps to its quoted JSON string and nothing newer dumps to "null", so one
  // EXPECT_EQ compares success and failure alike.
  return result ? result->dump() : result.error();
}

class UpdateCheck : public ::testing::Test {
 protected:
  ReleaseHost host;
  // A download address on the release host that the check accepts; the cases that break the
  // address rule are built beside it.
  std::string good_url() const { return host.file_url(kDigest); }
  // Manifest for this platform with the good address and a fixed signature string; only the
  // version varies between callers.
  std::string manifest(const std::string& version) const { return vellmar_test::linux_manifest(version, good_url(), "c2ln"); }
};

TEST_F(UpdateCheck, EndpointAnswersDecideTheOutcome) {
  const std::string url = good_url();
  struct Case {
    std::string name;
    HttpsResponse response;
    std::string expected;
  };
  auto json = [](const nlohmann::json& j) { return HttpsResponse::with_body(j.dump()); };
  auto redirect = HttpsResponse::status_only(302);
  // The Location points at a route nothing serves; the count after the loop shows the check never
  // asked for it.
  redirect.headers = {{"Location", host.peer().url("/moved-manifest")}};
  // Cases worth noting: an invalid pub_date fails even for an older version, so the manifest is
  // validated before versions are compared. A platforms object without linux-x86_64 fails although
  // the top level is valid, so the top level is no fallback then. The -app entry wins over the
  // plain one. The address must be https on the update host's name, case ignored, and its default
  // port.
  const std::vector<Case> cases = {
      {"nothing offered", HttpsResponse::status_only(204), "null"},
      {"not found", HttpsResponse::status_only(404), std::string(text::kCheckFailed)},
      {"server error", HttpsResponse::status_only(500), std::string(text::kCheckFailed)},
      {"redirect", redirect, std::string(text::kCheckFailed)},
      {"not json", HttpsResponse::with_body("<html>"), std::string(text::kCheckFailed)},
      {"newer", json({{"version", "0.3.3"}, {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}}),
       "\"0.3.3\""},
      {"v prefix answered canonical", HttpsResponse::with_body(manifest("v0.4.0")), "\"0.4.0\""},
      {"same version", HttpsResponse::with_body(manifest("0.3.2")), "null"},
      {"older version", HttpsResponse::with_body(manifest("0.3.1")), "null"},
      {"newer patch pre-release", HttpsResponse::with_body(manifest("0.3.3-beta.1")), "\"0.3.3-beta.1\""},
      {"pre-release of the running version", HttpsResponse::with_body(manifest("0.3.2-rc.1")), "null"},
      {"invalid pub_date, not newer",
       json({{"version", "0.3.1"}, {"pub_date", "yesterday"}, {"url", url}, {"signature", "c2ln"}}),
       std::string(text::kCheckFailed)},
      {"top level without signature", json({{"version", "0.3.3"}, {"url", url}}), std::string(text::kCheckFailed)},
      {"top level entry", json({{"version", "0.3.3"}, {"url", url}, {"signature", "c2ln"}}), "\"0.3.3\""},
      {"platforms win over top level",
       json({{"version", "0.3.3"},
             {"url", "https://elsewhere.test/x"},
             {"signature", "c2ln"},
             {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", "c2ln"}}}}}}),
       "\"0.3.3\""},
      {"platform entry with the bundle type first",
       json({{"version", "0.3.3"},
             {"platforms",
              {{"linux-x86_64", {{"url", "https://elsewhere.test/x"}, {"signature", "c2ln"}}},
               {"linux-x86_64-app", {{"url", url}, {"signature", "c2ln"}}}}}}),
       "\"0.3.3\""},
      {"only other platforms",
       json({{"version", "0.3.3"},
             {"url", url},
             {"signature", "c2ln"},
             {"platforms",
              {{"darwin-x86_64", {{"url", url}, {"signature", "c2ln"}}},
               {"linux-aarch64", {{"url", url}, {"signature", "c2ln"}}}}}}),
       std::string(text::kCheckFailed)},
      {"platform address breaks the rule",
       json({{"version", "0.3.3"},
             {"url", url},
             {"signature", "c2ln"},
             {"platforms",
              {{"linux-x86_64", {{"url", host.peer().url(":8443/vellmar/updates/files/" + std::string(kDigest) + "/a.tar.gz")},
                                 {"signature", "c2ln"}}}}}}),
       std::string(text::kUnexpectedAddress)},
      {"plain http address",
       json({{"version", "0.3.3"}, {"url", "http://" + host.peer().host_name() + "/vellmar/updates/files/" + std::string(kDigest) + "/a.tar.gz"}, {"signature", "c2ln"}}),
       std::string(text::kUnexpectedAddress)},
      {"address on another host",
       json({{"version", "0.3.3"}, {"url", "https://evil" + host.peer().host_name() + "/vellmar/updates/files/" + std::string(kDigest) + "/a.tar.gz"}, {"signature", "c2ln"}}),
       std::string(text::kUnexpectedAddress)},
      {"address host in upper case and :443",
       json({{"version", "0.3.3"}, {"url", "https://UPDATES.Vellmar.test:443/vellmar/updates/files/" + std::string(kDigest) + "/a.tar.gz"}, {"signature", "c2ln"}}),
       "\"0.3.3\""},
  };
  for (const auto& c : cases) {
    // Each case replaces the one manifest route, so all cases run against the same host in turn,
    // and a failure is labelled with c.name.
    host.peer().route(std::string(ReleaseHost::kManifestPath), c.response);
    EXPECT_EQ(answer(host.settings()), c.expected) << c.name;
  }
  // The redirect was never followed.
  EXPECT_EQ(host.peer().count_requests("/moved-manifest"), 0u);
}

TEST_F(UpdateCheck, RequestCarriesFilledPlaceholdersAndJsonAcceptHeader) {
  host.offer_manifest(manifest("0.3.3"));
  auto settings = host.settings();
  // Percent-encoded placeholders are filled as well as plain ones.
  settings.endpoints = {host.peer().url("/vellmar/updates/stable/%7B%7Btarget%7D%7D/{{arch}}/%7B%7Bcurrent_version%7D%7D")};
  EXPECT_EQ(answer(settings), "\"0.3.3\"");
  auto requests = host.peer().requests();
  ASSERT_EQ(requests.size(), 1u);
  // The filled path equals the manifest route, so the percent-encoded braces were decoded and
  // filled like the plain {{arch}}; one request shows no second endpoint was tried.
  EXPECT_EQ(requests[0].path, ReleaseHost::kManifestPath);
  EXPECT_EQ(requests[0].header("Accept"), "application/json");
  // The check identifies itself, whereas install_test shows the download request carries no
  // User-Agent at all.
  auto agent = requests[0].header("User-Agent");
  ASSERT_TRUE(agent);
  EXPECT_NE(agent->find("vellmar-updater"), std::string::npos);
}

TEST_F(UpdateCheck, RunningPreReleaseIsOfferedItsRelease) {
  auto settings = host.settings();
  settings.current_version = "0.3.3-beta.1";
  // {{current_version}} fills with the pre-release text as it stands, and the release 0.3.3 counts
  // as newer than 0.3.3-beta.1.
  host.peer().route("/vellmar/updates/stable/linux/x86_64/0.3.3-beta.1", HttpsResponse::with_body(manifest("0.3.3")));
  EXPECT_EQ(answer(settings), "\"0.3.3\"");
}

TEST_F(UpdateCheck, LaterEndpointsAreAskedOnlyAfterNoAnswerOrAnUnsuccessfulStatus) {
  auto settings = host.settings();
  // The stall ends in the time-out; the next two endpoints answer within the same one.
  settings.check_timeout = vellmar_test::kStallTimeout;
  // /silent gives no head and /broken answers 500, so both pass on; /empty answers 204, which is a
  // final answer. /never, holding a newer manifest, must therefore stay unasked and the result is
  // "null".
  settings.endpoints = {host.peer().url("/silent"), host.peer().url("/broken"), host.peer().url("/empty"),
                        host.peer().url("/never")};
  HttpsResponse silent;
  silent.stall_head = true;
  host.peer().route("/silent", silent);
  host.peer().route("/broken", HttpsResponse::status_only(500));
  host.peer().route("/empty", HttpsResponse::status_only(204));
  host.peer().route("/never", HttpsResponse::with_body(manifest("0.3.3")));
  EXPECT_EQ(answer(settings), "null");
  EXPECT_EQ(host.peer().count_requests("/never"), 0u);

  // An invalid manifest ends the check: the next endpoint is not asked.
  settings.check_timeout = host.settings().check_timeout;
  settings.endpoints = {host.peer().url("/bad"), host.peer().url("/never")};
  // A version that is a number instead of a string makes the manifest invalid, and unlike a failed
  // status this stops the walk over the endpoints.
  host.peer().route("/bad", HttpsResponse::with_body("{\"version\": 3}"));
  EXPECT_EQ(answer(settings), text::kCheckFailed);
  EXPECT_EQ(host.peer().count_requests("/never"), 0u);

  // By contrast a 500 passes on to the next endpoint, whose manifest then decides the answer.
  settings.endpoints = {host.peer().url("/broken"), host.peer().url("/never")};
  EXPECT_EQ(answer(settings), "\"0.3.3\"");
}

TEST_F(UpdateCheck, TimeOutsAndTrustFailuresAreConnectionFailures) {
  HttpsResponse silent;
  silent.stall_head = true;
  host.peer().route(std::string(ReleaseHost::kManifestPath), silent);
  auto settings = host.settings();
  // With a single endpoint that never sends a head, the missing answer surfaces as kCheckFailed,
  // not as "null".
  settings.check_timeout = 300ms;
  EXPECT_EQ(answer(settings), text::kCheckFailed);

  // A body that stalls after the head also runs into the per-request time-out.
  HttpsResponse stalled = HttpsResponse::with_body(manifest("0.3.3"));
  // The head and ten body bytes arrive before the stall, so a partial body also fails the check.
  stalled.stall_after = 10;
  host.peer().route(std::string(ReleaseHost::kManifestPath), stalled);
  EXPECT_EQ(answer(settings), text::kCheckFailed);

  host.offer_manifest(manifest("0.3.3"));
  settings = host.settings();
  // A CA file that did not sign the peer's certificate makes the connection fail before any
  // request.
  settings.ca_file = host.peer().stranger_ca_file();
  EXPECT_EQ(answer(settings), text::kCheckFailed);
  // The system trust store does not know the test authority either.
  settings.ca_file.reset();
  EXPECT_EQ(answer(settings), text::kCheckFailed);
  // The unchanged settings still succeed, so the two failures above came from trust alone.
  EXPECT_EQ(answer(host.settings()), "\"0.3.3\"");
}

TEST_F(UpdateCheck, ProxyFromTheEnvironmentIsUsed) {
  host.offer_manifest(manifest("0.3.3"));
  // A proxy address on loopback where nothing listens: the request must try it and fail.
  ::setenv("https_proxy", "http://127.0.0.1:9", 1);
  // The answer is captured first and the variable removed before any expectation runs, so the
  // proxy setting cannot leak into later tests.
  const std::string through_proxy = answer(host.settings());
  ::unsetenv("https_proxy");
  EXPECT_EQ(through_proxy, text::kCheckFailed);
  // The peer saw no request, so the connection went to the proxy address instead of the host.
  EXPECT_TRUE(host.peer().requests().empty());
  EXPECT_EQ(answer(host.settings()), "\"0.3.3\"");
}

TEST_F(UpdateCheck, PlainHttpEndpointIsNeverContacted) {
  host.offer_manifest(manifest("0.3.3"));
  auto settings = host.settings();
  // Same host and path as the manifest route, only with http; it fails without reaching the peer.
  settings.endpoints = {"http://" + host.peer().host_name() + std::string(ReleaseHost::kManifestPath)};
  EXPECT_EQ(answer(settings), text::kCheckFailed);
  EXPECT_TRUE(host.peer().requests().empty());
}

TEST_F(UpdateCheck, UnusableSettingsAreAConfigurationFailure) {
  host.offer_manifest(manifest("0.3.3"));
  // Three broken settings: no endpoint, an empty public key, and a key that does not parse. Each
  // fails as configuration before any network use, as the empty request list at the end shows.
  auto no_endpoint = host.settings();
  no_endpoint.endpoints.clear();
  auto no_key = host.settings();
  no_key.pubkey.clear();
  auto bad_key = host.settings();
  bad_key.pubkey = vellmar_test::base64_padded("untrusted comment: x\nnot a key\n");
  for (const auto& s : {no_endpoint, no_key, bad_key}) {
    EXPECT_EQ(answer(s), text::kConfigurationUnavailable);
  }
  EXPECT_TRUE(host.peer().requests().empty());
}

TEST(CompiledUpdaterSettings, PointAtTheUpdateHostForThisPlatform) {
  // Only the settings compiled into the program: one endpoint filling to the stable path for linux
  // x86_64 and the running version on the update host, downgrades off, a signed version required,
  // no CA file or connect_to override, and the time-outs listed.
  auto s = vellmar_lib::updates::compiled_updater_settings();
  ASSERT_EQ(s.endpoints.size(), 1u);
  EXPECT_EQ(vellmar_lib::updates::fill_endpoint(s.endpoints[0], s),
            "https://" + s.update_host + "/vellmar/updates/stable/linux/x86_64/" + s.current_version);
  EXPECT_FALSE(s.allow_downgrades);
  EXPECT_TRUE(s.require_signed_version);
  EXPECT_FALSE(s.ca_file);
  EXPECT_FALSE(s.connect_to);
  EXPECT_EQ(s.check_timeout, 15s);
  EXPECT_EQ(s.download_connect_timeout, 15s);
  EXPECT_EQ(s.download_total_timeout, 300s);
}

}  // namespace
