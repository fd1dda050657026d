// Whole runs against the real sshd: sizes, receipts, progress and what is left behind.
#include <sys/resource.h>

#include "transfer_support.hpp"

using namespace transfer_test;
using vellmar_test::read_file;
using vellmar_test::write_file;

TEST_F(TransferTest, UploadAndDownloadOfEverySizeClass) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{65535}, std::size_t{65536},
                           std::size_t{65537}, std::size_t{9 * 1024 * 1024 + 123}}) {
    SCOPED_TRACE(size);
    const std::string bytes = pattern(size, static_cast<std::uint32_t>(size));
    const auto src = write_file(local("up-" + std::to_string(size) + ".bin"), bytes);
    const std::string dst = remote("up-" + std::to_string(size) + ".bin");

    auto up = run(upload(src, dst));
    ASSERT_TRUE(up.has_value()) << up.error();
    EXPECT_EQ(read_file(dst), bytes);
    EXPECT_EQ(to_json_text(*up), fmt::format("{{\"direction\":\"upload\",\"source\":\"{}\",\"destination\":\"{}\","
                                       "\"bytes\":{},\"hostFingerprint\":\"{}\",\"remoteFsync\":true,"
                                       "\"resumedBytes\":0}}",
                                       src.string(), dst, size, vellmar_test::SshdServer::shared().fingerprint()));

    const auto back = local("down-" + std::to_string(size) + ".bin");
    auto down = run(download(dst, back));
    ASSERT_TRUE(down.has_value()) << down.error();
    EXPECT_EQ(read_file(back), bytes);
    EXPECT_EQ(direction_text(down->direction), "download");
    EXPECT_EQ(down->source, dst);
    EXPECT_EQ(down->destination, back.string());
    EXPECT_EQ(down->bytes, size);
    EXPECT_EQ(down->remote_fsync, std::nullopt);
    EXPECT_EQ(to_json_text(*down).find("remoteFsync"), std::string::npos);
    EXPECT_EQ(down->resumed_bytes, 0u);
  }
  // Nothing but the published files is left anywhere.
  EXPECT_TRUE(entries(checkpoints()).empty());
  EXPECT_TRUE(partials(remote_root_).empty());
  EXPECT_TRUE(partials(dir_ / "local").empty());
}

TEST_F(TransferTest, ProgressOfA200KiBUploadAndItsEncoding) {
  const auto src = write_file(local("p.bin"), pattern(204800));
  // A clock that never moves: only the first and the last chunk are reported.
  auto r = run(upload(src, remote("p.bin"), "0E0A7F4C-2B1D-4C3E-9F8A-7B6C5D4E3F2A"), {}, [] { return 0; });
  ASSERT_TRUE(r.has_value()) << r.error();
  const std::string id = "0e0a7f4c-2b1d-4c3e-9f8a-7b6c5d4e3f2a";
  const std::vector<TransferProgress> want = {
      {id, 0, 0, 0, TransferPhase::Preparing},          {id, 0, 204800, 0, TransferPhase::Checking},
      {id, 0, 204800, 0, TransferPhase::Transferring},  {id, 65536, 204800, 0, TransferPhase::Transferring},
      {id, 204800, 204800, 0, TransferPhase::Transferring}, {id, 204800, 204800, 0, TransferPhase::Verifying},
  };
  EXPECT_EQ(events_, want);
  EXPECT_EQ(to_json_text(want[3]),
            "{\"transferId\":\"0e0a7f4c-2b1d-4c3e-9f8a-7b6c5d4e3f2a\",\"bytes\":65536,\"total\":204800,"
            "\"resumedBytes\":0,\"phase\":\"transferring\"}");

  // Without an ID the run gets a random version 4 ID of its own, the same in every event.
  auto d = run(download(remote("p.bin"), local("p2.bin")), {}, [] { return 0; });
  ASSERT_TRUE(d.has_value()) << d.error();
  ASSERT_EQ(events_.size(), 6u);
  EXPECT_THAT(events_[0].transfer_id, ::testing::MatchesRegex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"));
  for (const auto& e : events_) EXPECT_EQ(e.transfer_id, events_[0].transfer_id);
}

TEST_F(TransferTest, AFailingProgressCallbackEndsTheRun) {
  const auto src = write_file(local("cb.bin"), pattern(300000));
  auto r = run(upload(src, remote("cb.bin"), "6a000000-0000-4000-8000-000000000001"),
               [](const TransferProgress& p) -> Result<void> {
                 if (p.phase == TransferPhase::Transferring && p.bytes > 0) return vellmar_platform::fail("listener gone");
                 return {};
               });
  EXPECT_EQ(r.error(), "listener gone");
  EXPECT_EQ(events_.back().bytes, 65536u);
  // A resumable run keeps its checkpoint and partial; nothing reached the destination.
  EXPECT_EQ(entries(checkpoints()), std::vector<std::string>{"6a000000-0000-4000-8000-000000000001.json"});
  ASSERT_EQ(partials(remote_root_).size(), 1u);
  EXPECT_FALSE(fs::exists(remote("cb.bin")));
}

TEST_F(TransferTest, LargeFileWithFixedMemory) {
  // 96 MiB each way; the peak resident size grows by far less than the file.
  const std::size_t size = 96u << 20;
  const auto src = local("big.bin");
  {
    fs::create_directories(src.parent_path());
    std::string block = pattern(1 << 20, 7);
    std::ofstream out(src, std::ios::binary);
    for (std::size_t i = 0; i < size / block.size(); ++i) {
      block[i % block.size()] ^= static_cast<char>(i + 1);  // no two MiB alike
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  rusage before{};
  ::getrusage(RUSAGE_SELF, &before);
  auto up = run(upload(src, remote("big.bin")));
  ASSERT_TRUE(up.has_value()) << up.error();
  auto down = run(download(remote("big.bin"), local("big-back.bin")));
  ASSERT_TRUE(down.has_value()) << down.error();
  rusage after{};
  ::getrusage(RUSAGE_SELF, &after);
  EXPECT_EQ(up->bytes, size);
  EXPECT_EQ(fs::file_size(local("big-back.bin")), size);
  EXPECT_EQ(vellmar_test::run_command({"/usr/bin/cmp", src.string(), local("big-back.bin").string()}).status, 0);
#if !defined(__SANITIZE_ADDRESS__)
  // (AddressSanitizer keeps freed memory in quarantine, so the resident size says nothing there;
  // bench/transfer reports the peak of an unsanitized build.)
  EXPECT_LT(after.ru_maxrss - before.ru_maxrss, 64 * 1024) << "peak grew by " << (after.ru_maxrss - before.ru_maxrss) << " KiB";
#endif
}
