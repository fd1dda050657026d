/*
 * Opens ZIP archives through their central directory, refuses structures that other ZIP readers
 * could read differently, and streams stored or deflated entries with CRC-32 checks.
 * ZipReader::open finds the end record in the file's tail, reconciles it with any ZIP64 end
 * record, and reads the whole directory into State::directory. It turns each record into a
 * ZipEntryInfo plus a NameRef that points into the directory or into the arena.
 * check_local_records then requires the entries, sorted by offset, to cover the bytes from the
 * first entry to the directory start with no gap or overlap, and names that occur again are
 * dropped. open_entry wraps the entry's byte range in a StoredEntry or DeflatedEntry.
 */
#include "vellmar_platform/zip_reader.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <numeric>
#include <fmt/format.h>
#include <unistd.h>
#include <zlib.h>

#include "little_endian.hpp"
#include "vellmar_platform/crc32.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/huge_pages.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/text.hpp"

namespace vellmar_platform {

namespace {

using namespace little_endian;

constexpr std::uint32_t kSigLocal = 0x04034b50;
constexpr std::uint32_t kSigCentral = 0x02014b50;
constexpr std::uint32_t kSigEnd = 0x06054b50;
constexpr std::uint32_t kSigZip64Locator = 0x07064b50;
constexpr std::uint32_t kSigZip64End = 0x06064b50;
// These are the fixed record sizes before the variable-length parts; every bounds check below adds
// names, extra fields or comments to them.
constexpr std::size_t kEndRecord = 22;
constexpr std::size_t kZip64LocatorRecord = 20;
constexpr std::size_t kCentralRecord = 46;
constexpr std::size_t kLocalRecord = 30;
constexpr std::uint32_t kSigDescriptor = 0x08074b50;

// Structures that other readers could read differently.
constexpr std::string_view kCommentSignatureText = "end record comment holds the signature of a ZIP record";
constexpr std::string_view kNestedEndRecordText = "end record lies in the comment of another end record";
constexpr std::string_view kRecordCountText = "central directory records and announced entry counts differ";
constexpr std::string_view kZip64DisagreesText = "ZIP64 end record disagrees with the end record";
constexpr std::string_view kDirectoryEndText = "central directory offset disagrees with where its end record begins";
constexpr std::string_view kDirectoryFillText = "central directory records do not fill the announced directory size";
constexpr std::string_view kPrefixText = "bytes before the first entry hold a ZIP record that could be read as entries";
constexpr std::string_view kGapText = "bytes between entries belong to no entry";
constexpr std::string_view kOverlapText = "entries overlap";
constexpr std::string_view kDescriptorText = "data descriptor differs from its central record";
constexpr std::string_view kStoredDescriptorText = "stored entry with a data descriptor holds a data descriptor in its data";
// Every local-versus-central mismatch shares this prefix, with `what` naming the field.
std::string local_differs(std::string_view what) {
  return fmt::format("invalid Zip archive: local header differs from its central record in {}", what);
}

std::string invalid(std::string_view detail) { return fmt::format("invalid Zip archive: {}", detail); }

// Calls f(id, value, length) for each extra field that fits; stops early when f answers false.
template <class F>
bool each_extra_field(const unsigned char* extra, std::size_t extra_len, F f) {
  // Each field is a 2-byte id, a 2-byte length and then its data. A field that runs past extra_len
  // ends the walk quietly, and fewer than 4 bytes at the end are ignored. The result is false only
  // when `f` stopped the walk.
  for (std::size_t x = 0; x + 4 <= extra_len;) {
    const std::size_t len = load16(extra + x + 2);
    if (x + 4 + len > extra_len) break;
    if (!f(load16(extra + x), extra + x + 4, len)) return false;
    x += 4 + len;
  }
  return true;
}

// Takes the 64-bit values of a ZIP64 extra field for the fields that hold the 0xFFFFFFFF marker,
// in the field's order. False when the field is too short for them.
bool apply_zip64(const unsigned char* v, std::size_t len, std::initializer_list<std::uint64_t*> fields) {
  // Only fields that hold the 0xFFFFFFFF marker take a value. With uncompressed and offset marked
  // and compressed at 1000, the first 8 bytes go to uncompressed, the next 8 to offset, and the
  // field needs 16 bytes.
  std::size_t at = 0;
  for (std::uint64_t* field : fields) {
    if (*field != 0xFFFFFFFFull) continue;
    if (at + 8 > len) return false;
    *field = load64(v + at);
    at += 8;
  }
  return true;
}

constexpr std::string_view kUnicodeVersionText = "Unicode Path extra field has an undefined version";

// The name of an Info-ZIP Unicode Path field (version 1, the one defined) that belongs to the
// name bytes and is valid UTF-8. Other versions are refused: some readers take their name anyway.
Result<std::optional<std::string_view>> unicode_path(std::string_view raw, const unsigned char* extra,
                                                     std::size_t extra_len) {
  // The first 0x7075 field of at least 5 bytes decides the result; shorter ones are skipped. Its
  // layout is a version byte, the CRC-32 of the raw name, and the UTF-8 name. A CRC mismatch or
  // invalid UTF-8 gives no name and no error.
  std::optional<std::string_view> found;
  bool undefined = false;
  each_extra_field(extra, extra_len, [&](std::uint16_t id, const unsigned char* v, std::size_t len) {
    if (id != 0x7075 || len < 5) return true;
    if (v[0] != 1) {
      undefined = true;
      return false;
    }
    const std::string_view text(reinterpret_cast<const char*>(v + 5), len - 5);
    // The returned view points into `extra`, so it is valid only while those bytes are.
    if (load32(v + 1) == crc32_update(0, raw.data(), raw.size()) && is_valid_utf8(text)) found = text;
    return false;
  });
  if (undefined) return fail(invalid(kUnicodeVersionText));
  return found;
}

std::string io_error(std::string_view text) { return fmt::format("i/o error: {}", text); }

Result<void> read_at(int fd, void* out, std::size_t len, std::uint64_t offset) {
  auto r = pread_exact(fd, std::span(static_cast<std::byte*>(out), len), offset);
  if (!r) return fail(io_error(r.error()));
  return {};
}

// Whether the bytes hold the 4-byte little-endian form of one of the signatures.
bool has_record_signature(std::span<const unsigned char> bytes, std::initializer_list<std::uint32_t> signatures) {
  // Every byte offset is tried. The 'P','K' test skips most positions before the 4-byte load.
  for (std::size_t i = 0; i + 4 <= bytes.size(); ++i) {
    if (bytes[i] != 'P' || bytes[i + 1] != 'K') continue;
    const std::uint32_t sig = load32(&bytes[i]);
    if (std::find(signatures.begin(), signatures.end(), sig) != signatures.end()) return true;
  }
  return false;
}

// Indexed by byte minus 0x80. Each value is below 0x10000, so cp437_to_utf8 needs at most three
// UTF-8 bytes for it.
constexpr char16_t cp437_high[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9, 0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556, 0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F, 0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B, 0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4, 0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248, 0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,
};

// The stored bytes of an entry, read with pread.
class RangeReader {
 public:
  // Reads go through pread at offset_ + done_, so they never move a shared file position and never
  // go past size_.
  RangeReader(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), offset_(offset), size_(size) {}
  Result<std::size_t> read(std::span<std::byte> buffer) {
    if (buffer.empty() || done_ == size_) return 0;
    // A 4096-byte buffer with 100 bytes left asks for only 100 bytes.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size_ - done_));
    auto got = pread_some(fd_, buffer.first(want), offset_ + done_);
    if (!got) return fail(io_error(got.error()));
    done_ += *got;
    return *got;  // 0: the file ends early
  }
  std::uint64_t size() const { return size_; }

