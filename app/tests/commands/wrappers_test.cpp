// The file-writing commands through the headless harness against a real OpenSSH server.
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>

#include "command_harness.hpp"
#include "fixtures/sshd_server.hpp"
#include "fixtures/unknown_user.hpp"
#include "vellmar_core/extraction.hpp"
#include "vellmar_platform/uuid.hpp"
#include "vellmar_sftp/transfer/checkpoint.hpp"

namespace {

using nlohmann::json;
using vellmar_test::ScopedEnv;
using vellmar_test::server_profile;
using vellmar_test::SshdServer;
using vellmar_test::TempDir;
namespace fs = std::filesystem;
namespace transfer = vellmar_sftp::transfer;

constexpr const char* kId = "5f0c2b8e-6a41-4c1e-9d3b-2b7f4c9a1e07";

std::string pattern_bytes(std::size_t size) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 4096) & 0xff);
  return out;
}

fs::path remote_path(const std::string& name) { return SshdServer::shared().data_folder() / name; }

class Wrappers : public ::testing::Test {
 protected:
  TempDir local_{"vellmar-local"};
  TempDir data_{"vellmar-data"};
  ScopedEnv xdg_{"XDG_DATA_HOME", data_.path().string()};
  fs::path checkpoints() const { return data_.path() / "com.halvornesystems.vellmar" / "transfers"; }
};

TEST_F(Wrappers, UploadDuringAnUpdateTouchesNeitherCheckpointsNorServer) {
  vellmar_test::CommandHarness harness;
  auto& server = SshdServer::shared();
  const auto source = vellmar_test::write_file(local_.path() / "a.bin", pattern_bytes(1000));
  auto update = harness.gate().try_update();
  ASSERT_TRUE(update);
  const std::size_t log_before = server.log_size();
  const auto answer = harness.app().call("upload_file", json{{"profile", server_profile()},
                                                             {"localPath", source.string()},
                                                             {"remotePath", remote_path("gated.bin").string()},
                                                             {"overwrite", false},
                                                             {"transferId", kId}});
  EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answer.text, "An update is in progress. Try the file operation after the restart.");
  EXPECT_FALSE(fs::exists(checkpoints().parent_path()));
  EXPECT_FALSE(server.wait_for_log("Connection from", log_before, std::chrono::milliseconds(500)))
      << "the server saw a connection";
  EXPECT_FALSE(fs::exists(remote_path("gated.bin")));
}

TEST_F(Wrappers, ProgressReachesEveryListenerInEngineOrder) {
  vellmar_test::CommandHarness harness;
  const std::string bytes = pattern_bytes(3 * 1024 * 1024 + 17);
  const auto source = vellmar_test::write_file(local_.path() / "big.bin", bytes);
  std::mutex m;
  std::vector<std::string> first, second;
  const int a = harness.app().listen("vellmar-transfer-progress", [&](const vellmar_shell::EmittedEvent& e) {
    std::lock_guard lock(m);
    first.push_back(e.payload);
  });
  harness.app().listen("vellmar-transfer-progress", [&](const vellmar_shell::EmittedEvent& e) {
    std::lock_guard lock(m);
    second.push_back(e.payload);
  });
  harness.app().listen("some-other-event", [&](const vellmar_shell::EmittedEvent&) { ADD_FAILURE() << "wrong listener"; });
  const auto destination = remote_path("events.bin");
  const auto answer = harness.app().call("upload_file", json{{"profile", server_profile()},
                                                             {"localPath", source.string()},
                                                             {"remotePath", destination.string()},
                                                             {"overwrite", true},
                                                             {"transferId", kId}});
  ASSERT_TRUE(answer.ok) << answer.text;
  const json receipt = json::parse(answer.text);
  EXPECT_EQ(receipt["direction"], "upload");
  EXPECT_EQ(receipt["bytes"], bytes.size());
  EXPECT_EQ(vellmar_test::read_file(destination), bytes);
  harness.app().unlisten(a);

  std::lock_guard lock(m);
  ASSERT_GE(first.size(), 3u);
  EXPECT_EQ(first, second) << "both listeners saw the same events in the same order";
  // Engine order: phases never go back, bytes never shrink, the last chunk reports the total.
  const std::vector<std::string> phases{"preparing", "checking", "transferring", "verifying"};
  std::size_t phase_rank = 0;
  std::uint64_t last_bytes = 0;
  bool saw_total = false;
  for (const auto& text : first) {
    const json e = json::parse(text);
    EXPECT_EQ(e["transferId"], kId);
    if (e["phase"] != "preparing") {
      EXPECT_EQ(e["total"], bytes.size()) << text;
    }
    const auto rank = std::find(phases.begin(), phases.end(), e["phase"].get<std::string>()) - phases.begin();
    ASSERT_LT(static_cast<std::size_t>(rank), phases.size()) << text;
    EXPECT_GE(static_cast<std::size_t>(rank), phase_rank) << text;
    phase_rank = static_cast<std::size_t>(rank);
    if (e["phase"] == "transferring") {
      EXPECT_GE(e["bytes"].get<std::uint64_t>(), last_bytes) << text;
      last_bytes = e["bytes"].get<std::uint64_t>();
      saw_total = saw_total || last_bytes == bytes.size();
    }
  }
  EXPECT_TRUE(saw_total);
  EXPECT_EQ(json::parse(first.front())["phase"], "preparing");
  // The checkpoint folder is the data folder's "transfers", holding the ID's lock shard.
  EXPECT_TRUE(fs::exists(checkpoints() / "checkpoint-5f.lock"));
}

