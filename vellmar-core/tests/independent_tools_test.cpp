// Archives made by other tools (Python's zipfile and tarfile, Info-ZIP zip, GNU tar, bsdtar),
// created at test time and listed with the names, types and sizes those tools put in.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "archive_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_core/inspect.hpp"
#include "vellmar_platform/zip_reader.hpp"

namespace vellmar_core {
namespace {

namespace fs = std::filesystem;
using namespace review_test;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using vellmar_test::TempDir;
using vellmar_test::write_file;

// Fixed interpreter path used by run_python; the Python tests need python3 at exactly this
// location.
constexpr const char* python = "/usr/bin/python3";

// One entry's expected listing: its type, the size the report should give, and its finding codes
// in the order codes_of returns them.
struct Expect {
  EntryType type;
  std::uint64_t size;
  std::vector<std::string> codes;
};

// Entries by name, a trailing "/" of folder names removed.
std::map<std::string, const EntryReport*> by_name(const ReviewedArchive& r) {
  // Keyed by the stripped name, so iteration is sorted and comparison with the expected map
  // ignores the order in the archive.
  std::map<std::string, const EntryReport*> out;
  for (const auto& e : r.report.entries) {
    std::string n = e.name;
    // Only directories lose a trailing slash, and a bare "/" of size 1 is kept. Example:
    // "src/docs/" becomes "src/docs", while a file named "a/" stays as it is.
    if (e.entry_type == EntryType::Directory && n.size() > 1 && n.back() == '/') n.pop_back();
    // emplace fails on a repeated key, which also catches a directory listed once with its slash
    // and once without.
    EXPECT_TRUE(out.emplace(n, &e).second) << "listed twice: " << n;
  }
  return out;
}

// Inspects through the full reviewed path. It checks that the set of names matches exactly, then
// each entry's type, size and codes, and finally that the report totals equal the sums over the
// expected entries.
void expect_listing(const fs::path& archive, const std::map<std::string, Expect>& expected) {
  // Tags every failure below with the archive's file name, since the same expectations run over
  // many formats.
  SCOPED_TRACE(archive.filename().string());
  auto r = inspect_reviewed_archive(archive.string());
  // ASSERT returns from this helper only, so the caller's loop goes on to the next archive.
  ASSERT_TRUE(r) << r.error();
  const auto names = by_name(*r);
  std::vector<std::string> listed;
  for (const auto& [n, e] : names) listed.push_back(n);
  std::vector<std::string> wanted;
  for (const auto& [n, e] : expected) wanted.push_back(n);
  // Both vectors come from std::map iteration and are sorted, so this one comparison catches both
  // missing and extra entries.
  EXPECT_EQ(listed, wanted);
  std::uint64_t unsafe = 0, total = 0;
  for (const auto& [name, want] : expected) {
    auto it = names.find(name);
    // A missing name has already failed the comparison above; skipping it here avoids
    // dereferencing end().
    if (it == names.end()) continue;
    const EntryReport& e = *it->second;
    // Compared as text so a failure prints readable type names instead of enum values.
    EXPECT_EQ(entry_type_text(e.entry_type), entry_type_text(want.type)) << name;
    EXPECT_EQ(e.size, want.size) << name;
    EXPECT_EQ(codes_of(e), want.codes) << name;
    // Sums blocked() and sizes over the expected entries, to compare with the report's own totals.
    unsafe += e.blocked();
    total += e.size;
  }
  // Once the name sets are equal, sums over the expected entries equal sums over the whole report.
  EXPECT_EQ(r->report.unsafe_entries, unsafe);
  EXPECT_EQ(r->report.total_bytes, total);
  // The digest is hex text, so SHA-256's 32 bytes give 64 characters.
  EXPECT_EQ(r->sha256.size(), 64u);
}

// A source tree with the kinds of items tar can record.
class ToolArchives : public ::testing::Test {
 protected:
  // Builds src/ with a directory, an executable script, a non-ASCII name, a long path, a symlink,
  // a hard link, a FIFO and, where allowed, a character device.
  void SetUp() override {
    src_ = dir_ / "src";
    // "hello world" is 11 bytes and "#!/bin/sh\n" is 10, the sizes tar_expected gives these two
    // files.
    write_file(src_ / "docs/readme.txt", "hello world");
    write_file(src_ / "docs/run.sh", "#!/bin/sh\n");
    ::chmod((src_ / "docs/run.sh").c_str(), 0755);
    // é takes two bytes in UTF-8, so this file's data is 5 bytes.
    write_file(src_ / "caf\u00E9.txt", "caf\u00E9");
    // "src/" plus 60, a slash and 84 characters makes a 149-character member path, longer than the
    // 100-byte tar name field.
    long_dir_ = std::string(60, 'd');
    long_file_ = std::string(80, 'f') + ".txt";
    write_file(src_ / long_dir_ / long_file_, std::string(1000, 'L'));
    // The relative target "docs/readme.txt" is 15 bytes, which is the size InfoZip reports for the
    // link.
    fs::create_symlink("docs/readme.txt", src_ / "link");
    fs::create_hard_link(src_ / "docs/readme.txt", src_ / "hard");
    ASSERT_EQ(::mkfifo((src_ / "fifo").c_str(), 0644), 0);
    // mknod of a character device may fail without privileges; devices_ records the outcome so
    // "src/null" is expected only when it exists.
    devices_ = ::mknod((src_ / "null").c_str(), S_IFCHR | 0644, makedev(1, 3)) == 0;
  }

