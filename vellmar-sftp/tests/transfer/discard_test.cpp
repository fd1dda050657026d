// Discarding unfinished transfers in both directions.
#include "transfer_support.hpp"
#include "vellmar_sftp/transfer/discard.hpp"

using namespace transfer_test;
using vellmar_test::read_file;
using vellmar_test::write_file;

// Leaves resumable partials behind and discards them through the fixture's checkpoint folder.
class DiscardTest : public TransferTest {
 protected:
  // A resumable run stopped after its first chunk; returns the partial's path.
  fs::path leave_partial(TransferDirection direction, const std::string& id) {
    // 150000 bytes is more than one 64 KiB chunk, so a run stopped after the first chunk is still
    // unfinished.
    const std::string bytes = pattern(150000, 21);
    const bool up = direction == TransferDirection::Upload;
    // The source sits on the opposite side of the destination, so the partial lands beside the
    // destination on the local side for a download and the remote side for an upload.
    const fs::path src = up ? write_file(local(id + ".src"), bytes) : write_file(remote(id + ".src"), bytes);
    const fs::path dst = up ? fs::path(remote(id + ".dst")) : local(id + ".dst");
    EXPECT_EQ(run(up ? upload(src, dst.string(), id) : download(src.string(), dst, id), stop_after_first_chunk).error(),
              "stopped");
    auto found = partials(dst.parent_path());
    EXPECT_EQ(found.size(), 1u);
    // When no partial was found, the failed EXPECT above has already been recorded and an empty
    // path comes back.
    return found.empty() ? fs::path() : found.front();
  }
  Result<void> discard(std::optional<SftpProfile> profile, const std::string& id) {
    return discard_transfer(checkpoints(), profile, id);
  }
};

TEST_F(DiscardTest, NothingToDiscard) {
  // A well-formed ID with no checkpoint is not an error. Afterwards the folder holds exactly one
  // entry, the lock file checkpoint-12.lock.
  ASSERT_TRUE(discard(std::nullopt, "12345678-0000-4000-8000-000000000000").has_value());
  EXPECT_EQ(fs::directory_iterator(checkpoints())->path().filename(), "checkpoint-12.lock");
  EXPECT_EQ(std::distance(fs::directory_iterator(checkpoints()), fs::directory_iterator()), 1);
  // A malformed ID is refused rather than treated as absent.
  EXPECT_EQ(discard(std::nullopt, "1234").error(), "Invalid transfer ID");
}

TEST_F(DiscardTest, DownloadNeedsNoProfile) {
  const std::string id = "d0000000-0000-4000-8000-000000000001";
  const auto partial = leave_partial(TransferDirection::Download, id);
  SftpProfile elsewhere = profile_;
  elsewhere.host = "other.example";
  // A download's partial is local, so the profile is not consulted, and the upper-case ID matches
  // the lower-case one used for the run.
  ASSERT_TRUE(discard(elsewhere, "D0000000-0000-4000-8000-000000000001").has_value());  // ignored profile, any ID form
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(entries(checkpoints()).empty());
  EXPECT_TRUE(discard(std::nullopt, id).has_value());  // again: nothing left, still fine

  const std::string id2 = "d0000000-0000-4000-8000-000000000002";
  const auto gone = leave_partial(TransferDirection::Download, id2);
  // The partial is removed by hand first; the discard still succeeds and drops the checkpoint.
  fs::remove(gone);
  ASSERT_TRUE(discard(std::nullopt, id2).has_value());
  EXPECT_TRUE(entries(checkpoints()).empty());
  // The destination and the source are never touched, and the ID starts afresh.
  auto fresh = run(download(remote(id2 + ".src"), local(id2 + ".dst"), id2));
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  EXPECT_EQ(fresh->resumed_bytes, 0u);
}

TEST_F(DiscardTest, UploadNeedsTheSameVerifiedServer) {
  const std::string id = "e0000000-0000-4000-8000-000000000001";
  const auto partial = leave_partial(TransferDirection::Upload, id);
  const std::string refuse = "Reconnect to the same verified server to remove this partial.";
  // An upload's partial is on the server, so no profile at all, or a profile differing in any one
  // bound field, gets the refusal and leaves the partial in place.
  EXPECT_EQ(discard(std::nullopt, id).error(), refuse);
  for (auto change : std::vector<std::function<void(SftpProfile&)>>{
           [](SftpProfile& p) { p.port = static_cast<std::uint16_t>(p.port + 1); },
           [](SftpProfile& p) { p.username = "nobody"; },
           [](SftpProfile& p) { p.expected_fingerprint = "SHA256:other"; },
           [](SftpProfile& p) { p.host = "127.0.0.2"; },
       }) {
    SftpProfile p = profile_;
    change(p);
    EXPECT_EQ(discard(p, id).error(), refuse);
  }
  EXPECT_TRUE(fs::exists(partial));
  // Blanks around the values match.
  SftpProfile padded = profile_;
  padded.host = "  " + padded.host + "\t";
  padded.username = " " + padded.username;
  padded.expected_fingerprint += " ";
  // Only surrounding blanks are trimmed before the comparison, so the padded profile matches and
  // the partial is removed.
  ASSERT_TRUE(discard(padded, id).has_value());
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_TRUE(entries(checkpoints()).empty());

  // A partial already gone from the server counts as removed.
  const std::string id2 = "e0000000-0000-4000-8000-000000000002";
  fs::remove(leave_partial(TransferDirection::Upload, id2));
  ASSERT_TRUE(discard(profile_, id2).has_value());
  EXPECT_TRUE(entries(checkpoints()).empty());
}

