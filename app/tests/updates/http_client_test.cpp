#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "fixtures/https_peer.hpp"
#include "vellmar_lib/updates/http_client.hpp"

namespace {

using namespace std::chrono_literals;
using vellmar_lib::updates::HttpClient;
using vellmar_lib::updates::HttpClientSettings;
using vellmar_lib::updates::HttpHead;
using vellmar_lib::updates::HttpOutcome;
using vellmar_test::HttpsPeer;
using vellmar_test::HttpsResponse;

struct Fetched {
  HttpOutcome outcome;
  std::optional<HttpHead> head;
  std::string body;
};

class UpdateHttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    // Proxy variables would route requests away from the peer, so all six spellings are removed
    // before each test.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
  }
  HttpClientSettings settings() {
    HttpClientSettings s;
    s.total_timeout = 5s;
    s.ca_file = peer.ca_file();
    s.connect_to = vellmar_lib::updates::ConnectTo{"127.0.0.1", peer.port()};
    return s;
  }
  // Every head is accepted and every chunk appended, so the outcome reflects only the transfer
  // itself.
  Fetched fetch(const std::string& url, HttpClientSettings s) {
    auto client = HttpClient::create(std::move(s));
    EXPECT_TRUE(client) << client.error();
    Fetched f;
    auto r = client->get(
        url, [](const HttpHead&) { return true; },
        [&](std::span<const char> chunk) {
          f.body.append(chunk.data(), chunk.size());
          return true;
        });
    f.outcome = r.outcome;
    f.head = r.head;
    return f;
  }
  HttpsPeer peer;
};

TEST_F(UpdateHttpClient, BodiesArriveWholeWithOrWithoutAnnouncedLength) {
  const std::string body(70000, 'x');
  // The same body is served with a Content-Length, with no length, and chunked; content_length is
  // filled only in the first mode.
  for (auto length : {HttpsResponse::Length::Announced, HttpsResponse::Length::None, HttpsResponse::Length::Chunked}) {
    HttpsResponse r = HttpsResponse::with_body(body);
    r.length = length;
    peer.route("/file", r);
    auto f = fetch(peer.url("/file"), settings());
    EXPECT_EQ(f.outcome, HttpOutcome::Complete);
    ASSERT_TRUE(f.head);
    EXPECT_EQ(f.head->status, 200);
    EXPECT_EQ(f.head->content_length.has_value(), length == HttpsResponse::Length::Announced);
    EXPECT_EQ(f.body, body);
  }
}

TEST_F(UpdateHttpClient, RedirectIsTheFinalAnswer) {
  HttpsResponse r = HttpsResponse::with_body("moved", 301);
  r.headers = {{"Location", peer.url("/target")}};
  peer.route("/start", r);
  peer.route("/target", HttpsResponse::with_body("target"));
  auto f = fetch(peer.url("/start"), settings());
  EXPECT_EQ(f.outcome, HttpOutcome::Complete);
  ASSERT_TRUE(f.head);
  // The 301 comes back as a completed answer with its own status, and the target is never
  // requested.
  EXPECT_EQ(f.head->status, 301);
  EXPECT_EQ(peer.count_requests("/target"), 0u);
}

TEST_F(UpdateHttpClient, StallsEndInTimeOutsBeforeOrAfterTheHead) {
  HttpsResponse silent;
  silent.stall_head = true;
  peer.route("/silent", silent);
  HttpsResponse stalled = HttpsResponse::with_body(std::string(1000, 'y'));
  stalled.stall_after = 100;
  peer.route("/stalled", stalled);
  auto s = settings();
  s.total_timeout = vellmar_test::kStallTimeout;  // the head and 100 bytes of "/stalled" come first
  // No head gives NoAnswer; a head then a stall gives BodyFailed, with exactly the 100 bytes sent
  // before it.
  EXPECT_EQ(fetch(peer.url("/silent"), s).outcome, HttpOutcome::NoAnswer);
  auto f = fetch(peer.url("/stalled"), s);
  EXPECT_EQ(f.outcome, HttpOutcome::BodyFailed);
  EXPECT_EQ(f.body.size(), 100u);
}

TEST_F(UpdateHttpClient, OnlyHttpsWithATrustedCertificateIsRequested) {
  peer.route("/file", HttpsResponse::with_body("x"));
  const std::string plain = "http://" + peer.host_name() + "/file";
  // Both http spellings and the untrusted certificate fail as NoAnswer; the zero count shows none
  // of them sent a request.
  EXPECT_EQ(fetch(plain, settings()).outcome, HttpOutcome::NoAnswer);
  EXPECT_EQ(fetch("HTTP://" + peer.host_name() + "/file", settings()).outcome, HttpOutcome::NoAnswer);
  auto stranger = settings();
  stranger.ca_file = peer.stranger_ca_file();
  EXPECT_EQ(fetch(peer.url("/file"), stranger).outcome, HttpOutcome::NoAnswer);
  EXPECT_EQ(peer.count_requests("/file"), 0u);
  EXPECT_EQ(fetch(peer.url("/file"), settings()).outcome, HttpOutcome::Complete);
}

TEST_F(UpdateHttpClient, HandlersStopTheTransfer) {
  peer.route("/big", HttpsResponse::with_body(std::string(1 << 20, 'z')));
  auto client = HttpClient::create(settings());
  ASSERT_TRUE(client);
  auto at_head = client->get(peer.url("/big"), [](const HttpHead&) { return false; },
                             [](std::span<const char>) { return true; });
  // Refusing the head ends the transfer as StoppedAtHead.
  EXPECT_EQ(at_head.outcome, HttpOutcome::StoppedAtHead);
  std::size_t seen = 0;
  auto in_body = client->get(peer.url("/big"), [](const HttpHead&) { return true; },
                             [&](std::span<const char> c) {
                               seen += c.size();
                               return false;
                             });
  // Refusing the first chunk stops the 1 MiB body part way: more than zero bytes and less than the
  // whole arrived.
  EXPECT_EQ(in_body.outcome, HttpOutcome::StoppedInBody);
  EXPECT_GT(seen, 0u);
  EXPECT_LT(seen, std::size_t{1} << 20);
}

}  // namespace
