// Local paths that hold a NUL byte. The system would act on the path cut short at that byte, an
// unrelated "victim" file here; every run and discard must refuse such a path before any system
// call sees it and leave the victim as it was.
#include "fixtures/nul_paths.hpp"
#include "transfer_support.hpp"
#include "vellmar_sftp/transfer/discard.hpp"

using namespace transfer_test;
using vellmar_test::folder_state;
using vellmar_test::nul_paths;
using vellmar_test::read_file;
using vellmar_test::write_file;

namespace {

constexpr std::string_view kNul = "file name contained an unexpected NUL byte";

template <class T>
std::string outcome(const Result<T>& r) {
  return r.has_value() ? std::string("success") : r.error();
}

class NulPathTest : public TransferTest {
 protected:
  void SetUp() override {
    TransferTest::SetUp();
    victim_ = write_file(local("victim"), "the unrelated file's own bytes");
    write_file(remote("source.bin"), pattern(150000, 5));
    before_ = folder_state(local(""));
  }

  fs::path victim_;
  std::vector<std::string> before_;
};

TEST_F(NulPathTest, DownloadsOneShotAndWithAnIdAreRefusedBeforeAnyConnection) {
  int n = 0;
  for (const auto& nul : nul_paths(victim_)) {
    for (const bool overwrite : {true, false}) {
      for (const bool with_id : {false, true}) {
        SCOPED_TRACE(nul.position + (overwrite ? ", overwrite" : ", no overwrite") + (with_id ? ", with an ID" : ""));
        const std::string id = fmt::format("ab{:06x}-0000-4000-8000-000000000000", n++);
        auto request = download(remote("source.bin"), nul.path, with_id ? std::optional(id) : std::nullopt);
        request.overwrite = overwrite;
        EXPECT_EQ(outcome(run(request)), kNul);
        EXPECT_TRUE(events_.empty());  // not even "preparing": no connection was made
        EXPECT_EQ(folder_state(local("")), before_);
        EXPECT_TRUE(entries(checkpoints()).empty());
        // With an ID, a discard afterwards finds nothing to remove and touches nothing.
        if (with_id) {
          EXPECT_EQ(outcome(discard_transfer(checkpoints(), std::nullopt, id)), "success");
          EXPECT_EQ(folder_state(local("")), before_);
        }
      }
    }
  }
  EXPECT_EQ(read_file(victim_), "the unrelated file's own bytes");
}

TEST_F(NulPathTest, UploadsNeverReadTheFileAtTheShorterPath) {
  for (const auto& nul : nul_paths(victim_)) {
    for (const bool with_id : {false, true}) {
      SCOPED_TRACE(nul.position + (with_id ? ", with an ID" : ""));
      const std::optional<std::string> id = with_id ? std::optional<std::string>("cd000000-0000-4000-8000-000000000000")
                                                    : std::nullopt;
      EXPECT_EQ(outcome(run(upload(nul.path, remote("up.bin"), id))), kNul);
      EXPECT_TRUE(events_.empty());
      EXPECT_FALSE(fs::exists(remote("up.bin")));
      EXPECT_TRUE(partials(remote_root_).empty());
      EXPECT_TRUE(entries(checkpoints()).empty());
    }
  }
  // An archive name behind the NUL changes nothing: the path is refused before review.
  EXPECT_EQ(outcome(run(upload(victim_.string() + std::string("\0.zip", 5), remote("up.zip")))), kNul);
  EXPECT_EQ(folder_state(local("")), before_);
}

// A checkpoint written before such paths were refused: its staging file is named beside the
// destination, so only a NUL between folders reaches the staging path, and that one is refused.
TEST_F(NulPathTest, DiscardOfAnOlderCheckpointRemovesOnlyItsOwnStagingFile) {
  const std::string partial_id = "0badc0de-0000-4000-8000-000000000000";
  const std::string stage_name = ".vellmar-" + partial_id + ".partial";
  struct Case {
    std::string position;
    std::string local;
    bool refused;
  };
  std::vector<Case> cases;
  for (const auto& nul : nul_paths(victim_)) cases.push_back({nul.position, nul.path, nul.position == "between folders"});
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.position);
    const std::string id = fmt::format("ef{:06x}-0000-4000-8000-000000000000", n++);
    // Filled member by member: GCC 12 at -O3 takes the unwinding of the nested braced form for a
    // use of an uninitialised string.
    Journal journal;
    journal.binding = {TransferDirection::Download, c.local, remote("source.bin"), profile_.host, profile_.port,
                       profile_.username, profile_.expected_fingerprint, true};
    journal.partial_id = partial_id;
    journal.digest = sha_hex("x");
    journal.bytes = 1;
    ASSERT_TRUE(Store::acquire(checkpoints(), id)->save(journal).has_value());
    const fs::path beside = local(stage_name);
    if (!c.refused) write_file(beside, "x");

    const std::string r = outcome(discard_transfer(checkpoints(), std::nullopt, id));
    if (c.refused) {
      EXPECT_EQ(r, kNul);
      EXPECT_EQ(entries(checkpoints()), std::vector<std::string>{id + ".json"});  // kept, as for any failure
      fs::remove(checkpoints() / (id + ".json"));
    } else {
      EXPECT_EQ(r, "success");
      EXPECT_FALSE(fs::exists(beside));
      EXPECT_TRUE(entries(checkpoints()).empty());
    }
    EXPECT_EQ(folder_state(local("")), before_);
  }
}

}  // namespace
