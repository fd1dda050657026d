// Transfers against the scripted peer acting as a broken server: reads answered short, sizes that
// do not match the bytes served, a write refused while later ones are carried out.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "fixtures/scripted_sftp_peer.hpp"
#include "fixtures/temp_dir.hpp"
#include "scripted_profile.hpp"
#include "transfer/transfer_support.hpp"

// libssh2 (1.10 and 1.11 alike) keeps the answer it meets at an unexpected offset, the one after
// a short answer in its read-ahead, without freeing it ("Read Packet At Unexpected Offset"). Only
// this executable meets such servers; every other one keeps the leak check for libssh2's objects.
// The function that allocated it is named where libssh2 is linked statically; the system's shared
// library shows only its own name.
extern "C" const char* __lsan_default_suppressions() { return "leak:sftp_packet_read\nleak:libssh2.so\n"; }

namespace {

using namespace transfer_test;
using nlohmann::json;
using vellmar_test::read_file;
using vellmar_test::ScriptedSftpPeer;
using vellmar_test::write_file;

constexpr const char* kEndedEarly = "Source changed or ended before the expected byte count.";
constexpr const char* kGrew = "Source grew during transfer. The destination was preserved.";

class HostileServerTest : public ::testing::Test {
 protected:
  void SetUp() override { peer().reset(); }
  static ScriptedSftpPeer& peer() { return ScriptedSftpPeer::shared(); }

  static SftpProfile profile() { return scripted_peer_profile(peer()); }

  fs::path local(const std::string& name) const { return dir_ / "local" / name; }

  Result<TransferReceipt> run(TransferRequest request) {
    return transfer_file(dir_ / "transfers", profile(), std::move(request),
                         [](const TransferProgress&) -> Result<void> { return {}; });
  }

  static TransferRequest request(TransferDirection direction, const fs::path& local, const std::string& remote,
                                 std::optional<std::string> id = std::nullopt) {
    TransferRequest r;
    r.local = local.string();
    r.remote = remote;
    r.direction = direction;
    r.transfer_id = std::move(id);
    return r;
  }

  vellmar_test::TempDir dir_{"vellmar-hostile"};
};

struct ShortReads {
  const char* name;
  std::size_t size;
  json rule;  // a read rule without its path: it applies to every file, staging files included
};

// Every answer holds the right bytes for its offset, only fewer of them than asked.
const ShortReads kShortReads[] = {
    {"at most 1000 B per read", 20'000, {{"op", "read"}, {"limit", 1000}}},
    {"half of every read", 30'000, {{"op", "read"}, {"half", true}}},
    {"half of the read at 30000 only", 45'000, {{"op", "read"}, {"half", true}, {"offset", 30'000}}},
    {"half of the last read only", 1u << 20, {{"op", "read"}, {"half", true}, {"last", true}}},
    {"half of every read, 1 MiB", 1u << 20, {{"op", "read"}, {"half", true}}},
    {"at most 1000 B per read, 1 MiB", 1u << 20, {{"op", "read"}, {"limit", 1000}}},
};

TEST_F(HostileServerTest, ReadsAnsweredShortStillGiveEveryByte) {
  int n = 0;
  for (const auto& c : kShortReads) {
    SCOPED_TRACE(c.name);
    const std::string tag = std::to_string(n++);
    const std::string bytes = pattern(c.size, static_cast<std::uint32_t>(c.size));
    write_file(peer().local_path("/src.bin"), bytes);
    peer().set_script({{"rules", json::array({c.rule})}});

    // A download reads the source twice (hash, copy), an upload reads its staged bytes back.
    const auto back = local("down-" + tag + ".bin");
    auto down = run(request(TransferDirection::Download, back, "/src.bin"));
    ASSERT_TRUE(down.has_value()) << down.error();
    EXPECT_EQ(down->bytes, c.size);
    EXPECT_TRUE(read_file(back) == bytes) << "downloaded " << fs::file_size(back) << " of " << c.size << " B";

    const auto up_src = write_file(local("up-" + tag + ".bin"), bytes);
    auto up = run(request(TransferDirection::Upload, up_src, "/up.bin"));
    ASSERT_TRUE(up.has_value()) << up.error();
    EXPECT_TRUE(read_file(peer().local_path("/up.bin")) == bytes);

    // The rule did shorten answers: some read carried fewer bytes than it asked for.
    std::size_t shortened = 0;
    for (const auto& e : peer().events()) {
      if (e.value("event", "") == "short-read" && e.value("answered", 0) < e.value("asked", 0)) ++shortened;
    }
    EXPECT_GT(shortened, 0u);
    peer().reset();
  }
}

TEST_F(HostileServerTest, ASizeThatDoesNotMatchTheBytesServedIsRefused) {
  struct Case {
    const char* name;
    std::uint64_t reported;
    std::uint64_t served;
    const char* text;
  };
  const Case cases[] = {
      {"10 B reported, 1 GiB served", 10, 1ull << 30, kGrew},
      {"1 GiB reported, 10 B served", 1ull << 30, 10, kEndedEarly},
      {"one byte more served", 70'000, 70'001, kGrew},
      {"one byte less served", 70'000, 69'999, kEndedEarly},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    peer().reset();
    {
      // Sparse: the gigabyte costs no disk.
      const auto path = peer().local_path("/liar.bin");
      write_file(path, pattern(static_cast<std::size_t>(std::min<std::uint64_t>(c.served, 1u << 20))));
      fs::resize_file(path, c.served);
    }
    peer().set_script({{"rules", json::array({{{"op", "lstat"}, {"path", "/liar.bin"}, {"size", c.reported}}})}});
    const auto dst = local("liar.bin");
    auto r = run(request(TransferDirection::Download, dst, "/liar.bin", "1f0c9a52-7d3e-4b8a-9c61-0e5f4d3c2b1a"));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), c.text);
    EXPECT_FALSE(fs::exists(dst));
    fs::remove_all(dir_ / "transfers");
  }
}

