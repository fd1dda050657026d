#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "vellmar_platform/byte_reader.hpp"

namespace vellmar_platform {

// One 512-byte TAR header block (POSIX ustar, GNU or old-style).
struct TarHeader {
  std::array<unsigned char, 512> bytes{};

  char type_flag() const { return static_cast<char>(bytes[156]); }
  // "ustar\0" + "00".
  bool is_ustar() const;
  // "ustar " + " \0".
  bool is_gnu() const;
  // The name field up to its first NUL (at most 100 bytes).
  std::string_view name_field() const;
  // The ustar prefix field up to its first NUL (at most 155 bytes); empty for other headers.
  std::string_view prefix_field() const;
  // The link name field up to its first NUL.
  std::string_view link_name_field() const;
  // The size field: octal digits or the GNU base-256 form; nullopt when it cannot be read.
  std::optional<std::uint64_t> size_field() const;
};

// The entry the walk stands on, with the extension records that preceded it applied.
struct TarEntry {
  TarHeader header;
  // Path bytes: a GNU long name (less one trailing NUL), else the last GNU.sparse.name, else the
  // last "path" record of a PAX extended header, else ustar prefix "/" name, else the name field.
  std::string path;
  // Link target bytes: GNU long link name, else PAX "linkpath", else the link name field.
  std::string link_path;
  char type_flag = 0;
  // The PAX size record, else the header's size; for a sparse file its real (expanded) size.
  // nullopt when unreadable.
  std::optional<std::uint64_t> size;
  // Number of data bytes that follow the header in the stream (before padding): 0 for links,
  // devices, folders and FIFOs ("1" to "6").
  std::uint64_t data_size = 0;
  // A sparse file ("S", or PAX GNU.sparse records): its data is the packed form, not the file.
  bool sparse = false;
};

// Walks a TAR stream of 512-byte blocks from its start. Entry data and padding are skipped by
// reading through them, so the input need not be seekable. The walk ends at the first all-zero
// header block, or when the stream ends on a block boundary. GNU long-name ("L", "K") and PAX
// extended ("x", "X") records are applied to the entry that follows them; PAX global headers ("g")
// are entries of their own. Errors from the input pass through unchanged.
class TarReader final : public ByteReader {
 public:
  // Longest GNU long name or PAX path/linkpath value kept; longer ones fail the walk, so that
  // memory stays bounded by the number of entries.
  static constexpr std::size_t kMaxNameBytes = 65536;

  explicit TarReader(ByteReader& input) : input_(input) {}

  // Moves to the next entry, skipping whatever is left of the current one; false at the end.
  // After false or an error the walk is over.
  Result<bool> next();
  const TarEntry& entry() const { return entry_; }

  // Reads the current entry's data: at most data_size bytes in total, then 0.
  Result<std::size_t> read(std::span<std::byte> buffer) override;

 private:
  Result<void> pass_over(std::uint64_t count);
  Result<bool> read_header(TarHeader& header);
  Result<std::string> read_long_name(std::uint64_t size);
  // The PAX records the reader acts on; each key's last value.
  struct PaxRecords {
    std::optional<std::string> path, link_path, sparse_name;
    std::optional<std::uint64_t> size, sparse_size;
    bool sparse = false;
  };
  Result<void> read_pax(std::uint64_t size, PaxRecords& out);

  ByteReader& input_;
  TarEntry entry_;
  std::uint64_t data_left_ = 0;
  std::uint64_t padding_left_ = 0;
  bool done_ = false;
};

}  // namespace vellmar_platform
