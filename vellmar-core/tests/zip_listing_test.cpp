/*
 * Exercises ZIP inspection through `inspect_bytes` and `zip_entry_count`, using archives built in
 * memory or on disk by the `review_test` helpers. The pre-check tests feed broken end records,
 * ZIP64 locators and oversized directories, and compare the exact error texts. The listing tests
 * check what comes back for well-formed archives: decoded names, entry types, sizes, finding codes
 * in their fixed order, and the unsafe and warning counters. The last tests show that reader
 * errors and unknown formats end the listing, and that 100000 entries still pass.
 */
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "archive_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_core/archive_listing.hpp"

namespace vellmar_core {
namespace {

using namespace review_test;
using ::testing::ElementsAre;

constexpr const char* footer_text = "ZIP directory footer or comment is incomplete";
constexpr const char* limits_text = "ZIP central directory exceeds the local inspection limits";

// Builds a ZIP64 end-of-central-directory locator: its signature, disk 0, the 64-bit offset of the
// ZIP64 end record and a total of one disk.
std::string locator_to(std::uint64_t offset) {
  std::string out;
  put32(out, 0x07064b50);
  put32(out, 0);
  put64(out, offset);
  put32(out, 1);
  return out;
}

TEST(ZipPreCheck, RefusesBrokenEndRecords) {
  // A bare end record with no comment is 22 bytes, so cutting it to 21 or adding one byte breaks
  // the footer. With the four-byte comment the record is 26 bytes, and 25 or 27 bytes is refused
  // the same way.
  const std::string empty = zip_end_record(0, 0, 0);
  ZipLayout wide_count;
  wide_count.zip64_end = true;
  // One past the 100000 entries that `AnnouncedCountsAtTheLimits` accepts.
  wide_count.count = 100001;
  ZipLayout big_dir;
  // 67108865 is 64 MiB plus one byte.
  big_dir.directory_size = 67108865;
  const std::string garbage(64, 'x');
  // Among the ZIP64 cases, a directory size of 0xFFFFFFFF sends the reader to the locator. Offset
  // 0 lands on the garbage bytes. Offset 60 leaves only 46 bytes (64 + 20 + 22 − 60) before the
  // end of the file, too few for a ZIP64 end record, so the short read fails.
  const std::pair<std::string, std::string> cases[] = {
      {"", footer_text},
      {empty.substr(0, 21), footer_text},
      {empty + "x", footer_text},
      {zip_end_record(0, 0, 0, "abcd").substr(0, 25), footer_text},
      {zip_end_record(0, 0, 0, "abcd") + "e", footer_text},
      {zip_end_record(0, 0xFFFFFFFF, 0), "Missing ZIP64 directory locator"},
      {garbage + locator_to(0) + zip_end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF), "Invalid ZIP64 directory location"},
      {garbage + locator_to(60) + zip_end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF), "failed to fill whole buffer"},
      {build_zip({}, wide_count), limits_text},
      // Larger than the file itself.
      {build_zip({}, big_dir), limits_text},
      {zip_end_record(0, 23, 0), limits_text},
  };
  for (const auto& [bytes, text] : cases) {
    auto r = inspect_bytes(bytes, "ZIP");
    // Prints the first 40 bytes so a failing case can be told apart from the others.
    ASSERT_FALSE(r) << ::testing::PrintToString(bytes.substr(0, 40));
    EXPECT_EQ(r.error(), text);
  }
}

TEST(ZipPreCheck, AnnouncedCountsAtTheLimits) {
  ZipLayout at_limit;
  at_limit.zip64_end = true;
  at_limit.count = 100000;
  auto fd = memory_file(build_zip({}, at_limit));
  auto n = zip_entry_count(fd.get());
  ASSERT_TRUE(n) << n.error();
  EXPECT_EQ(*n, 100000u);
  // Counting must leave the descriptor's offset at 0, where it was.
  EXPECT_EQ(::lseek(fd.get(), 0, SEEK_CUR), 0);

  // A plain end record can announce at most 65,535 and so never fails on the count.
  ZipLayout plain;
  plain.count = 65535;
  auto fd2 = memory_file(build_zip({}, plain));
  auto n2 = zip_entry_count(fd2.get());
  ASSERT_TRUE(n2) << n2.error();
  EXPECT_EQ(*n2, 65535u);

  // The longest comment is still found.
  auto r = inspect_bytes(zip_end_record(0, 0, 0, std::string(65535, 'c')), "ZIP");
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(r->entries.empty());
}

