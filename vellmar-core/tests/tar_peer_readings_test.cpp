// TAR headers read as GNU tar, bsdtar and Python's tarfile read them: small archives that isolate
// one reading each, and archives those tools write themselves. The tools are the oracle.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include "archive_bytes.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_core/extraction.hpp"
#include "vellmar_core/inspect.hpp"

namespace vellmar_core {
namespace {

namespace fs = std::filesystem;
using namespace review_test;
using vellmar_test::read_file;
using vellmar_test::TempDir;
using vellmar_test::write_file;

// Each member as Python's tarfile reads it: kind (the review's type names; a sparse file is
// "special"), size and name, one per line.
constexpr const char* kPythonLister = R"(
import sys, tarfile
kinds = {b'0': 'file', b'\0': 'file', b'1': 'hardlink', b'2': 'symlink', b'5': 'directory'}
with tarfile.open(sys.argv[1]) as t:
    for m in t:
        kind = 'special' if m.sparse is not None else kinds.get(m.type, 'special')
        sys.stdout.write('%s\t%d\t%s\n' % (kind, m.size, m.name))
)";

struct Listed {
  std::string type;
  std::uint64_t size = 0;
  std::string name;
  bool operator==(const Listed&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Listed& l) { return out << l.type << " " << l.size << " " << l.name; }

// Folder names compare without their trailing "/", which some tools drop.
std::string plain_name(std::string name) {
  if (name.size() > 1 && name.back() == '/') name.pop_back();
  return name;
}

std::vector<Listed> python_listing(const fs::path& archive, const fs::path& lister) {
  std::vector<Listed> out;
  for (const std::string& line : lines_of(run_ok("/usr/bin/python3 " + shell_quote(lister) + " " + shell_quote(archive)))) {
    const auto tab1 = line.find('\t'), tab2 = line.find('\t', tab1 + 1);
    if (tab1 == std::string::npos || tab2 == std::string::npos) {
      ADD_FAILURE() << "unexpected line from tarfile: " << line;
      continue;
    }
    out.push_back({line.substr(0, tab1), std::stoull(line.substr(tab1 + 1, tab2 - tab1 - 1)), plain_name(line.substr(tab2 + 1))});
  }
  return out;
}

// Member names as a tool's "-tf" prints them (its warnings on stderr left out).
std::vector<std::string> tool_names(const std::string& tool, const fs::path& archive) {
  std::vector<std::string> out;
  for (const std::string& line : lines_of(run_ok("(" + tool + " -tf " + shell_quote(archive) + " 2>/dev/null)"))) {
    out.push_back(plain_name(line));
  }
  return out;
}

std::vector<Listed> review_listing(const ArchiveReport& report) {
  std::vector<Listed> out;
  for (const auto& e : report.entries) out.push_back({std::string(entry_type_text(e.entry_type)), e.size, plain_name(e.name)});
  return out;
}

std::vector<std::string> names_of(const std::vector<Listed>& listed) {
  std::vector<std::string> out;
  for (const auto& l : listed) out.push_back(l.name);
  return out;
}

bool leaves_the_folder(const std::string& name) {
  if (name.starts_with('/')) return true;
  std::istringstream parts(name);
  for (std::string part; std::getline(parts, part, '/');) {
    if (part == "..") return true;
  }
  return false;
}

std::string data_of(std::size_t size, char seed) {
  std::string out(size, '\0');
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>(seed + static_cast<char>(i % 23));
  return out;
}

std::string file_entry(std::string name, std::string_view data) {
  return tar_entry(tar_fields(std::move(name), '0', data.size()), data);
}

// A header with a size field but none of the data that the size announces.
std::string bare_header(std::string name, char type, std::uint64_t size, TarMagic magic = TarMagic::Ustar,
                        std::string link = {}) {
  TarHeaderFields f = tar_fields(std::move(name), type, size, magic);
  f.link = std::move(link);
  return tar_header(f);
}

// The entries that a hidden header would keep from the review.
std::string hidden_pair() {
  return bare_header("evil", '2', 0, TarMagic::Ustar, "/etc") + file_entry("../escape.txt", "escaped");
}

struct Row {
  std::string name;
  std::string bytes;  // the plain TAR; each row is also read gzip-compressed
  // bsdtar passes over GNU volume labels, which name no file; the review lists them as tarfile does.
  std::vector<std::string> not_listed_by_bsdtar = {};
};

std::vector<Row> rows() {
  std::vector<Row> out;
  const std::string readme = file_entry("readme.txt", "read me\n");
  out.push_back({"folder-with-a-size", bare_header("d/", '5', 1536) + hidden_pair() + readme});
  out.push_back({"hard-link-with-a-size", bare_header("h", '1', 1536, TarMagic::Ustar, "readme.txt") + hidden_pair() + readme});
  out.push_back({"pax-size-above-the-header",
                 tar_pax({{"size", "1000"}}) + tar_entry(tar_fields("big.bin", '0', 700), data_of(1000, 'a')) + readme});
  out.push_back({"pax-size-zero", tar_pax({{"size", "0"}}) + bare_header("empty.txt", '0', 1536) + hidden_pair() + readme});
  out.push_back({"pax-size-with-header-zero",
                 tar_pax({{"size", "7011"}}) + tar_entry(tar_fields("seven.bin", '0', 0), data_of(7011, 'k')) + readme});
  {
    TarHeaderFields label = tar_fields("label", 'V', 0, TarMagic::Gnu);
    label.raw_size_field = std::string(12, '\0');
    TarHeaderFields blank = tar_fields("blank-size.txt", '0', 0);
    blank.raw_size_field = std::string(11, ' ');
    out.push_back({"size-fields-of-nuls-or-blanks", tar_header(label) + tar_header(blank) + readme, {"label"}});
  }
  out.push_back({"old-hard-link-with-a-size", file_entry("f.txt", "first") +
                                                  bare_header("h", '1', 321, TarMagic::V7, "f.txt") + hidden_pair() + readme});
  // Each key's last value counts, in every tool.
  out.push_back({"pax-records-given-twice",
                 tar_pax({{"path", "shown.txt"}, {"path", "../written.txt"}, {"size", "0"}, {"size", "9"}}) +
                     file_entry("header-name.txt", "nine ....") + readme});
  // Extension records without ustar magic, and Solaris "X", are applied all the same.
  out.push_back({"extension-records-without-magic",
                 tar_pax({{"path", "../old-style-pax.txt"}}, 'x', TarMagic::V7) + file_entry("a.txt", "a") +
                     tar_long_name("../old-style-long.txt", 'L', TarMagic::V7) + file_entry("b.txt", "b") +
                     tar_pax({{"path", "../solaris.txt"}}, 'X') + file_entry("c.txt", "c") + readme});
  for (Row& row : out) row.bytes += tar_end();
  return out;
}

class TarPeerReadings : public ::testing::Test {
 protected:
  void SetUp() override { lister_ = write_file(dir_ / "list.py", kPythonLister); }