 private:
  int fd_;
  std::uint64_t offset_, size_, done_ = 0;
};

class StoredEntry final : public ByteReader {
 public:
  StoredEntry(RangeReader raw, std::uint32_t crc) : raw_(raw), expected_(crc) {}
  // The CRC covers the bytes exactly as they are handed out. A 0-byte read into a non-empty buffer
  // marks the end, and at that point the running CRC must equal the central directory's value.
  Result<std::size_t> read(std::span<std::byte> buffer) override {
    auto got = raw_.read(buffer);
    if (!got) return propagate(got);
    if (*got == 0 && !buffer.empty() && crc_ != expected_) return fail(invalid("Invalid checksum"));
    crc_ = crc32_update(crc_, buffer.first(*got));
    return got;
  }

 private:
  RangeReader raw_;
  std::uint32_t expected_;
  std::uint32_t crc_ = 0;
};

constexpr std::size_t kInputBuffer = 32768;

class DeflatedEntry final : public ByteReader {
 public:
  // The input buffer is no larger than the compressed data: most entries are small.
  DeflatedEntry(RangeReader raw, std::uint32_t crc)
      : raw_(raw), expected_(crc), in_(static_cast<std::size_t>(std::clamp<std::uint64_t>(raw.size(), 1, kInputBuffer))) {
    // Negative window bits select raw deflate with no zlib header, which is how ZIP stores it. If
    // setup fails, ok_ stays false and every read fails.
    ok_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
  }
  ~DeflatedEntry() override { inflateEnd(&zs_); }
  DeflatedEntry(const DeflatedEntry&) = delete;
  DeflatedEntry& operator=(const DeflatedEntry&) = delete;

  Result<std::size_t> read(std::span<std::byte> buffer) override {
    if (!ok_) return fail(invalid("corrupt deflate stream"));
    if (buffer.empty()) return 0;
    // Once the stream has ended, each further read checks the CRC again and returns 0.
    if (ended_) {
      if (crc_ != expected_) return fail(invalid("Invalid checksum"));
      return 0;
    }
    // avail_out is a uInt, so a single call fills at most UINT_MAX bytes.
    const std::size_t want = std::min<std::size_t>(buffer.size(), UINT_MAX);
    zs_.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs_.avail_out = static_cast<uInt>(want);
    for (;;) {
      // New input is read only after the last chunk is used up. A 0-byte read marks the input as
      // ended and leaves avail_in at 0.
      if (zs_.avail_in == 0 && !input_ended_) {
        auto got = raw_.read(std::as_writable_bytes(std::span(in_)));
        if (!got) return propagate(got);
        if (*got == 0) input_ended_ = true;
        zs_.next_in = in_.data();
        zs_.avail_in = static_cast<uInt>(*got);
      }
      const int rc = inflate(&zs_, Z_NO_FLUSH);
      const std::size_t produced = want - zs_.avail_out;
      if (rc == Z_STREAM_END) ended_ = true;
      else if (rc != Z_OK && rc != Z_BUF_ERROR) return fail(invalid("corrupt deflate stream"));
      crc_ = crc32_update(crc_, buffer.first(produced));
      // Any output returns at once, even when the buffer could take more.
      if (produced > 0) return produced;
      // The stream ended without new output; the recursive call takes the ended_ branch, checks
      // the CRC and returns 0.
      if (ended_) return read(buffer);
      // The input is used up but the stream never ended, so the compressed data is cut short.
      if (input_ended_ && zs_.avail_in == 0) return fail(invalid("corrupt deflate stream"));
    }
  }