  // Members in a fixed order, so that "hard" comes after the file it links to.
  std::string members(bool with_special) const {
    // Passing src/docs makes the tools recurse into readme.txt and run.sh. The names hold no
    // spaces or shell characters, so they are joined unquoted.
    std::string m = "src/docs src/caf\u00E9.txt src/" + long_dir_ + " src/link src/hard";
    if (with_special) m += " src/fifo";
    if (with_special && devices_) m += " src/null";
    return m;
  }

  // Links have size 0 and carry "link-entry"; of the regular files only run.sh carries
  // "executable".
  std::map<std::string, Expect> tar_expected(bool with_special) const {
    std::map<std::string, Expect> e{
        {"src/docs", {EntryType::Directory, 0, {}}},
        {"src/docs/readme.txt", {EntryType::File, 11, {}}},
        {"src/docs/run.sh", {EntryType::File, 10, {"executable"}}},
        {"src/caf\u00E9.txt", {EntryType::File, 5, {}}},
        {"src/" + long_dir_, {EntryType::Directory, 0, {}}},
        {"src/" + long_dir_ + "/" + long_file_, {EntryType::File, 1000, {}}},
        {"src/link", {EntryType::Symlink, 0, {"link-entry"}}},
        {"src/hard", {EntryType::Hardlink, 0, {"link-entry"}}},
    };
    // FIFOs and devices both map to Special with size 0 and "special-entry".
    if (with_special) e["src/fifo"] = {EntryType::Special, 0, {"special-entry"}};
    if (with_special && devices_) e["src/null"] = {EntryType::Special, 0, {"special-entry"}};
    return e;
  }