  // The review lists what bsdtar, GNU tar and tarfile list, marks what they would write outside
  // the folder or as a link, and extracts the other entries with the bytes that bsdtar -x writes.
  void expect_as_peers(const fs::path& archive, const Row& row) {
    SCOPED_TRACE(archive.filename().string());
    auto reviewed = inspect_reviewed_archive(archive.string());
    ASSERT_TRUE(reviewed) << reviewed.error();
    const auto listed = review_listing(reviewed->report);
    EXPECT_EQ(listed, python_listing(archive, lister_));
    std::vector<std::string> names = names_of(listed);
    EXPECT_EQ(names, tool_names("tar", archive));
    std::erase_if(names, [&](const std::string& n) { return std::ranges::count(row.not_listed_by_bsdtar, n) > 0; });
    EXPECT_EQ(names, tool_names("bsdtar", archive));

    std::vector<std::uint64_t> chosen;
    for (std::size_t i = 0; i < reviewed->report.entries.size(); ++i) {
      const EntryReport& e = reviewed->report.entries[i];
      const bool link = e.entry_type == EntryType::Symlink || e.entry_type == EntryType::Hardlink;
      if (link || leaves_the_folder(e.name)) {
        EXPECT_TRUE(e.blocked()) << e.name;
      }
      if (!e.blocked()) chosen.push_back(i);
    }
    ASSERT_FALSE(chosen.empty());
    const fs::path ours = dir_ / (archive.filename().string() + ".ours");
    const fs::path theirs = dir_ / (archive.filename().string() + ".bsdtar");
    auto extracted = extract_reviewed(archive.string(), ours.string(), chosen, reviewed->sha256);
    ASSERT_TRUE(extracted) << extracted.error();
    EXPECT_EQ(extracted->entries, chosen.size());
    fs::create_directory(theirs);
    // bsdtar refuses the entries that leave the folder and says so in its exit status.
    run_ok("bsdtar -xf " + shell_quote(archive) + " -C " + shell_quote(theirs) + " 2>/dev/null; true");
    for (std::uint64_t i : chosen) {
      const EntryReport& e = reviewed->report.entries[i];
      if (e.entry_type == EntryType::Directory) {
        EXPECT_TRUE(fs::is_directory(ours / e.name)) << e.name;
        EXPECT_TRUE(fs::is_directory(theirs / e.name)) << e.name;
      } else {
        ASSERT_TRUE(fs::is_regular_file(theirs / e.name)) << e.name;
        EXPECT_EQ(read_file(ours / e.name), read_file(theirs / e.name)) << e.name;
        EXPECT_EQ(fs::file_size(ours / e.name), e.size) << e.name;
      }
    }
  }

