/*
 * Tests the entry rules: the fixed table of finding codes, the findings analyse_path gives for a
 * name and entry type and their order, how output_name normalises separators and case, and how
 * finish_report adds archive-wide findings and counts entries and bytes. The codes helper turns
 * findings into text codes so whole lists compare with gmock matchers. The entry helper builds an
 * EntryReport whose findings already come from analyse_path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/entry_rules.hpp"

namespace vellmar_core {
namespace {

using namespace std::string_literals;

// Keeps the findings' order, so comparing the strings also checks the order of the findings.
std::vector<std::string> codes(const std::vector<Finding>& findings) {
  std::vector<std::string> out;
  for (const auto& f : findings) out.emplace_back(code_text(f.code));
  return out;
}

// Each row gives a code's text, severity and message. A non-empty argument is passed to
// make_finding and appears in the message, as with hardlink, CON.txt and inf.
TEST(FindingTable, EveryCodeHasItsSeverityAndMessage) {
  struct Row {
    FindingCode code;
    const char* text;
    const char* severity;
    const char* argument;
    const char* message;
  };
  const Row rows[] = {
      {FindingCode::SpecialEntry, "special-entry", "danger", "", "Special filesystem entry cannot be extracted"},
      {FindingCode::Executable, "executable", "warning", "", "Executable or script; review before opening"},
      {FindingCode::AbsolutePath, "absolute-path", "danger", "", "Absolute, drive or UNC path"},
      {FindingCode::PathTraversal, "path-traversal", "danger", "", "Path escapes the extraction folder"},
      {FindingCode::LinkEntry, "link-entry", "danger", "hardlink", "hardlink entry is not extracted"},
      {FindingCode::DisplayControl, "display-control", "warning", "", "Control or bidirectional display characters"},
      {FindingCode::Backslash, "backslash", "warning", "", "Backslash path separators"},
      {FindingCode::ReservedName, "reserved-name", "danger", "CON.txt", "Reserved Windows name: CON.txt"},
      {FindingCode::InvalidName, "invalid-name", "danger", "",
       "Name contains a character that consumer Windows filesystems cannot store"},
      {FindingCode::AmbiguousName, "ambiguous-name", "danger", "", "Name ends with a dot or space"},
      {FindingCode::ColonName, "colon-name", "danger", "", "Colon in a path component"},
      {FindingCode::NullByte, "null-byte", "danger", "", "Null byte in entry name"},
      {FindingCode::Encrypted, "encrypted", "danger", "", "Encrypted entry cannot be extracted by this version"},
      {FindingCode::UnsupportedCompression, "unsupported-compression", "danger", "", "Unsupported ZIP compression method"},
      {FindingCode::CompressionRatio, "compression-ratio", "warning", "inf", "Suspicious compression ratio: inf:1"},
      {FindingCode::EntryLimit, "entry-limit", "danger", "", "Entry exceeds the 1 GiB extraction limit"},
      {FindingCode::DuplicatePath, "duplicate-path", "danger", "", "Multiple entries resolve to the same output name"},
      {FindingCode::EmptyPath, "empty-path", "danger", "", "Entry has no output name"},
  };
  ASSERT_EQ(std::size(rows), 18u);
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    const Row& r = rows[i];
    // The enumeration's order is the order findings take within one entry.
    EXPECT_EQ(static_cast<std::size_t>(r.code), i);
    const Finding f = make_finding(r.code, r.argument);
    EXPECT_EQ(code_text(f.code), r.text);
    EXPECT_EQ(severity_text(f.severity), r.severity) << r.text;
    EXPECT_EQ(f.message, r.message);
  }
}

// One analyse_path case. The expected codes are listed in the exact order they must appear, and an
// empty list means no findings.
struct PathCase {
  std::string name;
  EntryType type;
  std::vector<std::string> expected;
};

// The executable finding depends on type: a File ending in .exe gets it, while a Directory or
// Special entry does not. COM0 and com10 are not reserved, but superscript digits are. A drive
// prefix counts as absolute only with a letter and a slash (c:/x, not 1:/x or C:). A Special entry
// yields special-entry alone.
TEST(AnalysePath, FindingsAndTheirOrder) {
  const PathCase cases[] = {
      {"../evil.sh", EntryType::File, {"executable", "path-traversal", "ambiguous-name"}},
      {"C:\\Windows\\run.exe", EntryType::File, {"executable", "absolute-path", "backslash", "colon-name"}},
      {"docs/CON.txt", EntryType::File, {"reserved-name"}},
      {"docs/com\u00B9.log", EntryType::File, {"reserved-name"}},
      {"LPT9", EntryType::File, {"reserved-name"}},
      {"lpt\u00B3", EntryType::Directory, {"reserved-name"}},
      {"AUX .", EntryType::File, {"reserved-name"}},
      {"x/conout$.tar.gz", EntryType::File, {"reserved-name"}},
      {"COM0", EntryType::File, {}},
      {"com10", EntryType::File, {}},
      {"console", EntryType::File, {}},
      {"a:b/c?d", EntryType::File, {"colon-name"}},
      {"x/y?/con", EntryType::File, {"invalid-name"}},
      {"report.", EntryType::File, {"ambiguous-name"}},
      {"name ", EntryType::File, {"ambiguous-name"}},
      {"./", EntryType::Directory, {"ambiguous-name"}},
      {"a/../b", EntryType::Directory, {"path-traversal", "ambiguous-name"}},
      {"\u202Etxt.exe", EntryType::File, {"executable", "display-control"}},
      {"\u202Etxt.exe", EntryType::Directory, {"display-control"}},
      {"a\0b"s, EntryType::File, {"display-control", "invalid-name", "null-byte"}},
      {"tab\tname", EntryType::File, {"display-control", "invalid-name"}},
      {"del\x7F", EntryType::File, {"display-control"}},
      {"nel\u0085", EntryType::File, {"display-control"}},
      {"isolate\u2066d", EntryType::File, {"display-control"}},
      {"x", EntryType::Symlink, {"link-entry"}},
      {"x", EntryType::Hardlink, {"link-entry"}},
      {"../up", EntryType::Symlink, {"path-traversal", "link-entry", "ambiguous-name"}},
      {"dev/tty0", EntryType::Special, {"special-entry"}},
      {"setup.EXE", EntryType::Special, {"special-entry"}},
      {"/etc/passwd", EntryType::File, {"absolute-path"}},
      {"\\\\server\\share\\x", EntryType::File, {"absolute-path", "backslash"}},
      {"c:/x", EntryType::File, {"absolute-path", "colon-name"}},
      {"1:/x", EntryType::File, {"colon-name"}},
      {"C:", EntryType::File, {"colon-name"}},
      {"dir/file.PS1", EntryType::File, {"executable"}},
      {"Tool.AppImage", EntryType::File, {"executable"}},
      {"a.sh/b", EntryType::File, {}},
      {"setup.exe/", EntryType::Directory, {}},
      {"noext", EntryType::File, {}},
      {"a\\b", EntryType::File, {"backslash"}},
      {"a<b|c", EntryType::File, {"invalid-name"}},
      {"", EntryType::File, {}},
      {"plain/readme.txt", EntryType::File, {}},
  };
  // ElementsAreArray checks order as well as content, so a change in the order findings are
  // produced fails even when the set is unchanged.
  for (const auto& c : cases) {
    EXPECT_THAT(codes(analyse_path(c.name, c.type)), ::testing::ElementsAreArray(c.expected))
        << "name " << ::testing::PrintToString(c.name) << " type " << entry_type_text(c.type);
  }
}

// Checks the argument each message carries: the reserved component's own text, and the link kind
// taken from the entry type.
TEST(AnalysePath, MessagesCarryTheirArguments) {
  auto reserved = analyse_path("docs/CON.txt", EntryType::File);
  ASSERT_EQ(reserved.size(), 1u);
  EXPECT_EQ(reserved[0].message, "Reserved Windows name: CON.txt");
  // The part is shown as it stands in the normalised name.
  auto back = analyse_path("a\\nul.log", EntryType::File);
  ASSERT_EQ(codes(back), (std::vector<std::string>{"backslash", "reserved-name"}));
  EXPECT_EQ(back[1].message, "Reserved Windows name: nul.log");
  auto link = analyse_path("x", EntryType::Symlink);
  ASSERT_EQ(link.size(), 1u);
  EXPECT_EQ(link[0].message, "symlink entry is not extracted");
  EXPECT_EQ(analyse_path("x", EntryType::Hardlink)[0].message, "hardlink entry is not extracted");
}

TEST(OutputName, NormalisesSeparatorsAndLowersFullUnicode) {
  const std::pair<std::string, std::string> cases[] = {
      {"a//b/./c", "a/b/c"},
      {"A\\B\\", "a/b"},
      {"./", ""},
      {"././.", ""},
      {"../X", "../x"},
      {"README.TXT", "readme.txt"},
      // Final sigma: a capital sigma that ends a word lowers to U+03C2, elsewhere to U+03C3.
      {"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"},
      {"\u039F\u0394\u039F\u03A3/\u03A3\u0391", "\u03BF\u03B4\u03BF\u03C2/\u03C3\u03B1"},
      // Special casing: capital I with dot above lowers to i and a combining dot.
      {"\u0130.txt", "i\u0307.txt"},
      {"STRASSE", "strasse"},
      {"stra\u00DFe", "stra\u00DFe"},
      {"\u00C9T\u00C9", "\u00E9t\u00E9"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(output_name(in), out) << in;
}

// Builds an entry with its path findings already set, so finish_report only adds the archive-wide
// ones. Size and type default to an empty File.
EntryReport entry(std::string name, std::uint64_t size = 0, EntryType type = EntryType::File) {
  EntryReport e;
  e.name = std::move(name);
  e.entry_type = type;
  e.size = size;
  e.findings = analyse_path(e.name, type);
  return e;
}

// Duplicates are decided by output_name. Every member of a colliding group is marked exactly once,
// the first included. Names that normalise differently stay unmarked, such as a final versus a
// medial sigma, or ß versus SS.
TEST(FinishReport, DuplicateOutputNamesMarkEveryMember) {
  struct Case {
    std::vector<std::string> names;
    std::vector<bool> duplicate;
  };
  const Case cases[] = {
      {{"readme.txt", "README.TXT", "other"}, {true, true, false}},
      {{"dir/", "./dir", "dirx"}, {true, true, false}},
      {{"a\\b", "A/B"}, {true, true}},
      {{"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C2"}, {true, true}},
      {{"\u039F\u0394\u039F\u03A3", "\u03BF\u03B4\u03BF\u03C3"}, {false, false}},
      {{"\u0130.txt", "i\u0307.txt", "i.txt"}, {true, true, false}},
      {{"STRASSE", "stra\u00DFe"}, {false, false}},
  };
  for (const auto& c : cases) {
    std::vector<EntryReport> entries;
    for (const auto& n : c.names) entries.push_back(entry(n));
    const ArchiveReport r = finish_report(ArchiveFormat::Zip, std::move(entries));
    ASSERT_EQ(r.entries.size(), c.duplicate.size());
    for (std::size_t i = 0; i < c.duplicate.size(); ++i) {
      const auto cs = codes(r.entries[i].findings);
      EXPECT_EQ(std::count(cs.begin(), cs.end(), "duplicate-path"), c.duplicate[i] ? 1 : 0) << c.names[i];
    }
  }
}

// Both ./ and . normalise to the empty name, so they collide and each also gets empty-path.
// 1073741825 is one byte over 1 GiB and gets entry-limit, while 1073741824 passes.
TEST(FinishReport, ArchiveWideFindingsComeLastInTheirOrder) {
  std::vector<EntryReport> entries{entry("./", 1073741825, EntryType::Directory), entry(".", 0, EntryType::Directory),
                                   entry("ok", 1073741824)};
  const ArchiveReport r = finish_report(ArchiveFormat::Tar, std::move(entries));
  EXPECT_THAT(codes(r.entries[0].findings),
              ::testing::ElementsAre("ambiguous-name", "entry-limit", "duplicate-path", "empty-path"));
  EXPECT_THAT(codes(r.entries[1].findings), ::testing::ElementsAre("ambiguous-name", "duplicate-path", "empty-path"));
  // Exactly 1 GiB passes.
  EXPECT_TRUE(r.entries[2].findings.empty());
  EXPECT_EQ(format_text(r.format), "TAR");
}

// unsafe counts entries with any danger finding, and warning counts entries with any warning
// finding, so ../x.exe adds to both. total_bytes sums all entry sizes.
TEST(FinishReport, Counters) {
  struct Case {
    std::vector<EntryReport> entries;
    std::uint64_t unsafe, warning, total;
  };
  std::vector<Case> cases;
  cases.push_back({{}, 0, 0, 0});
  // Both carry warnings, one also a danger.
  cases.push_back({{entry("run.sh", 3), entry("../x.exe", 4), entry("fine", 5)}, 1, 2, 12});
  // a is over the entry limit and so unsafe. The total stays at UINT64_MAX instead of wrapping to
  // 4.
  cases.push_back({{entry("a", UINT64_MAX), entry("b", 5)}, 1, 0, UINT64_MAX});
  // A symlink is unsafe through link-entry, yet its size of 7 still counts toward the total.
  cases.push_back({{entry("l", 7, EntryType::Symlink), entry("d/", 0, EntryType::Directory)}, 1, 0, 7});
  for (auto& c : cases) {
    const ArchiveReport r = finish_report(ArchiveFormat::TarGz, std::move(c.entries));
    EXPECT_EQ(r.unsafe_entries, c.unsafe);
    EXPECT_EQ(r.warning_entries, c.warning);
    EXPECT_EQ(r.total_bytes, c.total);
  }
}

}  // namespace
}  // namespace vellmar_core
