// Every refusal of a run, and what it leaves behind.
#include <fcntl.h>
#include <unistd.h>

#include "transfer_support.hpp"
#include "vellmar_core/review_copy.hpp"
#include "vellmar_sftp/auth.hpp"

using namespace transfer_test;
using vellmar_test::read_file;
using vellmar_test::write_file;

// Nothing listens on port 1, so the last case proves its path passed every check; the earlier
// cases never reach that error.
TEST_F(TransferTest, PathChecksComeBeforeAnyConnection) {
  profile_.port = 1;  // nothing listens there: reaching the network would read "could not connect"
  const auto src = write_file(local("a.bin"), "abc");
  struct Case {
    TransferRequest request;
    std::string error;
  };
  auto up = [&](std::string l, std::string r) { return upload(l, r); };
  // The remote-path refusals cover a trailing slash, "..", ".", and an embedded NUL. Archive names
  // are recognised regardless of case and size, since the empty .TGZ is also refused. A non-UTF-8
  // archive name gets the same review message.
  const std::vector<Case> cases = {
      {up("relative/a.bin", "/srv/a.bin"), "Choose an absolute local path"},
      {up(src.string(), "/srv/dir/"), "Choose a remote file path"},
      {up(src.string(), "/srv/.."), "Choose a remote file path"},
      {up(src.string(), "."), "Choose a remote file path"},
      {up(src.string(), std::string("/srv/a\0b", 8)), "Choose a remote file path"},
      {up(write_file(local("x.zip"), "PK").string(), "/srv/x.zip"), "Inspect and review this archive before upload."},
      {up(write_file(local("x.TGZ"), "").string(), "/srv/x.tgz"), "Inspect and review this archive before upload."},
      // Named so that any tool unpacks it, although review refuses a name that is not UTF-8.
      {up(write_file(local("caf\xE9.zip"), "PK").string(), "/srv/cafe.zip"),
       "Inspect and review this archive before upload."},
      // A bare file name is a valid remote path: this one gets as far as connecting.
      {up(src.string(), "a.bin"), "could not connect to 127.0.0.1:1: Connection refused (os error 111)"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.request).error(), c.error) << c.request.remote;
  // No progress event at all means not even "preparing" was reported.
  EXPECT_TRUE(events_.empty());
  EXPECT_TRUE(entries(checkpoints()).empty());
}

TEST_F(TransferTest, HeldShardRefusesBeforeEverythingButTheId) {
  // The held shard belongs to an ID starting "77", and the run's different ID shares those first
  // characters.
  auto held = Store::acquire(checkpoints(), "77000000-0000-4000-8000-000000000000");
  ASSERT_TRUE(held.has_value());
  // The relative local path would otherwise be refused as not absolute, so the shard check comes
  // before the path check.
  EXPECT_EQ(run(upload("relative", "/x", "77ffffff-0000-4000-8000-000000000000")).error(),
            "Another transfer is updating this checkpoint. Try again.");
  // Only ID validation comes before the shard check.
  EXPECT_EQ(run(upload("relative", "/x", "77ffffff")).error(), "Invalid transfer ID");
}

