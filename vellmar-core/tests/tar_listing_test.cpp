/*
 * Tests how `inspect_bytes` lists TAR archives: which type flags give which entry types, where a
 * name comes from, how sizes are read, where the walk stops, the exact reader error texts, the
 * header checksum rules, the name and entry limits, and the byte budget of `TarReadLimit`.
 * Archives are built in memory with the `tar_*` helpers from `archive_bytes.hpp`, so each case
 * sets exactly one header field it needs. Many cases also run gzip-compressed through the "TAR.GZ"
 * format, so the plain and compressed paths must agree.
 */
#include <cstdio>
#include <cstring>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "archive_bytes.hpp"
#include "vellmar_core/archive_listing.hpp"
#include "vellmar_platform/tar_reader.hpp"

namespace vellmar_core {
namespace {

using namespace review_test;
using ::testing::ElementsAre;

// A regular-file entry ('0') whose size field is the data length; the default "abc" gives 3 bytes,
// which the `total_bytes` check in NameChoice counts on.
std::string file(std::string name, std::string_view data = "abc") {
  return tar_entry(tar_fields(std::move(name), '0', data.size()), data);
}

// An empty-file header with a corrupt checksum, used in EntryLimit as an entry that would fail on
// its own.
TarHeaderFields bad_checksum_fields() {
  TarHeaderFields s = tar_fields("bad", '0', 0);
  s.corrupt_checksum = true;
  return s;
}

// On failure this records a non-fatal expectation with the reader's error text and returns an
// empty report, so a caller's ASSERT on the entry count stops the test instead of reading a
// missing value.
ArchiveReport list_ok(const std::string& bytes, std::string_view format = "TAR") {
  auto r = inspect_bytes(bytes, format);
  EXPECT_TRUE(r) << r.error();
  return r ? *r : ArchiveReport{};
}

TEST(TarListing, TypeFlags) {
  // Flags '0' and NUL are files, '1' a hard link, '2' a symbolic link and '5' a directory; every
  // other flag in this table, including 'S', 'g' and 'V', is read as Special.
  const std::pair<char, EntryType> cases[] = {
      {'0', EntryType::File},    {'\0', EntryType::File},   {'1', EntryType::Hardlink}, {'2', EntryType::Symlink},
      {'3', EntryType::Special}, {'4', EntryType::Special}, {'5', EntryType::Directory}, {'6', EntryType::Special},
      {'7', EntryType::Special}, {'S', EntryType::Special}, {'g', EntryType::Special},   {'Z', EntryType::Special},
      {'V', EntryType::Special},
  };
  std::string bytes;
  int n = 0;
  // Each header has size 0 and a distinct name e0 to e12, so no data blocks sit between them.
  for (const auto& [flag, type] : cases) bytes += tar_entry(tar_fields("e" + std::to_string(n++), flag, 0));
  bytes += tar_end();
  const auto r = list_ok(bytes);
  ASSERT_EQ(r.entries.size(), std::size(cases));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(entry_type_text(r.entries[i].entry_type), entry_type_text(cases[i].second)) << "flag " << cases[i].first;
    EXPECT_EQ(r.entries[i].compressed_size, std::nullopt);
  }
  // entries[4] has flag '3' and carries exactly one finding, "special-entry"; entries[2] has flag
  // '1', whose first finding says it is not extracted.
  EXPECT_THAT(codes_of(r.entries[4]), ElementsAre("special-entry"));
  EXPECT_EQ(r.entries[2].findings.at(0).message, "hardlink entry is not extracted");
}

TEST(TarListing, NameChoice) {
  const std::string long_name(300, 'n');
  TarHeaderFields prefixed = tar_fields("c", '0', 0);
  prefixed.prefix = "a/b";
  TarHeaderFields gnu_prefix = tar_fields("gnu", '0', 0, TarMagic::Gnu);
  TarHeaderFields slash_file = tar_fields("dir/", '0', 0);
  // The long-name and PAX records name the header after them and are not listed themselves, so
  // these nine headers give six entries.
  std::string bytes = tar_long_name(long_name) + file("short") +  // GNU long name
                      tar_entry(prefixed) +                         // ustar prefix
                      tar_pax({{"mtime", "1"}, {"path", "pax/first"}, {"path", "pax/second"}}) +
                      file("ignored", "12345") +                    // PAX path, its last value
                      tar_entry(gnu_prefix) + tar_entry(slash_file) + file("caf\xE9") + tar_end();
  const auto r = list_ok(bytes);
  ASSERT_EQ(r.entries.size(), 6u);
  EXPECT_EQ(r.entries[0].name, long_name);
  EXPECT_EQ(r.entries[1].name, "a/b/c");
  EXPECT_EQ(r.entries[2].name, "pax/second");
  // The PAX entry's size comes from the header of "ignored", which carries five data bytes.
  EXPECT_EQ(r.entries[2].size, 5u);
  EXPECT_EQ(r.entries[3].name, "gnu");
  EXPECT_EQ(r.entries[4].name, "dir/");
  // A trailing slash on a '0' header leaves it a file; only the flag decides the type.
  EXPECT_EQ(r.entries[4].entry_type, EntryType::File);
  // The lone byte 0xE9 is not valid UTF-8 and is listed as U+FFFD.
  EXPECT_EQ(r.entries[5].name, "caf\uFFFD");
  // Only three entries have data: "short" (3), the PAX-named one (5) and the last file (3); the
  // others have size 0.
  EXPECT_EQ(r.total_bytes, 3u + 5u + 3u);
}

TEST(TarListing, ExtensionRecordsWhateverTheMagic) {
  // An old-style header with flag "L" names the entry after it, as in every other archiver.
  std::string bytes = tar_long_name("name-in-data", 'L', TarMagic::V7) + file("next") + tar_end();
  const auto r = list_ok(bytes);
  ASSERT_EQ(r.entries.size(), 1u);
  EXPECT_EQ(r.entries[0].name, "name-in-data");
  EXPECT_EQ(r.entries[0].entry_type, EntryType::File);
}

TEST(TarListing, PaxGlobalHeaderIsAnEntry) {
  std::string bytes = tar_pax({{"comment", "hi"}}, 'g') + file("a") + tar_end();
  const auto r = list_ok(bytes);
  ASSERT_EQ(r.entries.size(), 2u);
  EXPECT_EQ(r.entries[0].entry_type, EntryType::Special);
  EXPECT_THAT(codes_of(r.entries[0]), ElementsAre("special-entry"));
  // The global header counts as one unsafe entry, and the file after it adds none.
  EXPECT_EQ(r.unsafe_entries, 1u);
}

TEST(TarListing, Sizes) {
  TarHeaderFields b256 = tar_fields("big", '0', 0);
  b256.base256_size = true;
  b256.size = 0;  // base-256 form of zero, data follows normally
  TarHeaderFields sparse = tar_fields("sparse", 'S', 0, TarMagic::Gnu);
  std::string sparse_header = tar_header(sparse);
  // Real size 0o1000 = 512 in the GNU sparse header.
  std::memcpy(sparse_header.data() + 483, "00000001000", 11);
  // The checksum is recomputed after the edit: its field is set to spaces before summing, then six
  // octal digits and a NUL are written. A 512-byte block sums to at most 130560, so six digits
  // always fit.
  std::memset(sparse_header.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : sparse_header) sum += static_cast<unsigned char>(c);
  char buf[8];
  std::snprintf(buf, sizeof buf, "%06o", sum);
  std::memcpy(sparse_header.data() + 148, buf, 7);
  // With ustar magic, a sparse flag's 4 data bytes are still skipped by the size field, so "after"
  // is found at the next block.
  TarHeaderFields ustar_sparse = tar_fields("ustar-sparse", 'S', 4);
  std::string bytes = tar_entry(b256) + sparse_header + tar_entry(ustar_sparse, "data") + file("after") + tar_end();
  const auto r = list_ok(bytes);
  ASSERT_EQ(r.entries.size(), 4u);
  EXPECT_EQ(r.entries[0].size, 0u);
  EXPECT_EQ(r.entries[1].size, 512u);
  // A sparse flag without a GNU header has no readable real size.
  EXPECT_EQ(r.entries[2].size, 0u);
  EXPECT_EQ(r.entries[3].name, "after");

  // A base-256 size of 1000 must be decoded and its two data blocks skipped, or "next" would be
  // read from the data.
  TarHeaderFields large = tar_fields("large", '0', 1000);
  large.base256_size = true;
  const auto l = list_ok(tar_entry(large, std::string(1000, 'd')) + file("next") + tar_end());
  ASSERT_EQ(l.entries.size(), 2u);
  EXPECT_EQ(l.entries[0].size, 1000u);
}

TEST(TarListing, WalkEndsAtFirstZeroBlockOrBlockBoundary) {
  // The cases are empty input, the end marker, 10240 zero bytes, a single zero block that ends the
  // walk before "hidden", and two entries with no end marker that stop at the last block boundary.
  const std::pair<std::string, std::size_t> cases[] = {
      {"", 0},
      {tar_end(), 0},
      {std::string(10240, '\0'), 0},
      {file("a") + std::string(512, '\0') + file("hidden") + tar_end(), 1},
      {file("a") + file("b"), 2},
  };
  for (const auto& [bytes, count] : cases) {
    EXPECT_EQ(list_ok(bytes).entries.size(), count);
    EXPECT_EQ(list_ok(gzip_bytes(bytes), "TAR.GZ").entries.size(), count);
  }
}

TEST(TarListing, ReaderErrors) {
  TarHeaderFields bad = tar_fields("bad", '0', 0);
  bad.corrupt_checksum = true;
  TarHeaderFields bad_size = tar_fields("bad-size", '0', 0);
  bad_size.raw_size_field = "12x";
  const std::pair<std::string, std::string> cases[] = {
      {tar_entry(bad) + tar_end(), "archive header checksum mismatch"},
      {tar_long_name("orphan") + tar_end(), "members found describing a future member but no future member found"},
      {tar_pax({{"path", "orphan"}}), "members found describing a future member but no future member found"},
      {tar_long_name("one") + tar_long_name("two") + file("x"), "two long name entries describing the same member"},
      {file("a").substr(0, 700), "unexpected end of archive in entry data"},
      {file("a").substr(0, 300), "unexpected end of archive in a header block"},
      {tar_entry(bad_size) + tar_end(), "archive header size field is not a number"},
  };
  for (const auto& [bytes, text] : cases) {
    auto r = inspect_bytes(bytes, "TAR");
    ASSERT_FALSE(r) << text;
    EXPECT_EQ(r.error(), text);
  }
  // A plain TAR in a file named as compressed fails with the decoder's text.
  auto gz = inspect_bytes(file("a") + tar_end(), "TAR.GZ");
  ASSERT_FALSE(gz);
  EXPECT_EQ(gz.error(), "invalid gzip data: incorrect header check");
  auto empty_gz = inspect_bytes("", "TAR.GZ");
  ASSERT_FALSE(empty_gz);
  EXPECT_EQ(empty_gz.error(), "invalid gzip data: unexpected end of stream");
  // A ZIP named .tar: the TAR reader finds no valid header.
  auto zip_as_tar = inspect_bytes(build_zip({}) + std::string(490, '\0'), "TAR");
  ASSERT_FALSE(zip_as_tar);
  EXPECT_EQ(zip_as_tar.error(), "archive header checksum mismatch");
}

// A header's checksum written over its bytes read as unsigned or as signed (old writers), or off
// by one either way.
std::string with_checksum(std::string header, bool as_signed, int off) {
  std::memset(header.data() + 148, ' ', 8);
  long sum = 0;
  for (char c : header) sum += as_signed ? static_cast<signed char>(c) : static_cast<unsigned char>(c);
  sum += off;
  char field[16];
  std::snprintf(field, sizeof field, "%06lo", static_cast<unsigned long>(sum) & 0777777ul);
  std::memcpy(header.data() + 148, field, 7);
  return header;
}

// The reader must accept either sum exactly and refuse both of them off by one, for mixed and
// all-ASCII headers alike.
TEST(TarListing, ChecksumOverUnsignedOrSignedBytes) {
  // Bytes from 0x80 up in several places of the block (the name, the link name, the prefix and its
  // end), so that the two sums differ; and an all-ASCII header, where they agree.
  TarHeaderFields high = tar_fields("caf\xE9/\xFF\xFE", '2', 0);
  // 99 bytes of 0x80 fill the link field short of its last byte, and the prefix ends with 0xF0 at
  // its 155th byte.
  high.link = std::string(99, '\x80');
  high.prefix = std::string(154, 'p') + "\xF0";
  for (const TarHeaderFields& fields : {high, tar_fields("plain.txt", '0', 0)}) {
    for (bool as_signed : {false, true}) {
      for (int off : {0, 1, -1}) {
        const std::string bytes = with_checksum(tar_header(fields), as_signed, off) + tar_end();
        auto r = inspect_bytes(bytes, "TAR");
        if (off == 0) {
          ASSERT_TRUE(r) << r.error();
          ASSERT_EQ(r->entries.size(), 1u);
        } else {
          ASSERT_FALSE(r) << fields.name << " signed " << as_signed << " off " << off;
          EXPECT_EQ(r.error(), "archive header checksum mismatch");
        }
      }
    }
  }
}

TEST(TarListing, OverlongNamesAreRefused) {
  // too_long is one byte over kMaxNameBytes; with two bytes removed it fits, since the trailing
  // NUL counts toward the limit.
  const std::string too_long(vellmar_platform::TarReader::kMaxNameBytes + 1, 'n');
  auto a = inspect_bytes(tar_long_name(too_long.substr(2)) + file("x") + tar_end(), "TAR");
  EXPECT_TRUE(a) << a.error();  // 65,535 name bytes and the NUL
  auto b = inspect_bytes(tar_long_name(too_long) + file("x") + tar_end(), "TAR");
  ASSERT_FALSE(b);
  EXPECT_EQ(b.error(), "GNU long name record exceeds 65536 bytes");
  auto c = inspect_bytes(tar_pax({{"path", too_long}}) + file("x") + tar_end(), "TAR");
  ASSERT_FALSE(c);
  EXPECT_EQ(c.error(), "PAX path record exceeds 65536 bytes");
  // Other PAX records are read past however long they are.
  auto d = inspect_bytes(tar_pax({{"SCHILY.xattr.big", std::string(300000, 'v')}, {"path", "p"}}) + file("x") + tar_end(),
                         "TAR");
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->entries.at(0).name, "p");
}