 private:
  RangeReader raw_;
  std::uint32_t expected_;
  std::uint32_t crc_ = 0;
  std::vector<unsigned char> in_;
  z_stream zs_{};
  bool ok_ = false;
  bool ended_ = false;
  bool input_ended_ = false;
};

}  // namespace

// Bytes below 0x80 are copied unchanged. Others are looked up in the table and encoded as two
// bytes below 0x800 and three bytes above: a value of 0x20AC would become E2 82 AC.
std::string cp437_to_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char b : bytes) {
    if (b < 0x80) {
      out += static_cast<char>(b);
      continue;
    }
    const char16_t c = cp437_high[b - 0x80];
    if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// Zero attributes give no mode. For host 0, bit 0x10 chooses between a directory mode and a
// regular-file mode. For host 3 the high 16 bits are the mode. For other hosts the high 16 bits
// count only when they are non-zero.
std::optional<std::uint32_t> ZipEntryInfo::unix_mode() const {
  if (external_attributes == 0) return std::nullopt;
  switch (host_system()) {
    case 0:
      return (external_attributes & 0x10) ? 0040775u : 0100664u;
    case 3:
      return external_attributes >> 16;
    default:
      if ((external_attributes >> 16) != 0) return external_attributes >> 16;
      return std::nullopt;
  }
}

Result<std::size_t> ZipRawEntry::read(std::span<std::byte> buffer) {
  // A fresh range starting past the bytes already delivered, so done_ alone carries the position
  // between calls.
  RangeReader r(fd_, offset_ + done_, size_ - done_);
  auto got = r.read(buffer);
  if (got) done_ += *got;
  return got;
}

struct ZipReader::State {
  // raw_offset/raw_length locate the stored name bytes in `directory`. offset/length locate the
  // name shown to callers: in `arena` when in_arena is set, otherwise in `directory`, either as
  // the raw bytes or as a Unicode Path field. 32 bits fit because open refuses directories over
  // 0xFFFFFFFF bytes.
  struct NameRef {
    std::uint32_t raw_offset, raw_length;
    std::uint32_t offset, length;
    bool in_arena;
  };
  int fd = -1;
  std::uint64_t file_length = 0;
  // This is the entry count the end records announce, taken before repeated names are dropped.
  std::uint64_t announced = 0;
  std::string directory;
  // CP437 names converted to UTF-8 are appended here one after another.
  std::string arena;
  std::vector<ZipEntryInfo> entries;
  std::vector<NameRef> names;
  // Local headers of neighbouring entries usually share one read.
  std::vector<unsigned char> cache;
  std::uint64_t cache_offset = 0;

  // `len` bytes at `offset`, through the cache, which is filled with at least 64 KiB at a time.
  Result<const unsigned char*> bytes_at(std::uint64_t offset, std::size_t len) {
    // The test is written with subtractions so it cannot overflow. With cache_offset 1000 and
    // 65536 cached bytes, a request for 30 bytes at 1030 returns index 30.
    if (offset >= cache_offset && offset - cache_offset <= cache.size() && cache.size() - (offset - cache_offset) >= len) {
      return cache.data() + (offset - cache_offset);
    }
    // A range past the end of the file fails without a read.
    if (offset > file_length || file_length - offset < len) return fail("i/o error: failed to fill whole buffer");
    // The read is at least 64 KiB, or `len` when that is larger, cut at the end of the file: 30
    // bytes at offset 100 of a 5000-byte file read 4900 bytes.
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(std::max<std::size_t>(65536, len), file_length - offset));
    // Resizing can move the buffer, so a pointer from an earlier call is valid only until the next
    // call that misses the cache.
    cache.resize(want);
    auto r = read_at(fd, cache.data(), want, offset);
    if (!r) {
      // Clearing the buffer keeps the failed read's bytes from passing as cached data at the old
      // cache_offset.
      cache.clear();
      return propagate(r);
    }
    cache_offset = offset;
    return cache.data();
  }

  // The header is copied out so it stays valid when later lookups refill the cache.
  Result<void> local_header(std::uint64_t offset, unsigned char* out) {
    auto at = bytes_at(offset, kLocalRecord);
    if (!at) return propagate(at);
    std::memcpy(out, *at, kLocalRecord);
    return {};
  }

  // Same as ZipReader::name, without the bounds check of at().
  std::string_view text_of(std::size_t i) const {
    const auto& n = names[i];
    return std::string_view(n.in_arena ? arena : directory).substr(n.offset, n.length);
  }

  Result<void> check_local_records(std::uint64_t dir_start);
  Result<std::uint64_t> check_local_record(std::size_t i, std::uint64_t dir_start);
  Result<void> check_prefix(std::uint64_t length);
  Result<bool> holds_descriptor(std::uint64_t from, std::uint64_t length, bool any);
};

ZipReader::ZipReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipReader::ZipReader(ZipReader&&) noexcept = default;
ZipReader& ZipReader::operator=(ZipReader&&) noexcept = default;
ZipReader::~ZipReader() = default;

std::size_t ZipReader::size() const { return state_->entries.size(); }
// at() throws std::out_of_range for a bad index.
const ZipEntryInfo& ZipReader::entry(std::size_t i) const { return state_->entries.at(i); }
// This can exceed size() when names that occur again were dropped.
std::uint64_t ZipReader::announced_entries() const { return state_->announced; }

