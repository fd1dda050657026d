// TAR.GZ files of several gzip members (as `cat a.gz b.gz` and parallel compressors make them),
// compressed piece by piece with the real gzip and judged against what GNU tar, bsdtar and
// `gzip -t` make of the same file.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include "archive_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_core/archive_listing.hpp"
#include "vellmar_core/extraction.hpp"
#include "vellmar_core/inspect.hpp"

namespace vellmar_core {
namespace {

namespace fs = std::filesystem;
using namespace review_test;
using vellmar_test::read_file;
using vellmar_test::TempDir;
using vellmar_test::write_file;

const std::vector<std::string> kNames{"a.txt", "b.txt", "c.txt"};
const std::string python = "/usr/bin/python3";

int status_of(const std::string& command) {
  const int status = std::system((command + " >/dev/null 2>&1").c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::vector<std::string> names_of(const ArchiveReport& report) {
  std::vector<std::string> out;
  for (const auto& e : report.entries) out.push_back(e.name);
  return out;
}

std::string corrupt_crc(std::string member) {
  member[member.size() - 8] ^= 0x5a;
  return member;
}

std::string corrupt_length(std::string member) {
  member[member.size() - 1] ^= 0x01;
  return member;
}

class TarGzMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    write_file(dir_ / "src/a.txt", "aaaa");
    write_file(dir_ / "src/b.txt", std::string(600, 'b'));  // two data blocks
    write_file(dir_ / "src/c.txt", "cc");
    run_ok("tar -C " + shell_quote(dir_ / "src") + " --format=ustar -cf " + shell_quote(dir_ / "three.tar") +
           " a.txt b.txt c.txt");
    tar_ = read_file(dir_ / "three.tar");
    ASSERT_EQ(tar_.size(), 10240u);  // a at 0, b at 1024, c at 2560, end marker at 3584
  }

  // One member made by gzip(1).
  std::string gzip(std::string_view data) {
    const fs::path in = write_file(dir_ / "piece", data);
    run_ok("gzip -c -n " + shell_quote(in) + " > " + shell_quote(dir_ / "piece.gz"));
    return read_file(dir_ / "piece.gz");
  }

  fs::path save(const std::string& bytes) { return write_file(dir_ / "members.tar.gz", bytes); }

  TempDir dir_;
  std::string tar_;
};

// The measured faults: before, the review read the first member alone and listed 0 and 1 entries.
TEST_F(TarGzMembers, ListedAsTheOtherToolsListThem) {
  std::string every_block;
  for (std::size_t at = 0; at < tar_.size(); at += 512) every_block += gzip(tar_.substr(at, 512));
  struct Case {
    const char* label;
    std::string bytes;
    bool gnu_tar;  // gzip(1) stops with a warning where not only zeros follow a member; GNU tar then fails
    bool bsdtar;   // bsdtar stops at zeros between members; Python's tarfile goes on
  } cases[] = {
      {"an empty member, then the TAR", gzip("") + gzip(tar_), true, true},
      {"split after the first entry", gzip(tar_.substr(0, 1024)) + gzip(tar_.substr(1024)), true, true},
      {"split inside an entry's data", gzip(tar_.substr(0, 1536)) + gzip(tar_.substr(1536)), true, true},
      {"one member per block", every_block, true, true},
      {"zero bytes after the last member", gzip(tar_) + std::string(4096, '\0'), true, true},
      {"zero bytes between members", gzip(tar_.substr(0, 1024)) + std::string(100, '\0') + gzip(tar_.substr(1024)),
       false, false},
      {"other bytes after the last member", gzip(tar_) + "not a gzip member\n", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path path = save(c.bytes);
    const std::string archive = shell_quote(path);
    auto r = inspect_reviewed_archive(path.string());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(names_of(r->report), kNames);
    EXPECT_EQ(r->report.total_bytes, 606u);
    const std::string tarfile = " -c 'import sys, tarfile; print(*tarfile.open(sys.argv[1]).getnames(), sep=\"\\n\")' ";
    EXPECT_EQ(lines_of(run_ok(python + tarfile + archive)), kNames);
    EXPECT_EQ(status_of("gzip -t " + archive) == 0, c.gnu_tar);
    if (c.gnu_tar) {
      EXPECT_EQ(lines_of(run_ok("tar -tzf " + archive)), kNames);
    }
    if (c.bsdtar) {
      EXPECT_EQ(lines_of(run_ok("bsdtar -tf " + archive)), kNames);
    }
  }
}

// Every member's trailer is checked, also where the TAR walk alone would not read it.
TEST_F(TarGzMembers, ACorruptMemberAnywhereFailsTheReviewAsGzipRefusesIt) {
  const std::string head = tar_.substr(0, 1024), rest = tar_.substr(1024);
  struct Case {
    const char* label;
    std::string bytes;
    std::string error;
  } cases[] = {
      {"a bad CRC, the TAR followed by 256 KiB of zeros", corrupt_crc(gzip(tar_ + std::string(262144, '\0'))),
       "invalid gzip data: incorrect data check"},
      {"a bad CRC in the second member", gzip(head) + corrupt_crc(gzip(rest)), "invalid gzip data: incorrect data check"},
      {"a bad length in the second member", gzip(head) + corrupt_length(gzip(rest)),
       "invalid gzip data: incorrect length check"},
      {"a corrupt member after the end marker", gzip(tar_) + corrupt_crc(gzip("more")),
       "invalid gzip data: incorrect data check"},
      {"a member cut short after the end marker", gzip(tar_) + gzip(std::string(5000, 'x')).substr(0, 20),
       "invalid gzip data: unexpected end of stream"},
      {"compress(1) data after the member", gzip(tar_) + "\x1f\x9d\x90" + std::string(40, 'z'),
       "invalid gzip data: incorrect header check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path archive = save(c.bytes);
    EXPECT_EQ(status_of("gzip -t " + shell_quote(archive)), 1);
    auto r = inspect_reviewed_archive(archive.string());
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
}

// A gzip member of stored deflate blocks holding `data`, padded through its name field to exactly
// `size` bytes.
std::string stored_member_of_size(std::string_view data, std::size_t size) {
  const std::size_t blocks = std::max<std::size_t>(1, (data.size() + 65534) / 65535);
  const std::size_t fixed = 10 + 1 + data.size() + 5 * blocks + 8;
  if (size < fixed + 1) return {};
  std::string out("\x1f\x8b\x08\x08\0\0\0\0\0\x03", 10);
  out += std::string(size - fixed, 'n');
  out += '\0';
  for (std::size_t at = 0, left = data.size(); at == 0 || left > 0;) {
    const std::size_t n = std::min<std::size_t>(left, 65535);
    out += static_cast<char>(n == left ? 1 : 0);
    put16(out, static_cast<std::uint32_t>(n));
    put16(out, static_cast<std::uint32_t>(~n & 0xFFFF));
    out.append(data.substr(at, n));
    at += n;
    left -= n;
    if (n == 0) break;
  }
  put32(out, crc32_of(data));
  put32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

// gzip(1) unpacks a ZIP entry that starts one of its 256 KiB reads right after a member, so GNU
// tar unpacks entries that the review would not list: a ZIP local header right after a member
// refuses the review and the extraction, wherever the member ends.
TEST(TarGzMembersThenZip, AZipEntryAfterAMemberRefusesTheStream) {
  TempDir dir;
  const std::string second = tar_entry(tar_fields("second/x.txt", '0', 2), "x\n") +
                             tar_entry(tar_fields("second/y.txt", '0', 2), "y\n") + tar_end();
  ZipItem inner;
  inner.name = "more.tar";
  inner.data = second;
  const std::string zip = build_zip({inner});
  for (const std::size_t member_end : {std::size_t{262144}, std::size_t{524288}, std::size_t{262145}, std::size_t{32766},
                                       std::size_t{32767}, std::size_t{32768}, std::size_t{5000}}) {
    SCOPED_TRACE(member_end);
    // The first TAR without its end blocks, its padding entry as large as the member allows.
    std::string first, member;
    for (std::size_t pad = (member_end / 512) * 512; member.empty(); pad -= 512) {
      first = tar_entry(tar_fields("first.txt", '0', 6), "first\n") +
              tar_entry(tar_fields("pad.bin", '0', pad), std::string(pad, 'p'));
      member = stored_member_of_size(first, member_end);
    }
    const fs::path archive = write_file(dir / "hidden.tar.gz", member + zip);
    if (member_end % 262144 == 0) {
      // What the other tools make of it: gzip finds no fault and tar unpacks all four files.
      ASSERT_EQ(status_of("gzip -t " + shell_quote(archive)), 0);
      fs::create_directory(dir / "by-tar");
      run_ok("tar -C " + shell_quote(dir / "by-tar") + " -xzf " + shell_quote(archive));
      for (const char* name : {"first.txt", "pad.bin", "second/x.txt", "second/y.txt"}) {
        EXPECT_TRUE(fs::exists(dir / "by-tar" / name)) << name;
      }
      fs::remove_all(dir / "by-tar");
    }
    auto review = inspect_reviewed_archive(archive.string());
    ASSERT_FALSE(review) << review->report.entries.size() << " entries listed";
    EXPECT_EQ(review.error(), "invalid gzip data: incorrect header check");
    auto extracted = extract_reviewed(archive.string(), (dir / "out").string(), std::nullopt, std::nullopt);
    ASSERT_FALSE(extracted);
    EXPECT_EQ(extracted.error(), "invalid gzip data: incorrect header check");
    EXPECT_FALSE(fs::exists(dir / "out"));
    // The same member followed by other bytes is still read as the first TAR alone.
    const fs::path plain = write_file(dir / "plain.tar.gz", member + "PK\x05\x06 not a local header");
    auto listed = inspect_reviewed_archive(plain.string());
    ASSERT_TRUE(listed) << listed.error();
    EXPECT_EQ(names_of(listed->report), (std::vector<std::string>{"first.txt", "pad.bin"}));
  }
}

// The unpacked limit counts every member together, and what follows the TAR end marker up to the
// end of the stream: a stream may end exactly at the limit, never one byte past it.
TEST(TarGzLimit, CountsEveryMemberAndWhatFollowsTheEndMarker) {
  const std::string first = tar_entry(tar_fields("a", '0', 3), "abc");                     // 1024 bytes
  const std::string second = tar_entry(tar_fields("b", '0', 3), "def") + tar_end();        // 2048 bytes
  const std::string after = gzip_bytes(std::string(1000, 'x'));                            // past the marker
  struct Case {
    std::string gz;
    std::uint64_t limit;
    bool passes;
  } cases[] = {
      {gzip_bytes(first) + gzip_bytes(second), 3072, true},
      {gzip_bytes(first) + gzip_bytes(second), 3071, false},  // the end marker's second block
      {gzip_bytes(first) + gzip_bytes("") + gzip_bytes(second), 3072, true},
      {gzip_bytes(first) + gzip_bytes(second) + after, 4072, true},
      {gzip_bytes(first) + gzip_bytes(second) + after, 4071, false},
      {gzip_bytes(first) + gzip_bytes(second), 2047, false},  // within the walk
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.limit);
    auto walk = vellmar_platform::ArchiveWalk::open(c.gz, ArchiveFormat::TarGz, {c.limit, kUnpackedLimitText});
    ASSERT_TRUE(walk) << walk.error();
    std::vector<std::string> names;
    vellmar_platform::Result<bool> more = true;
    while ((more = walk->next()) && *more) names.push_back(walk->tar_entry()->path);
    if (c.passes) {
      ASSERT_TRUE(more) << more.error();
      EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
    } else {
      ASSERT_FALSE(more);
      EXPECT_EQ(more.error(), kUnpackedLimitText);
    }
  }
}

}  // namespace
}  // namespace vellmar_core