  TempDir dir_;
  fs::path src_;
  std::string long_dir_, long_file_;
  bool devices_ = false;
};

// 4 formats times 2 compressions gives 8 archives, all expected to list the same entries.
TEST_F(ToolArchives, GnuTarFormats) {
  for (const char* format : {"gnu", "ustar", "posix", "oldgnu"}) {
    for (bool gz : {false, true}) {
      const fs::path out = dir_ / (std::string("gnu-") + format + (gz ? ".tar.gz" : ".tar"));
      // -C makes the member paths relative to dir_, so every name starts with "src/".
      run_ok("tar -C " + shell_quote(dir_.path()) + " --format=" + format + (gz ? " -czf " : " -cf ") +
             shell_quote(out) + " " + members(true));
      expect_listing(out, tar_expected(true));
    }
  }
}

// 3 formats times 2 compressions gives 6 archives; the .tgz suffix is also covered here.
TEST_F(ToolArchives, BsdtarFormats) {
  for (const char* format : {"ustar", "gnutar", "pax"}) {
    for (bool gz : {false, true}) {
      const fs::path out = dir_ / (std::string("bsd-") + format + (gz ? ".tgz" : ".tar"));
      run_ok("bsdtar -C " + shell_quote(dir_.path()) + " --format " + format + (gz ? " -czf " : " -cf ") +
             shell_quote(out) + " " + members(true));
      expect_listing(out, tar_expected(true));
    }
  }
}

TEST_F(ToolArchives, InfoZip) {
  const fs::path out = dir_ / "info.zip";
  // -y stores the link itself; FIFOs and devices are not read by zip without -FI.
  run_ok("cd " + shell_quote(dir_.path()) + " && zip -q -r -y " + shell_quote(out) + " " + members(false));
  // Starts from the tar expectations without special items and overrides the two links.
  auto expected = tar_expected(false);
  expected["src/link"] = {EntryType::Symlink, 15, {"link-entry"}};  // the target text is the data
  expected["src/hard"] = {EntryType::File, 11, {}};                  // zip stores a second copy
  expect_listing(out, expected);
  // A second inspection checks what expect_listing does not: every ZIP entry records a compressed
  // size.
  auto r = inspect_reviewed_archive(out.string());
  ASSERT_TRUE(r);
  for (const auto& e : r->report.entries) EXPECT_TRUE(e.compressed_size.has_value()) << e.name;
}

// The script's own path is its only argument, so each script finds dir by replacing "make.py" in
// sys.argv[0].
void run_python(const fs::path& dir, const std::string& script) {
  const auto path = write_file(dir / "make.py", script);
  run_ok(std::string(python) + " " + shell_quote(path));
}

// Eleven entries, each chosen to draw particular findings; the checks index entries by write
// order.
TEST(PythonArchives, ZipfileEntriesAndFindings) {
  TempDir dir;
  const fs::path out = dir / "py.zip";
  run_python(dir.path(), R"(
import zipfile, sys
out = sys.argv[0].replace('make.py', 'py.zip')
with zipfile.ZipFile(out, 'w') as z:
    z.writestr('plain.txt', 'hello', zipfile.ZIP_STORED)
    z.writestr('zeros.bin', b'\0' * 1000000, zipfile.ZIP_DEFLATED)
    z.writestr('bz.txt', 'b' * 100, zipfile.ZIP_BZIP2)
    z.writestr('xz.txt', 'x' * 100, zipfile.ZIP_LZMA)
    z.writestr('../evil.sh', 'rm', zipfile.ZIP_STORED)
    z.writestr('C:\\Windows\\run.exe', 'MZ', zipfile.ZIP_STORED)
    d = zipfile.ZipInfo('folder/')
    d.external_attr = (0o40755 << 16) | 0x10
    z.writestr(d, '')
    link = zipfile.ZipInfo('link')
    link.create_system = 3
    link.external_attr = 0o120777 << 16
    z.writestr(link, 'plain.txt')
    fifo = zipfile.ZipInfo('pipe')
    fifo.create_system = 3
    fifo.external_attr = 0o10644 << 16
    z.writestr(fifo, '')
    z.writestr('\u03a3\u03c5\u03bd.txt', 'greek')
    z.writestr('aux.log', 'a')
)");
  auto r = inspect_reviewed_archive(out.string());
  ASSERT_TRUE(r) << r.error();
  const auto& e = r->report.entries;
  // One entry per writestr call, in the order written; the index checks below rely on that order.
  ASSERT_EQ(e.size(), 11u);
  // Codes appear in the order the analysis emits them; "../evil.sh", for example, gets three.
  const std::vector<std::pair<std::string, std::vector<std::string>>> expected = {
      {"plain.txt", {}},
      {"zeros.bin", {"compression-ratio"}},
      {"bz.txt", {"unsupported-compression"}},
      {"xz.txt", {"unsupported-compression"}},
      {"../evil.sh", {"executable", "path-traversal", "ambiguous-name"}},
      {"C:\\Windows\\run.exe", {"executable", "absolute-path", "backslash", "colon-name"}},
      {"folder/", {}},
      {"link", {"link-entry"}},
      {"pipe", {"special-entry"}},
      {"\u03a3\u03c5\u03bd.txt", {}},
      {"aux.log", {"reserved-name"}},
  };
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(e[i].name, expected[i].first);
    EXPECT_EQ(codes_of(e[i]), expected[i].second) << e[i].name;
  }
  // The million zero bytes are deflated, which is the entry flagged for compression ratio.
  EXPECT_EQ(e[1].size, 1000000u);
  EXPECT_EQ(e[6].entry_type, EntryType::Directory);
  EXPECT_EQ(e[7].entry_type, EntryType::Symlink);
  EXPECT_EQ(e[8].entry_type, EntryType::Special);
  // plain.txt is ZIP_STORED, so its compressed size equals its 5 data bytes.
  EXPECT_EQ(e[0].compressed_size, 5u);
  EXPECT_EQ(r->report.unsafe_entries, 7u);
  EXPECT_EQ(r->report.warning_entries, 3u);
}

// Python warns on a repeated name; the filter silences that warning so the archive is still
// written.
TEST(PythonArchives, ZipfileDuplicateNamesAreRefused) {
  TempDir dir;
  run_python(dir.path(), R"(
import zipfile, sys, warnings
warnings.simplefilter('ignore')
with zipfile.ZipFile(sys.argv[0].replace('make.py', 'dup.zip'), 'w') as z:
    z.writestr('same.txt', 'one')
    z.writestr('same.txt', 'two')
)");
  auto r = inspect_reviewed_archive((dir / "dup.zip").string());
  // The whole archive is refused, not just one of the two copies.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(),
            "ZIP contains duplicate names or inconsistent entry counts. Its contents cannot be reviewed unambiguously.");
}

