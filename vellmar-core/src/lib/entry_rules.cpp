/*
 * Judges archive entry names and folds them into output names. analyse_path normalises backslashes
 * to slashes and appends findings for the entry type, an executable extension, absolute or drive
 * forms, ".." parts, display controls, backslashes, the first faulty part and NUL bytes.
 * output_name_into builds the lower-case, slash-joined name an entry lands under. finish_report
 * compares those names across all entries and adds size, duplicate and empty findings before
 * counting blocked and warned entries.
 */
#include "vellmar_core/entry_rules.hpp"

#include <algorithm>
#include <array>
#include <unicode/ustring.h>

#include "vellmar_platform/text.hpp"

namespace vellmar_core {

namespace {

// Folds only A to Z; every other byte, including each byte of a multi-byte UTF-8 sequence, passes
// unchanged.
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

bool is_executable_extension(std::string_view ext) {
  static constexpr std::array<std::string_view, 9> list = {"exe", "com", "bat", "cmd", "ps1", "msi", "scr", "sh", "appimage"};
  return std::find(list.begin(), list.end(), ext) != list.end();
}

// True for an ASCII control (below 0x20 or DEL), a C1 control, or a bidirectional embedding,
// override or isolate character. A byte that does not decode is stepped over alone, so the scan
// resyncs instead of stopping.
bool has_display_control(std::string_view name) {
  for (std::size_t i = 0; i < name.size();) {
    const unsigned char b = static_cast<unsigned char>(name[i]);
    if (b < 0x80) {
      if (b < 0x20 || b == 0x7F) return true;
      ++i;
      continue;
    }
    char32_t c = 0;
    const std::size_t n = vellmar_platform::decode_utf8(name.substr(i), c);
    if (n == 0) {
      ++i;
      continue;
    }
    if ((c >= 0x80 && c <= 0x9F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) return true;
    i += n;
  }
  return false;
}

// Trailing dots and spaces are dropped, then everything from the first dot, then trailing spaces
// again, so "Con .txt" is tested as "con". Stems over 8 bytes cannot be device names and are
// rejected early.
bool is_reserved(std::string_view part) {
  std::string_view s = part;
  while (!s.empty() && (s.back() == '.' || s.back() == ' ')) s.remove_suffix(1);
  if (const auto dot = s.find('.'); dot != std::string_view::npos) s = s.substr(0, dot);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  if (s.size() > 8) return false;
  std::string stem(s);
  for (char& c : stem) c = ascii_lower(c);
  if (stem == "con" || stem == "prn" || stem == "aux" || stem == "nul" || stem == "conin$" || stem == "conout$") {
    return true;
  }
  // COM and LPT match only with a suffix of one digit 1 to 9 or one of the three two-byte
  // sequences below: "lpt3" matches, while "lpt0" and "lpt10" do not.
  if (stem.size() < 4 || (stem.compare(0, 3, "com") != 0 && stem.compare(0, 3, "lpt") != 0)) return false;
  const std::string_view digit = std::string_view(stem).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// One of the exclusive name-part findings for a part, if any.
std::optional<Finding> part_finding(std::string_view part) {
  // The first check that applies decides, in this order: reserved name, invalid byte, trailing dot
  // or space, then colon. The part must be non-empty, since its last byte is read. Bytes from 0x80
  // up are not invalid here.
  if (is_reserved(part)) return make_finding(FindingCode::ReservedName, part);
  for (char ch : part) {
    const unsigned char c = static_cast<unsigned char>(ch);
    if (c < 0x20 || c == '"' || c == '*' || c == '<' || c == '>' || c == '?' || c == '|') {
      return make_finding(FindingCode::InvalidName);
    }
  }
  if (part.back() == '.' || part.back() == ' ') return make_finding(FindingCode::AmbiguousName);
  if (part.find(':') != std::string_view::npos) return make_finding(FindingCode::ColonName);
  return std::nullopt;
}

// Calls f on each part between slashes, empty ones included, so "a//b/" gives "a", "", "b", "".
// The walk ends as soon as f returns false.
template <class F>
void for_each_part(std::string_view normalised, F&& f) {
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = normalised.find('/', start);
    const std::string_view part = normalised.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (!f(part)) return;
    if (slash == std::string_view::npos) return;
    start = slash + 1;
  }
}

// Full Unicode lower-case mapping in the root locale (special casing, final sigma).
std::string unicode_lower(const std::string& text) {
  // Any ICU failure returns the input unchanged. The UTF-16 buffer holds one unit per input byte.
  // The lowered buffer allows three units per source unit, since full lowering can lengthen text.
  // The UTF-8 buffer allows three bytes per UTF-16 unit. Each buffer has one spare unit.
  UErrorCode err = U_ZERO_ERROR;
  std::u16string wide(text.size() + 1, u'\0');
  int32_t wide_len = 0;
  u_strFromUTF8Lenient(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(),
                       static_cast<int32_t>(text.size()), &err);
  if (U_FAILURE(err)) return text;
  wide.resize(static_cast<std::size_t>(wide_len));
  std::u16string lower(wide.size() * 3 + 1, u'\0');
  err = U_ZERO_ERROR;
  const int32_t lower_len = u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(),
                                         static_cast<int32_t>(wide.size()), "", &err);
  if (U_FAILURE(err)) return text;
  std::string out(static_cast<std::size_t>(lower_len) * 3 + 1, '\0');
  int32_t out_len = 0;
  err = U_ZERO_ERROR;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &err);
  if (U_FAILURE(err)) return text;
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

}  // namespace

// The path checks read the backslash-normalised name, while the extension, drive, control and NUL
// checks read the raw name. At most one part finding is added.
std::vector<Finding> analyse_path(std::string_view name, EntryType type) {
  std::vector<Finding> out;
  // Most names have no backslash and are their own normalised form.
  const bool backslash = name.find('\\') != std::string_view::npos;
  std::string copy;
  if (backslash) {
    copy.assign(name);
    std::replace(copy.begin(), copy.end(), '\\', '/');
  }
  const std::string_view normalised = backslash ? std::string_view(copy) : name;

  if (type == EntryType::Special) out.push_back(make_finding(FindingCode::SpecialEntry));

  if (type == EntryType::File) {
    // The extension is whatever follows the last dot anywhere in the name, up to 8 bytes so it
    // fits the buffer: "bin/run.EXE" yields "EXE", which is lowered to "exe" and matched.
    if (const auto dot = name.rfind('.'); dot != std::string_view::npos && name.size() - dot - 1 <= 8) {
      char lowered[8];
      const std::string_view ext = name.substr(dot + 1);
      std::transform(ext.begin(), ext.end(), lowered, ascii_lower);
      if (is_executable_extension(std::string_view(lowered, ext.size()))) {
        out.push_back(make_finding(FindingCode::Executable));
      }
    }
  }

  // A letter, a colon and either slash, as in "C:\x". "C:x" is not absolute here, but its colon
  // draws ColonName below.
  const bool drive = name.size() >= 3 && ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z')) &&
                     name[1] == ':' && (name[2] == '/' || name[2] == '\\');
  if ((!normalised.empty() && normalised[0] == '/') || drive) out.push_back(make_finding(FindingCode::AbsolutePath));

  bool traversal = false;
  for_each_part(normalised, [&](std::string_view part) {
    if (part == "..") traversal = true;
    return !traversal;
  });
  if (traversal) out.push_back(make_finding(FindingCode::PathTraversal));

  if (type == EntryType::Symlink || type == EntryType::Hardlink) {
    out.push_back(make_finding(FindingCode::LinkEntry, entry_type_text(type)));
  }

  if (has_display_control(name)) out.push_back(make_finding(FindingCode::DisplayControl));
  if (backslash) out.push_back(make_finding(FindingCode::Backslash));

  // Empty parts from doubled, leading or trailing slashes are skipped. The first part with a
  // finding ends the walk.
  for_each_part(normalised, [&](std::string_view part) {
    if (part.empty()) return true;
    if (auto f = part_finding(part)) {
      out.push_back(std::move(*f));
      return false;
    }
    return true;
  });

  if (vellmar_platform::has_nul(name)) out.push_back(make_finding(FindingCode::NullByte));
  return out;
}

// The output name into `out` (emptied first), so that one buffer serves a whole archive.
void output_name_into(std::string& out, std::string_view name) {
  // Both slash kinds separate, and empty or "." parts are dropped, so "./A\b//C" becomes "a/b/c";
  // ".." is kept. If every kept part passes the ascii_prefix_length test, bytes are lowered one by
  // one; otherwise the whole joined name goes through unicode_lower.
  out.clear();
  bool ascii = true;
  std::size_t start = 0;
  for (;;) {
    std::size_t end = start;
    while (end < name.size() && name[end] != '/' && name[end] != '\\') ++end;
    const std::string_view part = name.substr(start, end - start);
    if (!part.empty() && part != ".") {
      if (!out.empty()) out += '/';
      ascii = ascii && vellmar_platform::ascii_prefix_length(part) == part.size();
      out.append(part);
    }
    if (end == name.size()) break;
    start = end + 1;
  }
  if (ascii) {
    for (char& c : out) c = ascii_lower(c);
  } else {
    out = unicode_lower(out);
  }
}

std::string output_name(std::string_view name) {
  std::string out;
  output_name_into(out, name);
  return out;
}

// The size, duplicate and empty findings are added to each entry before its blocked and warning
// tests, so they count toward unsafe_entries. The entries are then moved into the report.
ArchiveReport finish_report(vellmar_platform::ArchiveFormat format, std::vector<EntryReport> entries) {
  // Output names are compared through their hashes; only entries whose hashes meet are compared as
  // text. This keeps one small record per entry instead of every output name and a table of them.
  const std::size_t n = entries.size();
  std::vector<std::pair<std::size_t, std::uint32_t>> keys(n);
  std::vector<char> empty(n), shared(n);
  std::string o;
  for (std::size_t i = 0; i < n; ++i) {
    output_name_into(o, entries[i].name);
    empty[i] = o.empty();
    keys[i] = {std::hash<std::string_view>{}(o), static_cast<std::uint32_t>(i)};
  }
  std::sort(keys.begin(), keys.end());
  // [a, b) is one run of equal hashes. Only runs of two or more rebuild their names and sort them,
  // which makes equal names neighbours: names x, y, x sort to x, x, y, and both x entries are
  // marked, while y, a mere hash match, is not.
  for (std::size_t a = 0; a < n;) {
    std::size_t b = a + 1;
    while (b < n && keys[b].first == keys[a].first) ++b;
    if (b - a > 1) {
      std::vector<std::pair<std::string, std::uint32_t>> group;
      group.reserve(b - a);
      for (std::size_t k = a; k < b; ++k) group.emplace_back(output_name(entries[keys[k].second].name), keys[k].second);
      std::sort(group.begin(), group.end());
      for (std::size_t k = 0; k + 1 < group.size(); ++k) {
        if (group[k].first == group[k + 1].first) shared[group[k].second] = shared[group[k + 1].second] = 1;
      }
    }
    a = b;
  }

  ArchiveReport report;
  report.format = format;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EntryReport& e = entries[i];
    if (e.size > kEntrySizeLimit) e.findings.push_back(make_finding(FindingCode::EntryLimit));
    if (shared[i]) e.findings.push_back(make_finding(FindingCode::DuplicatePath));
    if (empty[i]) e.findings.push_back(make_finding(FindingCode::EmptyPath));
    if (e.blocked()) ++report.unsafe_entries;
    if (e.has_warning()) ++report.warning_entries;
    // Saturates at UINT64_MAX: the comparison detects when adding e.size would overflow.
    report.total_bytes = e.size > UINT64_MAX - report.total_bytes ? UINT64_MAX : report.total_bytes + e.size;
  }
  report.entries = std::move(entries);
  return report;
}

}  // namespace vellmar_core