// Always the stored bytes, even when name() gives a Unicode Path or CP437-converted text.
std::string_view ZipReader::raw_name(std::size_t i) const {
  const auto& n = state_->names.at(i);
  return std::string_view(state_->directory).substr(n.raw_offset, n.raw_length);
}

std::string_view ZipReader::name(std::size_t i) const {
  const auto& n = state_->names.at(i);
  return std::string_view(n.in_arena ? state_->arena : state_->directory).substr(n.offset, n.length);
}

Result<std::optional<ZipEndRecord>> find_zip_end_record(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return fail(last_os_error_text());
  const std::uint64_t length = static_cast<std::uint64_t>(end);
  // The tail is at most kZipTailBytes and covers the whole file when it is shorter.
  const std::size_t tail_size = static_cast<std::size_t>(std::min<std::uint64_t>(length, kZipTailBytes));
  std::vector<unsigned char> tail(tail_size);
  if (auto r = pread_exact(fd, std::as_writable_bytes(std::span(tail)), length - tail_size); !r) return propagate(r);
  auto ends_the_file = [&](std::size_t p) {
    // A match needs the signature, and the 2-byte comment length at byte 20 must make the record
    // end exactly at the file's end: a 10-byte comment puts the record 32 bytes before the end.
    return load32(&tail[p]) == kSigEnd && p + kEndRecord + load16(&tail[p + 20]) == tail_size;
  };
  // The last record whose comment ends exactly at the end of the file.
  for (std::size_t p = tail_size >= kEndRecord ? tail_size - kEndRecord + 1 : 0; p-- > 0;) {
    if (!ends_the_file(p)) continue;
    const unsigned char* e = &tail[p];
    ZipEndRecord found;
    found.file_length = length;
    found.offset = length - tail_size + p;
    // Non-zero disk numbers mark a multi-disk archive.
    found.other_disks = load16(e + 4) != 0 || load16(e + 6) != 0;
    found.entries_on_disk = load16(e + 8);
    found.entries = load16(e + 10);
    found.directory_size = load32(e + 12);
    found.directory_offset = load32(e + 16);
    // A ZIP64 locator sits right before the end record, and its 8-byte value at byte 8 is the
    // ZIP64 end record's offset.
    if (p >= kZip64LocatorRecord && load32(e - kZip64LocatorRecord) == kSigZip64Locator) {
      found.zip64_end_offset = load64(e - kZip64LocatorRecord + 8);
    }
    found.comment_holds_signature =
        has_record_signature(std::span(tail).subspan(p + kEndRecord), {kSigEnd, kSigZip64End, kSigZip64Locator, kSigLocal});
    // An earlier position that also ends the file means this record lies inside that record's
    // comment.
    for (std::size_t q = p; q-- > 0 && !found.inside_other_comment;) found.inside_other_comment = ends_the_file(q);
    return std::optional<ZipEndRecord>(found);
  }
  return std::optional<ZipEndRecord>();
}

Result<std::optional<Zip64EndRecord>> read_zip64_end_record(int fd, std::uint64_t offset) {
  unsigned char z[56] = {};
  if (auto r = pread_exact(fd, std::as_writable_bytes(std::span(z)), offset); !r) return propagate(r);
  // A missing signature gives an empty result, not an error; open turns it into its own message.
  if (load32(z) != kSigZip64End) return std::optional<Zip64EndRecord>();
  Zip64EndRecord found;
  found.other_disks = load32(z + 16) != 0 || load32(z + 20) != 0;
  // record_size counts the bytes after the signature and the size field, which is why open adds
  // 12.
  found.record_size = load64(z + 4);
  found.entries_on_disk = load64(z + 24);
  found.entries = load64(z + 32);
  found.directory_size = load64(z + 40);
  found.directory_offset = load64(z + 48);
  return std::optional<Zip64EndRecord>(found);
}