  TempDir dir_;
  fs::path lister_;
};

TEST_F(TarPeerReadings, HeadersReadAsEveryOtherArchiverReadsThem) {
  for (const Row& row : rows()) {
    expect_as_peers(write_file(dir_ / (row.name + ".tar"), row.bytes), row);
    expect_as_peers(write_file(dir_ / (row.name + ".tar.gz"), gzip_bytes(row.bytes)), row);
  }
}

// The rows where a reading kept headers from the review: the entries that follow are listed, with
// the danger findings of the link and of the name that leaves the folder.
TEST_F(TarPeerReadings, NoHeaderIsHiddenAsData) {
  for (const Row& row : rows()) {
    if (row.bytes.find("../escape.txt") == std::string::npos) continue;
    SCOPED_TRACE(row.name);
    auto r = inspect_bytes(row.bytes, "TAR");
    ASSERT_TRUE(r) << r.error();
    std::vector<std::string> names;
    for (const auto& e : r->entries) names.push_back(e.name);
    EXPECT_THAT(names, ::testing::IsSupersetOf({"evil", "../escape.txt", "readme.txt"}));
    for (const auto& e : r->entries) {
      if (e.name == "evil" || e.name == "../escape.txt") {
        EXPECT_TRUE(e.blocked()) << e.name;
      }
    }
    EXPECT_GE(r->unsafe_entries, 2u);
  }
}

// A size on an entry without data, where the archivers read it apart: GNU tar takes the size field
// of a symbolic link, device or FIFO for data, bsdtar a PAX size on any of these types, tarfile
// neither; bsdtar passes over the size of a GNU volume label, which the others read as data. The
// file after it hides a header in its data, which a reader that skips the size finds. The review
// refuses these archives; the size field of a hard link or a folder, which all of them pass over,
// is listed (in the rows above).
TEST_F(TarPeerReadings, SizesThatArchiversReadApartRefuseTheArchive) {
  const std::string hidden = std::string(512, 'X') + file_entry("hidden.txt", "gotcha");
  const std::string after = file_entry("b.txt", hidden + std::string(1536 - hidden.size(), '\0')) + tar_end();
  struct Case {
    char type;
    std::string name, link;
  };
  const Case kinds[] = {{'1', "h", "a.txt"}, {'2', "s", "target"}, {'3', "c", ""}, {'4', "b", ""},
                        {'5', "d/", ""},      {'6', "p", ""},        {'V', "label", ""}};
  for (const Case& kind : kinds) {
    for (const bool in_pax : {false, true}) {
      if (!in_pax && (kind.type == '1' || kind.type == '5')) continue;
      const std::string name = std::string("type-") + kind.type + (in_pax ? "-pax-size" : "-size-field");
      SCOPED_TRACE(name);
      const std::string header = in_pax ? tar_pax({{"size", "1024"}}) + bare_header(kind.name, kind.type, 0, TarMagic::Ustar, kind.link)
                                        : bare_header(kind.name, kind.type, 1024, TarMagic::Ustar, kind.link);
      const std::string bytes = file_entry("a.txt", "aaa") + header + after;
      for (const std::string& format : {std::string("TAR"), std::string("TAR.GZ")}) {
        auto r = inspect_bytes(format == "TAR" ? bytes : gzip_bytes(bytes), format);
        ASSERT_FALSE(r) << format;
        EXPECT_EQ(r.error(), "TAR entry without data has a size that other archivers read as data");
      }
      // The tools themselves: one of them writes the hidden entry, another does not.
      const fs::path archive = write_file(dir_ / (name + ".tar"), bytes);
      const std::vector<std::vector<std::string>> readings = {
          tool_names("tar", archive), tool_names("bsdtar", archive), names_of(python_listing(archive, lister_))};
      const auto sees_hidden = [](const std::vector<std::string>& names) { return std::ranges::count(names, "hidden.txt") > 0; };
      EXPECT_TRUE(std::ranges::any_of(readings, sees_hidden));
      EXPECT_FALSE(std::ranges::all_of(readings, sees_hidden));
    }
  }
}

TEST(TarPaxSize, AnythingButAPlainDecimalNumberRefusesTheArchive) {
  for (const char* value : {"", "+12", "-1", " 12", "12 ", "1_000", "0x10", "18446744073709551616", "123456789012345678901"}) {
    SCOPED_TRACE(std::string("size=") + value);
    const std::string bytes = tar_pax({{"size", value}}) + file_entry("f", "abc") + tar_end();
    for (const std::string& format : {std::string("TAR"), std::string("TAR.GZ")}) {
      auto r = inspect_bytes(format == "TAR" ? bytes : gzip_bytes(bytes), format);
      ASSERT_FALSE(r) << format;
      EXPECT_EQ(r.error(), "PAX size record is not a decimal number");
    }
  }
  // The largest 64-bit number is read as one; its data is missing here.
  auto max = inspect_bytes(tar_pax({{"size", "18446744073709551615"}}) + file_entry("f", "abc") + tar_end(), "TAR");
  ASSERT_FALSE(max);
  EXPECT_EQ(max.error(), "unexpected end of archive in entry data");
}

// A tree with long names, links, an empty file and a sparse file, archived by GNU tar, bsdtar and
// Python's tarfile: the review lists what tar -t lists, and a sparse file under its own name and
// size, blocked, as tar -x would write it from the packed form.
class ToolWrittenArchives : public TarPeerReadings {
 protected:
  void SetUp() override {
    TarPeerReadings::SetUp();
    const fs::path src = dir_ / "src";
    long_file_ = "src/" + std::string(70, 'd') + "/" + std::string(90, 'f') + ".txt";
    write_file(dir_ / long_file_, "long");
    write_file(src / "empty", "");
    write_file(src / "plain.txt", "plain text\n");
    fs::create_symlink("plain.txt", src / "link");
    fs::create_hard_link(src / "plain.txt", src / "hard");
    const fs::path sparse = src / "sparse.bin";
    write_file(sparse, "");
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::pwrite(fd, "middle", 6, 1000000), 6);
    ASSERT_EQ(::pwrite(fd, "end", 3, 5000000), 3);
    ::close(fd);
  }

