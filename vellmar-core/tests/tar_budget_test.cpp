// TAR.GZ streams that unpack to the whole budget, built from repeated independent deflate chunks so
// that making them stays cheap.
#include <fstream>
#include <gtest/gtest.h>
#include <zlib.h>

#include "archive_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_core/archive_listing.hpp"
#include "vellmar_core/inspect.hpp"

namespace vellmar_core {
namespace {

using namespace review_test;

class GzipBuilder {
 public:
  GzipBuilder() {
    deflateInit2(&zs_, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    out_ = std::string("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
  }
  ~GzipBuilder() { deflateEnd(&zs_); }

  void add(std::string_view data) {
    run(data, Z_FULL_FLUSH);
    crc_ = ::crc32(crc_, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    size_ += data.size();
  }
  // count MiB of zero bytes. After a full flush nothing refers back, so one chunk repeats as is.
  void add_zero_mib(std::uint64_t count) {
    const std::string mib(1 << 20, '\0');
    run(mib, Z_FULL_FLUSH);
    const std::size_t before = out_.size();
    run(mib, Z_FULL_FLUSH);
    const std::string chunk = out_.substr(before);
    const uLong chunk_crc = ::crc32(0, reinterpret_cast<const Bytef*>(mib.data()), static_cast<uInt>(mib.size()));
    for (std::uint64_t i = 2; i < count; ++i) out_ += chunk;
    for (std::uint64_t i = 0; i < count; ++i) crc_ = crc32_combine(crc_, chunk_crc, 1 << 20);
    size_ += count << 20;
  }
  std::string finish() {
    run({}, Z_FINISH);
    put32(out_, static_cast<std::uint32_t>(crc_));
    put32(out_, static_cast<std::uint32_t>(size_));
    return out_;
  }
  std::uint64_t size() const { return size_; }

 private:
  void run(std::string_view data, int flush) {
    zs_.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    zs_.avail_in = static_cast<uInt>(data.size());
    char buf[65536];
    do {
      zs_.next_out = reinterpret_cast<Bytef*>(buf);
      zs_.avail_out = sizeof buf;
      deflate(&zs_, flush);
      out_.append(buf, sizeof buf - zs_.avail_out);
    } while (zs_.avail_out == 0 || zs_.avail_in > 0);
  }
  z_stream zs_{};
  std::string out_;
  uLong crc_ = 0;
  std::uint64_t size_ = 0;
};

// One file entry whose header, data (and end block) fill `total` unpacked bytes.
std::string stream_of(std::uint64_t total, bool end_block) {
  const std::uint64_t data = total - 512 - (end_block ? 512 : 0);
  GzipBuilder gz;
  gz.add(tar_header(tar_fields("zeros.bin", '0', data)));
  gz.add_zero_mib(data >> 20);
  gz.add(std::string(data & ((1 << 20) - 1), '\0'));
  if (end_block) gz.add(std::string(512, '\0'));
  EXPECT_EQ(gz.size(), total);
  return gz.finish();
}

long status_kib(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string k;
  long v = 0;
  std::string unit;
  while (in >> k) {
    if (k == key) {
      in >> v;
      return v;
    }
    std::getline(in, unit);
  }
  return -1;
}

TEST(TarGzBudget, WholeBudgetWithEndBlockListsInBoundedMemory) {
  vellmar_test::TempDir dir;
  const auto path = vellmar_test::write_file(dir / "budget.tar.gz", stream_of(kUnpackedBudget, true));
  // Reset the peak resident size, so the peak below is that of the review alone.
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  const long before = status_kib("VmRSS:");
  auto r = inspect_reviewed_archive(path.string());
  const long peak = status_kib("VmHWM:");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->report.entries.size(), 1u);
  EXPECT_EQ(r->report.entries[0].size, kUnpackedBudget - 1024);
  EXPECT_EQ(r->report.entries[0].findings.at(0).code, FindingCode::EntryLimit);
  ASSERT_GT(before, 0);
  // 2.2 GB of entry data went through; resident memory grew by a few MiB at most.
  EXPECT_LT(peak - before, 16 * 1024) << "peak " << peak << " KiB, before " << before << " KiB";
  std::cout << "[ measured ] review of " << kUnpackedBudget << " unpacked bytes: resident peak +" << (peak - before)
            << " KiB\n";
}

TEST(TarGzBudget, NoEndBlockAtTheBudgetFails) {
  auto fd = memory_file(stream_of(kUnpackedBudget, false));
  auto r = inspect_file(fd.get(), "TAR.GZ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TAR exceeds the unpacked review limit");
}

// The budget counts the members together: the first member alone ends 512 bytes below it, the
// second brings a header that reaches it exactly and data beyond.
TEST(TarGzBudget, CountsEveryMember) {
  const std::string second = gzip_bytes(tar_entry(tar_fields("beyond.txt", '0', 5), "12345") + tar_end());
  auto fd = memory_file(stream_of(kUnpackedBudget - 512, false) + second);
  auto r = inspect_file(fd.get(), "TAR.GZ");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "TAR exceeds the unpacked review limit");
}

}  // namespace
}  // namespace vellmar_core
