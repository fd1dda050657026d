/*
 * Tests ZipFileEncoder and ZipWriter. Bytes go through the encoder's write and finish, or
 * write_piece, into raw deflate data along with its CRC-32 and sizes. The writer takes that data
 * through add_file, or through begin_file, write_compressed and end_file, and finish writes the
 * central directory and end records to the descriptor. The resulting archives are checked against
 * zlib, a Python listing helper, unzip, zipinfo, bsdtar and the project's ZipReader, with raw
 * bytes read by le32. After a failed write the writer refuses further calls.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <random>
#include <zlib.h>

#include "fixtures/sample_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/zip_tools.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/zip_reader.hpp"
#include "vellmar_platform/zip_writer.hpp"

using namespace vellmar_platform;
using vellmar_test::random_bytes;
using vellmar_test::TempDir;
using vellmar_test::text_bytes;
namespace fs = std::filesystem;

namespace {

// O_EXCL makes a leftover file at the path an error instead of reusing it; on failure the UniqueFd
// tests false.
UniqueFd create(const fs::path& p) {
  return UniqueFd(::open(p.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
}

// Bytes whose codes run to the longest lengths, and runs of one byte (long matches).
std::string skewed_bytes(std::size_t n, unsigned seed) {
  // The count k is capped at 40, so the letters run from 'A' to 'A' + 40 = 'i'.
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) {
    unsigned k = 0;
    while (k < 40 && (gen() & 1) != 0) ++k;  // byte k with probability 2^-(k+1)
    c = static_cast<char>('A' + k);
  }
  return s;
}

std::string runs_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s;
  while (s.size() < n) s.append(1 + gen() % 3000, static_cast<char>(gen()));
  s.resize(n);
  return s;
}

// Raw inflate by zlib: the data, or nothing when zlib refuses the stream or the stream does not
// end exactly at the end of the bytes.
std::optional<std::string> inflate_all(const std::vector<unsigned char>& stream, std::size_t expected) {
  z_stream z{};
  // Negative window bits select raw deflate with no zlib header or trailer, the form kept in ZIP
  // entries.
  if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return std::nullopt;
  // The spare byte keeps the output buffer non-empty when expected is 0 and lets output longer
  // than expected show up in the result.
  std::string out(expected + 1, '\0');
  z.next_in = const_cast<unsigned char*>(stream.data());
  z.avail_in = static_cast<uInt>(stream.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  // avail_in == 0 requires the stream to end on its last byte, so trailing bytes after the final
  // block also fail.
  const bool whole = rc == Z_STREAM_END && z.avail_in == 0;
  out.resize(z.total_out);
  inflateEnd(&z);
  if (!whole) return std::nullopt;
  return out;
}

// A view only: the string must outlive the span.
std::span<const std::byte> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::byte*>(s.data()), s.size()};
}

// Whole-entry and streamed forms of one file entry.
void add_whole(ZipWriter& w, std::string_view name, std::string_view data) {
  ZipFileEncoder enc;
  std::vector<unsigned char> out;
  ASSERT_TRUE(enc.write(as_bytes(data), out));
  ASSERT_TRUE(enc.finish(out));
  ASSERT_TRUE(w.add_file(name, out, enc.crc32(), enc.size()));
}

// begin_file comes first; each piece's output is passed on as it is made and then cleared so that
// no byte is sent twice, and finish's trailing bytes go before end_file. For empty data the loop
// never runs and only finish's bytes are written.
void add_streamed(ZipWriter& w, std::string_view name, std::string_view data, std::size_t piece) {
  ZipFileEncoder enc;
  std::vector<unsigned char> out;
  ASSERT_TRUE(w.begin_file(name));
  for (std::size_t i = 0; i < data.size(); i += piece) {
    ASSERT_TRUE(enc.write(as_bytes(data.substr(i, piece)), out));
    ASSERT_TRUE(w.write_compressed(out));
    out.clear();
  }
  ASSERT_TRUE(enc.finish(out));
  ASSERT_TRUE(w.write_compressed(out));
  ASSERT_TRUE(w.end_file(enc.crc32(), enc.size()));
}

std::string read_all(const fs::path& p) { return vellmar_test::read_file(p); }

// Little-endian: bytes 01 02 03 04 at at give 0x04030201.
std::uint32_t le32(const std::string& s, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(s[at + i]);
  return v;
}

}  // namespace

TEST(ZipWriter, EntriesCarryFixedSettingsAndAreReadByStandardTools) {
  TempDir dir;
  const fs::path zip = dir / "out.zip";
  const std::string text(200000, 'x');
  // 3 << 20 is 3,145,728 bytes.
  const std::string noise = random_bytes(3 << 20, 7);  // larger than the writer's buffer
  {
    UniqueFd fd = create(zip);
    ASSERT_TRUE(fd);
    ZipWriter w(fd.get());
    ASSERT_TRUE(w.add_directory("docs/"));
    add_whole(w, "docs/empty.txt", "");
    add_whole(w, "docs/text.txt", text);
    add_streamed(w, "docs/noise.bin", noise, 65536);
    add_whole(w, "caf\xC3\xA9.txt", "accent");
    ASSERT_TRUE(w.add_directory("\xE6\x97\xA5\xE6\x9C\xAC/"));
    ASSERT_TRUE(w.finish());
    // Folders count as entries, so the total is 6.
    EXPECT_EQ(w.entries(), 6u);
  }

  const auto listing = vellmar_test::python_zip_listing(zip);
  ASSERT_FALSE(listing.contains("error")) << listing.dump();
  EXPECT_TRUE(listing["testzip"].is_null()) << listing.dump();
  struct Want {
    const char* name;
    bool folder;
    bool utf8;
    std::size_t size;
  };
  // Only the two names with non-ASCII bytes expect flag bit 0x800; ASCII names must leave it
  // clear.
  const Want want[] = {{"docs/", true, false, 0},
                       {"docs/empty.txt", false, false, 0},
                       {"docs/text.txt", false, false, text.size()},
                       {"docs/noise.bin", false, false, noise.size()},
                       {"caf\xC3\xA9.txt", false, true, 6},
                       {"\xE6\x97\xA5\xE6\x9C\xAC/", true, true, 0}};
  const auto& entries = listing["entries"];
  ASSERT_EQ(entries.size(), std::size(want));
  for (std::size_t i = 0; i < std::size(want); ++i) {
    SCOPED_TRACE(want[i].name);
    const auto& e = entries[i];
    EXPECT_EQ(e["name"], want[i].name);
    // Every entry carries the same fixed settings: folders stored (method 0) with mode 040755,
    // files deflated (method 8) with mode 0100644 even when empty, and the date 1980-01-01 00:00.
    EXPECT_EQ(e["system"], 3);
    EXPECT_EQ(e["mode"], want[i].folder ? 040755 : 0100644);
    EXPECT_EQ(e["method"], want[i].folder ? 0 : 8);
    EXPECT_EQ(e["date"], nlohmann::json::parse("[1980,1,1,0,0,0]"));
    EXPECT_EQ((e["flags"].get<int>() & 0x800) != 0, want[i].utf8);
    // No flag bit other than 0x800 may be set.
    EXPECT_EQ(e["flags"].get<int>() & ~0x800, 0);
    EXPECT_EQ(e["size"], want[i].size);
  }
  // The text entry really is compressed.
  EXPECT_LT(entries[2]["compressed"].get<std::size_t>(), text.size() / 50);

  const auto unzip = vellmar_test::run_command("unzip -t " + vellmar_test::shell_quote(zip));
  EXPECT_EQ(unzip.status, 0) << unzip.output;
  EXPECT_THAT(unzip.output, testing::HasSubstr("No errors detected"));
  const auto zipinfo = vellmar_test::run_command("zipinfo " + vellmar_test::shell_quote(zip));
  EXPECT_EQ(zipinfo.status, 0) << zipinfo.output;
  EXPECT_THAT(zipinfo.output, testing::HasSubstr("drwxr-xr-x  4.5 unx        0 b- stor 80-Jan-01 00:00 docs/"));
  EXPECT_THAT(zipinfo.output, testing::HasSubstr("-rw-r--r--  4.5 unx   200000"));

  // Extracted with the system's unzip, the bytes are what went in.
  const auto out = dir / "unzipped";
  const auto x = vellmar_test::run_command("unzip -q " + vellmar_test::shell_quote(zip) + " -d " +
                                           vellmar_test::shell_quote(out));
  ASSERT_EQ(x.status, 0) << x.output;
  EXPECT_EQ(read_all(out / "docs" / "noise.bin"), noise);
  EXPECT_EQ(read_all(out / "docs" / "text.txt"), text);
}

// With no entries the file is only the 22-byte end record, with its signature at offset 0.
TEST(ZipWriter, EmptyArchiveIsTheBareEndRecord) {
  TempDir dir;
  const fs::path zip = dir / "empty.zip";
  {
    UniqueFd fd = create(zip);
    ZipWriter w(fd.get());
    ASSERT_TRUE(w.finish());
  }
  const std::string bytes = read_all(zip);
  ASSERT_EQ(bytes.size(), 22u);
  EXPECT_EQ(le32(bytes, 0), 0x06054b50u);
  const auto listing = vellmar_test::python_zip_listing(zip);
  EXPECT_TRUE(listing["entries"].empty()) << listing.dump();
}

// 65534 stays below 0xFFFF and keeps the plain records, while 70000 needs ZIP64.
TEST(ZipWriter, EndRecordsTurnZip64AtTheEntryCount) {
  TempDir dir;
  for (std::size_t count : {std::size_t{65534}, std::size_t{70000}}) {
    SCOPED_TRACE(count);
    const fs::path zip = dir / ("n" + std::to_string(count) + ".zip");
    {
      UniqueFd fd = create(zip);
      ZipWriter w(fd.get());
      for (std::size_t i = 0; i < count; ++i) ASSERT_TRUE(w.add_directory("d" + std::to_string(i) + "/"));
      ASSERT_TRUE(w.finish());
    }
    const std::string bytes = read_all(zip);
    // The end record is the last 22 bytes of the file, since no archive comment is written.
    const std::size_t eocd = bytes.size() - 22;
    ASSERT_EQ(le32(bytes, eocd), 0x06054b50u);
    // A count of 0xFFFF or more no longer fits the end record's two-byte field.
    const bool zip64 = count >= 0xFFFF;
    // The ZIP64 locator is the 20 bytes just before the end record.
    EXPECT_EQ(le32(bytes, eocd - 20) == 0x07064b50u, zip64);
    // Offset 10 of the end record is the total entry count; 0xFFFF there sends readers to the
    // ZIP64 record.
    EXPECT_EQ(bytes[eocd + 10] == '\xFF' && bytes[eocd + 11] == '\xFF', zip64);
    if (zip64) {
      // The ZIP64 end record takes 56 bytes and sits just before the locator, at eocd - 76.
      EXPECT_EQ(le32(bytes, eocd - 20 - 56), 0x06064b50u);
    }

    const auto listing = vellmar_test::python_zip_listing(zip, false);
    ASSERT_FALSE(listing.contains("error")) << listing["error"];
    EXPECT_TRUE(listing["testzip"].is_null());
    EXPECT_EQ(listing["count"], count);
    EXPECT_EQ(listing["entries"][0]["name"], "d" + std::to_string(count - 1) + "/");
    const auto unzip = vellmar_test::run_command("unzip -tq " + vellmar_test::shell_quote(zip));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const auto zipinfo = vellmar_test::run_command("zipinfo -t " + vellmar_test::shell_quote(zip));
    EXPECT_EQ(zipinfo.status, 0) << zipinfo.output;
    EXPECT_THAT(zipinfo.output, testing::StartsWith(std::to_string(count) + " files"));
  }
}

// Without ZIP64 records the 20 bytes before the end record are the directory's last bytes, the end
// of the last name. A name can make them read as a ZIP64 locator; every reader then looks for a
// ZIP64 record at the offset they give, so the writer must put real ZIP64 records there.
TEST(ZipWriter, DirectoryTailThatReadsAsALocatorGetsRealZip64Records) {
  const std::string sig("PK\x06\x07", 4);
  struct Entry {
    std::string name;
    bool folder;
  };
  struct Case {
    const char* label;
    std::vector<Entry> entries;
    bool zip64;
  };
  // In the true cases the signature's 4 bytes plus 16 more make the name's last 20 bytes, so they
  // fall exactly where a locator would. With 15 or 17 bytes after it the signature shifts by one,
  // and a name followed by another entry does not end the directory.
  const std::vector<Case> cases = {
      {"file name ending in a locator's 20 bytes", {{"notes/report " + sig + "0123456789abcdef", false}}, true},
      {"folder name ending so, its slash the last byte",
       {{"docs/", true}, {"docs/" + sig + "0123456789abcde/", true}},
       true},
      {"the fuzzer's case", {{"0-" + sig + std::string("]\x01\x00]]\x01\x00]\x7f]]\x7f\x7f]\x7f/", 16), true}}, true},
      {"signature one byte later", {{"r " + sig + "0123456789abcde", false}}, false},
      {"signature one byte earlier", {{"r " + sig + "0123456789abcdefg", false}}, false},
      {"in a name that is not the last", {{"r " + sig + "0123456789abcdef", false}, {"after.txt", false}}, false},
  };
  TempDir dir;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    const fs::path zip = dir / ("case" + std::to_string(n++) + ".zip");
    {
      UniqueFd fd = create(zip);
      ASSERT_TRUE(fd);
      ZipWriter w(fd.get());
      for (const auto& e : c.entries) {
        if (e.folder) {
          ASSERT_TRUE(w.add_directory(e.name));
        } else {
          add_whole(w, e.name, "data of " + e.name);
        }
      }
      ASSERT_TRUE(w.finish());
    }
    const std::string bytes = read_all(zip);
    const std::size_t eocd = bytes.size() - 22;
    ASSERT_EQ(le32(bytes, eocd), 0x06054b50u);
    if (c.zip64) {
      // A real locator, naming a real ZIP64 end record just before it.
      ASSERT_EQ(le32(bytes, eocd - 20), 0x07064b50u);
      // Offset 8 of the locator holds the ZIP64 record's position, which must be eocd - 76
      // (56-byte record plus 20-byte locator).
      EXPECT_EQ(le32(bytes, eocd - 20 + 8), eocd - 76);
      EXPECT_EQ(le32(bytes, eocd - 76), 0x06064b50u);
      // Offset 32 of the ZIP64 end record is the total entry count.
      EXPECT_EQ(le32(bytes, eocd - 76 + 32), c.entries.size());
    } else {
      // When the tail only nearly reads as a locator, no ZIP64 records are written.
      EXPECT_NE(le32(bytes, eocd - 20), 0x07064b50u);
      EXPECT_NE(le32(bytes, eocd - 76), 0x06064b50u);
    }

    UniqueFd fd(::open(zip.c_str(), O_RDONLY | O_CLOEXEC));
    auto reader = ZipReader::open(fd.get());
    ASSERT_TRUE(reader) << reader.error();
    ASSERT_EQ(reader->size(), c.entries.size());
    for (std::size_t i = 0; i < c.entries.size(); ++i) {
      EXPECT_EQ(reader->raw_name(i), c.entries[i].name);
      auto entry = reader->open_entry(i);
      ASSERT_TRUE(entry) << entry.error();
      // 256 bytes is more than any entry here holds, since each holds "data of " plus a short
      // name; folders read back empty.
      std::string back(256, '\0');
      auto got = read_full(**entry, std::as_writable_bytes(std::span(back)));
      ASSERT_TRUE(got) << got.error();
      back.resize(*got);
      EXPECT_EQ(back, c.entries[i].folder ? "" : "data of " + c.entries[i].name);
    }
    const auto listing = vellmar_test::python_zip_listing(zip);
    EXPECT_FALSE(listing.contains("error")) << listing.dump();
    EXPECT_EQ(listing["entries"].size(), c.entries.size());
    const auto unzip = vellmar_test::run_command("unzip -tq " + vellmar_test::shell_quote(zip));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const auto bsdtar = vellmar_test::run_command("bsdtar -tf " + vellmar_test::shell_quote(zip));
    EXPECT_EQ(bsdtar.status, 0) << bsdtar.output;
    // bsdtar -tf prints one line per entry, so the line count must equal the entry count.
    EXPECT_EQ(std::count(bsdtar.output.begin(), bsdtar.output.end(), '\n'),
              static_cast<std::ptrdiff_t>(c.entries.size()))
        << bsdtar.output;
  }
}

TEST(ZipFileEncoder, RefusesMoreThanFourGibibytesAndChecksSums) {
  // A span one byte over the limit, never touched: the check comes before any compression.
  const std::size_t over = ZipFileEncoder::kMaxEntryBytes + 1;
  // An anonymous read-only mapping with MAP_NORESERVE reserves the address range without backing
  // memory, and untouched pages cost nothing.
  void* mem = ::mmap(nullptr, over, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  ASSERT_NE(mem, MAP_FAILED);
  ZipFileEncoder big;
  std::vector<unsigned char> out;
  auto r = big.write({static_cast<const std::byte*>(mem), over}, out);
  ::munmap(mem, over);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "Large file option has not been set");

  // Random bytes followed by a long repeat exercise both hard and easy data in one stream.
  const std::string data = random_bytes(100000, 3) + std::string(100000, 'a');
  ZipFileEncoder enc;
  out.clear();
  ASSERT_TRUE(enc.write(as_bytes(data), out));
  ASSERT_TRUE(enc.finish(out));
  EXPECT_EQ(enc.size(), data.size());
  // compressed_size must equal every byte appended to out, finish's bytes included.
  EXPECT_EQ(enc.compressed_size(), out.size());
  EXPECT_EQ(enc.crc32(), ::crc32(0, reinterpret_cast<const Bytef*>(data.data()), data.size()));
  // Raw inflate gives the input back.
  z_stream z{};
  ASSERT_EQ(inflateInit2(&z, -MAX_WBITS), Z_OK);
  std::string back(data.size() + 1, '\0');
  z.next_in = out.data();
  z.avail_in = static_cast<uInt>(out.size());
  z.next_out = reinterpret_cast<Bytef*>(back.data());
  z.avail_out = static_cast<uInt>(back.size());
  EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
  back.resize(z.total_out);
  inflateEnd(&z);
  EXPECT_EQ(back, data);
}

// /dev/full fails every write with ENOSPC. add_directory succeeds because it only buffers, so the
// error first appears at finish, and the writer then refuses all later calls.
TEST(ZipWriter, WriteFailuresAreTheSystemsTextAndEndTheWriter) {
  UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
  ASSERT_TRUE(full);
  ZipWriter w(full.get());
  ASSERT_TRUE(w.add_directory("a/"));  // buffered
  auto r = w.finish();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), os_error_text(ENOSPC));
  EXPECT_FALSE(w.add_directory("b/"));
  EXPECT_FALSE(w.finish());
}

// Pieces are compressed on their own and joined: each compressed buffer ends in a final block, which
// the join must find, wherever it starts and whatever kind of block it is, and make non-final.
TEST(ZipFileEncoder, PiecesJoinIntoOneStreamThatZlibReadsBack) {
  struct Case {
    const char* label;
    std::string data;
    std::vector<std::size_t> pieces;
  };
  const std::vector<Case> cases = {
      {"empty", "", {1, ZipFileEncoder::kPieceSize}},
      {"one byte", "x", {1, 2}},
      {"short text, a piece per byte or a few", text_bytes(3000, 1), {1, 2, 3, 17, 2999, 3000, 3001}},
      {"text", text_bytes(400000, 2), {100, 4095, 65536, 131071, ZipFileEncoder::kPieceSize}},
      {"random bytes (stored blocks)", random_bytes(300000, 3), {1000, 65535, 200000}},
      {"skewed bytes (codes longer than the look-up table)", skewed_bytes(300000, 4), {777, 50000, 299999}},
      {"runs (long matches, far distances)", runs_bytes(300000, 5), {333, 32768, 100000}},
  };
  for (const Case& c : cases) {
    for (const int level : {0, 1, 6, 12}) {
      for (const std::size_t piece : c.pieces) {
        SCOPED_TRACE(std::string(c.label) + ", level " + std::to_string(level) + ", piece " + std::to_string(piece));
        // Fed in writes that do not line up with the pieces.
        ZipFileEncoder enc(level, piece);
        std::vector<unsigned char> out;
        // For empty data no write happens, and finish alone must produce a stream that inflates to
        // nothing.
        for (std::size_t at = 0; at < c.data.size(); at += 4999) {
          ASSERT_TRUE(enc.write(as_bytes(std::string_view(c.data).substr(at, 4999)), out));
        }
        ASSERT_TRUE(enc.finish(out));
        EXPECT_EQ(enc.size(), c.data.size());
        EXPECT_EQ(enc.compressed_size(), out.size());
        EXPECT_EQ(enc.crc32(), ::crc32(0, reinterpret_cast<const Bytef*>(c.data.data()), c.data.size()));
        const auto back = inflate_all(out, c.data.size());
        ASSERT_TRUE(back.has_value());
        EXPECT_TRUE(*back == c.data);

        // The same bytes when the pieces are compressed one by one, as workers do.
        ZipFileEncoder worker(level);
        std::vector<unsigned char> joined;
        std::size_t at = 0;
        // do-while makes one write_piece call even for empty data, with an empty span flagged as
        // last, so a final block is still produced.
        do {
          const std::size_t n = std::min(piece, c.data.size() - at);
          // The flag is true only for the piece that reaches the end of the data.
          ASSERT_TRUE(worker.write_piece(as_bytes(std::string_view(c.data).substr(at, n)), at + n == c.data.size(), joined));
          at += n;
        } while (at < c.data.size());
        // Pieces compressed one by one and joined must match the single encoder's output byte for
        // byte, not just inflate to the same data.
        EXPECT_TRUE(joined == out);
      }
    }
  }
}
