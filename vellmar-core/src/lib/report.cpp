#include "vellmar_core/report.hpp"

#include "vellmar_platform/json_text.hpp"

#include <algorithm>
#include <fmt/format.h>

namespace vellmar_core {

namespace {

struct CodeRow {
  std::string_view code;
  Severity severity;
  std::string_view message;  // "{}" where the argument goes
};

constexpr CodeRow code_rows[] = {
    {"special-entry", Severity::danger, "Special filesystem entry cannot be extracted"},
    {"executable", Severity::warning, "Executable or script; review before opening"},
    {"absolute-path", Severity::danger, "Absolute, drive or UNC path"},
    {"path-traversal", Severity::danger, "Path escapes the extraction folder"},
    {"link-entry", Severity::danger, "{} entry is not extracted"},
    {"display-control", Severity::warning, "Control or bidirectional display characters"},
    {"backslash", Severity::warning, "Backslash path separators"},
    {"reserved-name", Severity::danger, "Reserved Windows name: {}"},
    {"invalid-name", Severity::danger, "Name contains a character that consumer Windows filesystems cannot store"},
    {"ambiguous-name", Severity::danger, "Name ends with a dot or space"},
    {"colon-name", Severity::danger, "Colon in a path component"},
    {"null-byte", Severity::danger, "Null byte in entry name"},
    {"encrypted", Severity::danger, "Encrypted entry cannot be extracted by this version"},
    {"unsupported-compression", Severity::danger, "Unsupported ZIP compression method"},
    {"compression-ratio", Severity::warning, "Suspicious compression ratio: {}:1"},
    {"entry-limit", Severity::danger, "Entry exceeds the 1 GiB extraction limit"},
    {"duplicate-path", Severity::danger, "Multiple entries resolve to the same output name"},
    {"empty-path", Severity::danger, "Entry has no output name"},
};

const CodeRow& row(FindingCode code) { return code_rows[static_cast<std::size_t>(code)]; }

// JSON string escaping exactly as nlohmann's dump() writes it (UTF-8 kept as is).
}  // namespace

std::string_view severity_text(Severity severity) { return severity == Severity::danger ? "danger" : "warning"; }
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
    case EntryType::file: return "file";
    case EntryType::directory: return "directory";
    case EntryType::symlink: return "symlink";
    case EntryType::hardlink: return "hardlink";
    case EntryType::special: return "special";
  }
  return "special";
}

bool EntryReport::blocked() const {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::danger; });
}

bool EntryReport::has_warning() const {
  return std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::warning; });
}

nlohmann::ordered_json to_json(const Finding& f) {
  nlohmann::ordered_json j;
  j["severity"] = severity_text(f.severity);
  j["code"] = code_text(f.code);
  j["message"] = f.message;
  return j;
}

nlohmann::ordered_json to_json(const EntryReport& e) {
  nlohmann::ordered_json j;
  j["name"] = e.name;
  j["entryType"] = entry_type_text(e.entry_type);
  j["size"] = e.size;
  j["compressedSize"] = e.compressed_size ? nlohmann::ordered_json(*e.compressed_size) : nlohmann::ordered_json(nullptr);
  auto findings = nlohmann::ordered_json::array();
  for (const auto& f : e.findings) findings.push_back(to_json(f));
  j["findings"] = std::move(findings);
  return j;
}

nlohmann::ordered_json to_json(const ReviewedArchive& r) {
  nlohmann::ordered_json j;
  j["format"] = r.report.format;
  auto entries = nlohmann::ordered_json::array();
  for (const auto& e : r.report.entries) entries.push_back(to_json(e));
  j["entries"] = std::move(entries);
  j["unsafeEntries"] = r.report.unsafe_entries;
  j["warningEntries"] = r.report.warning_entries;
  j["totalBytes"] = r.report.total_bytes;
  j["sha256"] = r.sha256;
  return j;
}

nlohmann::ordered_json to_json(const ArchiveOperation& op) {
  nlohmann::ordered_json j;
  j["destination"] = op.destination;
  j["entries"] = op.entries;
  j["bytes"] = op.bytes;
  return j;
}

std::string to_json_text(const ReviewedArchive& r) {
  std::string out;
  out.reserve(64 + r.report.entries.size() * 96);
  out += "{\"format\":";
  vellmar_platform::json_text::append_json_string(out, r.report.format);
  out += ",\"entries\":[";
  bool first = true;
  for (const auto& e : r.report.entries) {
    if (!first) out += ',';
    first = false;
    out += "{\"name\":";
    vellmar_platform::json_text::append_json_string(out, e.name);
    out += ",\"entryType\":\"";
    out += entry_type_text(e.entry_type);
    out += "\",\"size\":";
    out += fmt::format_int(e.size).c_str();
    out += ",\"compressedSize\":";
    if (e.compressed_size) out += fmt::format_int(*e.compressed_size).c_str();
    else out += "null";
    out += ",\"findings\":[";
    for (std::size_t i = 0; i < e.findings.size(); ++i) {
      if (i) out += ',';
      out += "{\"severity\":\"";
      out += severity_text(e.findings[i].severity);
      out += "\",\"code\":\"";
      out += code_text(e.findings[i].code);
      out += "\",\"message\":";
      vellmar_platform::json_text::append_json_string(out, e.findings[i].message);
      out += '}';
    }
    out += "]}";
  }
  out += "],\"unsafeEntries\":";
  out += fmt::format_int(r.report.unsafe_entries).c_str();
  out += ",\"warningEntries\":";
  out += fmt::format_int(r.report.warning_entries).c_str();
  out += ",\"totalBytes\":";
  out += fmt::format_int(r.report.total_bytes).c_str();
  out += ",\"sha256\":";
  vellmar_platform::json_text::append_json_string(out, r.sha256);
  out += '}';
  return out;
}

}  // namespace vellmar_core