TEST_F(Wrappers, TransferWithoutListenersCompletes) {
  vellmar_test::CommandHarness harness;
  const std::string bytes = pattern_bytes(200000);
  const auto source = vellmar_test::write_file(local_.path() / "quiet.bin", bytes);
  vellmar_test::write_file(remote_path("quiet-src.bin"), bytes);
  const auto up = harness.app().call("upload_file", json{{"profile", server_profile()},
                                                         {"localPath", source.string()},
                                                         {"remotePath", remote_path("quiet.bin").string()},
                                                         {"overwrite", true}});
  ASSERT_TRUE(up.ok) << up.text;
  const auto target = local_.path() / "back.bin";
  const auto down = harness.app().call("download_file", json{{"profile", server_profile()},
                                                             {"remotePath", remote_path("quiet-src.bin").string()},
                                                             {"localPath", target.string()},
                                                             {"overwrite", false},
                                                             {"reviewedSha256", "not a digest"}});
  ASSERT_TRUE(down.ok) << down.text;
  EXPECT_EQ(json::parse(down.text)["direction"], "download");
  EXPECT_EQ(vellmar_test::read_file(target), bytes);
}

// A new transfer ID whose canonical text begins with SHARD's two hexadecimal digits.
std::string fresh_id(unsigned shard) {
  auto bytes = vellmar_platform::parse_uuid(vellmar_platform::random_uuid_v4().value()).value();
  bytes[0] = static_cast<std::uint8_t>(shard);
  return vellmar_platform::uuid_hyphenated(bytes);
}

TEST_F(Wrappers, HomeUnsetOrEmptyPlacesCheckpointsInTheUserDatabaseHome) {
  vellmar_test::CommandHarness harness;
  const fs::path db_home = getpwuid(getuid())->pw_dir;
  const fs::path folder = db_home / ".local/share/com.halvornesystems.vellmar/transfers";
  const auto source = vellmar_test::write_file(local_.path() / "h.bin", pattern_bytes(5000));
  ScopedEnv no_xdg("XDG_DATA_HOME", std::nullopt);
  // That folder is this user's own, shared with every process of the user: another run of these
  // tests may hold a shard there for a moment. So the IDs are new each run, in two shards whose lock
  // files are not there yet where any are left (so that each row's lock file proves its own run), and
  // a busy shard is tried again, as its text says.
  const auto lock_of = [&](const std::string& id) { return folder / ("checkpoint-" + id.substr(0, 2) + ".lock"); };
  unsigned first = std::random_device{}() & 0xfe;
  for (unsigned shard = 0; shard < 256; shard += 2) {
    if (!fs::exists(lock_of(fresh_id(shard))) && !fs::exists(lock_of(fresh_id(shard + 1)))) {
      first = shard;
      break;
    }
  }
  const std::pair<std::optional<std::string>, std::string> rows[] = {
      {std::nullopt, fresh_id(first)},
      {std::string(), fresh_id(first + 1)},
  };
  for (const auto& [home, id] : rows) {
    ScopedEnv env("HOME", home);
    const fs::path lock = lock_of(id);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    const auto upload = [&] {
      return harness.app().call("upload_file", json{{"profile", server_profile()},
                                                    {"localPath", source.string()},
                                                    {"remotePath", remote_path("h-" + id + ".bin").string()},
                                                    {"overwrite", true},
                                                    {"transferId", id}});
    };
    auto answer = upload();
    while (!answer.ok && answer.text == transfer::kCheckpointBusy && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
      answer = upload();
    }
    ASSERT_TRUE(answer.ok) << answer.text;
    EXPECT_TRUE(fs::exists(lock)) << (home ? "HOME empty" : "HOME unset");
  }
}

