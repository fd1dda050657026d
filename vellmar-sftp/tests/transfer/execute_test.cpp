// The copy loop's progress rule with a controlled clock, on a local stage and an in-memory source.
#include "transfer_support.hpp"

using namespace transfer_test;

namespace {

// Gives at most `cap` bytes per read and moves the clock by the next step of `steps` each time.
class ScriptedSource final : public SeekableReader {
 public:
  // Reads during a hash pass do not move the clock; after any seek, each nonempty read advances it
  // by the next step.
  ScriptedSource(std::string bytes, std::size_t cap, std::vector<std::uint64_t> steps, std::uint64_t& now)
      : bytes_(std::move(bytes)), cap_(cap), steps_(std::move(steps)), now_(now) {}
  Result<std::size_t> read(std::span<std::byte> out) override {
    // The read size is the smallest of the buffer, the cap and what is left, so it returns 0 at
    // the end.
    const std::size_t n = std::min({out.size(), cap_, bytes_.size() - pos_});
    std::memcpy(out.data(), bytes_.data() + pos_, n);
    pos_ += n;
    // Once the steps run out, the clock stays where it is.
    if (counting_ && n > 0) now_ += reads_ < steps_.size() ? steps_[reads_++] : 0;
    return n;
  }
  Result<void> seek(std::uint64_t p) override {
    pos_ = static_cast<std::size_t>(p);
    // In CopyLoop the seek happens before execute, so every read inside execute moves the clock.
    counting_ = true;  // the hash pass is done; the copy starts
    return {};
  }

 private:
  std::string bytes_;
  std::size_t cap_;
  std::vector<std::uint64_t> steps_;
  std::uint64_t& now_;
  std::size_t pos_ = 0, reads_ = 0;
  bool counting_ = false;
};

struct Report {
  std::uint64_t bytes;
  std::string phase;
  bool operator==(const Report&) const = default;
};

}  // namespace

// The rule is that transferring is reported at 0, after the first read, whenever at least 150 ms
// have passed since the last report, and at the end. For "timer restarts", reads land at 0, 100,
// 160, 260 and 260 ms. The read at 160 ms is 160 ms past the report at 0, so 196608 is reported.
// The read at 260 ms is only 100 ms later, so only the final 327680 follows.
TEST(CopyLoop, ReportsFirstLastAndEvery150Milliseconds) {
  // The clock counts in units where a millisecond is 1,000,000.
  constexpr std::uint64_t ms = 1'000'000;
  struct Case {
    const char* name;
    std::size_t size, cap;
    std::vector<std::uint64_t> steps;  // clock advance during each copy read
    std::vector<std::uint64_t> transferring;
  };
  const std::vector<Case> cases = {
      {"empty", 0, 65536, {}, {0}},
      {"one byte past a chunk", 65537, 65536, {1 * ms, 1 * ms}, {0, 65536, 65537}},
      {"fast chunks", 204800, 65536, {10 * ms, 10 * ms, 10 * ms, 10 * ms}, {0, 65536, 204800}},
      {"149 ms is not enough", 262144, 65536, {0, 149 * ms, 0, 0}, {0, 65536, 262144}},
      {"150 ms is", 262144, 65536, {0, 150 * ms, 0, 0}, {0, 65536, 131072, 262144}},
      {"timer restarts at a report", 327680, 65536, {0, 100 * ms, 60 * ms, 100 * ms, 0},
       {0, 65536, 196608, 327680}},
      {"short reads continue", 100000, 30000, {0, 0, 0, 0}, {0, 30000, 100000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vellmar_test::TempDir dir;
    const std::string bytes = pattern(c.size, 31);
    std::uint64_t now = 0;
    ScriptedSource source(bytes, c.cap, c.steps, now);
    auto store = *Store::acquire(dir / "t", "ab000000-0000-4000-8000-000000000000");
    // The digest and size are those of bytes, so the copy is verified against the scripted source.
    Journal j{{TransferDirection::Download, (dir / "out.bin").string(), "r", "", 0, "", "", false},
              "ac000000-0000-4000-8000-000000000000", sha_hex(bytes), c.size, false};
    ASSERT_TRUE(source.seek(0).has_value());
    std::vector<Report> seen;
    // A download stages on the local disk, so this session is never used.
    ConnectedSession no_session;  // a download stages locally
    auto outcome = execute(store, j, source, no_session, true,
                           [&](std::uint64_t b, std::uint64_t resumed, TransferPhase phase) -> Result<void> {
                             EXPECT_EQ(resumed, 0u);
                             seen.push_back({b, std::string(phase_text(phase))});
                             return {};
                           },
                           [&] { return now; });
    ASSERT_TRUE(outcome.has_value()) << outcome.error();
    // A checking report at 0 always comes first, and a verifying report at the full size comes
    // last.
    std::vector<Report> want = {{0, "checking"}};
    for (auto b : c.transferring) want.push_back({b, "transferring"});
    want.push_back({c.size, "verifying"});
    EXPECT_EQ(seen, want);
    EXPECT_EQ(vellmar_test::read_file(dir / "out.bin"), bytes);
    EXPECT_EQ(outcome->remote_fsync, std::nullopt);
    // The checkpoint is marked as publishing before execute returns.
    EXPECT_TRUE(store.load().value()->publishing);  // marked before publishing
  }
}

TEST(HashReader, LimitAndDigest) {
  std::uint64_t now = 0;
  ScriptedSource src(pattern(70000, 2), 65536, {}, now);
  // The limit equals the length, so the whole source is hashed.
  auto all = hash_reader(src, 70000);
  ASSERT_TRUE(all.has_value());
  EXPECT_EQ(all->length, 70000u);
  EXPECT_EQ(all->digest, sha_hex(pattern(70000, 2)));
  // The first pass consumed the source, so it is rewound before hashing again.
  ASSERT_TRUE(src.rewind().has_value());
  // A source with more bytes than the limit is refused rather than cut short.
  EXPECT_EQ(hash_reader(src, 69999).error(), "File changed or exceeded the expected length");
  ScriptedSource empty("", 65536, {}, now);
  // An empty source still yields a digest, the digest of zero bytes.
  EXPECT_EQ(hash_reader(empty, 0)->digest, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(RegularLocal, KindsOfEntries) {
  vellmar_test::TempDir dir;
  vellmar_test::write_file(dir / "f", "abc");
  fs::create_directory(dir / "d");
  fs::create_symlink(dir / "f", dir / "l");
  fs::create_symlink(dir / "nowhere", dir / "dangling");
  // A regular file reports its size, and a missing path reports no value rather than an error.
  EXPECT_EQ(regular_local((dir / "f").string()).value(), 3u);
  EXPECT_EQ(regular_local((dir / "missing").string()).value(), std::nullopt);
  // A directory, a symlink to a regular file and a dangling symlink are all refused.
  for (const char* n : {"d", "l", "dangling"}) {
    EXPECT_EQ(regular_local((dir / n).string()).error(), "Expected a regular local file") << n;
  }
  // Going through a regular file as if it were a folder surfaces the OS error.
  EXPECT_EQ(regular_local((dir / "f" / "x").string()).error(), "Not a directory (os error 20)");
}