Result<ZipReader> ZipReader::open(int fd) {
  auto st = std::make_unique<State>();
  st->fd = fd;
  auto found = find_zip_end_record(fd);
  // A failed read gets the "i/o error" prefix; a file with no end record is reported as invalid.
  if (!found) return fail(io_error(found.error()));
  if (!*found) return fail(invalid("Could not find central directory end"));
  const ZipEndRecord& end = **found;
  st->file_length = end.file_length;
  if (end.other_disks) return fail("unsupported Zip archive: Support for multi-disk files is not implemented");
  // Readers that look for the end record differently (from the front, or without checking that
  // its comment ends the file) must not find another one.
  if (end.comment_holds_signature) return fail(invalid(kCommentSignatureText));
  if (end.inside_other_comment) return fail(invalid(kNestedEndRecordText));
  // On a single disk, the entries on this disk must be all the entries.
  if (end.entries_on_disk != end.entries) return fail(invalid(kRecordCountText));
  std::uint64_t count = end.entries;
  std::uint64_t dir_size = end.directory_size;
  std::uint64_t dir_offset = end.directory_offset;
  // The directory must end where the end record starts, or where the ZIP64 end record starts when
  // there is one.
  std::uint64_t dir_end = end.offset;
  if (end.zip64_end_offset) {
    auto z64 = read_zip64_end_record(fd, *end.zip64_end_offset);
    if (!z64) return fail(io_error(z64.error()));
    if (!*z64) return fail(invalid("Invalid ZIP64 end of central directory"));
    const Zip64EndRecord& z = **z64;
    if (z.other_disks) return fail("unsupported Zip archive: Support for multi-disk files is not implemented");
    // Readers without ZIP64 take the 32-bit values: each must be the marker or the same value.
    auto agrees = [](std::uint64_t narrow, std::uint64_t marker, std::uint64_t wide) {
      return narrow == marker || narrow == wide;
    };
    // The locator takes the 20 bytes right before the end record.
    const std::uint64_t locator = end.offset - kZip64LocatorRecord;
    // The ZIP64 end record must run exactly up to the locator: at 5000 with record_size 44 it ends
    // at 5056. The UINT64_MAX test keeps the addition from wrapping.
    if (!agrees(end.entries_on_disk, 0xFFFF, z.entries_on_disk) || !agrees(end.entries, 0xFFFF, z.entries) ||
        !agrees(end.directory_size, 0xFFFFFFFF, z.directory_size) ||
        !agrees(end.directory_offset, 0xFFFFFFFF, z.directory_offset) || *end.zip64_end_offset > locator ||
        z.record_size > UINT64_MAX - 12 || z.record_size + 12 != locator - *end.zip64_end_offset) {
      return fail(invalid(kZip64DisagreesText));
    }
    if (z.entries_on_disk != z.entries) return fail(invalid(kRecordCountText));
    count = z.entries;
    dir_size = z.directory_size;
    dir_offset = z.directory_offset;
    dir_end = *end.zip64_end_offset;
  }
  st->announced = count;
  // The announced directory must fit between its offset and dir_end.
  if (dir_offset > dir_end || dir_size > dir_end - dir_offset) {
    return fail(invalid("Invalid central directory size or offset"));
  }
  // Data placed before the archive (a self-extractor stub) shifts every offset alike. A reader
  // that takes the offset as written must then find no directory there.
  const std::uint64_t shift = dir_end - dir_offset - dir_size;
  const std::uint64_t dir_start = dir_offset + shift;
  // The 4 bytes at the offset as written must not start a central record.
  if (shift != 0 && count > 0) {
    unsigned char sig[4];
    if (auto r = read_at(fd, sig, sizeof sig, dir_offset); !r) return propagate(r);
    if (load32(sig) == kSigCentral) return fail(invalid(kDirectoryEndText));
  }
  // This limit keeps every NameRef offset within 32 bits.
  if (dir_size > 0xFFFFFFFFull) return fail(invalid("central directory is too large"));
  // Each record takes at least 46 bytes, so 1000 directory bytes allow at most 21 entries; this
  // also bounds the reserve calls below.
  if (count > dir_size / kCentralRecord) return fail(invalid("central directory is too small for its entries"));

  // The directory is read straight into its place, which is not cleared first.
  const auto dir_bytes = static_cast<std::size_t>(dir_size);
  st->directory.reserve(dir_bytes);
  prefer_huge_pages(st->directory.data(), dir_bytes);
  Result<void> read = {};
  // On a failed read the lambda returns 0, which leaves the string empty, and the error is
  // returned right after.
  st->directory.resize_and_overwrite(dir_bytes, [&](char* p, std::size_t) {
    read = read_at(fd, p, dir_bytes, dir_start);
    return read ? dir_bytes : 0;
  });
  if (!read) return propagate(read);
  const auto* d = reinterpret_cast<const unsigned char*>(st->directory.data());
  st->entries.reserve(static_cast<std::size_t>(count));
  st->names.reserve(static_cast<std::size_t>(count));
  prefer_huge_pages(st->entries.data(), st->entries.capacity() * sizeof(ZipEntryInfo));
  prefer_huge_pages(st->names.data(), st->names.capacity() * sizeof(State::NameRef));

  std::size_t pos = 0;
  for (std::uint64_t i = 0; i < count; ++i) {
    // Each record must start with the central signature and still have its 46 fixed bytes inside
    // the directory.
    if (dir_size - pos < kCentralRecord || load32(d + pos) != kSigCentral) {
      return fail(invalid("Invalid Central Directory header"));
    }
    const unsigned char* r = d + pos;
    ZipEntryInfo info;
    info.version_made_by = load16(r + 4);
    info.flags = load16(r + 8);
    info.method = load16(r + 10);
    info.dos_time = load16(r + 12);
    info.dos_date = load16(r + 14);
    info.crc32 = load32(r + 16);
    info.compressed_size = load32(r + 20);
    info.uncompressed_size = load32(r + 24);
    // The name, extra field and comment follow the fixed part in that order; the bytes skipped
    // between the fields read here are not used.
    const std::size_t name_len = load16(r + 28), extra_len = load16(r + 30), comment_len = load16(r + 32);
    info.external_attributes = load32(r + 38);
    info.local_header_offset = load32(r + 42);
    const std::size_t record = kCentralRecord + name_len + extra_len + comment_len;
    // The whole record, with its variable parts, must fit in what is left of the directory.
    if (dir_size - pos < record) return fail(invalid("Invalid Central Directory header"));
    const std::size_t name_at = pos + kCentralRecord;
    const unsigned char* extra = r + kCentralRecord + name_len;

    // By default the name shown is the raw name in place.
    State::NameRef ref{static_cast<std::uint32_t>(name_at), static_cast<std::uint32_t>(name_len),
                       static_cast<std::uint32_t>(name_at), static_cast<std::uint32_t>(name_len), false};
    const std::string_view raw(st->directory.data() + name_at, name_len);
    // The ZIP64 field fills the marked values in the order uncompressed size, compressed size,
    // local header offset.
    const bool sizes_ok = each_extra_field(extra, extra_len, [&](std::uint16_t id, const unsigned char* v, std::size_t len) {
      return id != 0x0001 || apply_zip64(v, len, {&info.uncompressed_size, &info.compressed_size, &info.local_header_offset});
    });
    if (!sizes_ok) return fail(invalid("ZIP64 extra field is too short"));
    const auto unicode = unicode_path(raw, extra, extra_len);
    if (!unicode) return propagate(unicode);
    // The Unicode Path text lies inside `directory`, so its place is a pointer difference and no
    // copy is made.
    if (*unicode) {
      const std::string_view path = **unicode;
      ref.offset = static_cast<std::uint32_t>(path.data() - st->directory.data());
      ref.length = static_cast<std::uint32_t>(path.size());
    } else if (!is_valid_utf8(raw)) {
      ref.offset = static_cast<std::uint32_t>(st->arena.size());
      st->arena += cp437_to_utf8(raw);
      ref.length = static_cast<std::uint32_t>(st->arena.size() - ref.offset);
      ref.in_arena = true;
    }
    // The offset is checked before adding the shift so the addition cannot wrap.
    if (info.local_header_offset > UINT64_MAX - shift) return fail(invalid("Invalid local header offset"));
    info.local_header_offset += shift;
    st->entries.push_back(info);
    st->names.push_back(ref);
    pos += record;
  }
  // Bytes left after `count` records: if another central record starts there, the count was too
  // low, otherwise the size was wrong.
  if (pos != dir_size) {
    return fail(invalid(dir_size - pos >= 4 && load32(d + pos) == kSigCentral ? kRecordCountText : kDirectoryFillText));
  }
  // The local records are checked before repeated names are dropped, so every record, repeats
  // included, must be consistent.
  if (auto local = st->check_local_records(dir_start); !local) return propagate(local);

  // A name that occurs again is kept once, at its first place. The names already kept are found
  // through one open-addressed table of their indices, which takes no allocation per name.
  const std::size_t n_entries = st->entries.size();
  // Doubling until slots reaches twice the entry count keeps the table at most half full: 20
  // entries give 64 slots. A power of two lets the masks below stand in for a modulo.
  std::size_t slots = 16;
  while (slots < 2 * n_entries) slots *= 2;
  std::vector<std::uint32_t> table(slots, 0);  // kept index + 1; 0 is a free slot
  std::size_t kept = 0;
  for (std::size_t i = 0; i < n_entries; ++i) {
    const std::string_view text = st->text_of(i);
    std::size_t slot = std::hash<std::string_view>{}(text) & (slots - 1);
    bool again = false;
    // Linear probing: a taken slot sends the search on to the next one, wrapping at the end.
    for (; table[slot] != 0; slot = (slot + 1) & (slots - 1)) {
      // Names are compared as shown, so two different raw names that decode to the same text count
      // as the same name.
      if (st->text_of(table[slot] - 1) == text) {
        again = true;
        break;
      }
    }
    if (again) continue;
    table[slot] = static_cast<std::uint32_t>(kept + 1);
    // Entries are compacted in place in their original order. A kept index in the table always
    // refers to the compacted position, which text_of then reads.
    if (kept != i) {
      st->entries[kept] = st->entries[i];
      st->names[kept] = st->names[i];
    }
    ++kept;
  }
  st->entries.resize(kept);
  st->names.resize(kept);
  return ZipReader(std::move(st));
}

