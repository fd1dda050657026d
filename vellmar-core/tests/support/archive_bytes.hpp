#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Byte-by-byte builders for hostile and exact ZIP and TAR fixtures.
namespace review_test {

void put16(std::string& out, std::uint32_t v);
void put32(std::string& out, std::uint32_t v);
void put64(std::string& out, std::uint64_t v);
std::uint32_t crc32_of(std::string_view bytes);

struct ZipItem {
  std::string name;  // raw name bytes
  std::string data;  // the stored bytes, exactly as placed after the local header
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint16_t version_made_by = 0x031E;  // Unix, 3.0
  std::uint32_t external = 0100644u << 16;
  std::optional<std::uint64_t> uncompressed;  // defaults to data.size()
  std::optional<std::uint64_t> compressed;    // defaults to data.size()
  std::string central_extra;
  bool zip64_sizes = false;  // sizes 0xFFFFFFFF in the record, real ones in a ZIP64 extra field
  // The local header where it differs from the central record.
  std::optional<std::string> local_name;
  std::optional<std::uint16_t> local_method;
  std::optional<std::uint16_t> local_flags;
  std::optional<std::uint32_t> local_crc;
  std::optional<std::uint64_t> local_size;  // both sizes
  std::string local_extra;
  std::string after_data;          // placed after the data, such as a data descriptor
  bool in_directory = true;        // false: a local entry without a central record
  bool local_entry = true;         // false: a central record alone, pointing at `local_offset`
  std::optional<std::uint64_t> local_offset;
};

struct ZipLayout {
  std::string comment;
  bool zip64_end = false;                    // ZIP64 end record and locator
  std::optional<std::uint64_t> count;        // announced entry count
  std::optional<std::uint64_t> directory_size;  // announced directory size
  std::string trailing;                      // bytes after the end record's comment
  std::string prefix;                        // bytes before the first local header, counted in offsets
  std::string directory_padding;             // bytes after the last central record, inside the directory
};
// A data descriptor (signature, CRC-32, 32-bit sizes) for the item's data.
std::string data_descriptor(std::string_view data, bool signature = true);

std::string build_zip(const std::vector<ZipItem>& items, const ZipLayout& layout = {});
// The end record alone: count, directory size and offset as given.
std::string zip_end_record(std::uint16_t count, std::uint32_t size, std::uint32_t offset, std::string_view comment = {});
// An Info-ZIP Unicode Path extra field for the given raw name.
std::string unicode_path_extra(std::string_view utf8_name, std::string_view raw_name, std::optional<std::uint32_t> crc = {});

enum class TarMagic { Ustar, Gnu, V7 };

struct TarHeaderFields {
  std::string name;
  char type = '0';
  std::uint64_t size = 0;
  TarMagic magic = TarMagic::Ustar;
  std::string prefix;
  std::string link;
  std::optional<std::string> raw_size_field;  // 12 bytes placed as is
  bool base256_size = false;
  bool corrupt_checksum = false;
};

TarHeaderFields tar_fields(std::string name, char type = '0', std::uint64_t size = 0, TarMagic magic = TarMagic::Ustar);
std::string tar_header(const TarHeaderFields& fields);
// Header, data and padding to the next block.
std::string tar_entry(const TarHeaderFields& fields, std::string_view data = {});
// A PAX extended header ("x") with the given key/value records.
std::string tar_pax(const std::vector<std::pair<std::string, std::string>>& records, char type = 'x',
                    TarMagic magic = TarMagic::Ustar);
// A GNU long-name record ("L") holding name plus a NUL.
std::string tar_long_name(std::string_view name, char type = 'L', TarMagic magic = TarMagic::Gnu);
std::string tar_end();  // two zero blocks

std::string gzip_bytes(std::string_view data);

// Runs a shell command; fails the calling test when it does not exit 0.
std::string run_ok(const std::string& command);
std::string shell_quote(const std::string& text);
// The lines of a command's output, without their line ends.
std::vector<std::string> lines_of(const std::string& text);

}  // namespace review_test

#include "vellmar_core/report.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/result.hpp"

namespace review_test {

// A seekable in-memory file holding the bytes, positioned at its start.
vellmar_platform::UniqueFd memory_file(std::string_view bytes);
// inspect_file on such a file.
vellmar_platform::Result<vellmar_core::ArchiveReport> inspect_bytes(std::string_view bytes, std::string_view format);
std::vector<std::string> codes_of(const vellmar_core::EntryReport& entry);

}  // namespace review_test