TEST_F(DiscardTest, UploadHostNameCaseCountsAndPinIsCheckedBeforeSignIn) {
  const std::string id = "f0000000-0000-4000-8000-000000000001";
  // The Store holds the ID's shard lock for as long as it lives.
  auto store = *Store::acquire(checkpoints(), id);
  const std::string wrong_pin = "SHA256:" + std::string(43, 'A');
  ASSERT_TRUE(store.save(Journal{{TransferDirection::Upload, "/l", remote("x"), "Example.Org", 22, "u", "p", false},
                                 "f1000000-0000-4000-8000-000000000000", "", 0, false})
                  .has_value());
  SftpProfile p = profile_;
  p.host = "example.org";
  p.port = 22;
  p.username = "u";
  p.expected_fingerprint = "p";
  {
    // Moving the Store into this block releases the lock at the closing brace, so the next discard
    // is no longer blocked.
    Store held = std::move(store);
    // While the transfer's shard is held, the discard is refused at once.
    EXPECT_EQ(discard(p, id).error(), "Another transfer is updating this checkpoint. Try again.");
  }
  // With the lock free, the host name's case makes the binding differ: the saved "Example.Org" is
  // not matched by "example.org".
  EXPECT_EQ(discard(p, id).error(), "Reconnect to the same verified server to remove this partial.");

  // The server's key no longer matches the pin: refused before any credential, nothing removed.
  ASSERT_TRUE(Store::acquire(checkpoints(), id)
                  ->save(Journal{{TransferDirection::Upload, "/l", remote("x"), profile_.host, profile_.port,
                                  profile_.username, wrong_pin, false},
                                 "f1000000-0000-4000-8000-000000000000", "", 0, false})
                  .has_value());
  SftpProfile pinned = profile_;
  pinned.expected_fingerprint = wrong_pin;
  EXPECT_EQ(discard(pinned, id).error(),
            "HOST KEY MISMATCH. Expected " + wrong_pin + ", server offered " + profile_.expected_fingerprint +
                ". Connection stopped; re-pin from the profile after verifying the new key out of band.");
  // The checkpoint is kept after the refusal.
  EXPECT_EQ(entries(checkpoints()), std::vector<std::string>{id + ".json"});
}

TEST_F(DiscardTest, DamagedCheckpointBlocksItsId) {
  const std::string id = "aa000000-0000-4000-8000-000000000001";
  write_file(checkpoints() / (id + ".json"), "{not json");
  // The parser's error is passed through, and the damaged file is left byte for byte.
  EXPECT_EQ(discard(std::nullopt, id).error(), "key must be a string at line 1 column 2");
  EXPECT_EQ(read_file(checkpoints() / (id + ".json")), "{not json");
  // A checkpoint whose partial_id is no UUID is refused the same way every time.
  ASSERT_TRUE(Store::acquire(checkpoints(), id)
                  ->save(Journal{{TransferDirection::Download, local("z").string(), "r", "", 0, "", "", false},
                                 "nope", "", 0, false})
                  .has_value());
  // A partial_id that is not a UUID is refused, and the checkpoint stays.
  EXPECT_EQ(discard(std::nullopt, id).error(), "Invalid transfer ID");
  EXPECT_EQ(entries(checkpoints()), std::vector<std::string>{id + ".json"});
}

TEST_F(DiscardTest, PartialsBesideNamesThatAreNotUtf8) {
  // Both sides in folders named in Latin-1: the checkpoint gives back the exact staging folders.
  const std::string bytes = pattern(150000, 22);
  const fs::path local_folder = local("\xe9t\xe9");
  const fs::path remote_folder = remote_root_ / "d\xe9p\xf4t";
  fs::create_directories(local_folder);
  fs::create_directories(remote_folder);
  // The upload runs first and the download second, each under its own ID. The file names carry a
  // non-UTF-8 byte as well.
  for (const auto& [direction, id] : {std::pair{TransferDirection::Upload, "f0000000-0000-4000-8000-000000000001"},
                                      std::pair{TransferDirection::Download, "f1000000-0000-4000-8000-000000000001"}}) {
    const bool up = direction == TransferDirection::Upload;
    SCOPED_TRACE(up ? "upload" : "download");
    const fs::path src = write_file((up ? local_folder : remote_folder) / "x\xff.src", bytes);
    const fs::path dst = (up ? remote_folder : local_folder) / "x\xff.dst";
    ASSERT_EQ(run(up ? upload(src, dst.string(), id) : download(src.string(), dst, id), stop_after_first_chunk).error(),
              "stopped");
    ASSERT_EQ(partials(dst.parent_path()).size(), 1u);
    // The staging paths come back from the checkpoint byte for byte, so the partial in the Latin-1
    // folder is found and removed.
    ASSERT_TRUE(discard(profile_, id).has_value());
    EXPECT_TRUE(partials(dst.parent_path()).empty());
    EXPECT_TRUE(entries(checkpoints()).empty());
  }
}