TEST_F(TransferTest, ResumeMustMatchTheBinding) {
  const auto src = write_file(local("b.bin"), "abc");
  const std::string id = "b1000000-0000-4000-8000-000000000000";
  TransferRequest request = upload(src, remote("b.bin"), id);
  {
    // A checkpoint of this very request, but for another source than the current one.
    auto store = *Store::acquire(checkpoints(), id);
    // The saved digest of 64 zeros and length 3 cannot match the source's real bytes "abc". The
    // Store is destroyed at the end of the block, freeing the shard.
    ASSERT_TRUE(store.save(Journal{{TransferDirection::Upload, request.local, request.remote, profile_.host,
                                    profile_.port, profile_.username, profile_.expected_fingerprint, false},
                                   "d2000000-0000-4000-8000-000000000000", std::string(64, '0'), 3, false})
                    .has_value());
  }
  const std::string mismatch = "Resume requires the original server, user, paths and overwrite choice.";
  struct Case {
    const char* what;
    std::function<void(SftpProfile&, TransferRequest&)> change;
  };
  // Each case changes one bound field. The "local path" case names the same file in other text,
  // and it is still a mismatch.
  for (const auto& c : std::vector<Case>{
           {"user", [](auto& p, auto&) { p.username = "someone"; }},
           {"port", [](auto& p, auto&) { p.port = static_cast<std::uint16_t>(p.port + 1); }},
           {"host", [](auto& p, auto&) { p.host = "localhost"; }},
           {"pin", [](auto& p, auto&) { p.expected_fingerprint += "x"; }},
           {"remote path", [](auto&, auto& r) { r.remote += ".2"; }},
           {"local path", [](auto&, auto& r) { r.local = "/tmp/../" + r.local; }},
           {"overwrite", [](auto&, auto& r) { r.overwrite = true; }},
           {"direction", [](auto&, auto& r) { r.direction = TransferDirection::Download; }},
       }) {
    SftpProfile p = profile_;
    TransferRequest r = request;
    c.change(p, r);
    // transfer_file is called directly so that the changed profile is used instead of the
    // fixture's profile_.
    EXPECT_EQ(transfer_file(checkpoints(), p, r, [](const TransferProgress&) -> Result<void> { return {}; }).error(),
              mismatch)
        << c.what;
  }
  // Blanks around host, user and pin do not count; the run gets as far as the source check.
  SftpProfile padded = profile_;
  padded.host = " \t" + padded.host + " ";
  padded.username = "  " + padded.username + "  ";
  padded.expected_fingerprint = "\n" + padded.expected_fingerprint + " ";
  // run uses profile_, so the padded profile is swapped in.
  std::swap(profile_, padded);
  // The binding now matches, and the source check refuses because the saved digest is not that of
  // "abc".
  EXPECT_EQ(run(request).error(), "The original source changed. Discard the partial and start a new transfer.");
  EXPECT_TRUE(partials(remote_root_).empty());  // nothing was staged
  EXPECT_EQ(entries(checkpoints()), std::vector<std::string>{id + ".json"});
}

TEST_F(TransferTest, SourceChangedBetweenRuns) {
  const std::string bytes = pattern(200000, 3);
  const auto src = write_file(local("c.bin"), bytes);
  const std::string id = "c2000000-0000-4000-8000-000000000000";
  // The first run stops after one chunk and leaves a partial holding the first 65536 bytes.
  ASSERT_EQ(run(upload(src, remote("c.bin"), id), stop_after_first_chunk).error(), "stopped");
  const auto partial = partials(remote_root_);
  ASSERT_EQ(partial.size(), 1u);
  const std::string staged = read_file(partial.front());
  EXPECT_EQ(staged, bytes.substr(0, 65536));
  const std::string changed = "The original source changed. Discard the partial and start a new transfer.";
  // The flipped byte lies past the staged chunk, so the partial still matches the source's start;
  // the whole-source digest is what refuses it.
  flip_byte(src, 150000);  // same size, other content
  EXPECT_EQ(run(upload(src, remote("c.bin"), id)).error(), changed);
  append_bytes(src, "x");  // other size
  EXPECT_EQ(run(upload(src, remote("c.bin"), id)).error(), changed);
  // Neither refusal touches the partial or the checkpoint.
  EXPECT_EQ(read_file(partial.front()), staged);
  EXPECT_EQ(entries(checkpoints()), std::vector<std::string>{id + ".json"});
}

TEST_F(TransferTest, SourceThatShrinksOrGrowsDuringTheCopy) {
  struct Case {
    TransferDirection direction;
    bool grow;
    std::string error;
  };
  const std::string bytes = pattern(300000, 4);
  // The source shrinks to 100000 bytes or grows by one byte. Each of the four cases has its own
  // file name, so earlier cases leave nothing in the way.
  for (const auto& c : std::vector<Case>{
           {TransferDirection::Upload, false, "Source changed or ended before the expected byte count."},
           {TransferDirection::Upload, true, "Source grew during transfer. The destination was preserved."},
           {TransferDirection::Download, false, "Source changed or ended before the expected byte count."},
           {TransferDirection::Download, true, "Source grew during transfer. The destination was preserved."},
       }) {
    const bool up = c.direction == TransferDirection::Upload;
    const std::string name = std::string(up ? "u" : "d") + (c.grow ? "-grow.bin" : "-shrink.bin");
    const fs::path src = up ? local(name) : fs::path(remote(name));
    write_file(src, bytes);
    const fs::path dst = up ? fs::path(remote(name + ".out")) : local(name + ".out");
    // The source changes after it was hashed and before the copy reads it.
    auto change = at_phase(TransferPhase::Checking, [&] {
      if (c.grow) append_bytes(src, "!");
      else fs::resize_file(src, 100000);
    });
    // Without an ID the run is one-shot.
    TransferRequest r = up ? upload(src, dst.string()) : download(src.string(), dst);
    EXPECT_EQ(run(r, change).error(), c.error) << name;
    EXPECT_FALSE(fs::exists(dst)) << name;
    // One-shot runs clean up after themselves.
    EXPECT_TRUE(partials(dst.parent_path()).empty()) << name;
    EXPECT_TRUE(entries(checkpoints()).empty()) << name;
  }
}

