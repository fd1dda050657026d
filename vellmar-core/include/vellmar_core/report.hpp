#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_platform/archive_format.hpp"
#include "vellmar_platform/enum_texts.hpp"

namespace vellmar_core {

enum class Severity { Danger, Warning };
inline constexpr auto kSeverityTexts = std::to_array<std::string_view>({"danger", "warning"});
static_assert(vellmar_platform::texts_cover(kSeverityTexts, Severity::Warning));

// The 18 findings, in the order in which they can appear within one entry.
enum class FindingCode {
  SpecialEntry,
  Executable,
  AbsolutePath,
  PathTraversal,
  LinkEntry,
  DisplayControl,
  Backslash,
  ReservedName,
  InvalidName,
  AmbiguousName,
  ColonName,
  NullByte,
  Encrypted,
  UnsupportedCompression,
  CompressionRatio,
  EntryLimit,
  DuplicatePath,
  EmptyPath,
};
inline constexpr auto kFindingCodeTexts = std::to_array<std::string_view>(
    {"special-entry", "executable", "absolute-path", "path-traversal", "link-entry", "display-control", "backslash",
     "reserved-name", "invalid-name", "ambiguous-name", "colon-name", "null-byte", "encrypted",
     "unsupported-compression", "compression-ratio", "entry-limit", "duplicate-path", "empty-path"});
static_assert(vellmar_platform::texts_cover(kFindingCodeTexts, FindingCode::EmptyPath));

struct Finding {
  Severity severity;
  FindingCode code;
  std::string message;

  bool operator==(const Finding&) const = default;
};

std::string_view severity_text(Severity severity);
std::string_view code_text(FindingCode code);
Severity severity_of(FindingCode code);
// The finding with its message; `argument` fills the codes whose message has one (link-entry: the
// entry type, reserved-name: the component, compression-ratio: the ratio text).
Finding make_finding(FindingCode code, std::string_view argument = {});

enum class EntryType { File, Directory, Symlink, Hardlink, Special };
inline constexpr auto kEntryTypeTexts =
    std::to_array<std::string_view>({"file", "directory", "symlink", "hardlink", "special"});
static_assert(vellmar_platform::texts_cover(kEntryTypeTexts, EntryType::Special));
std::string_view entry_type_text(EntryType type);

struct EntryReport {
  std::string name;
  EntryType entry_type = EntryType::File;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> compressed_size;  // ZIP only
  std::vector<Finding> findings;

  // True when a finding of severity danger is present: such an entry is never extracted.
  bool blocked() const;
  bool has_warning() const;
};

struct ArchiveReport {
  vellmar_platform::ArchiveFormat format = vellmar_platform::ArchiveFormat::Zip;
  std::vector<EntryReport> entries;
  std::uint64_t unsafe_entries = 0;
  std::uint64_t warning_entries = 0;
  std::uint64_t total_bytes = 0;  // saturating sum of the sizes
};

// The answer of inspect_archive: the report and the digest of exactly the bytes that were judged.
struct ReviewedArchive {
  ArchiveReport report;
  std::string sha256;
};

// The answer of extraction and of ZIP creation.
struct ArchiveOperation {
  std::string destination;
  std::uint64_t entries = 0;
  std::uint64_t bytes = 0;
};

// The compact JSON texts of the command bridge, keys in the records' order.
std::string to_json_text(const ReviewedArchive& reviewed);
std::string to_json_text(const ArchiveOperation& operation);

}  // namespace vellmar_core
