#include "vellmar_platform/zip_writer.hpp"

#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fmt/format.h>

#include "vellmar_platform/fd.hpp"
#include "little_endian.hpp"
#include "vellmar_platform/crc32.hpp"
#include "vellmar_platform/os_error.hpp"

namespace vellmar_platform {

namespace {

using namespace little_endian;

constexpr std::size_t kBufferSize = 1 << 20;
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

struct ZipFileEncoder::Stream {
  z_stream z{};
  bool ready = false;
  ~Stream() {
    if (ready) deflateEnd(&z);
  }
};

ZipFileEncoder::ZipFileEncoder(int level) : stream_(std::make_unique<Stream>()) {
  // Raw DEFLATE: negative window bits leave out the zlib wrapper, as ZIP wants.
  stream_->ready = deflateInit2(&stream_->z, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
  crc_ = 0;
}
ZipFileEncoder::~ZipFileEncoder() = default;
ZipFileEncoder::ZipFileEncoder(ZipFileEncoder&&) noexcept = default;
ZipFileEncoder& ZipFileEncoder::operator=(ZipFileEncoder&&) noexcept = default;

Result<void> ZipFileEncoder::run(int flush, const unsigned char* in, std::size_t len, std::vector<unsigned char>& out) {
  if (!stream_ || !stream_->ready) return fail("deflate stream could not be initialised");
  z_stream& z = stream_->z;
  z.next_in = const_cast<unsigned char*>(in);
  z.avail_in = static_cast<uInt>(len);
  for (;;) {
    const std::size_t old = out.size();
    const std::size_t room = std::max<std::size_t>(deflateBound(&z, z.avail_in), 1024);
    out.resize(old + room);
    z.next_out = out.data() + old;
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, flush);
    const std::size_t produced = room - z.avail_out;
    out.resize(old + produced);
    compressed_ += produced;
    if (rc == Z_STREAM_END) break;
    if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(fmt::format("deflate failed: {}", z.msg ? z.msg : "error"));
    if (flush != Z_FINISH && z.avail_in == 0 && z.avail_out != 0) break;
  }
  if (compressed_ > kMaxEntryBytes) return fail(std::string(kLargeFileText));
  return {};
}

Result<void> ZipFileEncoder::write(std::span<const std::byte> data, std::vector<unsigned char>& out) {
  if (data.empty()) return {};
  if (data.size() > kMaxEntryBytes - size_) return fail(std::string(kLargeFileText));
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  // zlib's lengths are 32-bit; feed large spans in pieces.
  std::size_t done = 0;
  while (done < data.size()) {
    const std::size_t piece = std::min<std::size_t>(data.size() - done, 1u << 30);
    crc_ = crc32_update(crc_, bytes + done, piece);
    auto r = run(Z_NO_FLUSH, bytes + done, piece, out);
    if (!r) return propagate(r);
    done += piece;
  }
  size_ += data.size();
  return {};
}

Result<void> ZipFileEncoder::finish(std::vector<unsigned char>& out) { return run(Z_FINISH, nullptr, 0, out); }

void ZipFileEncoder::reset() {
  if (stream_ && stream_->ready) deflateReset(&stream_->z);
  crc_ = 0;
  size_ = 0;
  compressed_ = 0;
}

Result<void> ZipFileEncoder::write_piece(std::span<const std::byte> dictionary, std::span<const std::byte> data,
                                         bool last, std::vector<unsigned char>& out) {
  if (!stream_ || !stream_->ready) return fail("deflate stream could not be initialised");
  if (data.size() > kMaxEntryBytes) return fail(std::string(kLargeFileText));
  deflateReset(&stream_->z);
  compressed_ = 0;
  if (!dictionary.empty() &&
      deflateSetDictionary(&stream_->z, reinterpret_cast<const Bytef*>(dictionary.data()),
                           static_cast<uInt>(dictionary.size())) != Z_OK) {
    return fail("deflate dictionary could not be set");
  }
  return run(last ? Z_FINISH : Z_SYNC_FLUSH, reinterpret_cast<const unsigned char*>(data.data()), data.size(), out);
}

// ---- ZipWriter ----

struct ZipWriter::Pending {
  std::string name;
  std::uint64_t header_offset = 0;
  std::uint16_t flags = 0;
  bool directory = false;
  std::uint64_t written = 0;  // compressed bytes written so far
};

ZipWriter::ZipWriter(int fd) : fd_(fd) { buffer_.reserve(kBufferSize); }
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
      return {};
    }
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
  return {};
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
