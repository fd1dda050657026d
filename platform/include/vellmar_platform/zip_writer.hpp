#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

// The failure of an entry that would need ZIP64 sizes.
inline constexpr std::string_view kLargeFileText = "Large file option has not been set";

// The compressed data of one file entry: raw DEFLATE (level 6 unless told otherwise) with the
// CRC-32 and the sizes. Entries are never ZIP64, so more than 4,294,967,295 bytes of input (or of
// output) fail with "Large file option has not been set".
//
// The data is cut into pieces of `piece_size` bytes, each compressed on its own, so that the
// pieces of a large file can be compressed on several threads at once and still give the same
// bytes as this encoder gives when fed the file in one pass. Data of at most one piece is one
// compression of the whole buffer.
class ZipFileEncoder {
 public:
  static constexpr std::uint64_t kMaxEntryBytes = 0xFFFFFFFFULL;
  static constexpr std::size_t kPieceSize = 1u << 20;

  explicit ZipFileEncoder(int level = 6, std::size_t piece_size = kPieceSize);
  ~ZipFileEncoder();
  ZipFileEncoder(ZipFileEncoder&&) noexcept;
  ZipFileEncoder& operator=(ZipFileEncoder&&) noexcept;

  // Takes `data`, appending to `out` the pieces it completes.
  Result<void> write(std::span<const std::byte> data, std::vector<unsigned char>& out);
  // Ends the stream, appending the rest to `out`.
  Result<void> finish(std::vector<unsigned char>& out);
  // Starts a new stream, keeping the compressor's memory.
  void reset();

  // Compresses one piece of a stream: with no reference to the data before it, and when it is not
  // the `last`, ended on a byte boundary without ending the stream, so that pieces joined in order
  // are one deflate stream. Appends to `out`; crc32(), size() and compressed_size() are not
  // touched.
  Result<void> write_piece(std::span<const std::byte> data, bool last, std::vector<unsigned char>& out);
  // The same into `out`, which must hold at least piece_bound(data.size()) bytes; answers the
  // number of bytes written.
  Result<std::size_t> write_piece(std::span<const std::byte> data, bool last, std::span<unsigned char> out);
  static std::size_t piece_bound(std::size_t size);

  std::uint32_t crc32() const { return crc_; }
  std::uint64_t size() const { return size_; }
  std::uint64_t compressed_size() const { return compressed_; }

 private:
  Result<void> add_piece(bool last, std::vector<unsigned char>& out);
  struct Compressor;
  std::unique_ptr<Compressor> compressor_;
  std::size_t piece_size_;
  std::vector<std::byte> pending_;  // the piece being filled
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  std::uint64_t compressed_ = 0;
};

// Writes a ZIP archive (PKWARE APPNOTE) front to back into a new, empty file opened for writing.
// Every entry has the time 1980-01-01 00:00:00, Unix as its host system and no extra fields except
// a ZIP64 offset where an entry starts beyond 4 GiB; file entries are deflated with mode 100644,
// folder entries stored with mode 40755. Names that are not plain ASCII carry bit 11 (UTF-8).
// The end records are ZIP64 when the entry count or the directory's size or offset needs it, and
// when the directory's last 20 bytes would otherwise read as a ZIP64 locator.
// Failures are the system's texts, and the writer is unusable afterwards.
class ZipWriter {
 public:
  // The descriptor is borrowed; writing starts at offset 0.
  explicit ZipWriter(int fd);
  ~ZipWriter();
  ZipWriter(const ZipWriter&) = delete;
  ZipWriter& operator=(const ZipWriter&) = delete;

  // A folder entry; `name` is written as given (the caller adds the trailing "/").
  Result<void> add_directory(std::string_view name);

  // A file entry whose deflated data is complete in memory, with the CRC-32 and size of the
  // uncompressed data (as a ZipFileEncoder reports them).
  Result<void> add_file(std::string_view name, std::span<const unsigned char> deflated, std::uint32_t crc32,
                        std::uint64_t size);

  // A file entry streamed in pieces: begin, any number of compressed pieces, end with the CRC-32
  // and size of the uncompressed data.
  Result<void> begin_file(std::string_view name);
  Result<void> write_compressed(std::span<const unsigned char> piece);
  Result<void> end_file(std::uint32_t crc32, std::uint64_t size);

  // Writes the central directory and the end records and flushes everything to the file (not to
  // the device; the device is asked to start writing what was written, step by step, on the way).
  Result<void> finish();

  std::uint64_t entries() const { return entries_; }
  std::uint64_t offset() const { return offset_; }

 private:
  struct Pending;
  Result<void> begin_entry(std::string_view name, bool directory);
  Result<void> end_entry(std::uint32_t crc, std::uint64_t size, std::uint64_t compressed);
  Result<void> put(const void* data, std::size_t size);
  Result<void> flush();
  void start_writeback();

  int fd_;
  std::vector<unsigned char> buffer_;
  std::uint64_t flushed_ = 0;  // file offset of buffer_[0]
  std::uint64_t writeback_from_ = 0;  // written before this offset: handed to the device
  std::uint64_t offset_ = 0;   // logical end of what was written
  std::vector<unsigned char> directory_;
  std::uint64_t entries_ = 0;
  std::unique_ptr<Pending> pending_;
  bool broken_ = false;
  bool finished_ = false;
};

}  // namespace vellmar_platform
