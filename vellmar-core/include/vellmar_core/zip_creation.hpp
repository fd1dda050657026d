#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_core/report.hpp"
#include "vellmar_platform/result.hpp"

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

// How large files are split into pieces that all workers compress at once. Tests make the pieces
// small so that a few hundred kilobytes cover many of them.
struct PieceSplit {
  std::size_t piece_size = 1u << 20;
  std::uint64_t min_file_size = 4u << 20;  // smaller files are one deflate stream
};
vellmar_platform::Result<ArchiveOperation> create_zip(const std::vector<std::string>& sources,
                                                      std::string_view destination, const PieceSplit& split);

}  // namespace vellmar_core
