// A connection cut in the middle of the copy, then the retry that resumes byte-exactly.
#include "transfer/cut_proxy.hpp"
#include "transfer_support.hpp"

using namespace transfer_test;
using vellmar_test::CutProxy;
using vellmar_test::read_file;
using vellmar_test::write_file;

class ResumeTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    proxy_ = std::make_unique<CutProxy>(profile_.port);
    profile_.port = proxy_->port();  // every run of the test goes through the proxy
  }
  std::unique_ptr<CutProxy> proxy_;
  const std::size_t size_ = 12u << 20;
};

TEST_F(ResumeTest, UploadCutThenResumed) {
  const std::string bytes = pattern(size_, 11);
  const auto src = write_file(local("u.bin"), bytes);
  const std::string dst = remote("u.bin");
  const std::string id = "c0ffee00-1234-4abc-8def-0123456789ab";

  proxy_->cut_next(CutProxy::Way::ToServer, size_ / 2);
  auto cut = run(upload(src, dst, id));
  ASSERT_FALSE(cut.has_value());
  EXPECT_EQ(proxy_->cuts(), 1);
  EXPECT_THAT(cut.error(), ::testing::StartsWith("[Session("));
  EXPECT_FALSE(fs::exists(dst));
  EXPECT_EQ(entries(checkpoints()), std::vector<std::string>{id + ".json"});
  ASSERT_EQ(partials(remote_root_).size(), 1u);

  std::uint64_t partial_at_check = 0;
  const fs::path partial = partials(remote_root_).front();
  auto resumed = run(upload(src, dst, id), at_phase(TransferPhase::Checking, [&] { partial_at_check = fs::file_size(partial); }));
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_EQ(read_file(dst), bytes);
  ASSERT_GE(events_.size(), 3u);
  EXPECT_EQ(events_[1].phase, TransferPhase::Checking);
  const std::uint64_t offset = events_[1].resumed_bytes;
  EXPECT_GT(offset, 0u);
  EXPECT_LT(offset, size_);
  EXPECT_EQ(offset, partial_at_check);
  EXPECT_EQ(resumed->resumed_bytes, offset);
  EXPECT_EQ((events_[2]), (TransferProgress{id, offset, size_, offset, TransferPhase::Transferring}));
  EXPECT_TRUE(entries(checkpoints()).empty());
  EXPECT_TRUE(partials(remote_root_).empty());
}

TEST_F(ResumeTest, DownloadCutThenResumed) {
  const std::string bytes = pattern(size_, 12);
  const std::string src = remote("d.bin");
  write_file(src, bytes);
  const auto dst = local("d.bin");
  const std::string id = "C0FFEE00-1234-4ABC-8DEF-0123456789AC";  // any accepted form resumes

  // The source is read whole for its digest first, so cut well into the copy (the reads ahead of
  // the copy run several MiB in front of what has been written).
  proxy_->cut_next(CutProxy::Way::ToClient, size_ * 18 / 10);
  auto cut = run(download(src, dst, id));
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error(), ::testing::StartsWith("[Session("));
  EXPECT_FALSE(fs::exists(dst));
  const auto left = partials(dst.parent_path());
  ASSERT_EQ(left.size(), 1u);
  const std::uint64_t partial_size = fs::file_size(left.front());
  EXPECT_GT(partial_size, 0u);
  EXPECT_LT(partial_size, size_);

  auto resumed = run(download(src, dst, "urn:uuid:c0ffee00-1234-4abc-8def-0123456789ac"));
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_EQ(resumed->resumed_bytes, partial_size);
  EXPECT_EQ(events_[1], (TransferProgress{"c0ffee00-1234-4abc-8def-0123456789ac", 0, size_, partial_size, TransferPhase::Checking}));
  EXPECT_EQ(read_file(dst), bytes);
  EXPECT_TRUE(partials(dst.parent_path()).empty());
  EXPECT_TRUE(entries(checkpoints()).empty());
}

TEST_F(ResumeTest, CutWithoutTransferIdLeavesNothingLocal) {
  const std::string src = remote("o.bin");
  write_file(src, pattern(size_, 13));
  const auto dst = local("o.bin");
  proxy_->cut_next(CutProxy::Way::ToClient, size_ * 18 / 10);
  auto cut = run(download(src, dst));
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error(), ::testing::StartsWith("[Session("));
  EXPECT_THAT(cut.error(), ::testing::Not(::testing::HasSubstr("Cleanup")));
  EXPECT_TRUE(partials(dst.parent_path()).empty());
  EXPECT_TRUE(entries(checkpoints()).empty());
  EXPECT_FALSE(fs::exists(dst));
}

TEST_F(ResumeTest, CutUploadWithoutTransferIdReportsTheFailedCleanup) {
  // The partial is on the server and the session is gone, so it cannot be removed: both texts are
  // reported and the checkpoint that names the partial stays (a discard with its ID removes both).
  const auto src = write_file(local("o.bin"), pattern(size_, 14));
  proxy_->cut_next(CutProxy::Way::ToServer, size_ / 2);
  auto cut = run(upload(src, remote("o.bin")));
  ASSERT_FALSE(cut.has_value());
  EXPECT_THAT(cut.error(), ::testing::MatchesRegex("\\[Session\\(-?[0-9]+\\)\\] .*\\. Cleanup also failed: \\[Session\\(-?[0-9]+\\)\\] .*"));
  EXPECT_EQ(entries(checkpoints()).size(), 1u);
  EXPECT_EQ(partials(remote_root_).size(), 1u);
}

TEST_F(ResumeTest, DownloadOfANameThatIsNotUtf8ResumesFromItsCheckpoint) {
  // Source and destination both sit in folders named in Latin-1.
  const fs::path remote_folder = remote_root_ / "d\xe9p\xf4t";
  fs::create_directory(remote_folder);
  const std::string src = (remote_folder / "x\xff.bin").string();
  const std::string bytes = pattern(size_, 15);
  write_file(src, bytes);
  write_file(remote_folder / "x\xef\xbf\xbd.bin", "the name it shows as");
  const fs::path dst = local("\xe9t\xe9") / "x\xff.bin";
  fs::create_directories(dst.parent_path());
  const std::string id = "c0ffee00-1234-4abc-8def-0123456789ad";

  proxy_->cut_next(CutProxy::Way::ToClient, size_ * 18 / 10);
  auto cut = run(download(src, dst, id));
  ASSERT_FALSE(cut.has_value());
  ASSERT_EQ(partials(dst.parent_path()).size(), 1u);

  // The checkpoint keeps both paths' bytes, in the escaped form, and reads them back exactly.
  const std::string text = read_file(checkpoints() / (id + ".json"));
  EXPECT_THAT(text, ::testing::HasSubstr("\"local\":\"" + local("").string() + "\\udce9t\\udce9/x\\udcff.bin\""));
  EXPECT_THAT(text, ::testing::HasSubstr("\"remote\":\"" + remote_root_.string() + "/d\\udce9p\\udcf4t/x\\udcff.bin\""));
  auto journal = decode_journal(text);
  ASSERT_TRUE(journal) << journal.error();
  EXPECT_EQ(journal->binding.local, dst.string());
  EXPECT_EQ(journal->binding.remote, src);
  EXPECT_EQ(encode_journal(*journal), text);

  auto resumed = run(download(src, dst, id));
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_GT(resumed->resumed_bytes, 0u);
  EXPECT_EQ(read_file(dst), bytes);
  EXPECT_TRUE(partials(dst.parent_path()).empty());
  EXPECT_TRUE(entries(checkpoints()).empty());
}