  // Listed as tar -t lists it; the sparse file, where the tool kept it sparse, is "special".
  void expect_tool_archive(const fs::path& archive, bool sparse_kept) {
    SCOPED_TRACE(archive.filename().string());
    auto reviewed = inspect_reviewed_archive(archive.string());
    ASSERT_TRUE(reviewed) << reviewed.error();
    const auto listed = review_listing(reviewed->report);
    EXPECT_EQ(names_of(listed), tool_names("tar", archive));
    EXPECT_EQ(names_of(listed), tool_names("bsdtar", archive));
    EXPECT_EQ(listed, python_listing(archive, lister_));
    EXPECT_THAT(names_of(listed), ::testing::Contains(long_file_));
    bool seen = false;
    for (const auto& e : reviewed->report.entries) {
      if (e.name != "src/sparse.bin") continue;
      seen = true;
      EXPECT_EQ(e.size, 5000003u);
      EXPECT_EQ(e.entry_type, sparse_kept ? EntryType::Special : EntryType::File);
      EXPECT_EQ(e.blocked(), sparse_kept);
    }
    EXPECT_TRUE(seen);
  }

  std::string long_file_;
};

TEST_F(ToolWrittenArchives, GnuTarBsdtarAndTarfile) {
  struct Maker {
    std::string name;
    std::string command;  // {out} is the archive's path
    bool sparse_kept;
  };
  const std::string in = "-C " + shell_quote(dir_.path()) + " ";
  const std::vector<Maker> makers = {
      {"gnu", "tar " + in + "--format=gnu -S -cf {out} src", true},
      {"posix", "tar " + in + "--format=posix -S -cf {out} src", true},
      {"posix-sparse-0.0", "tar " + in + "--format=posix -S --sparse-version=0.0 -cf {out} src", true},
      {"posix-sparse-0.1", "tar " + in + "--format=posix -S --sparse-version=0.1 -cf {out} src", true},
      {"ustar", "tar " + in + "--format=ustar -cf {out} src", false},
      {"bsdtar", "bsdtar " + in + "-cf {out} src", true},
      {"bsdtar-ustar", "bsdtar " + in + "--format ustar -cf {out} src", false},
      {"tarfile-gnu", "cd " + shell_quote(dir_.path()) +
                          " && /usr/bin/python3 -c \"import tarfile,sys; t=tarfile.open(sys.argv[1],'w',format=tarfile.GNU_FORMAT); t.add('src'); t.close()\" {out}",
       false},
      {"tarfile-pax", "cd " + shell_quote(dir_.path()) +
                          " && /usr/bin/python3 -c \"import tarfile,sys; t=tarfile.open(sys.argv[1],'w',format=tarfile.PAX_FORMAT); t.add('src'); t.close()\" {out}",
       false},
  };
  for (const Maker& m : makers) {
    const fs::path out = dir_ / (m.name + ".tar");
    std::string command = m.command;
    command.replace(command.find("{out}"), 5, shell_quote(out));
    run_ok(command);
    expect_tool_archive(out, m.sparse_kept);
    const fs::path gz = dir_ / (m.name + ".tar.gz");
    write_file(gz, gzip_bytes(read_file(out)));
    expect_tool_archive(gz, m.sparse_kept);
  }
}

// GNU tar and tarfile apply a global path, link, size or sparse record to every later entry, bsdtar
// ignores it; an archive that has one is refused. Other global records, such as the commit ID that
// git archive writes, leave the entries as every tool lists them.
TEST_F(TarPeerReadings, PaxGlobalHeadersThatChangeLaterEntriesAreRefused) {
  const std::string after = file_entry("a.txt", "aaaa") + file_entry("b.txt", data_of(700, 'b')) + tar_end();
  const std::vector<std::pair<std::string, std::string>> changing = {
      {"path", "../escape.txt"}, {"linkpath", "/etc"}, {"size", "0"}, {"GNU.sparse.realsize", "5000"}};
  for (const auto& record : changing) {
    SCOPED_TRACE(record.first);
    const std::string bytes = tar_pax({record}, 'g') + after;
    for (const std::string& format : {std::string("TAR"), std::string("TAR.GZ")}) {
      auto r = inspect_bytes(format == "TAR" ? bytes : gzip_bytes(bytes), format);
      ASSERT_FALSE(r) << format;
      EXPECT_EQ(r.error(), "PAX global header sets a path, link or size for the entries after it");
    }
  }
  // The tools' own listing shows why: tarfile and GNU tar rename every later entry.
  const fs::path renamed = dir_ / "global-path.tar";
  write_file(renamed, tar_pax({{"path", "../escape.txt"}}, 'g') + after);
  EXPECT_THAT(names_of(python_listing(renamed, lister_)), ::testing::Each(std::string("../escape.txt")));

  const fs::path repo = dir_ / "repo";
  write_file(repo / "notes.txt", "notes\n");
  write_file(repo / "sub" / "code.c", "int main;\n");
  run_ok("cd " + shell_quote(repo) + " && git init -q && git add . && git -c user.name=t -c user.email=t@t commit -qm m && git archive --format=tar -o ../git.tar HEAD");
  const fs::path archive = dir_ / "git.tar";
  auto reviewed = inspect_reviewed_archive(archive.string());
  ASSERT_TRUE(reviewed) << reviewed.error();
  const auto listed = review_listing(reviewed->report);
  ASSERT_FALSE(listed.empty());
  EXPECT_EQ(listed.front().type, "special");  // the global header with the commit ID
  const std::vector<std::string> names = names_of(listed);
  const std::vector<std::string> entries(names.begin() + 1, names.end());
  EXPECT_EQ(entries, tool_names("bsdtar", archive));
  EXPECT_THAT(entries, ::testing::ElementsAre("notes.txt", "sub", "sub/code.c"));
}

}  // namespace
}  // namespace vellmar_core
