/*
 * Runs install_desktop_update end to end against a release host serving a signed tar.gz bundle,
 * with a restart callback that keeps the exclusive gate hold it receives. The fixture records the
 * application folder's state on construction so each failure can be checked to leave that folder,
 * its parent and the gate as they were. Tests cover a good install with both signature forms,
 * signature and version checks, the published fingerprint, gate refusals, check outcomes that stop
 * before download, download failures, the size limit, and archives that escape their folder or are
 * no archive.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "fixtures/nul_paths.hpp"
#include "release_kit.hpp"
#include "vellmar_lib/updates/desktop_update.hpp"
#include "vellmar_lib/updates/file_activity.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using vellmar_lib::updates::FileActivity;
using vellmar_lib::updates::FileActivityHold;
using vellmar_lib::updates::kMaxUpdateDownloadBytes;
using vellmar_lib::updates::UpdaterSettings;
using vellmar_test::folder_state;
using vellmar_test::HttpsResponse;
using vellmar_test::make_tar_gz;
using vellmar_test::ReleaseHost;
using vellmar_test::sha256_hex;
using vellmar_test::sign_release;
using vellmar_test::write_file;
namespace text = vellmar_lib::updates::update_text;

// The gate's refusal texts: an install while any hold exists, and a file operation during an
// update.
constexpr const char* kGateBusy = "Wait for running file operations to finish before updating.";
constexpr const char* kUpdateRunning = "An update is in progress. Try the file operation after the restart.";

const std::string& new_bundle() {
  // Built once and shared by every test. Type '5' is a directory and '0' a regular file, as in
  // tar; the first test's expected state shows the top folder Vellmar-0.3.3 becomes the
  // application folder itself.
  static const std::string artifact = make_tar_gz({
      {"Vellmar-0.3.3/", '5', "", "", 0755},
      {"Vellmar-0.3.3/bin/vellmar", '0', "0.3.3 executable", "", 0755},
      {"Vellmar-0.3.3/share/notes.txt", '0', "new in 0.3.3"},
  });
  return artifact;
}

class UpdateInstall : public ::testing::Test {
 protected:
  // host is declared before before, so the release host and its folder exist when the state is
  // captured.
  UpdateInstall() : before(folder_state(host.app_folder())) {}

  std::string signature(const std::string& bytes, const std::string& version = "0.3.3", bool legacy = false) {
    // The trusted comment carries the version that the installer compares with the confirmed one;
    // legacy selects the other signature form, which the first test shows is also accepted.
    return sign_release(host.key(), bytes, "timestamp:1765792800\tversion:" + version, legacy);
  }

  // Runs the install command's body; the answer text, or "restarted".
  std::string install(const UpdaterSettings& settings, const std::string& version = "0.3.3") {
    // The callback stands in for the restart: it counts calls and keeps the hold, so the exclusive
    // hold outlives the install and the test can see the gate still closed.
    auto result = vellmar_lib::updates::install_desktop_update(gate, settings, version, [&](FileActivityHold hold) {
      ++restarts;
      restart_hold = std::move(hold);
    });
    return result ? "restarted" : result.error();
  }
  std::string install(const std::string& version = "0.3.3") { return install(host.settings(), version); }

  // After a failed installation: the old folder as it was, nothing beside it, and the gate open.
  void expect_nothing_changed(const std::string& label) {
    EXPECT_EQ(folder_state(host.app_folder()), before) << label;
    std::vector<std::string> beside;
    // Only Vellmar may remain in the parent; anything a failed install left beside it would show
    // here.
    for (const auto& e : fs::directory_iterator(host.app_folder().parent_path())) beside.push_back(e.path().filename());
    EXPECT_EQ(beside, std::vector<std::string>{"Vellmar"}) << label;
    EXPECT_EQ(restarts, 0) << label;
    // This hold is a temporary that ends with the statement, so the check leaves the gate free.
    EXPECT_TRUE(gate.try_file_operation()) << label;
  }

  // Serves the good bundle's manifest, pointing at `path`, whose answer is scripted.
  std::string manifest_for_download(const HttpsResponse& answer, std::string digest = "") {
    // By default the address names the real bundle's digest, so the manifest and signature are
    // valid and only the scripted answer decides the outcome.
    if (digest.empty()) digest = sha256_hex(new_bundle());
    host.peer().route(host.file_path(digest), answer);
    host.offer_manifest(vellmar_test::linux_manifest("0.3.3", host.file_url(digest), signature(new_bundle())));
    return host.file_path(digest);
  }

  ReleaseHost host;
  FileActivity gate;
  std::vector<std::string> before;
  int restarts = 0;
  std::optional<FileActivityHold> restart_hold;
};

TEST_F(UpdateInstall, SignedBundleReplacesTheInstallationAndRestartsHoldingTheGate) {
  // Runs once per signature form; the folder is rebuilt and restart_hold reset each round so the
  // first round's exclusive hold does not block the second.
  for (bool legacy : {false, true}) {
    const std::string label = legacy ? "legacy signature" : "prehashed signature";
    SCOPED_TRACE(label);
    restarts = 0;
    restart_hold.reset();
    fs::remove_all(host.app_folder());
    write_file(host.app_folder() / "bin" / "vellmar", "old executable");
    // The old folder has a file the new bundle lacks; its absence afterwards shows the folder was
    // replaced, not merged.
    write_file(host.app_folder() / "share" / "old-only.txt", "only in 0.3.2");

    const std::string path = host.publish(new_bundle(), "v0.3.3", signature(new_bundle(), "0.3.3", legacy));
    ASSERT_EQ(install(), "restarted");
    EXPECT_EQ(restarts, 1);
    EXPECT_EQ(folder_state(host.app_folder()), (std::vector<std::string>{"bin/", "bin/vellmar = 0.3.3 executable", "share/",
                                                                   "share/notes.txt = new in 0.3.3"}));
    EXPECT_EQ(std::distance(fs::directory_iterator(host.app_folder().parent_path()), fs::directory_iterator()), 1);

    // The hold handed to the restart keeps file work out until the process ends.
    ASSERT_TRUE(restart_hold && restart_hold->exclusive());
    auto refused = gate.try_file_operation();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), kUpdateRunning);
    restart_hold.reset();
    EXPECT_TRUE(gate.try_file_operation());

    // The download carried none of the program's own headers.
    auto requests = host.peer().requests();
    // Searched from the end because the second round repeats the request; the download sends no
    // User-Agent, unlike the check.
    auto download = std::find_if(requests.rbegin(), requests.rend(), [&](const auto& r) { return r.path == path; });
    ASSERT_NE(download, requests.rend());
    EXPECT_FALSE(download->header("User-Agent"));
  }
}

TEST_F(UpdateInstall, SignatureAndSignedVersionAreEnforced) {
  const std::string& bytes = new_bundle();
  auto other_key = vellmar_test::make_signing_key(host.dir().path(), "other");
  struct Case {
    std::string name;
    std::string signature;
  };
  // Each signature must be refused: another key, bytes other than those served in both forms, a
  // trusted comment without a version, version 0.3.4 instead of 0.3.3, and text that is no
  // signature.
  const std::vector<Case> cases = {
      {"another key", sign_release(other_key, bytes, "timestamp:1\tversion:0.3.3")},
      {"other bytes", signature("different bytes")},
      {"other bytes, legacy", signature("different bytes", "0.3.3", true)},
      {"no signed version", sign_release(host.key(), bytes, "timestamp:1\tfile:vellmar.tar.gz")},
      {"different signed version", signature(bytes, "0.3.4")},
      {"not a signature", vellmar_test::base64_padded("untrusted comment: nothing\n")},
  };
  for (const auto& c : cases) {
    host.publish(bytes, "0.3.3", c.signature);
    EXPECT_EQ(install(), text::kSignatureRefused) << c.name;
    expect_nothing_changed(c.name);
  }
}

TEST_F(UpdateInstall, BytesThatDifferFromThePublishedFingerprintAreRefused) {
  // Served at the address of other bytes: same length, other content.
  std::string tampered = new_bundle();
  // Flipping the lowest bit of the last byte keeps the length; served at the true digest's
  // address, the bytes fail the fingerprint check.
  tampered.back() ^= 1;
  HttpsResponse r = HttpsResponse::with_body(tampered);
  manifest_for_download(r);
  EXPECT_EQ(install(), text::kFingerprintMismatch);
  expect_nothing_changed("tampered");
}

TEST_F(UpdateInstall, GateRefusesWhileFileWorkOrAnotherInstallRuns) {
  host.publish(new_bundle(), "0.3.3", signature(new_bundle()));
  {
    auto transfer = gate.try_file_operation();
    ASSERT_TRUE(transfer);
    // A file hold makes the install fail with the gate text before any request.
    EXPECT_EQ(install(), kGateBusy);
    // The transfer's hold is unaffected.
    EXPECT_TRUE(*transfer);
  }
  {
    auto first = gate.try_update();
    ASSERT_TRUE(first);
    // Another update's hold gives the same text.
    EXPECT_EQ(install(), kGateBusy);
    // A check takes no hold and answers during an installation.
    auto checked = vellmar_lib::updates::check_desktop_update(host.settings());
    ASSERT_TRUE(checked);
    EXPECT_EQ(*checked, "0.3.3");
  }
  // The refused attempts reached no server; only the check did.
  EXPECT_EQ(host.peer().requests().size(), 1u);
  expect_nothing_changed("after refusals");
}

TEST_F(UpdateInstall, CheckOutcomesEndTheInstallationBeforeAnyDownload) {
  const std::string path = host.publish(new_bundle(), "0.3.3", signature(new_bundle()));
  auto no_key = host.settings();
  no_key.pubkey.clear();
  EXPECT_EQ(install(no_key), text::kConfigurationUnavailable);
  expect_nothing_changed("no key");

  // The confirmed version must equal the one currently offered; 0.3.3 is offered, so 0.3.4 ends as
  // kVersionChanged.
  EXPECT_EQ(install("0.3.4"), text::kVersionChanged);
  expect_nothing_changed("other version confirmed");

  host.offer_manifest(vellmar_test::linux_manifest("0.3.1", host.peer().url(path), "c2ln"));
  // An older offer and, below, no offer end the same way, since the check no longer returns the
  // confirmed 0.3.3.
  EXPECT_EQ(install(), text::kVersionChanged);
  expect_nothing_changed("older version offered");

  host.peer().route(std::string(ReleaseHost::kManifestPath), HttpsResponse::status_only(204));
  EXPECT_EQ(install(), text::kVersionChanged);
  expect_nothing_changed("nothing offered");

  host.peer().route(std::string(ReleaseHost::kManifestPath), HttpsResponse::status_only(500));
  // A failed check keeps its own text instead of kVersionChanged.
  EXPECT_EQ(install(), text::kCheckFailed);
  expect_nothing_changed("check failed");

  host.offer_manifest(vellmar_test::linux_manifest("0.3.3", host.peer().url(path) + "?x=1", "c2ln"));
  // A query string makes the file address unacceptable even with the right host and path.
  EXPECT_EQ(install(), text::kUnexpectedAddress);
  expect_nothing_changed("address with a query");

  // None of these outcomes reached the download.
  EXPECT_EQ(host.peer().count_requests(path), 0u);
}

TEST_F(UpdateInstall, DownloadAnswersMapToTheirSentences) {
  HttpsResponse redirect = HttpsResponse::status_only(302);
  redirect.headers = {{"Location", host.peer().url("/elsewhere")}};
  HttpsResponse silent;
  silent.stall_head = true;
  HttpsResponse stalled = HttpsResponse::with_body(new_bundle());
  stalled.stall_after = 20;
  HttpsResponse cut_short = HttpsResponse::with_body(new_bundle().substr(0, 30));
  // The head announces the whole bundle but only 30 bytes follow before the connection closes,
  // which counts as interrupted without any time-out.
  cut_short.announced = new_bundle().size();
  cut_short.close = true;
  struct Case {
    std::string name;
    HttpsResponse answer;
    std::string_view expected;
    bool stalls;  // runs into the total time-out, shortened for the test
  };
  // A redirect is not followed and, like 404 and 503, reads as kDownloadUnavailable; stalls map by
  // whether the head arrived first.
  const std::vector<Case> cases = {
      {"not found", HttpsResponse::status_only(404), text::kDownloadUnavailable, false},
      {"server error", HttpsResponse::status_only(503), text::kDownloadUnavailable, false},
      {"redirect", redirect, text::kDownloadUnavailable, false},
      {"no head before the time-out", silent, text::kNoDownloadAnswer, true},
      {"body stalls past the time-out", stalled, text::kInterrupted, true},
      {"connection closed before the announced end", cut_short, text::kInterrupted, false},
  };
  for (const auto& c : cases) {
    auto settings = host.settings();
    if (c.stalls) settings.download_total_timeout = vellmar_test::kStallTimeout;
    manifest_for_download(c.answer);
    EXPECT_EQ(install(settings), c.expected) << c.name;
    expect_nothing_changed(c.name);
  }
  EXPECT_EQ(host.peer().count_requests("/elsewhere"), 0u);
}

TEST_F(UpdateInstall, LengthLimitHoldsAtExactly256MiB) {
  const std::uint64_t limit = kMaxUpdateDownloadBytes;
  // 268435456 bytes is 256 MiB; a body of exactly limit passes and limit + 1 fails.
  ASSERT_EQ(limit, 268435456u);
  auto body = [](std::uint64_t size, HttpsResponse::Length length) {
    HttpsResponse r;
    r.fill_size = size;
    r.length = length;
    return r;
  };
  HttpsResponse announced_too_long = HttpsResponse::with_body("tiny");
  announced_too_long.announced = limit + 1;
  // Only four bytes of a body announced at limit + 1 are sent before the stall, so kTooLarge here
  // can only come from the announced length.
  announced_too_long.stall_after = 4;
  struct Case {
    std::string name;
    HttpsResponse answer;
    std::string_view expected;
  };
  // Bodies that pass the limit end at the fingerprint check: they were read whole.
  const std::vector<Case> cases = {
      {"announced, at the limit", body(limit, HttpsResponse::Length::Announced), text::kFingerprintMismatch},
      {"announced, one byte more: refused at the head", announced_too_long, text::kTooLarge},
      {"unannounced, at the limit", body(limit, HttpsResponse::Length::None), text::kFingerprintMismatch},
      {"unannounced, one byte more", body(limit + 1, HttpsResponse::Length::None), text::kTooLarge},
      {"chunked, one byte more", body(limit + 1, HttpsResponse::Length::Chunked), text::kTooLarge},
  };
  auto settings = host.settings();
  // Raised so the 256 MiB bodies can finish within the download time-out.
  settings.download_total_timeout = 120s;
  for (const auto& c : cases) {
    // Each fill_size body is not the bundle, so one read whole ends at the fingerprint check;
    // kTooLarge shows the limit stopped it first.
    manifest_for_download(c.answer);
    EXPECT_EQ(install(settings), c.expected) << c.name;
    expect_nothing_changed(c.name);
  }
}

TEST_F(UpdateInstall, ArtifactThatWouldLeaveItsFolderIsNotInstalled) {
  const std::string escaping = make_tar_gz({{"Vellmar/bin/vellmar", '0', "x", "", 0755},
                                            {"Vellmar/../../../escaped-by-update", '0', "x"}});
  // The signature is valid, so only extraction can refuse this archive; nothing may appear above
  // the host directory or beside the app folder.
  host.publish(escaping, "0.3.3", signature(escaping));
  EXPECT_EQ(install(), text::kInstallFailed);
  expect_nothing_changed("escaping entry");
  EXPECT_FALSE(fs::exists(host.dir() / "escaped-by-update"));
  EXPECT_FALSE(fs::exists(host.app_folder().parent_path() / "escaped-by-update"));

  // A name that the system would read only up to its NUL byte.
  const std::string cut_short =
      make_tar_gz({{std::string("Vellmar/bin/vellmar") + '\0' + ".old", '0', "not what the name says", "", 0755}});
  // The NUL byte would cut the name short to the executable's path; the archive is refused instead
  // of writing under that name.
  host.publish(cut_short, "0.3.3", signature(cut_short));
  EXPECT_EQ(install(), text::kInstallFailed);
  expect_nothing_changed("name with a NUL byte");

  const std::string not_an_archive = "signed, but not a tar.gz";
  // Bytes that are signed but are no tar.gz fail at extraction as well.
  host.publish(not_an_archive, "0.3.3", signature(not_an_archive));
  EXPECT_EQ(install(), text::kInstallFailed);
  expect_nothing_changed("not an archive");

  // A new file operation is accepted at once after the failure.
  EXPECT_TRUE(gate.try_file_operation());
}

}  // namespace