// Sorting by offset lets one walk prove that the entries cover the bytes from the first entry to
// the directory start with no gap and no overlap. stable_sort keeps equal offsets in directory
// order, and those then fail as overlaps.
Result<void> ZipReader::State::check_local_records(std::uint64_t dir_start) {
  std::vector<std::uint32_t> order(entries.size());
  std::iota(order.begin(), order.end(), 0u);
  std::stable_sort(order.begin(), order.end(), [&](std::uint32_t a, std::uint32_t b) {
    return entries[a].local_header_offset < entries[b].local_header_offset;
  });
  // With no entries, `at` is the directory start, so the prefix check covers every byte before the
  // directory.
  std::uint64_t at = order.empty() ? dir_start : entries[order[0]].local_header_offset;
  if (at > dir_start) return fail(invalid(kOverlapText));
  if (auto prefix = check_prefix(at); !prefix) return prefix;
  for (std::uint32_t i : order) {
    const std::uint64_t offset = entries[i].local_header_offset;
    // Two records with the same local header offset reach this test and fail as an overlap.
    if (offset < at) return fail(invalid(kOverlapText));
    if (offset > at) return fail(invalid(kGapText));
    auto end = check_local_record(i, dir_start);
    if (!end) return propagate(end);
    at = *end;
  }
  // The last entry, descriptor included, must end exactly where the directory starts.
  if (at != dir_start) return fail(invalid(kGapText));
  return {};
}

