// Large files are compressed in pieces on all workers and joined into one deflate stream; every
// ZIP peer must read the result, whatever the piece boundaries fall on.
#include <gtest/gtest.h>

#include <zlib.h>

#include <random>
#include <string>

#include "fixtures/temp_dir.hpp"
#include "fixtures/zip_tools.hpp"
#include "vellmar_core/zip_creation.hpp"

using namespace vellmar_core;
using vellmar_test::read_file;
using vellmar_test::run_command;
using vellmar_test::shell_quote;
using vellmar_test::TempDir;
using vellmar_test::write_file;
namespace fs = std::filesystem;

namespace {

constexpr std::size_t kPiece = 64 * 1024;

std::string text_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  static const char* words[] = {"archive ", "entry ", "piece ", "stream ", "window ", "block ", "of ", "the ", "\n"};
  std::string s;
  while (s.size() < n) s += words[gen() % 9];
  s.resize(n);
  return s;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

std::size_t count_of(const std::string& haystack, std::string_view needle) {
  std::size_t n = 0;
  for (auto at = haystack.find(needle); at != std::string::npos; at = haystack.find(needle, at + 1)) ++n;
  return n;
}

std::size_t one_stream_size(const std::string& data) {
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&z, data.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
  const std::size_t size = z.total_out;
  deflateEnd(&z);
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
      {"incompressible", random_bytes(5 * kPiece + 123, 5), 0},
      {"below the piece threshold", text_bytes(kPiece - 1, 6), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    write_file(dir / "src" / "big.dat", c.data);
    write_file(dir / "src" / "small.txt", "a small file beside it");
    const fs::path zip = dir / "out.zip";
    auto made = create_zip({(dir / "src").string()}, zip.string(), PieceSplit{.piece_size = kPiece, .min_file_size = kPiece});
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

TEST(CreateZipInPieces, StaysWithinOnePercentOfOneStream) {
  TempDir dir;
  const std::string data = text_bytes(6u << 20, 7) + random_bytes(1u << 20, 8) + text_bytes(1u << 20, 9);
  write_file(dir / "large.txt", data);
  auto made = create_zip({(dir / "large.txt").string()}, (dir / "large.zip").string());
  ASSERT_TRUE(made) << made.error();
  const auto listing = vellmar_test::python_zip_listing(dir / "large.zip");
  ASSERT_TRUE(listing["testzip"].is_null()) << listing.dump();
  const double ours = listing["entries"][0]["compressed"].get<double>();
  const double theirs = static_cast<double>(one_stream_size(data));
  EXPECT_LE(ours, theirs * 1.01) << ours << " against " << theirs;
  // Pieces were used: one stream would hold no byte-boundary marks.
  EXPECT_GE(count_of(read_file(dir / "large.zip"), std::string_view("\0\0\xff\xff", 4)), 7u);
}
