#include "vellmar_platform/zip_writer.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <libdeflate.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "deflate_end.hpp"
#include "little_endian.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/crc32.hpp"
#include "vellmar_platform/os_error.hpp"

namespace vellmar_platform {

namespace {

using namespace little_endian;

constexpr std::size_t kBufferSize = 1 << 20;
// Written data is handed to the device in steps of this size while the archive grows, so that the
// flush at its end waits for little more than the last step.
constexpr std::uint64_t kWritebackStep = 8u << 20;
constexpr std::uint16_t kDosTime = 0x0000;
constexpr std::uint16_t kDosDate = 0x0021;  // 1980-01-01
constexpr std::uint16_t kMadeBy = (3 << 8) | 45;  // Unix, APPNOTE 4.5
constexpr std::uint32_t kFileMode = 0100644;
constexpr std::uint32_t kFolderMode = 040755;
constexpr std::uint32_t kMax32 = 0xFFFFFFFFU;
constexpr std::uint32_t kZip64Locator = 0x07064b50;

bool is_ascii(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

}  // namespace

// ---- ZipFileEncoder ----

struct ZipFileEncoder::Compressor {
  libdeflate_compressor* c = nullptr;
  explicit Compressor(int level) : c(libdeflate_alloc_compressor(level)) {}
  ~Compressor() {
    if (c != nullptr) libdeflate_free_compressor(c);
  }
  Compressor(const Compressor&) = delete;
  Compressor& operator=(const Compressor&) = delete;
};

ZipFileEncoder::ZipFileEncoder(int level, std::size_t piece_size)
    : compressor_(std::make_unique<Compressor>(level)), piece_size_(std::max<std::size_t>(piece_size, 1)) {}
ZipFileEncoder::~ZipFileEncoder() = default;
ZipFileEncoder::ZipFileEncoder(ZipFileEncoder&&) noexcept = default;
ZipFileEncoder& ZipFileEncoder::operator=(ZipFileEncoder&&) noexcept = default;

std::size_t ZipFileEncoder::piece_bound(std::size_t size) {
  // The empty stored block that ends a piece which is not the last takes at most 5 bytes.
  return libdeflate_deflate_compress_bound(nullptr, size) + 5;
}

Result<std::size_t> ZipFileEncoder::write_piece(std::span<const std::byte> data, bool last,
                                                std::span<unsigned char> out) {
  if (!compressor_ || compressor_->c == nullptr) return fail("deflate compressor could not be allocated");
  if (data.size() > kMaxEntryBytes) return fail(std::string(kLargeFileText));
  if (out.size() < piece_bound(data.size())) return fail("deflate failed: no room for the compressed data");
  std::size_t n = libdeflate_deflate_compress(compressor_->c, data.data(), data.size(), out.data(), out.size() - 5);
  if (n == 0) return fail("deflate failed: no room for the compressed data");
  if (!last) {
    // A compressed buffer always ends in a final block. Made an ordinary one and followed by an
    // empty stored block, as a zlib sync flush ends, the piece joins the next on a byte boundary.
    const auto end = find_deflate_end(out.first(n));
    if (!end || (end->end + 7) / 8 != n) return fail("deflate failed: the compressed piece could not be joined");
    out[end->final_header / 8] &= static_cast<unsigned char>(~(1u << (end->final_header % 8)));
    const unsigned used = static_cast<unsigned>(end->end - (n - 1) * 8);  // bits of the last byte in use
    out[n - 1] &= static_cast<unsigned char>((1u << used) - 1);
    // The stored block's three header bits go into the unused bits when there are enough of them.
    if (8 - used < 3) out[n++] = 0;
    static constexpr unsigned char kEmptyStored[] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(out.data() + n, kEmptyStored, sizeof kEmptyStored);
    n += sizeof kEmptyStored;
  }
  return n;
}

Result<void> ZipFileEncoder::write_piece(std::span<const std::byte> data, bool last, std::vector<unsigned char>& out) {
  const std::size_t start = out.size();
  out.resize(start + piece_bound(data.size()));
  auto n = write_piece(data, last, std::span(out).subspan(start));
  out.resize(n ? start + *n : start);
  if (!n) return propagate(n);
  return {};
}

Result<void> ZipFileEncoder::add_piece(bool last, std::vector<unsigned char>& out) {
  const std::size_t before = out.size();
  auto r = write_piece(pending_, last, out);
  if (!r) return propagate(r);
  pending_.clear();
  compressed_ += out.size() - before;
  if (compressed_ > kMaxEntryBytes) return fail(std::string(kLargeFileText));
  return {};
}

Result<void> ZipFileEncoder::write(std::span<const std::byte> data, std::vector<unsigned char>& out) {
  if (data.empty()) return {};
  if (data.size() > kMaxEntryBytes - size_) return fail(std::string(kLargeFileText));
  crc_ = crc32_update(crc_, data);
  size_ += data.size();
  while (!data.empty()) {
    // A full piece waits for more data: only then is it known not to be the last.
    if (pending_.size() == piece_size_) {
      auto r = add_piece(false, out);
      if (!r) return propagate(r);
    }
    const std::size_t take = std::min(data.size(), piece_size_ - pending_.size());
    pending_.insert(pending_.end(), data.begin(), data.begin() + static_cast<std::ptrdiff_t>(take));
    data = data.subspan(take);
  }
  return {};
}

Result<void> ZipFileEncoder::finish(std::vector<unsigned char>& out) { return add_piece(true, out); }

void ZipFileEncoder::reset() {
  pending_.clear();
  crc_ = 0;
  size_ = 0;
  compressed_ = 0;
}

// ---- ZipWriter ----

struct ZipWriter::Pending {
  std::string name;
  std::uint64_t header_offset = 0;
  std::uint16_t flags = 0;
  bool directory = false;
  std::uint64_t written = 0;  // compressed bytes written so far
};

// The buffer grows to its full size only for an archive that needs it.
ZipWriter::ZipWriter(int fd) : fd_(fd) {}
ZipWriter::~ZipWriter() = default;

Result<void> ZipWriter::put(const void* data, std::size_t size) {
  const auto* p = static_cast<const unsigned char*>(data);
  if (buffer_.size() + size > kBufferSize) {
    auto r = flush();
    if (!r) return propagate(r);
    if (size >= kBufferSize) {
      auto w = write_all(fd_, p, size);
      if (!w) {
        broken_ = true;
        return w;
      }
      flushed_ += size;
      offset_ += size;
      start_writeback();
      return {};
    }
  }
  if (buffer_.capacity() < buffer_.size() + size) {
    buffer_.reserve(std::min(kBufferSize, std::max(2 * buffer_.capacity(), buffer_.size() + size)));
  }
  buffer_.insert(buffer_.end(), p, p + size);
  offset_ += size;
  return {};
}

Result<void> ZipWriter::flush() {
  if (buffer_.empty()) return {};
  auto r = write_all(fd_, buffer_.data(), buffer_.size());
  if (!r) {
    broken_ = true;
    return r;
  }
  flushed_ += buffer_.size();
  buffer_.clear();
  start_writeback();
  return {};
}

void ZipWriter::start_writeback() {
  if (flushed_ - writeback_from_ < kWritebackStep) return;
  // Only a request to start: a file that cannot take it (a pipe, a memory file) is written all the
  // same, and the flush to the device at the end still waits for everything.
  (void)::sync_file_range(fd_, static_cast<off64_t>(writeback_from_), static_cast<off64_t>(flushed_ - writeback_from_),
                          SYNC_FILE_RANGE_WRITE);
  writeback_from_ = flushed_;
}

Result<void> ZipWriter::begin_entry(std::string_view name, bool directory) {
  if (broken_ || finished_) return fail("ZIP writer cannot take more entries");
  if (pending_) return fail("ZIP entry is still open");
  if (name.size() > 0xFFFF) return fail(fmt::format("ZIP entry name is longer than 65535 bytes: {}", name));
  auto p = std::make_unique<Pending>();
  p->name = std::string(name);
  p->header_offset = offset_;
  p->flags = is_ascii(name) ? 0 : (1u << 11);
  p->directory = directory;

  std::vector<unsigned char> h;
  h.reserve(30 + name.size());
  append32(h, 0x04034b50);
  append16(h, 20);  // version needed: deflate and folders
  append16(h, p->flags);
  append16(h, directory ? 0 : 8);
  append16(h, kDosTime);
  append16(h, kDosDate);
  append32(h, 0);  // CRC-32 and sizes: filled in when the entry ends
  append32(h, 0);
  append32(h, 0);
  append16(h, static_cast<std::uint16_t>(name.size()));
  append16(h, 0);
  h.insert(h.end(), name.begin(), name.end());
  auto r = put(h.data(), h.size());
  if (!r) return propagate(r);
  pending_ = std::move(p);
  return {};
}

Result<void> ZipWriter::end_entry(std::uint32_t crc, std::uint64_t size, std::uint64_t compressed) {
  if (!pending_) return fail("no ZIP entry is open");
  Pending& p = *pending_;
  if (size > kMax32 || compressed > kMax32) {
    broken_ = true;
    return fail(std::string(kLargeFileText));
  }
  unsigned char fields[12];
  store32(fields, crc);
  store32(fields + 4, static_cast<std::uint32_t>(compressed));
  store32(fields + 8, static_cast<std::uint32_t>(size));
  const std::uint64_t at = p.header_offset + 14;
  if (at >= flushed_) {
    std::memcpy(buffer_.data() + (at - flushed_), fields, sizeof fields);
  } else {
    auto r = pwrite_all(fd_, std::as_bytes(std::span(fields)), at);
    if (!r) {
      broken_ = true;
      return r;
    }
  }

  const bool far = p.header_offset >= kMax32;
  std::vector<unsigned char>& d = directory_;
  append32(d, 0x02014b50);
  append16(d, kMadeBy);
  append16(d, far ? 45 : 20);
  append16(d, p.flags);
  append16(d, p.directory ? 0 : 8);
  append16(d, kDosTime);
  append16(d, kDosDate);
  append32(d, crc);
  append32(d, static_cast<std::uint32_t>(compressed));
  append32(d, static_cast<std::uint32_t>(size));
  append16(d, static_cast<std::uint16_t>(p.name.size()));
  append16(d, far ? 12 : 0);
  append16(d, 0);  // comment
  append16(d, 0);  // disk
  append16(d, 0);  // internal attributes
  // Unix mode in the upper half; the MS-DOS folder bit for tools that read only that.
  append32(d, p.directory ? (kFolderMode << 16) | 0x10 : (kFileMode << 16));
  append32(d, far ? kMax32 : static_cast<std::uint32_t>(p.header_offset));
  d.insert(d.end(), p.name.begin(), p.name.end());
  if (far) {
    append16(d, 0x0001);
    append16(d, 8);
    append64(d, p.header_offset);
  }
  ++entries_;
  pending_.reset();
  return {};
}

Result<void> ZipWriter::add_directory(std::string_view name) {
  auto r = begin_entry(name, true);
  if (!r) return propagate(r);
  return end_entry(0, 0, 0);
}

Result<void> ZipWriter::begin_file(std::string_view name) { return begin_entry(name, false); }

Result<void> ZipWriter::write_compressed(std::span<const unsigned char> piece) {
  if (!pending_ || pending_->directory) return fail("no ZIP file entry is open");
  if (piece.empty()) return {};
  if (pending_->written + piece.size() > kMax32) {
    broken_ = true;
    return fail(std::string(kLargeFileText));
  }
  auto r = put(piece.data(), piece.size());
  if (!r) return propagate(r);
  pending_->written += piece.size();
  return {};
}

Result<void> ZipWriter::end_file(std::uint32_t crc32, std::uint64_t size) {
  if (!pending_ || pending_->directory) return fail("no ZIP file entry is open");
  return end_entry(crc32, size, pending_->written);
}

Result<void> ZipWriter::add_file(std::string_view name, std::span<const unsigned char> deflated, std::uint32_t crc32,
                                 std::uint64_t size) {
  auto r = begin_file(name);
  if (!r) return propagate(r);
  r = write_compressed(deflated);
  if (!r) return propagate(r);
  return end_file(crc32, size);
}

Result<void> ZipWriter::finish() {
  if (broken_ || finished_) return fail("ZIP writer cannot finish this archive");
  if (pending_) return fail("ZIP entry is still open");
  const std::uint64_t cd_offset = offset_;
  const std::uint64_t cd_size = directory_.size();
  std::vector<unsigned char> directory = std::move(directory_);
  directory_.clear();
  // A reader takes the 20 bytes before the end record for a ZIP64 locator when they begin with its
  // signature. Without ZIP64 records they are the directory's last bytes, the end of a name (an
  // archive without entries is the end record alone); should they look like a locator, real ZIP64
  // end records are written, so that every reader finds the same directory.
  const bool looks_like_locator = cd_size >= 20 && load32(directory.data() + cd_size - 20) == kZip64Locator;
  auto r = put(directory.data(), directory.size());
  if (!r) return propagate(r);
  directory.clear();
  directory.shrink_to_fit();

  std::vector<unsigned char> e;
  const bool zip64 = entries_ >= 0xFFFF || cd_size >= kMax32 || cd_offset >= kMax32 || looks_like_locator;
  if (zip64) {
    const std::uint64_t record_offset = offset_;
    append32(e, 0x06064b50);
    append64(e, 44);  // size of the rest of the record
    append16(e, kMadeBy);
    append16(e, 45);
    append32(e, 0);
    append32(e, 0);
    append64(e, entries_);
    append64(e, entries_);
    append64(e, cd_size);
    append64(e, cd_offset);
    append32(e, kZip64Locator);
    append32(e, 0);
    append64(e, record_offset);
    append32(e, 1);
  }
  const auto count16 = static_cast<std::uint16_t>(std::min<std::uint64_t>(entries_, 0xFFFF));
  append32(e, 0x06054b50);
  append16(e, 0);
  append16(e, 0);
  append16(e, count16);
  append16(e, count16);
  append32(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_size, kMax32)));
  append32(e, static_cast<std::uint32_t>(std::min<std::uint64_t>(cd_offset, kMax32)));
  append16(e, 0);
  r = put(e.data(), e.size());
  if (!r) return propagate(r);
  r = flush();
  if (!r) return propagate(r);
  finished_ = true;
  return {};
}

}  // namespace vellmar_platform