// Checks one local header (and data descriptor) against its central record; answers where the
// entry ends.
Result<std::uint64_t> ZipReader::State::check_local_record(std::size_t i, std::uint64_t dir_start) {
  // The local header and its fields are read through the cache, so neighbouring entries usually
  // share a single read.
  const ZipEntryInfo& c = entries[i];
  const std::uint64_t offset = c.local_header_offset;
  if (offset > dir_start || dir_start - offset < kLocalRecord) return fail(invalid(kOverlapText));
  std::array<unsigned char, kLocalRecord> h;
  if (auto r = local_header(offset, h.data()); !r) return propagate(r);
  if (load32(h.data()) != kSigLocal) return fail(invalid("Invalid local file header"));
  const std::uint16_t flags = load16(&h[6]), method = load16(&h[8]);
  const std::uint32_t crc = load32(&h[14]);
  std::uint64_t compressed = load32(&h[18]), uncompressed = load32(&h[22]);
  const std::size_t name_len = load16(&h[26]), extra_len = load16(&h[28]);
  // The name and extra field must fit before the directory.
  if (dir_start - offset - kLocalRecord < name_len + extra_len) return fail(invalid(kOverlapText));
  auto fields = bytes_at(offset + kLocalRecord, name_len + extra_len);
  if (!fields) return propagate(fields);
  const std::string_view raw(reinterpret_cast<const char*>(*fields), name_len);
  const unsigned char* extra = *fields + name_len;
  // The local name must be byte for byte the central one.
  if (raw != std::string_view(directory).substr(names[i].raw_offset, names[i].raw_length)) {
    return fail(local_differs("the name"));
  }
  // A Unicode Path field of its own gives readers of local headers its name; without one they
  // decode the same bytes, at most in another character set.
  const auto unicode = unicode_path(raw, extra, extra_len);
  if (!unicode) return propagate(unicode);
  // A local Unicode Path name must equal the name shown from the central record.
  if (*unicode && **unicode != text_of(i)) return fail(local_differs("the name"));
  bool zip64 = false;
  const bool sizes_ok = each_extra_field(extra, extra_len, [&](std::uint16_t id, const unsigned char* v, std::size_t len) {
    if (id != 0x0001) return true;
    zip64 = true;
    return apply_zip64(v, len, {&uncompressed, &compressed});
  });
  if (!sizes_ok) return fail(invalid("ZIP64 extra field is too short"));
  // The mask 0x0009 covers bit 0 (encryption) and bit 3 (data descriptor), which must agree
  // between the local and central headers.
  if (((flags ^ c.flags) & 0x0009) != 0) return fail(local_differs("the encryption or data descriptor flag"));
  if (method != c.method) return fail(local_differs("the compression method"));
  // With a data descriptor the local values may be left 0.
  const bool descriptor = (c.flags & 0x0008) != 0;
  auto same = [&](std::uint64_t local, std::uint64_t central) { return local == central || (descriptor && local == 0); };
  if (!same(crc, c.crc32)) return fail(local_differs("CRC-32"));
  if (!same(compressed, c.compressed_size) || !same(uncompressed, c.uncompressed_size)) return fail(local_differs("sizes"));

  // The data starts after the local name and extra field, whose lengths can differ from the
  // central ones.
  const std::uint64_t data = offset + kLocalRecord + name_len + extra_len;
  // The compressed data must end no later than the directory start.
  if (dir_start - data < c.compressed_size) return fail(invalid(kOverlapText));
  const std::uint64_t data_end = data + c.compressed_size;
  if (!descriptor) return data_end;
  // A reader of the stream finds the end of stored data by its local size or else by a descriptor.
  if (c.method == 0) {
    // A local compressed size of 0 means any descriptor signature in the data counts.
    auto forged = holds_descriptor(data, c.compressed_size, compressed == 0);
    if (!forged) return propagate(forged);
    if (*forged) return fail(invalid(kStoredDescriptorText));
  }
  // Sizes are 8 bytes wide after a local ZIP64 field, or when 4 bytes cannot hold them.
  const bool wide = zip64 || c.compressed_size > 0xFFFFFFFFull || c.uncompressed_size > 0xFFFFFFFFull;
  const std::size_t values = wide ? 20 : 12;
  // At most the optional 4-byte signature plus the values are read, fewer when the directory
  // begins sooner.
  const std::size_t avail = static_cast<std::size_t>(std::min<std::uint64_t>(dir_start - data_end, 4 + values));
  auto d = bytes_at(data_end, avail);
  if (!d) return propagate(d);
  auto matches = [&](const unsigned char* p, std::size_t left) {
    // The narrow layout is CRC, compressed size and uncompressed size at 4 bytes each, 12 in all;
    // the wide layout uses 8-byte sizes, 20 in all.
    if (left < values || load32(p) != c.crc32) return false;
    if (wide) return load64(p + 4) == c.compressed_size && load64(p + 12) == c.uncompressed_size;
    return load32(p + 4) == c.compressed_size && load32(p + 8) == c.uncompressed_size;
  };
  // With the optional signature the descriptor takes 16 or 24 bytes, and the entry ends after
  // them.
  if (avail >= 4 && load32(*d) == kSigDescriptor && matches(*d + 4, avail - 4)) return data_end + 4 + values;
  if (matches(*d, avail)) return data_end + values;
  return fail(invalid(kDescriptorText));
}