TEST_F(TransferTest, DamagedPartialIsRefused) {
  const std::string bytes = pattern(200000, 5);
  for (auto direction : {TransferDirection::Upload, TransferDirection::Download}) {
    const bool up = direction == TransferDirection::Upload;
    SCOPED_TRACE(up ? "upload" : "download");
    const std::string id = up ? "da000000-0000-4000-8000-00000000000a" : "da000000-0000-4000-8000-00000000000b";
    const fs::path src = up ? write_file(local("p.bin"), bytes) : write_file(remote("p.bin"), bytes);
    const fs::path dst = up ? fs::path(remote("p.out")) : local("p.out");
    const TransferRequest r = up ? upload(src, dst.string(), id) : download(src.string(), dst, id);
    ASSERT_EQ(run(r, stop_after_first_chunk).error(), "stopped");
    const auto partial = partials(dst.parent_path());
    ASSERT_EQ(partial.size(), 1u);
    // The first chunk is at most 64 KiB; a remote source may hand over less in one read.
    const auto kept = fs::file_size(partial.front());
    ASSERT_GT(kept, 0u);
    ASSERT_LE(kept, 65536u);

    // Corrupting the middle of the partial makes the comparison with the source fail.
    flip_byte(partial.front(), kept / 2);
    EXPECT_EQ(run(r).error(), "Saved partial differs from the source. Discard the partial before starting over.");
    write_file(partial.front(), bytes + "x");
    // A partial one byte longer than the source is refused before any comparison, and it is not
    // truncated.
    EXPECT_EQ(run(r).error(), "Saved partial is larger than its original source file.");
    EXPECT_EQ(fs::file_size(partial.front()), bytes.size() + 1);
    // A partial that vanished starts again from the first byte under the same checkpoint.
    fs::remove(partial.front());
    // With the checkpoint still there and no partial, the run copies everything anew.
    auto again = run(r);
    ASSERT_TRUE(again.has_value()) << again.error();
    EXPECT_EQ(again->resumed_bytes, 0u);
    EXPECT_EQ(read_file(dst), bytes);
  }
}

TEST_F(TransferTest, PartialAsLongAsTheSourceIsVerifiedAndPublished) {
  const std::string bytes = pattern(100000, 6);
  const std::string src = remote("f.bin");
  write_file(src, bytes);
  const std::string id = "fa000000-0000-4000-8000-000000000000";
  const auto dst = local("f.bin");
  ASSERT_EQ(run(download(src, dst, id), stop_after_first_chunk).error(), "stopped");
  // The partial is overwritten with the entire source, so nothing is left to copy.
  write_file(partials(dst.parent_path()).front(), bytes);
  // A clock that never moves keeps the events to the first and last reports.
  auto r = run(download(src, dst, id), {}, [] { return 0; });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->resumed_bytes, bytes.size());
  // A single transferring event already at the full size shows the copy loop moved no bytes.
  const std::vector<TransferProgress> want = {{id, 0, 0, 0, TransferPhase::Preparing},
                                              {id, 0, 100000, 100000, TransferPhase::Checking},
                                              {id, 100000, 100000, 100000, TransferPhase::Transferring},
                                              {id, 100000, 100000, 100000, TransferPhase::Verifying}};
  EXPECT_EQ(events_, want);
  EXPECT_EQ(read_file(dst), bytes);
}