TEST_F(HostileServerTest, ARefusedWriteLeavesAPartialThatResumes) {
  // The sixth write is refused; the ones libssh2 already sent after it are carried out.
  const std::string bytes = pattern(3u << 20, 33);
  const auto src = write_file(local("up.bin"), bytes);
  const std::string id = "5b2e8f14-0c7a-4d93-a1b6-3e9f2c7d8a40";
  peer().set_script({{"rules", json::array({{{"op", "write"}, {"after", 5}, {"times", 1}, {"status", 4}}})}});

  auto first = run(request(TransferDirection::Upload, src, "/up.bin", id));
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error(), "[SFTP(4)] failure");
  std::vector<fs::path> staged;
  for (const auto& e : fs::directory_iterator(peer().root())) {
    if (e.path().filename().string().rfind(".vellmar-", 0) == 0) staged.push_back(e.path());
  }
  ASSERT_EQ(staged.size(), 1u);
  const std::string partial = read_file(staged[0]);
  // Between runs the staging file holds exactly the start of the source, nothing past a gap.
  EXPECT_GT(partial.size(), 0u);
  EXPECT_LT(partial.size(), bytes.size());
  EXPECT_TRUE(partial == bytes.substr(0, partial.size())) << "partial of " << partial.size() << " B is no prefix";

  // The server did get writes past the cut (they were carried out after the refused one), and the
  // cut itself: an FSETSTAT.
  std::uint64_t furthest = 0;
  for (const auto& request : peer().sftp_requests(6)) {
    const std::string hex = request.at("payload").get<std::string>();
    // request id, handle (length and bytes), offset
    const std::size_t handle_length = std::stoul(hex.substr(8, 8), nullptr, 16);
    const std::size_t at = 16 + 2 * handle_length;
    furthest = std::max<std::uint64_t>(furthest, std::stoull(hex.substr(at, 16), nullptr, 16));
  }
  EXPECT_GT(furthest, partial.size());
  EXPECT_EQ(peer().sftp_requests(10).size(), 1u);

  peer().set_script(json::object());
  auto retry = run(request(TransferDirection::Upload, src, "/up.bin", id));
  ASSERT_TRUE(retry.has_value()) << retry.error();
  EXPECT_EQ(retry->resumed_bytes, partial.size());
  EXPECT_TRUE(read_file(peer().local_path("/up.bin")) == bytes);
}

}  // namespace