TEST(ZipPreCheck, DirectoryOverSixtyFourMiBInALargerFile) {
  // A sparse file longer than the directory it announces, so only the 64 MiB limit refuses it.
  vellmar_test::TempDir dir;
  // 67108864 is exactly 64 MiB and passes; one byte more is refused.
  for (std::uint32_t size : {67108864u, 67108865u}) {
    const auto path = dir / "big.zip";
    std::filesystem::remove(path);
    vellmar_platform::UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0600));
    ASSERT_TRUE(fd.valid());
    const std::string end = zip_end_record(1, size, 0);
    // Makes a sparse file of 70000000 bytes, then writes the end record after it. The file
    // therefore ends at 70000022 bytes and holds either directory size, so only the 64 MiB limit
    // can refuse the larger one.
    ASSERT_EQ(::ftruncate(fd.get(), 70000000), 0);
    ASSERT_EQ(::pwrite(fd.get(), end.data(), end.size(), 70000000), static_cast<ssize_t>(end.size()));
    auto n = zip_entry_count(fd.get());
    if (size == 67108864u) {
      ASSERT_TRUE(n) << n.error();
      EXPECT_EQ(*n, 1u);
    } else {
      ASSERT_FALSE(n);
      EXPECT_EQ(n.error(), limits_text);
    }
  }
}

TEST(ZipListing, EmptyArchive) {
  auto r = inspect_bytes(zip_end_record(0, 0, 0), "ZIP");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(format_text(r->format), "ZIP");
  EXPECT_TRUE(r->entries.empty());
  EXPECT_EQ(r->unsafe_entries, 0u);
  EXPECT_EQ(r->warning_entries, 0u);
  EXPECT_EQ(r->total_bytes, 0u);
}

// The default data "x" gives every entry one compressed byte.
ZipItem item(std::string name, std::string data = "x") {
  ZipItem it;
  it.name = std::move(name);
  it.data = std::move(data);
  return it;
}

TEST(ZipListing, DuplicateNamesCannotBeReviewed) {
  // Exact repeats of a name are refused outright rather than listed.
  auto r = inspect_bytes(build_zip({item("a.txt"), item("b"), item("a.txt")}), "ZIP");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "ZIP contains duplicate names or inconsistent entry counts. Its contents cannot be reviewed unambiguously.");

  // Among many names, a repeat is found wherever it stands; the first of the pair counts as well.
  for (std::size_t repeated : {0u, 1234u, 4999u}) {
    std::vector<ZipItem> items;
    // 5000 distinct names. The repeat copies the first, a middle or the last of them.
    for (int i = 0; i < 5000; ++i) items.push_back(item("d/" + std::to_string(i), ""));
    items.push_back(item("d/" + std::to_string(repeated), ""));
    auto many = inspect_bytes(build_zip(items), "ZIP");
    ASSERT_FALSE(many) << repeated;
    EXPECT_EQ(many.error(),
              "ZIP contains duplicate names or inconsistent entry counts. Its contents cannot be reviewed unambiguously.");
  }

  // Names that differ only in letter case pass here and are judged as duplicates.
  auto c = inspect_bytes(build_zip({item("A.txt"), item("a.txt")}), "ZIP");
  ASSERT_TRUE(c) << c.error();
  EXPECT_THAT(codes_of(c->entries[0]), ElementsAre("duplicate-path"));
  EXPECT_THAT(codes_of(c->entries[1]), ElementsAre("duplicate-path"));
  EXPECT_EQ(c->unsafe_entries, 2u);
}

TEST(ZipListing, NamesFromUnicodePathUtf8OrCodePage437) {
  // Without the UTF-8 flag, bytes that are not valid UTF-8 are read as code page 437; the test
  // expects 0x82 to become é. Valid UTF-8 is kept even without the flag, and bit 0x0800 marks it
  // explicitly.
  auto cp437 = item("caf\x82");
  auto utf8 = item("caf\xC3\xA9/utf8");
  auto flagged = item("caf\xC3\xA9/flag");
  flagged.flags = 0x0800;
  auto unicode = item("legacy\x82");
  unicode.central_extra = unicode_path_extra("d\xC3\xA9j\xC3\xA0", "legacy\x82");
  auto stale = item("stale\x82");
  // This Unicode path extra is not used: the name falls back to the legacy bytes read as code page
  // 437.
  stale.central_extra = unicode_path_extra("other", "stale\x82", 12345);
  auto r = inspect_bytes(build_zip({cp437, utf8, flagged, unicode, stale}), "ZIP");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->entries.size(), 5u);
  EXPECT_EQ(r->entries[0].name, "caf\u00E9");
  EXPECT_EQ(r->entries[1].name, "caf\u00E9/utf8");
  EXPECT_EQ(r->entries[2].name, "caf\u00E9/flag");
  EXPECT_EQ(r->entries[3].name, "d\u00E9j\u00E0");
  EXPECT_EQ(r->entries[4].name, "stale\u00E9");
}