TEST_F(TransferTest, StagingNameAlreadyInUse) {
  auto session = authenticated_session(profile_);
  ASSERT_TRUE(session.has_value()) << session.error();
  Journal j{{TransferDirection::Download, local("s.bin").string(), remote("s.bin"), "", 0, "", "", false},
            "5a000000-0000-4000-8000-000000000000", std::string(64, '0'), 10, false};
  // j.stage() depends on the direction; for this download it is a local path.
  const auto local_stage = write_file(*j.stage(), "mine");
  // true asks for a fresh stage, which refuses any existing file and leaves it unchanged.
  EXPECT_EQ(open_stage(session->session, j, true).error(), "Local staging name is already in use");
  EXPECT_EQ(read_file(local_stage), "mine");
  // The same file on a resume is the partial.
  auto resumed = open_stage(session->session, j, false);
  ASSERT_TRUE(resumed.has_value()) << resumed.error();
  EXPECT_EQ(resumed->offset, 4u);

  j.binding.direction = TransferDirection::Upload;
  // After switching to upload, stage() names the remote staging file.
  const auto remote_stage = write_file(*j.stage(), "theirs");
  EXPECT_EQ(open_stage(session->session, j, true).error(), "Remote staging name is already in use");
  EXPECT_EQ(read_file(remote_stage), "theirs");
  // A local staging name taken by a folder is not a regular file.
  fs::remove(local_stage);
  j.binding.direction = TransferDirection::Download;
  fs::create_directory(local_stage);
  // On a resume the folder is rejected as not a regular file.
  EXPECT_EQ(open_stage(session->session, j, false).error(), "Expected a regular local file");
}

TEST_F(TransferTest, DestinationsThatExist) {
  const std::string bytes = pattern(70000, 8);
  const auto src = write_file(local("e.bin"), bytes);
  const std::string there = remote("e.bin");
  write_file(there, "old");
  // Without overwrite, the existing remote file is refused.
  EXPECT_EQ(run(upload(src, there)).error(), "remote destination exists; choose overwrite explicitly");
  // SFTP version 3 renames never replace: an overwriting upload onto an existing file is refused
  // by the server, and the one-shot run removes its staging file.
  TransferRequest over = upload(src, there);
  over.overwrite = true;
  // The destination keeps "old".
  EXPECT_EQ(run(over).error(), "remote finalize refused: [SFTP(4)] failure");
  EXPECT_EQ(read_file(there), "old");
  EXPECT_TRUE(partials(remote_root_).empty());

  // The local source file is now the download's destination, which already exists.
  EXPECT_EQ(run(download(there, src)).error(), "Local destination exists. Choose another name.");
  fs::create_directories(local("folder"));
  EXPECT_EQ(run(download(there, local("folder"))).error(), "Expected a regular local file");
  EXPECT_EQ(run(download(remote("missing.bin"), local("m.bin"))).error(), "Remote source was not found");
  EXPECT_EQ(run(upload(local("missing.bin"), remote("m.bin"))).error(), "Local source was not found");
  TransferRequest replace = download(there, src);
  replace.overwrite = true;
  ASSERT_TRUE(run(replace).has_value());
  // The local file was replaced by the remote file's contents.
  EXPECT_EQ(read_file(src), "old");
}

TEST_F(TransferTest, DownloadDestinationCreatedDuringTheCopy) {
  const std::string bytes = pattern(150000, 9);
  const std::string src = remote("g.bin");
  write_file(src, bytes);
  const auto dst = local("g.bin");
  const std::string id = "9a000000-0000-4000-8000-000000000000";
  const std::string other(bytes.size(), 'z');
  // The destination appears after the copy and before publishing, so publishing without overwrite
  // fails with EEXIST.
  auto intruder = at_phase(TransferPhase::Verifying, [&] { write_file(dst, other); });
  EXPECT_EQ(run(download(src, dst, id), intruder).error(),
            "Could not publish the file without overwriting: File exists (os error 17)");
  EXPECT_EQ(read_file(dst), other);
  const auto stage = partials(dst.parent_path());
  ASSERT_EQ(stage.size(), 1u);
  // The full staged copy stays, and the checkpoint below is already marked publishing.
  EXPECT_EQ(read_file(stage.front()), bytes);
  EXPECT_TRUE(Store::acquire(checkpoints(), id)->load().value()->publishing);

  // The publishing run finds other bytes at the destination: the preflight refuses it.
  EXPECT_EQ(run(download(src, dst, id)).error(), "Local destination exists. Choose another name.");
  EXPECT_EQ(read_file(stage.front()), bytes);

  // A crash right after the link: the next run sees the published file and only tidies up.
  fs::remove(dst);
  // The destination is made a hard link of the stage, the state a crash right after linking would
  // leave.
  fs::create_hard_link(stage.front(), dst);
  auto r = run(download(src, dst, id));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->resumed_bytes, bytes.size());
  // Only "preparing" is reported: the run removes the stage and the checkpoint without copying.
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_EQ(events_[0].phase, TransferPhase::Preparing);
  EXPECT_TRUE(partials(dst.parent_path()).empty());
  EXPECT_TRUE(entries(checkpoints()).empty());
  EXPECT_EQ(read_file(dst), bytes);
}

