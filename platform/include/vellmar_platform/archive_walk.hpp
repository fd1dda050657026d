#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "vellmar_platform/archive_format.hpp"
#include "vellmar_platform/byte_reader.hpp"
#include "vellmar_platform/result.hpp"
#include "vellmar_platform/tar_reader.hpp"
#include "vellmar_platform/zip_reader.hpp"

namespace vellmar_platform {

struct WalkOptions {
  // TAR.GZ: the most unpacked bytes taken from the gzip decoder, and the text of the read that
  // asks for one more. None: no limit.
  std::optional<std::uint64_t> unpacked_limit;
  std::string_view over_limit_text;
};

// One walk over the entries of an archive of a known format, in archive order: the ZIP reader on a
// seekable file, or the TAR reader over the file or over bytes in memory (through the gzip
// decoder with a 32 KiB input buffer for TAR.GZ, and a buffer for the TAR headers: 1 MiB of
// unpacked bytes, or 64 KiB of a plain TAR file).
// Errors are the readers' texts unchanged. The file or the bytes are borrowed.
class ArchiveWalk {
 public:
  // ZIP reads with pread, TAR from the file's current position.
  static Result<ArchiveWalk> open(int fd, ArchiveFormat format, const WalkOptions& options = {});
  // TAR and TAR.GZ only.
  static Result<ArchiveWalk> open(std::string_view bytes, ArchiveFormat format, const WalkOptions& options = {});

  ArchiveWalk(ArchiveWalk&&) noexcept;
  ArchiveWalk& operator=(ArchiveWalk&&) noexcept;
  ~ArchiveWalk();

  ArchiveFormat format() const;

  // Moves to the next entry; false at the end, after which the walk is over. A ZIP entry is
  // located through its local header but not decompressed; what is left of a TAR entry's data is
  // read past. A TAR.GZ walk reads its gzip stream to the end before answering false, so that
  // every member is checked; what follows the TAR end marker counts towards the unpacked limit.
  Result<bool> next();
  // The current entry's place, from 0.
  std::size_t index() const;

  // ZIP: the reader with every entry's record and name; null for TAR.
  const ZipReader* zip() const;
  // TAR and TAR.GZ: the current entry; null for ZIP.
  const TarEntry* tar_entry() const;

  // The current entry's data: a ZIP entry decompressed with its CRC-32 checked at the end, a TAR
  // entry's stored bytes. Valid until next().
  Result<ByteReader*> data();
  // ZIP only: the current entry's data as data() gives it, in a reader of its own that stays
  // valid after next() and may be read on another thread while the walk goes on.
  Result<std::unique_ptr<ByteReader>> take_data();

 private:
  struct State;
  explicit ArchiveWalk(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace vellmar_platform
