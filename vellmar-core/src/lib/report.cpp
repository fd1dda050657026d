/*
 * Maps finding codes, severities and entry types to text, builds findings from a constant table of
 * severities and message templates, and writes a reviewed archive or a finished operation as JSON.
 * Each code's severity and message come from the table row found by the code's numeric value, and
 * a compile-time check keeps the rows aligned with the enum. An entry is blocked when any of its
 * findings is Danger, and warned when any is Warning.
 */
#include "vellmar_core/report.hpp"

#include <algorithm>

#include "vellmar_core/archive_format.hpp"
#include "vellmar_platform/json_writer.hpp"

namespace vellmar_core {

namespace {

// One finding code's fixed severity and message template.
struct CodeRow {
  FindingCode code;
  Severity severity;
  std::string_view message;  // "{}" where the argument goes
};

// Rows must follow the enum's order with one row per code; rows_in_code_order fails the build
// otherwise.
constexpr CodeRow code_rows[] = {
    {FindingCode::SpecialEntry, Severity::Danger, "Special filesystem entry cannot be extracted"},
    {FindingCode::Executable, Severity::Warning, "Executable or script; review before opening"},
    {FindingCode::AbsolutePath, Severity::Danger, "Absolute, drive or UNC path"},
    {FindingCode::PathTraversal, Severity::Danger, "Path escapes the extraction folder"},
    {FindingCode::LinkEntry, Severity::Danger, "{} entry is not extracted"},
    {FindingCode::DisplayControl, Severity::Warning, "Control or bidirectional display characters"},
    {FindingCode::Backslash, Severity::Warning, "Backslash path separators"},
    {FindingCode::ReservedName, Severity::Danger, "Reserved Windows name: {}"},
    {FindingCode::InvalidName, Severity::Danger, "Name contains a character that consumer Windows filesystems cannot store"},
    {FindingCode::AmbiguousName, Severity::Danger, "Name ends with a dot or space"},
    {FindingCode::ColonName, Severity::Danger, "Colon in a path component"},
    {FindingCode::NullByte, Severity::Danger, "Null byte in entry name"},
    {FindingCode::Encrypted, Severity::Danger, "Encrypted entry cannot be extracted by this version"},
    {FindingCode::UnsupportedCompression, Severity::Danger, "Unsupported ZIP compression method"},
    {FindingCode::CompressionRatio, Severity::Warning, "Suspicious compression ratio: {}:1"},
    {FindingCode::EntryLimit, Severity::Danger, "Entry exceeds the 1 GiB extraction limit"},
    {FindingCode::DuplicatePath, Severity::Danger, "Multiple entries resolve to the same output name"},
    {FindingCode::EmptyPath, Severity::Danger, "Entry has no output name"},
};

// A row stands at its code's place, so that a code finds its row by number.
constexpr bool rows_in_code_order() {
  // Also requires as many rows as kFindingCodeTexts holds, so a code added without a row, or a row
  // without text, stops compilation.
  for (std::size_t i = 0; i < std::size(code_rows); ++i) {
    if (static_cast<std::size_t>(code_rows[i].code) != i) return false;
  }
  return std::size(code_rows) == kFindingCodeTexts.size();
}
static_assert(rows_in_code_order());

// Indexes the table by the code's value, which the static_assert makes equal to its row's
// position.
const CodeRow& row(FindingCode code) { return code_rows[static_cast<std::size_t>(code)]; }

}  // namespace

std::string_view severity_text(Severity severity) {
  return vellmar_platform::enum_text(kSeverityTexts, severity, Severity::Danger);
}
std::string_view code_text(FindingCode code) {
  return vellmar_platform::enum_text(kFindingCodeTexts, code, FindingCode::SpecialEntry);
}
Severity severity_of(FindingCode code) { return row(code).severity; }

// Only the first "{}" is replaced, for example ReservedName with "con" gives "Reserved Windows
// name: con". Rows without a placeholder ignore the argument.
Finding make_finding(FindingCode code, std::string_view argument) {
  const CodeRow& r = row(code);
  std::string message;
  if (const auto at = r.message.find("{}"); at != std::string_view::npos) {
    message.reserve(r.message.size() + argument.size());
    message.append(r.message.substr(0, at)).append(argument).append(r.message.substr(at + 2));
  } else {
    message.assign(r.message);
  }
  return Finding{r.severity, code, std::move(message)};
}

std::string_view entry_type_text(EntryType type) {
  return vellmar_platform::enum_text(kEntryTypeTexts, type, EntryType::Special);
}

bool EntryReport::blocked() const {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::Danger; });
}

bool EntryReport::has_warning() const {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::Warning; });
}

std::string to_json_text(const ReviewedArchive& r) {
  // Room for the whole text at once: the keys, the longest type and two 20-digit numbers per
  // entry, and the names and messages as they are (only escapes can make the text longer).
  std::size_t room = 256;
  // Per entry, 120 bytes cover its keys, type and two numbers, and 72 bytes cover each finding's
  // keys, severity and code. A report with one 10-byte name and one 30-byte message reserves 256 +
  // 130 + 102 = 488 bytes.
  for (const auto& e : r.report.entries) {
    room += 120 + e.name.size();
    for (const auto& f : e.findings) room += 72 + f.message.size();
  }
  vellmar_platform::JsonWriter w;
  w.reserve(room);
  // Fields appear in call order: format, entries, then the two counts, the total and the hash.
  w.begin_object().field("format", format_text(r.report.format)).key("entries").begin_array();
  for (const auto& e : r.report.entries) {
    w.begin_object()
        .field("name", e.name)
        .field("entryType", entry_type_text(e.entry_type))
        .field("size", e.size)
        .field("compressedSize", e.compressed_size)
        .key("findings")
        .begin_array();
    for (const auto& f : e.findings) {
      w.begin_object()
          .field("severity", severity_text(f.severity))
          .field("code", code_text(f.code))
          .field("message", f.message)
          .end_object();
    }
    w.end_array().end_object();
  }
  w.end_array()
      .field("unsafeEntries", r.report.unsafe_entries)
      .field("warningEntries", r.report.warning_entries)
      .field("totalBytes", r.report.total_bytes)
      .field("sha256", r.sha256)
      .end_object();
  return w.take();
}

std::string to_json_text(const ArchiveOperation& op) {
  vellmar_platform::JsonWriter w;
  // Keys are written in the order destination, entries, bytes.
  w.begin_object().field("destination", op.destination).field("entries", op.entries).field("bytes", op.bytes).end_object();
  return w.take();
}

}  // namespace vellmar_core