TEST_F(TransferTest, UploadDestinationCreatedDuringTheCopy) {
  const std::string bytes = pattern(150000, 10);
  const auto src = write_file(local("h.bin"), bytes);
  const std::string dst = remote("h.bin");
  const std::string id = "8a000000-0000-4000-8000-000000000000";
  // The late file makes the server's rename fail, and both the stage and the checkpoint survive.
  auto intruder = at_phase(TransferPhase::Verifying, [&] { write_file(dst, "late"); });
  EXPECT_EQ(run(upload(src, dst, id), intruder).error(), "remote finalize refused: [SFTP(4)] failure");
  EXPECT_EQ(read_file(dst), "late");
  const auto stage = partials(remote_root_);
  ASSERT_EQ(stage.size(), 1u);

  // Once the way is free the publishing run compares the whole partial, copies nothing, publishes.
  fs::remove(dst);
  // The fixed clock gives four events: preparing, checking, one transferring at the full size, and
  // verifying.
  auto r = run(upload(src, dst, id), {}, [] { return 0; });
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->resumed_bytes, bytes.size());
  EXPECT_EQ(r->remote_fsync, true);
  EXPECT_EQ(events_.size(), 4u);
  EXPECT_EQ(read_file(dst), bytes);

  // A crash right after the server's rename: the next run finds the destination complete.
  const std::string id2 = "8b000000-0000-4000-8000-000000000000";
  const std::string dst2 = remote("h2.bin");
  EXPECT_EQ(run(upload(src, dst2, id2), at_phase(TransferPhase::Verifying, [&] { write_file(dst2, "x"); })).error(),
            "remote finalize refused: [SFTP(4)] failure");
  fs::remove(dst2);
  // Renaming the stage onto dst2 leaves the state a crash right after the server's rename would
  // leave.
  fs::rename(partials(remote_root_).front(), dst2);
  auto shortcut = run(upload(src, dst2, id2));
  ASSERT_TRUE(shortcut.has_value()) << shortcut.error();
  EXPECT_EQ(shortcut->resumed_bytes, bytes.size());
  // No fsync is done on this path, so remoteFsync is absent and left out of the JSON.
  EXPECT_EQ(shortcut->remote_fsync, std::nullopt);
  EXPECT_EQ(vellmar_sftp::to_json_text(*shortcut).find("remoteFsync"), std::string::npos);
  EXPECT_EQ(events_.size(), 1u);
  EXPECT_TRUE(entries(checkpoints()).empty());
}

TEST_F(TransferTest, ArchiveUploadSendsOnlyTheReviewedBytes) {
  const std::string reviewed = pattern(180000, 15);
  const auto archive = write_file(local("set.tar"), reviewed);
  const std::string digest = sha_hex(reviewed);
  // The review snapshot's sha256 equals the SHA-256 of the archive's bytes, which is the digest
  // the request must match.
  ASSERT_EQ(vellmar_core::snapshot_archive(archive.string(), std::nullopt)->sha256, digest);

  // Changed after the review: refused, and the server receives nothing.
  flip_byte(archive, 1000);
  TransferRequest r = upload(archive, remote("set.tar"));
  r.reviewed_sha256 = digest;
  // The current bytes no longer hash to the reviewed digest.
  EXPECT_EQ(run(r).error(), "Archive changed after inspection. Inspect the current file and review it again.");
  EXPECT_EQ(events_.size(), 1u);  // after "preparing" and the preflight
  EXPECT_TRUE(entries(remote_root_).empty());
  EXPECT_TRUE(partials(remote_root_).empty());

  // Changed while the upload runs, after its review copy was taken: the copy is what goes out.
  write_file(archive, reviewed);
  // The rewrite happens after the review copy was taken, so the 'Q' bytes never reach the server.
  auto rewrite = at_phase(TransferPhase::Checking, [&] { write_file(archive, std::string(reviewed.size(), 'Q')); });
  auto sent = run(r, rewrite);
  ASSERT_TRUE(sent.has_value()) << sent.error();
  EXPECT_EQ(read_file(remote("set.tar")), reviewed);
}