// Each format is written plain and gzipped; add() writes a header only when size is 0.
TEST(PythonArchives, TarfileFormats) {
  TempDir dir;
  run_python(dir.path(), R"(
import tarfile, io, sys
base = sys.argv[0].replace('make.py', '')
long_name = 'deep/' + 'x' * 120 + '/' + 'y' * 90 + '.txt'
def add(t, name, kind, size=0, link=''):
    i = tarfile.TarInfo(name)
    i.type = kind
    i.size = size
    i.linkname = link
    if kind == tarfile.CHRTYPE or kind == tarfile.BLKTYPE:
        i.devmajor, i.devminor = 1, 3
    t.addfile(i, io.BytesIO(b'z' * size) if size else None)
for fmt, name in [(tarfile.USTAR_FORMAT, 'ustar'), (tarfile.GNU_FORMAT, 'gnu'), (tarfile.PAX_FORMAT, 'pax')]:
    for mode, ext in [('w', '.tar'), ('w:gz', '.tar.gz')]:
        with tarfile.open(base + name + ext, mode, format=fmt) as t:
            add(t, 'dir', tarfile.DIRTYPE)
            add(t, 'dir/file.bin', tarfile.REGTYPE, 1234)
            add(t, 'dir/sym', tarfile.SYMTYPE, link='file.bin')
            add(t, 'dir/hard', tarfile.LNKTYPE, link='dir/file.bin')
            add(t, 'dev/chr', tarfile.CHRTYPE)
            add(t, 'dev/blk', tarfile.BLKTYPE)
            add(t, 'dev/fifo', tarfile.FIFOTYPE)
            add(t, 'dir/contig', tarfile.CONTTYPE, 3)
            add(t, long_name, tarfile.REGTYPE, 7)
            if fmt != tarfile.USTAR_FORMAT:
                add(t, 'very/' + 'v' * 300, tarfile.REGTYPE, 1)
)");
  // 5 + 120 + 1 + 90 + 4 = 220 characters: too long for the name field alone, but it splits at the
  // slash after the x run into a 125-byte prefix and a 94-byte name, so even USTAR holds it.
  const std::string long_name = "deep/" + std::string(120, 'x') + "/" + std::string(90, 'y') + ".txt";
  // A contiguous-file entry lists as Special yet keeps its 3-byte size.
  std::map<std::string, Expect> expected{
      {"dir", {EntryType::Directory, 0, {}}},
      {"dir/file.bin", {EntryType::File, 1234, {}}},
      {"dir/sym", {EntryType::Symlink, 0, {"link-entry"}}},
      {"dir/hard", {EntryType::Hardlink, 0, {"link-entry"}}},
      {"dev/chr", {EntryType::Special, 0, {"special-entry"}}},
      {"dev/blk", {EntryType::Special, 0, {"special-entry"}}},
      {"dev/fifo", {EntryType::Special, 0, {"special-entry"}}},
      {"dir/contig", {EntryType::Special, 3, {"special-entry"}}},
      {long_name, {EntryType::File, 7, {}}},
  };
  for (const char* name : {"ustar", "gnu", "pax"}) {
    // Copied so the extra GNU/PAX entry never leaks into the next format's expectations.
    auto e = expected;
    // "very/" plus 300 characters is 305, beyond what USTAR's name and prefix fields hold, so the
    // script adds it only for GNU and PAX.
    if (std::string(name) != "ustar") e["very/" + std::string(300, 'v')] = {EntryType::File, 1, {}};
    expect_listing(dir / (std::string(name) + ".tar"), e);
    expect_listing(dir / (std::string(name) + ".tar.gz"), e);
  }
}

// Decodes all 256 byte values with Python's cp437 codec and requires cp437_to_utf8 to give the
// same UTF-8 text, byte for byte.
TEST(PythonArchives, CodePage437MatchesPython) {
  TempDir dir;
  run_python(dir.path(), R"(
import sys
open(sys.argv[0].replace('make.py', 'cp437.txt'), 'w', encoding='utf-8').write(bytes(range(256)).decode('cp437'))
)");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  EXPECT_EQ(vellmar_platform::cp437_to_utf8(all), vellmar_test::read_file(dir / "cp437.txt"));
}

}  // namespace
}  // namespace vellmar_core