// Bytes in front of the first entry (a self-extractor's program) are left alone unless a reader
// that looks for records there would find an entry: a stream reader starts an entry at any local
// header signature whose header, name and extra field it can read; an end record could lead to a
// directory there.
Result<void> ZipReader::State::check_prefix(std::uint64_t length) {
  // The prefix is read in 1 MiB steps. Each read starts 20 bytes before the step so a ZIP64
  // locator in front of an end record can be seen, and ends 30 bytes after it so a local header
  // that starts near the end of a step can be read whole.
  constexpr std::uint64_t step = std::uint64_t{1} << 20;
  constexpr std::size_t behind = kZip64LocatorRecord;
  std::vector<unsigned char> buffer;
  for (std::uint64_t base = 0; base < length; base += step) {
    const std::uint64_t from = base >= behind ? base - behind : 0;
    const std::uint64_t to = std::min(file_length, base + step + kLocalRecord);
    buffer.resize(static_cast<std::size_t>(to - from));
    if (auto r = read_at(fd, buffer.data(), buffer.size(), from); !r) return r;
    for (std::uint64_t q = base; q < std::min(length, base + step); ++q) {
      const unsigned char* p = &buffer[static_cast<std::size_t>(q - from)];
      const std::uint64_t left = to - q;
      if (left < 4 || p[0] != 'P' || p[1] != 'K') continue;
      const std::uint32_t sig = load32(p);
      if (sig == kSigLocal && left >= kLocalRecord) {
        const std::uint64_t fields = std::uint64_t{load16(p + 26)} + load16(p + 28);
        // Whether the name and extra field fit in the file is all that matters; left >= 30 keeps
        // the subtraction from wrapping.
        if (file_length - q - kLocalRecord >= fields) return fail(invalid(kPrefixText));
      } else if (sig == kSigEnd && left >= kEndRecord && q + kEndRecord <= length) {
        const bool locator = q >= kZip64LocatorRecord && load32(p - kZip64LocatorRecord) == kSigZip64Locator;
        // Its directory as written, or right before it as for a self-extractor of its own.
        const std::uint64_t size = load32(p + 12), at = load32(p + 16);
        // An end record with entries is refused when its directory, as written, fits in the
        // prefix, or when its size would fit before the record itself.
        if (locator || (load16(p + 10) > 0 && (at + size <= length || size <= q))) return fail(invalid(kPrefixText));
      }
    }
  }
  return {};
}

// Whether the `length` stored bytes at `from` hold a data descriptor that a stream reader could
// take for the entry's end. Without a size in the local header it stops at any descriptor
// signature; with one, a reader that still looks for the end could take a signature followed by
// the CRC-32 of the bytes before it or by their number as the compressed size (4 or 8 bytes wide).
Result<bool> ZipReader::State::holds_descriptor(std::uint64_t from, std::uint64_t length, bool any) {
  // The 16 extra bytes read after each 1 MiB step let a candidate near the step's end have its CRC
  // and size fields checked.
  constexpr std::size_t step = std::size_t{1} << 20;
  constexpr std::size_t ahead = 4 + 4 + 8;
  std::vector<unsigned char> buffer;
  std::uint32_t crc = 0;
  for (std::uint64_t done = 0; done < length; done += step) {
    const std::size_t len = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, step + ahead));
    const std::size_t own = static_cast<std::size_t>(std::min<std::uint64_t>(length - done, step));
    buffer.resize(len);
    if (auto r = read_at(fd, buffer.data(), len, from + done); !r) return propagate(r);
    std::size_t summed = 0;  // bytes of this piece in `crc`
    // Only this step's own bytes are searched; the extra bytes are searched again as part of the
    // next step.
    for (std::size_t k = 0; k < own; ++k) {
      if (buffer[k] != 'P' || len - k < 4 || load32(&buffer[k]) != kSigDescriptor) continue;
      // `crc` is extended only up to the candidate, so for a signature at offset 100 it covers
      // bytes 0 through 99, and `before` is 100.
      crc = crc32_update(crc, buffer.data() + summed, k - summed);
      summed = k;
      const std::uint64_t before = done + k;
      const std::size_t left = len - k;
      if (any || (left >= 8 && load32(&buffer[k + 4]) == crc) || (left >= 12 && load32(&buffer[k + 8]) == before) ||
          (left >= 16 && load64(&buffer[k + 8]) == before)) {
        return true;
      }
    }
    // The rest of this step goes into the CRC before the next step is read.
    crc = crc32_update(crc, buffer.data() + summed, own - summed);
  }
  return false;
}

// The local header is read again because its own name and extra lengths decide where the data
// starts; the size comes from the central record.
Result<ZipRawEntry> ZipReader::open_raw(std::size_t index) {
  if (index >= state_->entries.size()) return fail(invalid("entry index out of range"));
  const ZipEntryInfo& info = state_->entries[index];
  unsigned char h[kLocalRecord] = {};
  if (auto r = state_->local_header(info.local_header_offset, h); !r) return propagate(r);
  if (load32(h) != kSigLocal) return fail(invalid("Invalid local file header"));
  const std::uint64_t data = info.local_header_offset + kLocalRecord + load16(h + 26) + load16(h + 28);
  return ZipRawEntry(state_->fd, data, info.compressed_size);
}

Result<std::unique_ptr<ByteReader>> ZipReader::open_entry(std::size_t index) {
  auto raw = open_raw(index);
  if (!raw) return propagate(raw);
  const ZipEntryInfo& info = state_->entries[index];
  // Encryption is checked only after the local header has been read.
  if (info.encrypted()) return fail("unsupported Zip archive: Password required to decrypt file");
  RangeReader range(state_->fd, raw->data_offset(), raw->compressed_size());
  // Method 0 is stored data and method 8 is deflate; every other method is refused by number.
  switch (info.method) {
    case 0:
      return std::unique_ptr<ByteReader>(std::make_unique<StoredEntry>(range, info.crc32));
    case 8:
      return std::unique_ptr<ByteReader>(std::make_unique<DeflatedEntry>(range, info.crc32));
    default:
      return fail(fmt::format("compression method not supported: {}", info.method));
  }
}

}  // namespace vellmar_platform