TEST(TarListing, EntryLimit) {
  std::string base;
  // A directory header with size 0, so 100000 copies fill exactly 100000 blocks.
  const std::string header = tar_entry(tar_fields("f", '5', 0));
  base.reserve(100001 * 512 + 1024);
  for (int i = 0; i < 100000; ++i) base += header;
  // Names repeat, so every entry is a duplicate; only the count matters here.
  for (std::string_view format : {"TAR", "TAR.GZ"}) {
    const bool gz = format == "TAR.GZ";
    auto ok = inspect_bytes(gz ? gzip_bytes(base + tar_end()) : base + tar_end(), format);
    ASSERT_TRUE(ok) << ok.error();
    EXPECT_EQ(ok->entries.size(), 100000u);
    for (const std::string& extra : {header, tar_entry(bad_checksum_fields())}) {
      // The 100001st header fails with the limit error whether it is valid or has a bad checksum,
      // so the count is checked before that header is validated.
      auto over = inspect_bytes(gz ? gzip_bytes(base + extra + tar_end()) : base + extra + tar_end(), format);
      ASSERT_FALSE(over);
      // A further entry and a further error are treated alike.
      EXPECT_EQ(over.error(), "archive contains more than 100000 entries");
    }
  }
}

// The list grows while the walk goes on: every entry keeps its own name and size, in order, across
// the growths (names short enough to live inside the string and longer ones).
TEST(TarListing, EntriesKeepTheirFieldsAsTheListGrows) {
  std::string tar;
  std::vector<std::string> names;
  for (int i = 0; i < 20000; ++i) {
    // Even indices get long names and odd ones short names; sizes cycle through 0 to 6 bytes of
    // data.
    names.push_back(i % 2 ? "f" + std::to_string(i) : "folder-with-a-long-name/entry-" + std::to_string(i) + ".txt");
    tar += tar_entry(tar_fields(names.back(), '0', static_cast<std::uint64_t>(i % 7)), std::string(i % 7, 'x'));
  }
  auto listed = inspect_bytes(tar + tar_end(), "TAR");
  ASSERT_TRUE(listed) << listed.error();
  ASSERT_EQ(listed->entries.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_EQ(listed->entries[i].name, names[i]) << i;
    ASSERT_EQ(listed->entries[i].size, i % 7) << i;
  }
}

TEST(TarReadLimit, BudgetEndsExactlyAtItsLastByte) {
  // A source that fills any buffer with zeros and never ends, so only the budget can stop reads.
  struct Zeros final : vellmar_platform::ByteReader {
    vellmar_platform::Result<std::size_t> read(std::span<std::byte> b) override {
      std::fill(b.begin(), b.end(), std::byte{0});
      return b.size();
    }
  } zeros;
  // A budget of 1000 bytes: the first read of 600 returns 600 and the next is cut to the 400 that
  // remain. Empty reads return 0 even once it is spent, but a non-empty read after that fails.
  TarReadLimit limit(zeros, 1000);
  std::vector<std::byte> buf(600);
  EXPECT_EQ(limit.read(std::span(buf).first(0)).value(), 0u);
  EXPECT_EQ(limit.read(buf).value(), 600u);
  EXPECT_EQ(limit.read(buf).value(), 400u);  // cut short at the budget
  EXPECT_EQ(limit.read(std::span(buf).first(0)).value(), 0u);
  auto over = limit.read(buf);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "TAR exceeds the unpacked review limit");
}

}  // namespace
}  // namespace vellmar_core
