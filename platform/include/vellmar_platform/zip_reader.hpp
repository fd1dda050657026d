#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_platform/byte_reader.hpp"

namespace vellmar_platform {

// One central directory record, with ZIP64 extra fields applied.
struct ZipEntryInfo {
  std::uint16_t version_made_by = 0;
  std::uint16_t flags = 0;   // general purpose bit flags
  std::uint16_t method = 0;  // raw compression method
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t crc32 = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_header_offset = 0;  // archive offset (prepended data) already added

  std::uint8_t host_system() const { return static_cast<std::uint8_t>(version_made_by >> 8); }
  bool encrypted() const { return (flags & 0x0001) != 0; }
  // None when the external attributes are 0. MS-DOS (host 0): a folder mode when attribute 0x10
  // is set, else a regular-file mode. Unix (host 3): the upper 16 bits. Other hosts: the upper 16
  // bits when they are not all zero, else none.
  std::optional<std::uint32_t> unix_mode() const;
};

// The end of central directory record: the last one in the file whose comment ends exactly at
// the end of the file, with the values it announces (16 and 32 bits wide).
struct ZipEndRecord {
  std::uint64_t file_length = 0;
  std::uint64_t offset = 0;  // where the record begins
  bool other_disks = false;  // it names a disk other than the first
  std::uint64_t entries_on_disk = 0;
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
  // Where the ZIP64 end record begins, when a ZIP64 locator stands right before this record.
  std::optional<std::uint64_t> zip64_end_offset;
  // The comment holds the signature of an end record, ZIP64 record or locator, or a local header.
  bool comment_holds_signature = false;
  // An earlier end record's comment also ends at the end of the file, with this one inside it.
  bool inside_other_comment = false;
};

// The ZIP64 end of central directory record's values.
struct Zip64EndRecord {
  bool other_disks = false;
  std::uint64_t record_size = 0;  // the size field: the record's length less its first 12 bytes
  std::uint64_t entries_on_disk = 0;
  std::uint64_t entries = 0;
  std::uint64_t directory_size = 0;
  std::uint64_t directory_offset = 0;
};

// The most that is read from the end of a file to find its end record: the record, the longest
// comment and the ZIP64 locator before it.
inline constexpr std::size_t kZipTailBytes = 22 + 65535 + 20;

// Finds the end record (none when there is none). Reads with pread, so the file position does not
// matter. Failures are the system's texts, or kShortReadText.
Result<std::optional<ZipEndRecord>> find_zip_end_record(int fd);
// Reads the ZIP64 end record at `offset`; none when its signature is not there. Failures as above.
Result<std::optional<Zip64EndRecord>> read_zip64_end_record(int fd, std::uint64_t offset);

class ZipReader;

// The stored bytes of one entry, located through its local header, not decompressed.
class ZipRawEntry final : public ByteReader {
 public:
  std::uint64_t data_offset() const { return offset_; }
  std::uint64_t compressed_size() const { return size_; }
  // Reads the compressed bytes (at most compressed_size in total).
  Result<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  friend class ZipReader;
  ZipRawEntry(int fd, std::uint64_t offset, std::uint64_t size) : fd_(fd), offset_(offset), size_(size) {}
  int fd_;
  std::uint64_t offset_;
  std::uint64_t size_;
  std::uint64_t done_ = 0;
};

// Reads the central directory of a ZIP archive (PKWARE APPNOTE, with ZIP64) on a seekable file and
// opens its entries by index. The file is read with pread, so its position is never used or
// changed; the descriptor is borrowed and must outlive the reader and the entry readers.
// Names that occur twice in the directory are kept once: size() then answers fewer entries than
// the end record announces. An archive that other readers could read differently is refused: the
// end records, the central directory and every local header (with its data descriptor) must
// agree, and the entries must lie back to back from the first one up to the directory. Failures are texts "invalid Zip archive: {detail}", "unsupported Zip
// archive: {detail}", "i/o error: {error}" or "compression method not supported: {method}".
// Not safe for use from several threads at once.
class ZipReader {
 public:
  static Result<ZipReader> open(int fd);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  // Number of distinct entries, in central directory order.
  std::size_t size() const;
  const ZipEntryInfo& entry(std::size_t index) const;
  // The name bytes exactly as in the central directory record.
  std::string_view raw_name(std::size_t index) const;
  // The entry's name as text: the Info-ZIP Unicode Path (0x7075) when its CRC-32 matches the name
  // bytes and it is valid UTF-8; else the name bytes when they are valid UTF-8; else the bytes read
  // as code page 437. The language-encoding flag (bit 11) is not consulted.
  std::string_view name(std::size_t index) const;
  // Number of entries that the end records announce.
  std::uint64_t announced_entries() const;

  // Raw mode: reads the entry's local file header to find where its data begins.
  Result<ZipRawEntry> open_raw(std::size_t index);
  // The entry's uncompressed data (stored or deflated), its CRC-32 checked at the end.
  Result<std::unique_ptr<ByteReader>> open_entry(std::size_t index);

 private:
  struct State;
  explicit ZipReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Code page 437 as UTF-8 (bytes below 0x80 as ASCII).
std::string cp437_to_utf8(std::string_view bytes);

}  // namespace vellmar_platform