TEST(ZipListing, CompressionRatio) {
  struct Case {
    std::uint64_t u, c;
    const char* message;  // nullptr: no finding
  };
  // The ratio is uncompressed over compressed. A case is flagged only when it is above 200, but
  // the message shows the ratio rounded half to even: 401/2 = 200.5 is flagged yet printed as 200,
  // and 1000/3 prints 333. Zero compressed bytes with a nonzero size prints "inf", while 0/0
  // raises no finding.
  const Case cases[] = {
      {0, 0, nullptr},
      {5, 0, "Suspicious compression ratio: inf:1"},
      {200, 1, nullptr},
      {201, 1, "Suspicious compression ratio: 201:1"},
      {401, 2, "Suspicious compression ratio: 200:1"},  // 200.5, half to even
      {403, 2, "Suspicious compression ratio: 202:1"},  // 201.5
      {1000, 3, "Suspicious compression ratio: 333:1"},
  };
  for (const auto& c : cases) {
    auto it = item("f", std::string(c.c, 'z'));
    it.uncompressed = c.u;
    auto r = inspect_bytes(build_zip({it}), "ZIP");
    ASSERT_TRUE(r) << r.error();
    const auto& e = r->entries.at(0);
    EXPECT_EQ(e.size, c.u);
    EXPECT_EQ(e.compressed_size, c.c);
    if (c.message == nullptr) {
      EXPECT_TRUE(e.findings.empty()) << c.u << "/" << c.c;
    } else {
      ASSERT_EQ(e.findings.size(), 1u) << c.u << "/" << c.c;
      EXPECT_EQ(e.findings[0].code, FindingCode::CompressionRatio);
      EXPECT_EQ(e.findings[0].severity, Severity::Warning);
      EXPECT_EQ(e.findings[0].message, c.message);
    }
  }
}

TEST(ZipListing, EntryTypeFromHostSystemAndMode) {
  struct Case {
    std::uint16_t made_by;
    std::uint32_t external;
    std::string name;
    EntryType type;
  };
  // The high byte of version-made-by names the host: 3 here for Unix, 0 for DOS and 0x13 for the
  // third case.
  const std::uint16_t unix_host = 0x031E, dos = 0x0014, mac = 0x1314;
  // A Unix directory mode alone still yields File; only a trailing '/' or '\' makes a Directory.
  // The DOS directory attribute 0x10 is likewise ignored without a slash. For other hosts the Unix
  // mode in the upper half is used, and the lower half is ignored.
  const Case cases[] = {
      {unix_host, 0040755u << 16, "d", EntryType::File},
      {unix_host, 0040755u << 16, "d/", EntryType::Directory},
      {unix_host, 0120777u << 16, "link", EntryType::Symlink},
      {unix_host, 0010644u << 16, "fifo", EntryType::Special},
      {unix_host, 0020644u << 16, "chr", EntryType::Special},
      {unix_host, 0060644u << 16, "blk", EntryType::Special},
      {unix_host, 0140644u << 16, "sock", EntryType::Special},
      {unix_host, 0100644u << 16, "f", EntryType::File},
      {unix_host, 0100644u << 16, "f\\", EntryType::Directory},
      {unix_host, 0, "none", EntryType::File},
      {unix_host, 0, "none/", EntryType::Directory},
      {dos, 0x10, "dosdir/", EntryType::Directory},
      {dos, 0x10, "dosdir", EntryType::File},
      {dos, 0x20, "dosfile", EntryType::File},
      // Other hosts: the upper half when it is not zero.
      {mac, 0120755u << 16, "maclink", EntryType::Symlink},
      {mac, 0x10, "macdir", EntryType::File},
  };
  std::vector<ZipItem> items;
  for (const auto& c : cases) {
    auto it = item(c.name);
    it.version_made_by = c.made_by;
    it.external = c.external;
    items.push_back(it);
  }
  auto r = inspect_bytes(build_zip(items), "ZIP");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(entry_type_text(r->entries[i].entry_type), entry_type_text(cases[i].type)) << cases[i].name;
  }
  // Entry 3 is the FIFO and entry 2 the symlink; each carries one finding.
  EXPECT_THAT(codes_of(r->entries[3]), ElementsAre("special-entry"));
  EXPECT_THAT(codes_of(r->entries[2]), ElementsAre("link-entry"));
}

