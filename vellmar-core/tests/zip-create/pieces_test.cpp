// Files are compressed in pieces, those of a large file on all workers, and joined into one deflate
// stream; every ZIP peer must read the result, whatever the piece boundaries fall on, and the bytes
// must not depend on the number of workers.
#include <gtest/gtest.h>

#include <libdeflate.h>
#include <zlib.h>

#include <random>
#include <string>

#include "fixtures/sample_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "fixtures/zip_tools.hpp"
#include "vellmar_core/zip_creation.hpp"

using namespace vellmar_core;
using vellmar_test::random_bytes;
using vellmar_test::read_file;
using vellmar_test::run_command;
using vellmar_test::shell_quote;
using vellmar_test::TempDir;
using vellmar_test::text_bytes;
using vellmar_test::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 64 * 1024;

std::size_t count_of(const std::string& haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

std::size_t libdeflate_one_buffer_size(const std::string& data) {
  libdeflate_compressor* c = libdeflate_alloc_compressor(6);
  std::string out(libdeflate_deflate_compress_bound(c, data.size()), '\0');
  const std::size_t size = libdeflate_deflate_compress(c, data.data(), data.size(), out.data(), out.size());
  libdeflate_free_compressor(c);
  EXPECT_NE(size, 0u);
  return size;
}

}  // namespace

TEST(CreateZipInPieces, EveryPeerReadsThePiecesAtEachBoundary) {
  struct Case {
    const char* label;
    std::string data;
    std::size_t sync_marks;  // byte-boundary ends between pieces that must show in the archive
  };
  const Case cases[] = {
      {"exactly one piece", text_bytes(kPiece, 1), 0},
      {"one piece and one byte", text_bytes(kPiece + 1, 2), 1},
      {"three whole pieces", text_bytes(3 * kPiece, 3), 2},
      {"many pieces and a tail", text_bytes(20 * kPiece + 7, 4), 20},
      {"incompressible", random_bytes(5 * kPiece + 123, 5), 5},
      {"below the piece threshold", text_bytes(kPiece - 1, 6), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file(dir / "src" / "big.dat", c.data);
    write_file(dir / "src" / "small.txt", "a small file beside it");
    const fs::path zip = dir / "out.zip";
    auto made = create_zip({(dir / "src").string()}, zip.string(), PackingSettings{.piece_size = kPiece});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(made->bytes, c.data.size() + 22);

    const std::string archive = read_file(zip);
    EXPECT_GE(count_of(archive, std::string_view("\0\0\xff\xff", 4)), c.sync_marks);
    const auto unzip = run_command("unzip -t " + shell_quote(zip));
    EXPECT_EQ(unzip.status, 0) << unzip.output;
    const auto zipinfo = run_command("zipinfo -v " + shell_quote(zip));
    EXPECT_EQ(zipinfo.status, 0) << zipinfo.output;
    const auto listing = vellmar_test::python_zip_listing(zip);
    EXPECT_TRUE(listing["testzip"].is_null()) << listing.dump();
    ASSERT_EQ(listing["entries"].size(), 3u) << listing.dump();
    EXPECT_EQ(listing["entries"][1]["name"], "src/big.dat");
    EXPECT_EQ(listing["entries"][1]["size"], c.data.size());
    EXPECT_EQ(listing["entries"][1]["crc"], crc32(0, reinterpret_cast<const Bytef*>(c.data.data()), c.data.size()));

    for (const std::string& tool : {"unzip -q " + shell_quote(zip) + " -d ", "bsdtar -xf " + shell_quote(zip) + " -C "}) {
      const fs::path out = dir / ("x-" + tool.substr(0, tool.find(' ')));
      fs::create_directories(out);
      const auto x = run_command(tool + shell_quote(out));
      ASSERT_EQ(x.status, 0) << tool << x.output;
      EXPECT_TRUE(read_file(out / "src" / "big.dat") == c.data) << tool;
      EXPECT_EQ(read_file(out / "src" / "small.txt"), "a small file beside it") << tool;
    }
  }
}

// Pieces compressed on their own give up the matches across their boundaries; that must cost little.
TEST(CreateZipInPieces, StaysWithinOnePercentOfOneBuffer) {
  TempDir dir;
  const std::string data = text_bytes(6u << 20, 7) + random_bytes(1u << 20, 8) + text_bytes(1u << 20, 9);
  write_file(dir / "large.txt", data);
  auto made = create_zip({(dir / "large.txt").string()}, (dir / "large.zip").string());
  ASSERT_TRUE(made) << made.error();
  const auto listing = vellmar_test::python_zip_listing(dir / "large.zip");
  ASSERT_TRUE(listing["testzip"].is_null()) << listing.dump();
  const double ours = listing["entries"][0]["compressed"].get<double>();
  const double one_buffer = static_cast<double>(libdeflate_one_buffer_size(data));
  EXPECT_LE(ours, one_buffer * 1.01) << ours << " against " << one_buffer;
  // Pieces were used: one buffer would hold no byte-boundary marks.
  EXPECT_GE(count_of(read_file(dir / "large.zip"), std::string_view("\0\0\xff\xff", 4)), 7u);
}

TEST(CreateZipInPieces, SameBytesForAnyNumberOfWorkers) {
  TempDir dir;
  // Small files done whole, files at the piece size and just over it, and large ones of many
  // pieces among them, so that workers finish out of order.
  write_file(dir / "src" / "a-small.txt", text_bytes(1000, 11));
  write_file(dir / "src" / "b-one-piece.txt", text_bytes(kPiece, 12));
  write_file(dir / "src" / "c-one-over.txt", text_bytes(kPiece + 1, 13));
  write_file(dir / "src" / "d-large.txt", text_bytes(37 * kPiece + 5, 14));
  write_file(dir / "src" / "e-large.bin", random_bytes(9 * kPiece, 15));
  for (int i = 0; i < 40; ++i) write_file(dir / "src" / "f" / ("n" + std::to_string(i)), text_bytes(100u * i, 100 + i));
  write_file(dir / "src" / "g-large.txt", text_bytes(23 * kPiece, 16));

  std::string first;
  for (const unsigned workers : {1u, 2u, 3u, 8u}) {
    SCOPED_TRACE(workers);
    const fs::path zip = dir / ("w" + std::to_string(workers) + ".zip");
    auto made = create_zip({(dir / "src").string()}, zip.string(), PackingSettings{.piece_size = kPiece, .workers = workers});
    ASSERT_TRUE(made) << made.error();
    const std::string bytes = read_file(zip);
    if (first.empty()) {
      first = bytes;
      const auto unzip = run_command("unzip -tq " + shell_quote(zip));
      EXPECT_EQ(unzip.status, 0) << unzip.output;
    } else {
      EXPECT_TRUE(bytes == first) << "differs from one worker's archive";
    }
  }

  // And the same as one pass of the encoder over each file.
  const std::string large = read_file(dir / "src" / "d-large.txt");
  vellmar_platform::ZipFileEncoder one_pass(6, kPiece);
  std::vector<unsigned char> stream;
  ASSERT_TRUE(one_pass.write({reinterpret_cast<const std::byte*>(large.data()), large.size()}, stream));
  ASSERT_TRUE(one_pass.finish(stream));
  EXPECT_NE(first.find(std::string(stream.begin(), stream.end())), std::string::npos);
}
