/*
 * Tests for reviewed extraction and its write step. Each test builds ZIP, TAR or TAR.GZ archives
 * in a temporary folder, reviews them with inspect_reviewed_archive to get a SHA-256 digest, then
 * calls extract_reviewed with or without an index selection. The checks cover the written tree,
 * the entry and byte counts and the exact error text. Failed extractions must leave nothing behind
 * but the parent folder they made. The helpers snapshot folders as maps, build deflated ZIPs whose
 * recorded CRC-32 and sizes can be falsified, and use a syscall watch to race the final rename.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <fmt/format.h>
#include <ctime>
#include <functional>
#include <map>
#include <mutex>
#include <random>

#include "archive_bytes.hpp"
#include "syscall_watch.hpp"
#include "fixtures/nul_paths.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_core/extraction.hpp"
#include "vellmar_core/inspect.hpp"
#include "vellmar_core/zip_creation.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/zip_writer.hpp"

using namespace vellmar_core;
using testing::ElementsAre;
using testing::IsEmpty;
using vellmar_platform::os_error_text;
using vellmar_test::read_file;
using vellmar_test::TempDir;
using vellmar_test::write_file;
namespace fs = std::filesystem;
using Selection = std::optional<std::vector<std::uint64_t>>;

namespace {

// Lists only the direct children, sorted so that ElementsAre checks do not depend on directory
// iteration order.
std::vector<std::string> names_in(const fs::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

// Every item below `root`: relative path -> "dir", "link" or the file's bytes.
std::map<std::string, std::string> tree_of(const fs::path& root) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into symlinked folders by default, so a link's target is never
  // walked or recorded.
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string rel = fs::relative(it->path(), root).string();
    // The symlink test must come first, because is_directory follows links and would record a link
    // to a folder as "dir".
    if (it->is_symlink()) {
      out[rel] = "link";
    } else if (it->is_directory()) {
      out[rel] = "dir";
    } else {
      out[rel] = read_file(it->path());
    }
  }
  return out;
}

// On a failed review this records a non-fatal test failure and returns an empty string in place of
// a digest.
std::string digest_of(const fs::path& archive) {
  auto reviewed = inspect_reviewed_archive(archive.string());
  EXPECT_TRUE(reviewed) << reviewed.error();
  return reviewed ? reviewed->sha256 : std::string();
}

// Returns the path so that an archive can be written and named in one expression.
fs::path save(const fs::path& path, std::string_view bytes) { return write_file(path, bytes); }

// Unix ZIP tools keep st_mode in the upper 16 bits of the external attributes, so 0100644 is a
// regular rw-r--r-- file, 040755 a folder, 0120777 a link and 0010644 a FIFO.
review_test::ZipItem stored(std::string name, std::string data, std::uint32_t mode = 0100644) {
  review_test::ZipItem item;
  item.name = std::move(name);
  item.data = std::move(data);
  item.external = mode << 16;
  return item;
}

// A raw deflate stream of `n` zero bytes, built from one compressed, fully flushed block of 1 MiB
// (identical every time, because a full flush forgets the history) and a final empty block.
std::string deflated_zeros(std::uint64_t n, std::uint32_t& crc) {
  // Negative window bits give a raw deflate stream with no zlib header. The full flush ends the
  // block on a byte boundary with no reference to earlier data, so copies of it can be
  // concatenated.
  auto block_of = [](std::size_t len) {
    z_stream z{};
    deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    // There is a margin on top of deflateBound because the call ends with a full flush rather than
    // Z_FINISH.
    std::string in(len, '\0'), out(deflateBound(&z, len) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(len);
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FULL_FLUSH);
    // Trims the buffer to the bytes deflate actually produced.
    out.resize(out.size() - z.avail_out);
    deflateEnd(&z);
    return out;
  };
  const std::size_t mib = 1 << 20;
  const std::string block = block_of(mib);
  const std::string zero_mib(mib, '\0');
  // The CRC of one zero MiB is computed once; crc32_combine then extends the running CRC by each
  // block without hashing all n bytes, e.g. 1024 combines for 1 GiB.
  const uLong crc_mib = ::crc32(0, reinterpret_cast<const Bytef*>(zero_mib.data()), mib);
  std::string out;
  // A starting CRC of 0 is the CRC of empty data, so the first combine yields crc_mib itself.
  crc = 0;
  for (std::uint64_t i = 0; i < n / mib; ++i) {
    out += block;
    crc = static_cast<std::uint32_t>(::crc32_combine(crc, crc_mib, mib));
  }
  // A remainder shorter than a MiB gets its own block and its own CRC, e.g. n = 1 gives no full
  // block and one 1-byte block.
  if (const std::size_t rest = n % mib; rest > 0) {
    out += block_of(rest);
    crc = static_cast<std::uint32_t>(
        ::crc32_combine(crc, ::crc32(0, reinterpret_cast<const Bytef*>(zero_mib.data()), rest), rest));
  }
  // Without this final block the stream would never set the last-block bit and would read as
  // truncated.
  out += std::string("\x03\x00", 2);  // final fixed-Huffman block with no data
  return out;
}

// A ZIP of deflated entries whose recorded sizes and CRC-32 are given by the caller.
struct Deflated {
  // Name as written into the ZIP.
  std::string name;
  // Raw deflate bytes stored as the entry's data.
  std::string stream;
  // CRC-32 written to the record; tests alter it so that it no longer matches the data.
  std::uint32_t crc;
  // Uncompressed size written to the record, also alterable independently of the stream.
  std::uint64_t size;
};
fs::path deflated_zip(const fs::path& path, const std::vector<Deflated>& items) {
  // O_TRUNC lets a test rebuild the same path (bad.zip in a loop) from scratch.
  vellmar_platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  EXPECT_TRUE(fd);
  vellmar_platform::ZipWriter w(fd.get());
  for (const auto& it : items) {
    EXPECT_TRUE(w.add_file(it.name, {reinterpret_cast<const unsigned char*>(it.stream.data()), it.stream.size()},
                           it.crc, it.size));
  }
  EXPECT_TRUE(w.finish());
  return path;
}

// Compresses with the platform's own encoder, so the CRC and size match the data until a test
// changes them.
Deflated deflated_text(std::string name, std::string_view data) {
  vellmar_platform::ZipFileEncoder enc;
  std::vector<unsigned char> out;
  EXPECT_TRUE(enc.write({reinterpret_cast<const std::byte*>(data.data()), data.size()}, out));
  EXPECT_TRUE(enc.finish(out));
  return {std::move(name), std::string(out.begin(), out.end()), enc.crc32(), enc.size()};
}

class ScopedUmask {
 public:
  // umask returns the previous mask, which the destructor restores even when an ASSERT leaves the
  // scope early.
  explicit ScopedUmask(mode_t m) : old_(::umask(m)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

}  // namespace

// Indices follow the build order: 0 a.txt, 1 docs/, 2 docs/b.txt, 3 c.txt, 4 d.txt, 5 ../evil.txt.
class ExtractSelection : public testing::Test {
 protected:
  void SetUp() override {
    // Entry 5 is the only dangerous one.
    archive_ = save(dir_ / "in" / "sample.zip",
                    review_test::build_zip({stored("a.txt", "alpha"), stored("docs/", "", 040755),
                                            stored("docs/b.txt", "bravo"), stored("c.txt", "charlie"),
                                            stored("d.txt", "delta"), stored("../evil.txt", "evil")}));
    // The digest of the reviewed bytes, passed to extraction as proof of review.
    sha_ = digest_of(archive_);
  }

  // The destination lies in a parent folder that does not exist yet.
  fs::path dest() const { return dir_ / "out" / "nested" / "dest"; }

  TempDir dir_;
  fs::path archive_;
  std::string sha_;
};

TEST_F(ExtractSelection, RefusalsBeforeAnythingIsCreated) {
  struct Case {
    const char* what;
    Selection selection;
    std::optional<std::string> digest;
    std::string error;
  };
  // Six entries give valid indices 0 to 5, so 6 is already outside. A duplicated blocked index is
  // refused even next to a fine one, and with no selection the whole archive, entry 5 included, is
  // in play.
  const Case cases[] = {
      {"selection without digest", std::vector<std::uint64_t>{0}, std::nullopt,
       "Inspect and review the archive before selecting entries."},
      {"no selection reaches the blocked entry", std::nullopt, sha_, "Blocked entry cannot be extracted: ../evil.txt"},
      {"neither selection nor digest", std::nullopt, std::nullopt, "Blocked entry cannot be extracted: ../evil.txt"},
      {"empty selection", std::vector<std::uint64_t>{}, sha_, "Select at least one entry to extract."},
      {"index equal to the count", std::vector<std::uint64_t>{0, 6}, sha_, "Selection is outside the reviewed archive."},
      {"huge index", std::vector<std::uint64_t>{UINT64_MAX}, sha_, "Selection is outside the reviewed archive."},
      {"blocked entry chosen", std::vector<std::uint64_t>{4, 5, 5}, sha_, "Blocked entry cannot be extracted: ../evil.txt"},
      {"digest of other bytes", std::vector<std::uint64_t>{0}, std::string(64, '0'),
       "Archive changed after inspection. Inspect the current file and review it again."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto r = extract_reviewed(archive_.string(), dest().string(), c.selection, c.digest);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The "out" parent is never created, so every refusal here happens before any folder is made.
    EXPECT_FALSE(fs::exists(dir_ / "out"));
  }

  // The digest check is exact: upper case never matches.
  std::string upper = sha_;
  // The comparison is on the exact digest text, so changing letter case turns a correct digest
  // into a mismatch.
  std::transform(upper.begin(), upper.end(), upper.begin(), ::toupper);
  auto r = extract_reviewed(archive_.string(), dest().string(), std::vector<std::uint64_t>{0}, upper);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Archive changed after inspection. Inspect the current file and review it again.");

  // A selection without a digest is refused before the archive or the destination is looked at.
  r = extract_reviewed((dir_ / "missing.zip").string(), dir_.path().string(), std::vector<std::uint64_t>{0},
                       std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Inspect and review the archive before selecting entries.");
}

TEST_F(ExtractSelection, ChosenEntriesOnlyAndBlockedOnesOutsideIgnored) {
  struct Case {
    std::vector<std::uint64_t> selection;
    std::uint64_t entries;
    std::uint64_t bytes;
    std::map<std::string, std::string> tree;
  };
  // Index 2 alone still creates its parent "docs" while counting 1 entry. Duplicates collapse and
  // selection order is ignored: {4,2,1,0} writes 4 entries of 5 bytes each, 15 in total. Entry 5
  // lies outside every selection, so it blocks nothing.
  const Case cases[] = {
      {{0, 1}, 2, 5, {{"a.txt", "alpha"}, {"docs", "dir"}}},
      {{2, 2, 2}, 1, 5, {{"docs", "dir"}, {"docs/b.txt", "bravo"}}},
      {{4, 2, 1, 0}, 4, 15, {{"a.txt", "alpha"}, {"docs", "dir"}, {"docs/b.txt", "bravo"}, {"d.txt", "delta"}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.selection));
    // Each case needs a fresh destination because an existing one is refused.
    const fs::path d = dir_ / "out" / ("d" + std::to_string(n++));
    auto r = extract_reviewed(archive_.string(), d.string(), c.selection, sha_);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->destination, d.string());
    EXPECT_EQ(r->entries, c.entries);
    EXPECT_EQ(r->bytes, c.bytes);
    EXPECT_EQ(tree_of(d), c.tree);
  }
  // Nothing but the destinations was left in the parent folder.
  EXPECT_THAT(names_in(dir_ / "out"), ElementsAre("d0", "d1", "d2"));
}

TEST(Extract, ExistingDestinationsAreNeverMerged) {
  TempDir dir;
  const fs::path archive = save(dir / "a.zip", review_test::build_zip({stored("x.txt", "x")}));
  fs::create_directory(dir / "folder");
  save(dir / "file", "keep");
  ASSERT_EQ(::symlink("folder", (dir / "link-to-folder").c_str()), 0);
  // A folder, a file and a link to a folder are all refused with the same message.
  for (const char* name : {"folder", "file", "link-to-folder"}) {
    SCOPED_TRACE(name);
    auto r = extract_reviewed(archive.string(), (dir / name).string(), std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "destination already exists; extraction never merges or overwrites");
  }
  // The existence test fails for another reason than absence.
  auto r = extract_reviewed(archive.string(), (dir / "file" / "below").string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(ENOTDIR));

  // A dangling link counts as absent, and then the no-replace rename refuses it.
  ASSERT_EQ(::symlink("nowhere", (dir / "dangling").c_str()), 0);
  r = extract_reviewed(archive.string(), (dir / "dangling").string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(EEXIST));
  // The refusals removed nothing and left no staging folder behind.
  EXPECT_THAT(names_in(dir.path()), ElementsAre("a.zip", "dangling", "file", "folder", "link-to-folder"));
  EXPECT_THAT(names_in(dir / "folder"), IsEmpty());
  EXPECT_EQ(read_file(dir / "file"), "keep");
}

// The system would act on the path cut short at a NUL byte: find the file there and call the
// destination taken, create folders at the shorter path, or review another archive.
TEST(Extract, PathsWithANulByteAreRefusedAndNothingBesideThemChanges) {
  TempDir dir;
  const fs::path archive = save(dir / "a.zip", review_test::build_zip({stored("x.txt", "x")}));
  save(dir / "victim", "keep");
  // Snapshot of the folder, compared at the end to show that nothing was created, changed or
  // removed.
  const auto before = vellmar_test::folder_state(dir.path());
  const std::string nul = "file name contained an unexpected NUL byte";
  for (const fs::path& cut : {dir / "victim", dir / "absent"}) {
    for (const auto& dest : vellmar_test::nul_paths(cut)) {
      SCOPED_TRACE("destination " + cut.filename().string() + ", " + dest.position);
      // The NUL refusal is the same with and without a digest, so it comes before any review
      // check.
      for (const bool reviewed : {false, true}) {
        auto r = extract_reviewed(archive.string(), dest.path, std::nullopt,
                                  reviewed ? std::optional(digest_of(archive)) : std::nullopt);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), nul);
      }
    }
  }
  // Variants of the archive path keep the ".zip" suffix after the cut except where the NUL is the
  // last byte.
  for (const auto& source : vellmar_test::nul_paths(archive, ".zip")) {
    SCOPED_TRACE("archive, " + source.position);
    auto r = extract_reviewed(source.path, (dir / "out").string(), std::nullopt, std::nullopt);
    ASSERT_FALSE(r);
    // At the end no archive suffix follows the NUL, so the name is refused first.
    EXPECT_EQ(r.error(), source.position == "at the end" ? "choose a ZIP, TAR, TAR.GZ or TGZ archive" : nul);
  }
  EXPECT_EQ(vellmar_test::folder_state(dir.path()), before);
}

TEST(Extract, DestinationCreatedMeanwhileWinsAndNothingOfOursRemains) {
  TempDir dir;
  const fs::path archive = save(dir / "a.zip", review_test::build_zip({stored("docs/", "", 040755),
                                                                       stored("docs/x.txt", "ours")}));
  const fs::path dest = dir / "parent" / "dest";
  // Just before the no-replace rename of the code under test, "someone else" creates the folder.
  bool acted = false;
  // The hook fires once, only when a rename targets the final destination, and creates that folder
  // with a foreign file before the rename proceeds.
  review_test::ScopedSyscallWatch watch({.rename = [&](const char*, const char* to) {
    if (acted || std::string(to) != dest.string()) return;
    acted = true;
    write_file(dest / "theirs.txt", "theirs");
  }, .fsync = {}});
  auto r = extract_reviewed(archive.string(), dest.string(), std::nullopt, digest_of(archive));
  ASSERT_FALSE(r);
  // Either error is accepted, since a rename onto an existing non-empty folder may be refused with
  // EEXIST or ENOTEMPTY.
  EXPECT_THAT(r.error(), testing::AnyOf(os_error_text(EEXIST), os_error_text(ENOTEMPTY)));
  // Only the parent folder made for the extraction and the other party's folder are there.
  EXPECT_THAT(names_in(dir / "parent"), ElementsAre("dest"));
  // The foreign file survived untouched and none of the archive's files got in.
  EXPECT_EQ(tree_of(dest), (std::map<std::string, std::string>{{"theirs.txt", "theirs"}}));
}

TEST(Extract, ModesComeFromTheMaskAndNothingElseIsRestored) {
  TempDir dir;
  // Recorded modes: setuid executable, world-writable folder, a link and a FIFO.
  const fs::path archive =
      save(dir / "m.zip", review_test::build_zip({stored("bin/", "", 040777), stored("bin/run", "#!/bin/sh\n", 0104755),
                                                  stored("plain.txt", "p", 0100600), stored("link", "plain.txt", 0120777),
                                                  stored("pipe", "", 0010644)}));
  const std::string sha = digest_of(archive);
  const std::time_t before = std::time(nullptr);
  // With mask 022 folders must come out 0755 and files 0644; with mask 0, 0777 and 0666.
  for (mode_t mask : {mode_t{0}, mode_t{022}}) {
    SCOPED_TRACE(mask);
    const fs::path dest = dir / ("out" + std::to_string(mask));
    {
      ScopedUmask scoped(mask);
      // Only the folder, the setuid script and the 0600 file are chosen; the link and the FIFO
      // would block.
      auto r = extract_reviewed(archive.string(), dest.string(), std::vector<std::uint64_t>{0, 1, 2}, sha);
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->entries, 3u);
    }
    struct stat st {};
    // The empty part checks the destination folder itself.
    for (const char* p : {"", "bin"}) {
      ASSERT_EQ(::lstat((dest / p).c_str(), &st), 0);
      // Recorded modes such as 040777 are ignored; only the umask shapes the permissions.
      EXPECT_EQ(st.st_mode & 07777, 0777u & ~mask) << p;
    }
    for (const char* p : {"bin/run", "plain.txt"}) {
      ASSERT_EQ(::lstat((dest / p).c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      // The setuid and execute bits of bin/run and the 0600 of plain.txt are dropped alike.
      EXPECT_EQ(st.st_mode & 07777, 0666u & ~mask) << p;
      // The archive says 1980; the file has the time of its writing.
      EXPECT_GE(st.st_mtime, before - 1) << p;
    }
    EXPECT_EQ(tree_of(dest), (std::map<std::string, std::string>{
                                 {"bin", "dir"}, {"bin/run", "#!/bin/sh\n"}, {"plain.txt", "p"}}));
  }
  // The link and the FIFO are blocked entries.
  for (std::uint64_t index : {3, 4}) {
    auto r = extract_reviewed(archive.string(), (dir / "never").string(), std::vector<std::uint64_t>{index}, sha);
    ASSERT_FALSE(r);
    EXPECT_THAT(r.error(), testing::StartsWith("Blocked entry cannot be extracted: "));
  }
  // Blocked selections are refused before the destination is created.
  EXPECT_FALSE(fs::exists(dir / "never"));
}

TEST(Extract, TarAndTarGzWalkToTheEndAndSkipWhatIsNotChosen) {
  TempDir dir;
  using review_test::tar_entry;
  using review_test::tar_fields;
  // The name is 275 bytes, and its last part alone is 124, so it needs the long-name record rather
  // than the 100-byte name field.
  const std::string long_name = std::string(150, 'n') + "/" + std::string(120, 'm') + ".txt";
  // A ustar prefix of "a/b" joins the short name to give a/b/c.txt.
  auto prefixed = tar_fields("c.txt", '0', 3);
  prefixed.prefix = "a/b";
  // Entries by index: 0 top/, 1 top/one.txt, 2 link, 3 hard link, 4 the long-named file (its
  // header name "ignored" is replaced), 5 a/b/c.txt.
  const std::string tar = tar_entry(tar_fields("top/", '5')) + tar_entry(tar_fields("top/one.txt", '0', 3), "one") +
                          tar_entry(tar_fields("top/link", '2'), "") + tar_entry(tar_fields("top/hard", '1'), "") +
                          review_test::tar_long_name(long_name) + tar_entry(tar_fields("ignored", '0', 4), "long") +
                          tar_entry(prefixed, "abc") + review_test::tar_end();
  for (const char* name : {"t.tar", "t.tar.gz"}) {
    SCOPED_TRACE(name);
    const bool gz = std::string(name).ends_with(".gz");
    const fs::path archive = save(dir / name, gz ? review_test::gzip_bytes(tar) : tar);
    const std::string sha = digest_of(archive);
    const fs::path dest = dir / (std::string(name) + ".out");
    // Bytes are 3 + 4 + 3 = 10. The missing parent folders, top, a, a/b and the 150-'n' folder,
    // are created without being counted as entries.
    auto r = extract_reviewed(archive.string(), dest.string(), std::vector<std::uint64_t>{1, 4, 5}, sha);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->entries, 3u);
    EXPECT_EQ(r->bytes, 10u);
    EXPECT_EQ(tree_of(dest), (std::map<std::string, std::string>{{"a", "dir"},
                                                                  {"a/b", "dir"},
                                                                  {"a/b/c.txt", "abc"},
                                                                  {std::string(150, 'n'), "dir"},
                                                                  {long_name, "long"},
                                                                  {"top", "dir"},
                                                                  {"top/one.txt", "one"}}));
    // Without a selection the link entries block the whole archive.
    auto all = extract_reviewed(archive.string(), (dir / "all").string(), std::nullopt, sha);
    ASSERT_FALSE(all);
    EXPECT_EQ(all.error(), "Blocked entry cannot be extracted: top/link");
  }
}

// A TAR.GZ of several gzip members, each made by gzip(1): extraction walks the same stream as the
// review and writes what GNU tar unpacks from the file.
TEST(Extract, TarGzOfSeveralMembersGivesWhatGnuTarUnpacks) {
  TempDir dir;
  write_file(dir / "src/top/a.txt", "first member");
  write_file(dir / "src/top/b.txt", std::string(700, 'b'));
  write_file(dir / "src/top/c.txt", "last member");
  // ustar with no recursion and explicit names fixes the member order: top, a.txt, b.txt, c.txt.
  review_test::run_ok("tar -C " + review_test::shell_quote(dir / "src") + " --format=ustar --no-recursion -cf " +
                      review_test::shell_quote(dir / "t.tar") + " top top/a.txt top/b.txt top/c.txt");
  const std::string tar = read_file(dir / "t.tar");
  auto gzip = [&](std::string_view piece) {
    const fs::path in = save(dir / "piece", piece);
    // -n leaves out the name and time stamp, so each piece compresses the same way every time.
    review_test::run_ok("gzip -c -n " + review_test::shell_quote(in) + " > " + review_test::shell_quote(dir / "piece.gz"));
    return read_file(dir / "piece.gz");
  };
  // An empty member first, then cuts after the folder and inside b.txt's data.
  const fs::path archive = save(dir / "m.tar.gz", gzip("") + gzip(tar.substr(0, 512)) + gzip(tar.substr(512, 1792)) +
                                                      gzip(tar.substr(2304)));
  const std::string sha = digest_of(archive);
  fs::create_directory(dir / "gnu");
  // GNU tar's own extraction is the reference tree.
  review_test::run_ok("tar -C " + review_test::shell_quote(dir / "gnu") + " -xzf " + review_test::shell_quote(archive));

  auto all = extract_reviewed(archive.string(), (dir / "all").string(), std::nullopt, sha);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(all->entries, 4u);
  // 12 + 700 + 11 = 723 bytes of file data.
  EXPECT_EQ(all->bytes, 723u);
  EXPECT_EQ(tree_of(dir / "all"), tree_of(dir / "gnu"));
  // The entry in the last member is chosen by the index that the review gave it.
  auto last = extract_reviewed(archive.string(), (dir / "last").string(), std::vector<std::uint64_t>{3}, sha);
  ASSERT_TRUE(last) << last.error();
  EXPECT_EQ(tree_of(dir / "last"), (std::map<std::string, std::string>{{"top", "dir"}, {"top/c.txt", "last member"}}));

  // A corrupt member after the TAR end marker refuses the archive and creates nothing.
  std::string bad = gzip("after the end marker");
  // The last eight bytes of a gzip member are the CRC-32 then the length, so this flips a bit of
  // the stored CRC.
  bad[bad.size() - 8] ^= 1;
  const fs::path corrupt = save(dir / "bad.tar.gz", gzip(tar) + bad);
  auto refused = extract_reviewed(corrupt.string(), (dir / "never").string(), std::nullopt, std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "invalid gzip data: incorrect data check");
  EXPECT_FALSE(fs::exists(dir / "never"));
}

TEST(Extract, DataThatDiffersFromItsRecordIsRefused) {
  TempDir dir;
  review_test::ZipItem longer = stored("longer.bin", std::string(20, 'L'));
  // The stored data holds 20 bytes while the record claims 10; shorter.bin's record below claims
  // 30.
  longer.uncompressed = 10;  // the record claims fewer bytes than the data holds
  review_test::ZipItem shorter = stored("shorter.bin", std::string(20, 'S'));
  shorter.uncompressed = 30;
  const Deflated good = deflated_text("good.txt", "fine");
  Deflated inflated_longer = deflated_text("deflated.txt", std::string(100, 'd'));
  // 100 bytes inflate but the record claims 99.
  inflated_longer.size = 99;
  const fs::path stored_zip = save(dir / "s.zip", review_test::build_zip({stored("ok.txt", "ok"), longer, shorter}));
  const fs::path deflated = deflated_zip(dir / "d.zip", {good, inflated_longer});

  struct Case {
    fs::path archive;
    std::uint64_t index;
    std::string error;
  };
  const Case cases[] = {
      {stored_zip, 1, "Entry size differs from the archive record: longer.bin"},
      {stored_zip, 2, "Entry size differs from the archive record: shorter.bin"},
      {deflated, 1, "Entry size differs from the archive record: deflated.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.error);
    const fs::path dest = dir / "parent" / "dest";
    // Entry 0 is good and written first, so the refusal must also remove what was already staged.
    auto r = extract_reviewed(c.archive.string(), dest.string(), std::vector<std::uint64_t>{0, c.index},
                              digest_of(c.archive));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
    // The parent folder made for the extraction stays; nothing else does.
    EXPECT_THAT(names_in(dir / "parent"), IsEmpty());
  }
}

TEST(Extract, SizeLimitsPerEntryAndInTotal) {
  TempDir dir;
  std::uint32_t crc_gib = 0, crc_one = 0;
  // kExtractionEntryLimit zero bytes compress to a small stream, so a 1 GiB entry costs little to
  // build.
  const std::string gib = deflated_zeros(kExtractionEntryLimit, crc_gib);
  const std::string one = deflated_zeros(1, crc_one);
  // Entries: 1 byte, then two of exactly 1 GiB.
  const fs::path archive = deflated_zip(dir / "big.zip", {{"one.bin", one, crc_one, 1},
                                                          {"g1.bin", gib, crc_gib, kExtractionEntryLimit},
                                                          {"g2.bin", gib, crc_gib, kExtractionEntryLimit}});
  const std::string sha = digest_of(archive);

  // Exactly 1 GiB per entry and exactly 2 GiB in all pass.
  auto r = extract_reviewed(archive.string(), (dir / "two").string(), std::vector<std::uint64_t>{1, 2}, sha);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->bytes, kExtractionTotalLimit);
  EXPECT_EQ(fs::file_size(dir / "two" / "g2.bin"), kExtractionEntryLimit);
  struct stat st {};
  ASSERT_EQ(::stat((dir / "two" / "g2.bin").c_str(), &st), 0);
  // The allocated blocks must stay under a sixteenth of the size, so runs of zeros were skipped as
  // holes rather than written.
  EXPECT_LT(static_cast<std::uint64_t>(st.st_blocks) * 512, kExtractionEntryLimit / 16) << "zeros written as holes";
  fs::remove_all(dir / "two");

  // One byte more fails on the last entry, and nothing is published.
  r = extract_reviewed(archive.string(), (dir / "p" / "all").string(), std::nullopt, sha);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Entry cannot be extracted within resource limits");
  EXPECT_THAT(names_in(dir / "p"), IsEmpty());

  // The write step's own limits, for reports that did not come through the review.
  fs::create_directory(dir / "content");
  struct Case {
    std::uint64_t size;
    std::uint64_t running_total;
  };
  // Cases: one byte over the entry limit; a total pushed to one over the limit (total - 1 + 2); a
  // running total already over.
  for (const Case c : {Case{kExtractionEntryLimit + 1, 0}, Case{2, kExtractionTotalLimit - 1},
                       Case{1, kExtractionTotalLimit + 5}}) {
    EntryReport report{"f.bin", EntryType::File, c.size, std::nullopt, {}};
    // The reader holds no valid descriptor, so the limit refusal happens before any read.
    vellmar_platform::FdReader none(-1);
    auto w = write_entry(none, report, (dir / "content").string(), c.running_total);
    ASSERT_FALSE(w);
    EXPECT_EQ(w.error(), "Entry cannot be extracted within resource limits");
  }
  EXPECT_THAT(names_in(dir / "content"), IsEmpty());
}

TEST(Extract, WriteStepRepeatsTheNameRules) {
  TempDir dir;
  fs::create_directory(dir / "content");
  struct Case {
    const char* name;
    EntryType type;
    std::string answer;  // the relative path, or the error text
  };
  // Double slashes collapse, a folder's trailing slash is dropped and backslashes become slashes.
  // Error texts quote the name with backslashes, quotes and newlines escaped. A Symlink type is
  // refused whatever its name.
  const Case cases[] = {
      {"a//b.txt", EntryType::File, "a/b.txt"},
      {"a/b/", EntryType::Directory, "a/b"},
      // A "." part ends with a dot, which the name rules already refuse.
      {"a/./b.txt", EntryType::File, "unsafe archive path \"a/./b.txt\""},
      {"win\\dir\\f.txt", EntryType::File, "win/dir/f.txt"},
      {"../up.txt", EntryType::File, "unsafe archive path \"../up.txt\""},
      {"/etc/passwd", EntryType::File, "unsafe archive path \"/etc/passwd\""},
      {"C:\\x", EntryType::File, "unsafe archive path \"C:\\\\x\""},
      {"q\"uote\n", EntryType::File, "unsafe archive path \"q\\\"uote\\n\""},
      {"link", EntryType::Symlink, "unsafe archive path \"link\""},
      {"", EntryType::File, "empty archive path"},
      {"a/..", EntryType::Directory, "unsafe archive path \"a/..\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ensure_safe_relative(c.name, c.type);
    EXPECT_EQ(r ? *r : r.error(), c.answer);
  }
  // A report with a danger finding is refused by the write step even when its name is fine.
  EntryReport blocked{"fine.txt", EntryType::File, 0, std::nullopt,
                      {make_finding(FindingCode::DuplicatePath)}};
  vellmar_platform::FdReader none(-1);
  auto w = write_entry(none, blocked, (dir / "content").string(), 0);
  ASSERT_FALSE(w);
  EXPECT_EQ(w.error(), "Blocked entry: fine.txt");
  // An existing file is never replaced; a link planted in the way is never followed.
  write_file(dir / "content" / "taken.txt", "old");
  // "sub" is a link to a real folder outside "content"; following it would write into "elsewhere".
  ASSERT_EQ(::symlink((dir / "elsewhere").c_str(), (dir / "content" / "sub").c_str()), 0);
  fs::create_directory(dir / "elsewhere");
  // Both fail with EEXIST: the file already exists, and the link is not followed as a folder.
  for (const char* name : {"taken.txt", "sub/x.txt"}) {
    EntryReport report{name, EntryType::File, 0, std::nullopt, {}};
    auto r = write_entry(none, report, (dir / "content").string(), 0);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), os_error_text(EEXIST)) << name;
  }
  EXPECT_EQ(read_file(dir / "content" / "taken.txt"), "old");
  EXPECT_THAT(names_in(dir / "elsewhere"), IsEmpty());
}

TEST(Extract, EmptyZipPublishesAnEmptyFolderBesideABareName) {
  TempDir dir;
  // An end-of-central-directory record alone makes a ZIP with no entries.
  const fs::path archive = save(dir / "empty.zip", review_test::zip_end_record(0, 0, 0));
  const fs::path old_cwd = fs::current_path();
  // The bare names are resolved against the working directory, which is restored before any ASSERT
  // can leave the test.
  fs::current_path(dir.path());
  auto r = extract_reviewed("empty.zip", "bare", std::nullopt, std::nullopt);
  fs::current_path(old_cwd);
  ASSERT_TRUE(r) << r.error();
  // The destination is reported exactly as passed, not made absolute.
  EXPECT_EQ(r->destination, "bare");
  EXPECT_EQ(r->entries, 0u);
  EXPECT_EQ(r->bytes, 0u);
  EXPECT_THAT(names_in(dir.path()), ElementsAre("bare", "empty.zip"));
  EXPECT_THAT(names_in(dir / "bare"), IsEmpty());
}

TEST(Extract, RoundTripOfATreePackedByCreateZip) {
  TempDir dir;
  std::mt19937_64 gen(42);
  // 6 MiB of seeded random bytes, hard to compress, so the round trip covers data that gains
  // nothing from deflate.
  std::string noise(6 << 20, '\0');
  for (auto& c : noise) c = static_cast<char>(gen());
  write_file(dir / "src" / "tree" / "noise.bin", noise);
  write_file(dir / "src" / "tree" / "zeros.bin", std::string(1 << 20, '\0') + "end");
  write_file(dir / "src" / "tree" / "empty.txt", "");
  write_file(dir / "src" / "tree" / "caf\xC3\xA9" / "menu.txt", "cr\xC3\xAApes");
  fs::create_directories(dir / "src" / "tree" / "hollow" / "deeper");
  for (int i = 0; i < 300; ++i) {
    // 300 files of 0 to 2093 bytes, to exercise many small entries in one folder.
    write_file(dir / "src" / "tree" / "many" / ("f" + std::to_string(i) + ".txt"), std::string(i * 7, 'a' + i % 26));
  }
  write_file(dir / "src" / "top.txt", "top");

  // The tree folder and a loose file are packed side by side, so the extracted root must match src
  // with "tree" kept as a name.
  auto packed = create_zip({(dir / "src" / "tree").string(), (dir / "src" / "top.txt").string()},
                           (dir / "packed.zip").string());
  ASSERT_TRUE(packed) << packed.error();
  auto reviewed = inspect_reviewed_archive((dir / "packed.zip").string());
  ASSERT_TRUE(reviewed) << reviewed.error();
  EXPECT_EQ(reviewed->report.unsafe_entries, 0u);
  EXPECT_EQ(reviewed->report.entries.size(), packed->entries);

  auto extracted = extract_reviewed((dir / "packed.zip").string(), (dir / "out").string(), std::nullopt,
                                    reviewed->sha256);
  ASSERT_TRUE(extracted) << extracted.error();
  EXPECT_EQ(extracted->entries, packed->entries);
  EXPECT_EQ(extracted->bytes, packed->bytes);
  // The equal trees show that empty files, the UTF-8 name and the empty hollow/deeper folders all
  // come back.
  EXPECT_EQ(tree_of(dir / "out"), tree_of(dir / "src"));
}

// A ZIP's files are written by several threads; what fails must be what one thread walking the
// archive in order stops at, wherever the bad entry lies and whatever comes after it.
TEST(Extract, WorkersReportTheFirstFailureInArchiveOrder) {
  TempDir dir;
  // The first entries are large, so that the workers are still busy with them while the walk and
  // the other workers get far ahead: failures further on are then found first.
  std::mt19937 gen(7);
  auto text = [&](std::size_t n) {
    std::string s;
    while (s.size() < n) s += fmt::format("{} ", gen() % 100000);
    return s;
  };
  std::vector<Deflated> base;
  for (int i = 0; i < 48; ++i) {
    // Names spread over d0 to d3 by i % 4, so f05 lies in d1 and f40 in d0. Entries 0 to 5 hold
    // about 3 MiB of text each, the rest 100 * i bytes.
    base.push_back(deflated_text(fmt::format("d{}/f{:02}.txt", i % 4, i), text(i < 6 ? 3u << 20 : 100u * i)));
  }
  auto bad_crc = [](Deflated d) {
    d.crc ^= 1;
    return d;
  };
  auto corrupt = [](Deflated d) {
    // Four 0xFF bytes ahead of the stream make it fail to inflate.
    d.stream = std::string("\xff\xff\xff\xff", 4) + d.stream;
    return d;
  };
  auto longer = [](Deflated d) {
    // The record then claims one byte less than the data holds.
    d.size -= 1;
    return d;
  };
  struct Case {
    const char* label;
    std::function<void(std::vector<Deflated>&)> change;
    std::string error;
  };
  // Each case puts two faults at different depths, and the expected error is always the earlier
  // one. Entry 33 needs d1/f05.txt as a folder after entry 5 wrote it as a file; entry 35 is a
  // file named d2 after entry 2 made that folder.
  const Case cases[] = {
      {"bad checksum early", [&](auto& v) { v[1] = bad_crc(v[1]); }, "invalid Zip archive: Invalid checksum"},
      {"bad checksum late", [&](auto& v) { v[46] = bad_crc(v[46]); }, "invalid Zip archive: Invalid checksum"},
      {"bad checksum early, corrupt data late",
       [&](auto& v) {
         v[1] = bad_crc(v[1]);
         v[46] = corrupt(v[46]);
       },
       "invalid Zip archive: Invalid checksum"},
      {"corrupt data early, bad checksum late",
       [&](auto& v) {
         v[2] = corrupt(v[2]);
         v[45] = bad_crc(v[45]);
       },
       "invalid Zip archive: corrupt deflate stream"},
      {"longer data late after corrupt data later still",
       [&](auto& v) {
         v[40] = longer(v[40]);
         v[47] = corrupt(v[47]);
       },
       "Entry size differs from the archive record: d0/f40.txt"},
      {"a file where a later entry needs a folder",
       [&](auto& v) { v[33] = deflated_text("d1/f05.txt/inner.txt", "under a file"); }, os_error_text(EEXIST)},
      {"a file where an earlier entry made a folder",
       [&](auto& v) { v[35] = deflated_text("d2", "a file named like a folder"); }, os_error_text(EEXIST)},
      {"a clash late after a bad checksum",
       [&](auto& v) {
         v[20] = bad_crc(v[20]);
         v[40] = deflated_text("d1/f05.txt/inner.txt", "under a file");
       },
       "invalid Zip archive: Invalid checksum"},
      {"a bad checksum after a clash",
       [&](auto& v) {
         v[20] = deflated_text("d1/f05.txt/inner.txt", "under a file");
         v[30] = bad_crc(v[30]);
       },
       os_error_text(EEXIST)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::vector<Deflated> items = base;
    c.change(items);
    const fs::path archive = deflated_zip(dir / "bad.zip", items);
    const std::string sha = digest_of(archive);
    // The same archive is tried with one, two and eight workers, and all must agree on the first
    // failure.
    for (unsigned workers : {1u, 2u, 8u}) {
      const fs::path dest = dir / "parent" / "dest";
      auto r = extract_reviewed(archive.string(), dest.string(), std::nullopt, sha, workers);
      ASSERT_FALSE(r) << workers;
      EXPECT_EQ(r.error(), c.error) << workers;
      // The staging folder is gone whichever worker count found the fault.
      EXPECT_THAT(names_in(dir / "parent"), IsEmpty()) << workers;
    }
  }
}

TEST(Extract, WorkersWriteTheSameTreeAsOneThread) {
  TempDir dir;
  std::vector<Deflated> items;
  for (int i = 0; i < 300; ++i) {
    // 300 files spread over top/m0..m6/n0..n2 with 0 to 9269 bytes each, plus one empty file.
    items.push_back(deflated_text(fmt::format("top/m{}/n{}/file{:03}.txt", i % 7, i % 3, i), std::string(i * 31, 'a' + i % 26)));
  }
  items.push_back(deflated_text("empty.txt", ""));
  const fs::path archive = deflated_zip(dir / "tree.zip", items);
  std::map<std::string, std::string> first;
  for (unsigned workers : {1u, 4u}) {
    const fs::path dest = dir / fmt::format("out{}", workers);
    // No digest and no selection are needed, because no entry in this archive is blocked.
    auto r = extract_reviewed(archive.string(), dest.string(), std::nullopt, std::nullopt, workers);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->entries, items.size());
    const auto tree = tree_of(dest);
    // 301 files, plus the top folder, 7 m folders and 21 m/n pairs; 7 and 3 share no factor, so
    // every pair occurs among the 300 indices.
    EXPECT_EQ(tree.size(), items.size() + 1 + 7 + 21);
    // File 10 lies in m3/n1 and holds 310 bytes of 'a' + 10, which is 'k'.
    EXPECT_EQ(tree.at("top/m3/n1/file010.txt"), std::string(310, 'k'));
    // The one-worker tree is kept as the reference that the four-worker run must equal.
    if (first.empty()) {
      first = tree;
    } else {
      EXPECT_TRUE(tree == first);
    }
  }
}
