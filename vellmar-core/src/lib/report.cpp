#include "vellmar_core/report.hpp"

#include <algorithm>

#include "vellmar_core/archive_format.hpp"
#include "vellmar_platform/json_writer.hpp"

namespace vellmar_core {

namespace {

struct CodeRow {
  std::string_view code;
  Severity severity;
  std::string_view message;  // "{}" where the argument goes
};

constexpr CodeRow code_rows[] = {
    {"special-entry", Severity::Danger, "Special filesystem entry cannot be extracted"},
    {"executable", Severity::Warning, "Executable or script; review before opening"},
    {"absolute-path", Severity::Danger, "Absolute, drive or UNC path"},
    {"path-traversal", Severity::Danger, "Path escapes the extraction folder"},
    {"link-entry", Severity::Danger, "{} entry is not extracted"},
    {"display-control", Severity::Warning, "Control or bidirectional display characters"},
    {"backslash", Severity::Warning, "Backslash path separators"},
    {"reserved-name", Severity::Danger, "Reserved Windows name: {}"},
    {"invalid-name", Severity::Danger, "Name contains a character that consumer Windows filesystems cannot store"},
    {"ambiguous-name", Severity::Danger, "Name ends with a dot or space"},
    {"colon-name", Severity::Danger, "Colon in a path component"},
    {"null-byte", Severity::Danger, "Null byte in entry name"},
    {"encrypted", Severity::Danger, "Encrypted entry cannot be extracted by this version"},
    {"unsupported-compression", Severity::Danger, "Unsupported ZIP compression method"},
    {"compression-ratio", Severity::Warning, "Suspicious compression ratio: {}:1"},
    {"entry-limit", Severity::Danger, "Entry exceeds the 1 GiB extraction limit"},
    {"duplicate-path", Severity::Danger, "Multiple entries resolve to the same output name"},
    {"empty-path", Severity::Danger, "Entry has no output name"},
};

const CodeRow& row(FindingCode code) { return code_rows[static_cast<std::size_t>(code)]; }

}  // namespace

std::string_view severity_text(Severity severity) { return severity == Severity::Danger ? "danger" : "warning"; }
std::string_view code_text(FindingCode code) { return row(code).code; }
Severity severity_of(FindingCode code) { return row(code).severity; }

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
  switch (type) {
    case EntryType::File: return "file";
    case EntryType::Directory: return "directory";
    case EntryType::Symlink: return "symlink";
    case EntryType::Hardlink: return "hardlink";
    case EntryType::Special: return "special";
  }
  return "special";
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
  for (const auto& e : r.report.entries) {
    room += 120 + e.name.size();
    for (const auto& f : e.findings) room += 72 + f.message.size();
  }
  vellmar_platform::JsonWriter w;
  w.reserve(room);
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
  w.begin_object().field("destination", op.destination).field("entries", op.entries).field("bytes", op.bytes).end_object();
  return w.take();
}

}  // namespace vellmar_core
