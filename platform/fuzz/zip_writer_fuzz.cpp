// Writes entries made from the input with the ZIP writer, reads them back with the ZIP reader and
// requires the same names, types, sizes and data. The file data is compressed in small pieces (a
// size taken from the input's length), so that entries are often several pieces joined into one
// stream.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/zip_reader.hpp"
#include "vellmar_platform/zip_writer.hpp"

using namespace vellmar_platform;

namespace {
void require(bool ok) {
  if (!ok) std::abort();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  struct Item {
    std::string name;
    std::string bytes;
    bool folder;
  };
  std::vector<Item> items;
  std::size_t at = 0;
  // Each item: a control byte (bit 0: folder; bits 1-7: name length), the name, a length byte
  // (data length in units of 17 bytes), then the data.
  while (at < size && items.size() < 64) {
    const std::uint8_t control = data[at++];
    const std::size_t name_len = std::min<std::size_t>(control >> 1, size - at);
    // The index keeps names distinct: the reader keeps only the first of repeated names.
    std::string name = std::to_string(items.size()) + "-" + std::string(reinterpret_cast<const char*>(data + at), name_len);
    at += name_len;
    const bool folder = (control & 1) != 0;
    std::string bytes;
    if (!folder && at < size) {
      const std::size_t units = data[at++];
      const std::size_t len = std::min<std::size_t>(units * 17, size - at);
      bytes.assign(reinterpret_cast<const char*>(data + at), len);
      at += len;
    }
    items.push_back({folder ? name + "/" : name, bytes, folder});
  }

  const std::size_t piece_size = 256 + size % 2048;
  UniqueFd fd(::memfd_create("zip-writer-fuzz", MFD_CLOEXEC));
  require(fd.valid());
  {
    ZipWriter writer(fd.get());
    // One encoder for all entries, as each worker of the ZIP creation has.
    ZipFileEncoder encoder(6, piece_size);
    for (const Item& item : items) {
      if (item.folder) {
        require(writer.add_directory(item.name).has_value());
        continue;
      }
      encoder.reset();
      std::vector<unsigned char> out;
      require(encoder.write({reinterpret_cast<const std::byte*>(item.bytes.data()), item.bytes.size()}, out).has_value());
      require(encoder.finish(out).has_value());
      require(writer.add_file(item.name, out, encoder.crc32(), encoder.size()).has_value());
    }
    require(writer.finish().has_value());
  }

  auto reader = ZipReader::open(fd.get());
  // A name or stored deflate block taken from the input can hold an end record whose comment
  // ends the file: readers that search the end record differently would read another archive, so
  // the reader refuses it.
  if (!reader && reader.error() == "invalid Zip archive: end record lies in the comment of another end record") return 0;
  require(reader.has_value());
  require(reader->size() == items.size());
  std::vector<std::byte> buffer(4096);
  for (std::size_t i = 0; i < items.size(); ++i) {
    require(reader->raw_name(i) == items[i].name);
    const ZipEntryInfo& info = reader->entry(i);
    require(info.dos_date == 0x0021 && info.dos_time == 0);
    require(info.unix_mode() == (items[i].folder ? 040755u : 0100644u));
    require(info.uncompressed_size == items[i].bytes.size());
    auto entry = reader->open_entry(i);
    require(entry.has_value());
    std::string back;
    for (;;) {
      auto got = (*entry)->read(buffer);
      require(got.has_value());
      if (*got == 0) break;
      back.append(reinterpret_cast<const char*>(buffer.data()), *got);
    }
    require(back == items[i].bytes);
  }
  return 0;
}
