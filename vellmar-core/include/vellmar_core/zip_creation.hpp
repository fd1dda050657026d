#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_core/report.hpp"
#include "vellmar_platform/result.hpp"
#include "vellmar_platform/zip_writer.hpp"

namespace vellmar_core {

// Packs files and folders into a new ZIP file at `destination`, which must not exist yet. Each
// source is named relative to its own parent folder; folders are walked depth-first with their
// items sorted by name bytes. Symbolic links, two items with the same archive name and a
// destination inside a source are refused; FIFOs, sockets and devices are skipped. The archive is
// written under a temporary name beside the destination, flushed to the device and published
// without replacing anything, so the destination either stays absent or holds the whole archive.
// The answer names the destination in its canonical folder.
vellmar_platform::Result<ArchiveOperation> create_zip(const std::vector<std::string>& sources,
                                                      std::string_view destination);

// How files are compressed: in pieces of `piece_size` bytes, each on its own, the pieces of a
// larger file on all workers at once; by `workers` threads (0: one for each usable core, at most
// 8). The archive's bytes depend on the piece size alone. Tests make the pieces small so that a
// few hundred kilobytes cover many of them, and choose the number of workers.
struct PackingSettings {
  std::size_t piece_size = vellmar_platform::ZipFileEncoder::kPieceSize;
  unsigned workers = 0;
};
vellmar_platform::Result<ArchiveOperation> create_zip(const std::vector<std::string>& sources,
                                                      std::string_view destination, const PackingSettings& settings);

}  // namespace vellmar_core
