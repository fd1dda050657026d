#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_core/report.hpp"
#include "vellmar_platform/byte_reader.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_core {

inline constexpr std::uint64_t kExtractionEntryLimit = 1073741824ULL;  // 1 GiB passes
inline constexpr std::uint64_t kExtractionTotalLimit = 2147483648ULL;  // 2 GiB passes

// Extracts the chosen entries of an archive into the new folder `destination`. A fresh review
// copy bound to `reviewed_sha256` is reviewed again; the chosen entries (all of them without a
// selection; a selection is a set of indices into the review's entries and needs the digest) are
// written into a staging folder beside the destination, which is then renamed into place without
// replacing anything. Nothing of the archive's metadata is restored. After a failure nothing of
// the extraction remains except parent folders of the destination that were created for it.
vellmar_platform::Result<ArchiveOperation> extract_reviewed(
    std::string_view archive_path, std::string_view destination,
    const std::optional<std::vector<std::uint64_t>>& selection,
    const std::optional<std::string>& reviewed_sha256);

// The same with the number of threads that write a ZIP's files (0: one for each usable core, at
// most 8; 1: the calling thread alone). The result and the first error do not depend on it.
vellmar_platform::Result<ArchiveOperation> extract_reviewed(
    std::string_view archive_path, std::string_view destination,
    const std::optional<std::vector<std::uint64_t>>& selection,
    const std::optional<std::string>& reviewed_sha256, unsigned workers);

// Writes one entry below `content_folder`: a file (created exclusively, bits 0666 before the mask)
// or a folder (0777). Answers the bytes written (0 for a folder). `running_total` is what this
// extraction has written so far.
vellmar_platform::Result<std::uint64_t> write_entry(vellmar_platform::ByteReader& data, const EntryReport& report,
                                                    const std::string& content_folder,
                                                    std::uint64_t running_total);

// The entry's name as a relative path of plain components joined with "/", or
// "unsafe archive path {quoted name}" / "empty archive path".
vellmar_platform::Result<std::string> ensure_safe_relative(std::string_view name, EntryType type);

// Renames `from` to `to` only when nothing exists at `to`; the system's error text.
vellmar_platform::Result<void> publish_directory(const std::string& from, const std::string& to);

}  // namespace vellmar_core