TEST(ZipListing, EncryptionAndMethods) {
  struct Case {
    std::uint16_t method, flags;
    std::vector<std::string> codes;
  };
  // Among these methods only 0 and 8 pass without a finding. Flag bit 0 adds "encrypted", which
  // comes before the method finding.
  const Case cases[] = {
      {0, 0, {}},
      {8, 0, {}},
      {12, 0, {"unsupported-compression"}},
      {14, 0, {"unsupported-compression"}},
      {0, 1, {"encrypted"}},
      {99, 1, {"encrypted", "unsupported-compression"}},
  };
  for (const auto& c : cases) {
    auto it = item("f");
    it.method = c.method;
    it.flags = c.flags;
    auto r = inspect_bytes(build_zip({it}), "ZIP");
    ASSERT_TRUE(r) << r.error();
    EXPECT_THAT(codes_of(r->entries.at(0)), ::testing::ElementsAreArray(c.codes)) << c.method;
  }
}

TEST(ZipListing, AllGroupsOfFindingsInOrder) {
  // Entry a triggers every group of findings at once. 1073741825 is 1 GiB plus one byte, which
  // raises "entry-limit", and "../run.exe" differs only in case, giving both entries
  // "duplicate-path".
  auto a = item("../Run.EXE", "x");
  a.flags = 1;
  a.method = 99;
  a.uncompressed = 1073741825;
  a.zip64_sizes = true;
  auto b = item("../run.exe");
  auto r = inspect_bytes(build_zip({a, b}), "ZIP");
  ASSERT_TRUE(r) << r.error();
  EXPECT_THAT(codes_of(r->entries[0]),
              ElementsAre("executable", "path-traversal", "ambiguous-name", "encrypted", "unsupported-compression",
                          "compression-ratio", "entry-limit", "duplicate-path"));
  EXPECT_EQ(r->entries[0].size, 1073741825u);
  EXPECT_EQ(r->entries[0].compressed_size, 1u);
  EXPECT_EQ(r->entries[0].findings[5].message, "Suspicious compression ratio: 1073741825:1");
  EXPECT_THAT(codes_of(r->entries[1]), ElementsAre("executable", "path-traversal", "ambiguous-name", "duplicate-path"));
  // The sum of both sizes: 1073741825 + 1.
  EXPECT_EQ(r->total_bytes, 1073741826u);
  EXPECT_EQ(r->unsafe_entries, 2u);
  EXPECT_EQ(r->warning_entries, 2u);
}

TEST(ZipListing, Zip64SizesAreApplied) {
  auto big = item("big.bin", "0123456789");
  // 5000000000 does not fit 32 bits, so the size travels in the ZIP64 extra field. The ratio of
  // 500000000:1 adds "compression-ratio", and the size adds "entry-limit".
  big.uncompressed = 5000000000ULL;
  big.zip64_sizes = true;
  auto r = inspect_bytes(build_zip({big}), "ZIP");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->entries[0].size, 5000000000ULL);
  EXPECT_EQ(r->entries[0].compressed_size, 10u);
  EXPECT_THAT(codes_of(r->entries[0]), ElementsAre("compression-ratio", "entry-limit"));
}

TEST(ZipListing, ReaderFailuresEndTheListing) {
  std::string bytes = build_zip({item("a"), item("b")});
  std::string bad_local = bytes;
  // Changing the first byte spoils the local header signature.
  bad_local[0] = 'Q';
  auto r = inspect_bytes(bad_local, "ZIP");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid Zip archive: Invalid local file header");

  // Announces three records where the directory holds two.
  ZipLayout more;
  // Announcing three records for a directory of two fails inside the reader, so only the error
  // prefix is fixed.
  more.count = 3;
  auto m = inspect_bytes(build_zip({item("a"), item("b")}, more), "ZIP");
  ASSERT_FALSE(m);
  EXPECT_THAT(m.error(), ::testing::StartsWith("invalid Zip archive: "));

  // The same valid ZIP bytes are refused when the caller names another format.
  auto u = inspect_bytes(bytes, "RAR");
  ASSERT_FALSE(u);
  EXPECT_EQ(u.error(), "Unsupported archive format");
}

TEST(ZipListing, HundredThousandEntries) {
  std::vector<ZipItem> items;
  items.reserve(100000);
  for (int i = 0; i < 100000; ++i) items.push_back(item("d/" + std::to_string(i), ""));
  ZipLayout layout;
  // More than 65535 entries need the ZIP64 end record. 100000 is exactly the count limit, so the
  // listing succeeds.
  layout.zip64_end = true;
  auto r = inspect_bytes(build_zip(items, layout), "ZIP");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->entries.size(), 100000u);
  EXPECT_EQ(r->entries[99999].name, "d/99999");
  EXPECT_EQ(r->unsafe_entries, 0u);
}

}  // namespace
}  // namespace vellmar_core