TEST_F(Wrappers, DiscardWithoutProfileCannotReachTheServer) {
  vellmar_test::CommandHarness harness;
  auto& server = SshdServer::shared();
  // An unfinished upload: its checkpoint names the server, its staging file lies there.
  transfer::Journal journal;
  journal.binding = {transfer::TransferDirection::Upload, (local_.path() / "u.bin").string(),
                     remote_path("u.bin").string(), server.host(), server.port(), server.key_user(),
                     server.fingerprint(), false};
  journal.partial_id = "0b7e3c52-8d1f-4a6e-b2c9-5e4f3a2d1c0b";
  journal.digest = std::string(64, 'a');
  {
    auto store = transfer::Store::acquire(checkpoints(), kId);
    ASSERT_TRUE(store) << store.error();
    ASSERT_TRUE(store->save(journal));
  }
  const auto stage = remote_path(".vellmar-" + journal.partial_id + ".partial");
  vellmar_test::write_file(stage, "partial");
  const fs::path checkpoint = checkpoints() / (std::string(kId) + ".json");

  for (const json& args : {json{{"profile", nullptr}, {"transferId", kId}}, json{{"transferId", kId}}}) {
    const auto answer = harness.app().call("discard_transfer", args);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.text, "Reconnect to the same verified server to remove this partial.");
    EXPECT_TRUE(fs::exists(checkpoint));
    EXPECT_TRUE(fs::exists(stage));
  }
  const auto answer = harness.app().call("discard_transfer", json{{"profile", server_profile()}, {"transferId", kId}});
  ASSERT_TRUE(answer.ok) << answer.text;
  EXPECT_EQ(answer.text, "null");
  EXPECT_FALSE(fs::exists(checkpoint));
  EXPECT_FALSE(fs::exists(stage));
}

TEST_F(Wrappers, ArchiveCommandsReachTheirEnginesWithTheArgumentsInOrder) {
  vellmar_test::CommandHarness harness;
  vellmar_test::write_file(local_.path() / "b.txt", "bee");
  vellmar_test::write_file(local_.path() / "a.txt", "a");
  const auto zip = local_.path() / "out.zip";
  const auto made = harness.app().call("create_zip", json{{"sources", {(local_.path() / "b.txt").string(),
                                                                        (local_.path() / "a.txt").string()}},
                                                           {"destination", zip.string()}});
  ASSERT_TRUE(made.ok) << made.text;
  EXPECT_EQ(json::parse(made.text)["entries"], 2);
  const auto names = vellmar_test::run_command({"/usr/bin/unzip", "-Z1", zip.string()});
  EXPECT_EQ(names.output, "b.txt\na.txt\n") << "sources keep the order received";

  const auto inspected = harness.app().call("inspect_archive", json{{"path", zip.string()}});
  ASSERT_TRUE(inspected.ok) << inspected.text;
  const std::string digest = json::parse(inspected.text)["sha256"];
  const auto into = local_.path() / "extracted";
  const auto extracted = harness.app().call("extract_archive", json{{"path", zip.string()},
                                                                    {"destination", into.string()},
                                                                    {"selectedIndices", {1}},
                                                                    {"reviewedSha256", digest}});
  ASSERT_TRUE(extracted.ok) << extracted.text;
  EXPECT_EQ(json::parse(extracted.text)["entries"], 1);
  EXPECT_EQ(vellmar_test::read_file(into / "a.txt"), "a");
  EXPECT_FALSE(fs::exists(into / "b.txt"));
  // An engine's refusal arrives unchanged: the destination exists now.
  const auto again = harness.app().call("extract_archive", json{{"path", zip.string()}, {"destination", into.string()}});
  EXPECT_FALSE(again.ok);
  EXPECT_EQ(again.text, vellmar_core::extract_reviewed(zip.string(), into.string(), std::nullopt, std::nullopt).error());
}

TEST_F(Wrappers, NoHomeFolderAnywhereIsTheShellsTextAndReleasesTheHold) {
  const auto out = vellmar_test::as_unknown_user([] {
    vellmar_test::CommandHarness harness;
    const json profile = {{"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"expectedFingerprint", "x"}};
    const auto up = harness.app().call("upload_file", json{{"profile", profile}, {"localPath", "/l"},
                                                           {"remotePath", "/r"}, {"overwrite", false}});
    const auto discard = harness.app().call("discard_transfer", json{{"transferId", kId}});
    return up.text + "|" + discard.text + "|" + (harness.gate().try_update() ? "released" : "held");
  });
  if (!out) GTEST_SKIP() << "needs root to become a user without an account entry";
  EXPECT_EQ(*out, "unknown path|unknown path|released");
}

}  // namespace
