/*
 * Checks list_local against real temporary folders: the sort order, the kind, size, time and path
 * of each row, and how names that are not UTF-8 are shown and encoded. It also covers the errors
 * for folders that cannot be opened. The listing_faults interposers fake status-read and
 * directory-read failures and vanishing entries. The fixture disarms them after each test. Small
 * helpers reduce rows to names or pick one row by name, so whole listings can be matched with
 * gmock.
 */
#include <dirent.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <set>
#include <filesystem>
#include <string>
#include <vector>

#include "fault_injection.hpp"
#include "fixtures/nul_paths.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_sftp/listing.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using vellmar_sftp::FileEntry;
using vellmar_sftp::list_local;
using vellmar_test::TempDir;
using vellmar_test::write_file;

// Keeps the shown names in listing order, so a listing can be compared to an expected list with
// ElementsAre.
std::vector<std::string> names_of(const std::vector<FileEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// Returns the first row with this shown name, or nullptr. Callers assert it is not null before
// using it.
const FileEntry* find(const std::vector<FileEntry>& rows, const std::string& name) {
  for (const auto& r : rows) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Gives access and modification time the same instant. With AT_SYMLINK_NOFOLLOW a link gets its
// own times, not its target's. Negative seconds set a time before 1970.
void set_mtime(const fs::path& p, time_t sec, long nsec) {
  timespec times[2] = {{sec, nsec}, {sec, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << p;
}

// The order the system hands out the names of a folder.
std::vector<std::string> system_order(const fs::path& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  // Goes through readdir, which this executable interposes; unarmed, it passes straight through.
  // The . and .. entries are dropped so that positions compare directly with listed names.
  while (const dirent* de = ::readdir(d)) {
    std::string n = de->d_name;
    if (n != "." && n != "..") out.push_back(n);
  }
  ::closedir(d);
  return out;
}

// Each test gets a fresh temporary folder. TearDown disarms the faults, so one left armed by a
// test that stopped early cannot hit the next test's listing.
class LocalListingTest : public ::testing::Test {
 protected:
  void TearDown() override { listing_faults::disarm(); }
  TempDir dir_{"vellmar-local-listing"};
};

struct SortCase {
  const char* what;
  std::vector<std::string> files;
  std::vector<std::string> folders;
  std::vector<std::string> expected;
};

TEST_F(LocalListingTest, SortsFoldersFirstThenByFullUnicodeLowerCase) {
  // Worked example: "Éclair" lower-cases to a leading é (C3 A9), a byte above every ASCII letter,
  // so it comes after "zebra". "AB-" lower-cases to "ab-", which is longer than "ab" and so
  // follows it.
  const std::vector<SortCase> cases = {
      {"folders first, letter case ignored", {"b.txt", "A.txt"}, {"docs", "Zeta"},
       {"docs", "Zeta", "A.txt", "b.txt"}},
      {"accented capital sorts as its small letter", {"Éclair", "eclair", "zebra"}, {},
       {"eclair", "zebra", "Éclair"}},
      // Byte order would put É (C3 89) before é (C3 A9); lower-cased both are é.
      {"non-ASCII letters are folded too", {"Éb", "éa"}, {}, {"éa", "Éb"}},
      // The full mapping turns İ into i + U+0307, which sorts after "iz".
      {"full mapping, not the simple one", {"İx", "iz"}, {}, {"iz", "İx"}},
      // A final capital sigma becomes ς (CF 82), which sorts before ς followed by more.
      {"final sigma in context", {"αςb", "ΑΣ"}, {}, {"ΑΣ", "αςb"}},
      {"prefix first", {"ab", "a", "AB-"}, {}, {"a", "ab", "AB-"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case lists its own folder, so names from earlier cases do not mix in.
    TempDir d("vellmar-local-sort");
    for (const auto& f : c.files) write_file(d / f, "x");
    for (const auto& f : c.folders) fs::create_directory(d / f);
    auto rows = list_local(d.path().string());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_THAT(names_of(*rows), ElementsAreArray(c.expected));
  }
}

TEST_F(LocalListingTest, EqualKeysKeepTheSystemOrder) {
  // Enough pairs that an unstable sort would reorder some of them.
  std::vector<std::string> names;
  // 52 one-letter names, a small and a capital letter for each letter. The loop below adds two
  // non-ASCII pairs that only lower-casing makes equal: 56 files, and each of the 28 sort keys has
  // exactly two names.
  for (char c = 'a'; c <= 'z'; ++c) {
    names.push_back(std::string(1, c));
    names.push_back(std::string(1, static_cast<char>(c - 'a' + 'A')));
  }
  for (const char* n : {"Ω", "ω", "Éa", "éa"}) names.push_back(n);
  for (const auto& n : names) write_file(dir_ / n, "");
  const auto order = system_order(dir_.path());
  auto rows = list_local(dir_.path().string());
  ASSERT_TRUE(rows) << rows.error();
  const auto listed = names_of(*rows);
  ASSERT_EQ(listed.size(), names.size());
  const auto position = [&](const std::string& n) {
    return std::find(order.begin(), order.end(), n) - order.begin();
  };
  // Sorted by key, the two names of each key sit at indices 2k and 2k+1. The first must also come
  // first in the system's readdir order, which a stable sort keeps.
  for (std::size_t i = 0; i + 1 < listed.size(); i += 2) {
    SCOPED_TRACE(listed[i]);
    EXPECT_EQ(vellmar_sftp::unicode_lower(listed[i]), vellmar_sftp::unicode_lower(listed[i + 1]));
    EXPECT_LT(position(listed[i]), position(listed[i + 1]));
  }
}

TEST_F(LocalListingTest, KindsSizesAndSkippedSpecialFiles) {
  write_file(dir_ / "data.bin", std::string(1234, 'd'));
  fs::create_directory(dir_ / "sub");
  write_file(dir_ / "sub/inner", std::string(99, 'i'));
  fs::create_directory_symlink(dir_ / "sub", dir_ / "link-to-sub");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0600), 0);
  // Binding a Unix socket creates a socket file in the folder. UniqueFd owns the descriptor, and
  // the check below requires the path and its NUL to fit in sun_path.
  vellmar_platform::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir_ / "sock").string();
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_TRUE(fs::is_socket(dir_ / "sock"));

  // The fifo and the socket must not appear in the rows at all. Both symbolic links stay, the
  // dangling one too.
  auto rows = list_local(dir_.path().string());
  ASSERT_TRUE(rows) << rows.error();
  // A symbolic link to a folder is not a folder: it sorts with the files.
  EXPECT_THAT(names_of(*rows), ElementsAre("sub", "dangling", "data.bin", "link-to-sub"));
  struct Expect {
    const char* name;
    const char* kind;
    std::uint64_t size;
  };
  // The folder and both links are expected with size 0. Only the regular file carries its byte
  // count, and every path is the folder plus the name.
  for (const Expect& e : {Expect{"sub", "directory", 0}, Expect{"dangling", "symlink", 0},
                          Expect{"data.bin", "file", 1234}, Expect{"link-to-sub", "symlink", 0}}) {
    SCOPED_TRACE(e.name);
    const FileEntry* row = find(*rows, e.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(kind_text(row->kind), e.kind);
    EXPECT_EQ(row->size, e.size);
    EXPECT_EQ(row->path, (dir_ / e.name).string());
  }
}

TEST_F(LocalListingTest, ModificationTimesInWholeSecondsAndNullBefore1970) {
  struct TimeCase {
    const char* name;
    time_t sec;
    long nsec;
    std::optional<std::uint64_t> expected;
  };
  // Whole seconds come from dropping the fraction: 1.9 s gives 1, and 1765800000.999999999 gives
  // 1765800000. Any time before the epoch gives nullopt, even -1 s plus 0.5 s.
  const std::vector<TimeCase> cases = {
      {"epoch", 0, 0, 0},
      {"one point nine", 1, 900000000, 1},
      {"recent", 1765800000, 999999999, 1765800000},
      {"half a second before", -1, 500000000, std::nullopt},
      {"1960", -315619200, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    write_file(dir_ / c.name, "t");
    set_mtime(dir_ / c.name, c.sec, c.nsec);
  }
  fs::create_directory(dir_ / "old-folder");
  // A folder dated a day before 1970 shows that folders get a null time as well.
  set_mtime(dir_ / "old-folder", -86400, 0);
  auto rows = list_local(dir_.path().string());
  ASSERT_TRUE(rows) << rows.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const FileEntry* row = find(*rows, c.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->modified, c.expected);
  }
  ASSERT_NE(find(*rows, "old-folder"), nullptr);
  EXPECT_EQ(find(*rows, "old-folder")->modified, std::nullopt);
}

TEST_F(LocalListingTest, NamesThatAreNotUtf8AreShownReplacedButPathsKeepTheirBytes) {
  // A Latin-1 name beside the name it looks like once shown, under a folder named the same way.
  const fs::path folder = dir_ / "dir\xe9";
  fs::create_directory(folder);
  write_file(folder / "x\xff.txt", std::string(38, 'L'));
  // These bytes are the UTF-8 form of U+FFFD. This valid name is therefore shown exactly like
  // "x\xff.txt" once that name's bad byte is replaced.
  write_file(folder / "x\xef\xbf\xbd.txt", std::string(16, 'U'));
  // Each invalid byte becomes its own U+FFFD: two bytes give two replacement characters. The
  // 18-byte contents identify the row.
  write_file(folder / "\xff\xfe", "only invalid bytes");
  write_file(folder / "caf\xc3\xa9", "");  // valid UTF-8 stays as it is
  auto rows = list_local(folder.string());
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 4u);
  struct Expect {
    std::string name, raw;
    std::uint64_t size;
  };
  // The path keeps the raw bytes on disk, so it still opens the file even though the name was
  // altered for display.
  for (const Expect& e : {Expect{"caf\u00e9", "caf\xc3\xa9", 0}, Expect{"\uFFFD\uFFFD", "\xff\xfe", 18}}) {
    const FileEntry* row = find(*rows, e.name);
    ASSERT_NE(row, nullptr) << e.name;
    EXPECT_EQ(row->path, (folder / e.raw).string());
    EXPECT_EQ(row->size, e.size);
  }
  // The two rows that look alike lead to their own files.
  std::vector<const FileEntry*> alike;
  for (const auto& r : *rows) {
    if (r.name == "x\uFFFD.txt") alike.push_back(&r);
  }
  ASSERT_EQ(alike.size(), 2u);
  EXPECT_NE(alike[0]->path, alike[1]->path);
  for (const FileEntry* row : alike) {
    EXPECT_EQ(vellmar_test::read_file(row->path).size(), row->size) << row->path;
  }
  // Sizes 38 and 16 tie each look-alike row to its own file, so neither row was merged into or
  // swapped with the other.
  EXPECT_EQ(std::set<std::uint64_t>({alike[0]->size, alike[1]->size}), std::set<std::uint64_t>({16, 38}));

  // On the bridge the name is shown text and the path the reversible form of its bytes.
  const std::string text = vellmar_sftp::to_json_text(*rows);
  const std::string p = dir_.path().string();
  EXPECT_NE(text.find("{\"name\":\"x\uFFFD.txt\",\"path\":\"" + p + "/dir\\udce9/x\\udcff.txt\",\"kind\":\"file\",\"size\":38"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("{\"name\":\"x\uFFFD.txt\",\"path\":\"" + p + "/dir\\udce9/x\uFFFD.txt\",\"kind\":\"file\",\"size\":16"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("\"path\":\"" + p + "/dir\\udce9/\\udcff\\udcfe\""), std::string::npos) << text;

  // The folder itself is listed with its own bytes too.
  auto above = list_local(dir_.path().string());
  ASSERT_TRUE(above) << above.error();
  ASSERT_EQ(above->size(), 1u);
  EXPECT_EQ((*above)[0].name, "dir\uFFFD");
  EXPECT_EQ((*above)[0].path, folder.string());
}

TEST_F(LocalListingTest, PathJoinsWithOneSlash) {
  write_file(dir_ / "f", "");
  // With or without a trailing slash on the folder, the path gets exactly one slash before the
  // name.
  for (const std::string& folder : {dir_.path().string(), dir_.path().string() + "/"}) {
    SCOPED_TRACE(folder);
    auto rows = list_local(folder);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].path, dir_.path().string() + "/f");
  }
  // A symbolic link to a folder is followed when it is the folder being listed.
  fs::create_directory_symlink(dir_.path(), dir_ / "self");
  auto through_link = list_local((dir_ / "self").string());
  ASSERT_TRUE(through_link) << through_link.error();
  EXPECT_THAT(names_of(*through_link), ElementsAre("f", "self"));
  EXPECT_EQ((*through_link)[0].path, (dir_ / "self").string() + "/f");
}

TEST_F(LocalListingTest, FolderThatCannotBeOpened) {
  write_file(dir_ / "plain", "");
  struct ErrorCase {
    std::string path;
    int error;
  };
  // An empty path fails the same way a missing folder does, with ENOENT.
  for (const auto& c : {ErrorCase{(dir_ / "missing").string(), ENOENT},
                        ErrorCase{(dir_ / "plain").string(), ENOTDIR},
                        ErrorCase{"", ENOENT}}) {
    SCOPED_TRACE(c.path);
    auto rows = list_local(c.path);
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), "Cannot open " + c.path + ": " + vellmar_platform::os_error_text(c.error));
  }
  // Pins the exact wording for one error: the system message, then the error number in
  // parentheses.
  EXPECT_EQ(list_local((dir_ / "missing").string()).error(),
            "Cannot open " + (dir_ / "missing").string() + ": No such file or directory (os error 2)");
}

// The system would list the folder that the text before the NUL names, another one than asked for.
TEST_F(LocalListingTest, PathWithANulByteIsRefusedInsteadOfListingAnotherFolder) {
  const fs::path victim = dir_ / "victim";
  write_file(victim / "f.bin", "x");
  // Each variant from nul_paths puts the NUL at a different position. Each one must fail, and the
  // message holds the whole path, NUL included.
  for (const auto& nul : vellmar_test::nul_paths(victim)) {
    SCOPED_TRACE(nul.position);
    auto rows = list_local(nul.path);
    ASSERT_FALSE(rows) << "listed " << rows->size() << " rows";
    EXPECT_EQ(rows.error(), "Cannot open " + nul.path + ": file name contained an unexpected NUL byte");
  }
}

TEST_F(LocalListingTest, EntryRemovedBeforeItsStatusReadIsSkipped) {
  write_file(dir_ / "stays", "1");
  write_file(dir_ / "goes", "2");
  // Fires once: the status read of "goes" first removes the file and then finds nothing. The row
  // is dropped and no error is raised.
  listing_faults::vanish_before_stat("goes");
  auto rows = list_local(dir_.path().string());
  ASSERT_TRUE(rows) << rows.error();
  EXPECT_THAT(names_of(*rows), ElementsAre("stays"));
  EXPECT_FALSE(fs::exists(dir_ / "goes"));  // it really was gone when its status was read
}

TEST_F(LocalListingTest, StatusReadFailures) {
  write_file(dir_ / "a", "1");
  write_file(dir_ / "b", "2");
  // Missing or forbidden entries are skipped and the rest are listed. The fault is armed again on
  // each pass because it clears itself after firing.
  for (int error : {EACCES, ENOENT}) {
    SCOPED_TRACE(error);
    listing_faults::fail_stat("b", error);
    auto rows = list_local(dir_.path().string());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_THAT(names_of(*rows), ElementsAre("a"));
  }
  // Any other status-read error fails the whole listing. The message is the entry's full path,
  // then the error text.
  for (int error : {EIO, ELOOP, ENOMEM}) {
    SCOPED_TRACE(error);
    listing_faults::fail_stat("b", error);
    auto rows = list_local(dir_.path().string());
    ASSERT_FALSE(rows);
    EXPECT_EQ(rows.error(), (dir_ / "b").string() + ": " + vellmar_platform::os_error_text(error));
  }
}

TEST_F(LocalListingTest, DirectoryReadFailures) {
  for (const char* n : {"a", "b", "c"}) write_file(dir_ / n, "");
  // With after=1, the first directory read passes and the second fails with EIO. The error has no
  // path or "Cannot open" prefix.
  listing_faults::fail_readdir(EIO, 1);
  auto failed = list_local(dir_.path().string());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "Input/output error (os error 5)");

  // A read that finds the folder gone or forbidden ends the listing without an error.
  for (int error : {ENOENT, EACCES}) {
    SCOPED_TRACE(error);
    // With after=0, the very first read fails. No entry is seen, and the result is an empty but
    // successful listing.
    listing_faults::fail_readdir(error, 0);
    auto rows = list_local(dir_.path().string());
    ASSERT_TRUE(rows) << rows.error();
    EXPECT_TRUE(rows->empty());
  }
}

TEST_F(LocalListingTest, ListingEncodesAsAnArrayInDisplayOrder) {
  write_file(dir_ / "f", "abc");
  set_mtime(dir_ / "f", 5, 0);
  fs::create_directory(dir_ / "d");
  set_mtime(dir_ / "d", -5, 0);
  auto rows = list_local(dir_.path().string());
  ASSERT_TRUE(rows) << rows.error();
  const std::string p = dir_.path().string();
  // The keys come as name, path, kind, size, modified. The folder comes first and its time before
  // 1970 is null, while the file's time of 5 stays a number.
  EXPECT_EQ(vellmar_sftp::to_json_text(*rows),
            "[{\"name\":\"d\",\"path\":\"" + p + "/d\",\"kind\":\"directory\",\"size\":0,\"modified\":null},"
            "{\"name\":\"f\",\"path\":\"" + p + "/f\",\"kind\":\"file\",\"size\":3,\"modified\":5}]");
}

}  // namespace
