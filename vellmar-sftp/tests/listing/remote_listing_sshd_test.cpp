// Remote listings against a real OpenSSH server reading real files.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "fixtures/sshd_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_sftp/listing.hpp"
#include "vellmar_sftp/ssh_error.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using vellmar_sftp::FileEntry;
using vellmar_sftp::list_local;
using vellmar_sftp::list_remote;
using vellmar_test::SshdServer;
using vellmar_test::write_file;

// Keeps the names in the order the listing returned them, so ElementsAre checks the sort order as
// well as the set of names.
std::vector<std::string> names_of(const std::vector<FileEntry>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.name);
  return out;
}

// Linear search by exact name that returns the first match or nullptr, so callers must check
// before dereferencing. Where two rows share a shown name, only the first can be found this way.
const FileEntry* find(const std::vector<FileEntry>& rows, const std::string& name) {
  for (const auto& r : rows) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

// Each test lists a folder under the shared sshd's data folder. The server reads the same path
// string the test writes through, so row paths compare directly with local paths.
class RemoteListingSshdTest : public ::testing::Test {
 protected:
  static SshdServer& server() { return SshdServer::shared(); }
  // Key authentication as the server's key user, pinned to the server's own fingerprint. Each call
  // builds a fresh profile, so a test can change its copy without affecting the others.
  static vellmar_sftp::SftpProfile profile() {
    vellmar_sftp::SftpProfile p;
    p.host = server().host();
    p.port = server().port();
    p.username = server().key_user();
    p.expected_fingerprint = server().fingerprint();
    p.private_key_path = vellmar_test::ssh_keys().client_ed25519.string();
    return p;
  }
  // A fresh folder the server can read, as a path both sides share.
  void SetUp() override {
    // The folder is named after the running test and wiped before it is created, so leftovers from
    // an aborted earlier run cannot add rows.
    dir_ = server().data_folder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// Remote sort puts folders before files, then compares names with only A to Z folded. Bytes
// outside ASCII compare raw, so "Éb" lands before "éa" even though 'a' sorts before 'b'.
TEST_F(RemoteListingSshdTest, FoldersFirstAndOnlyAsciiFoldedUnlikeTheLocalSort) {
  for (const char* f : {"b.txt", "A.txt", "Éb", "éa"}) write_file(dir_ / f, "x");
  fs::create_directory(dir_ / "docs");
  fs::create_directory(dir_ / "Zeta");
  auto remote = list_remote(profile(), dir_.string());
  ASSERT_TRUE(remote) << remote.error();
  EXPECT_THAT(names_of(*remote), ElementsAre("docs", "Zeta", "A.txt", "b.txt", "Éb", "éa"));
  // The same folder read locally: every letter lower-cased, so é comes before É+b.
  auto local = list_local(dir_.string());
  ASSERT_TRUE(local) << local.error();
  EXPECT_THAT(names_of(*local), ElementsAre("docs", "Zeta", "A.txt", "b.txt", "éa", "Éb"));
}

// Builds one of each kind in a single folder: regular file, folder, symlink to that folder,
// dangling symlink, FIFO and bound Unix socket.
TEST_F(RemoteListingSshdTest, EveryEntryTypeIsKeptFifosAndSocketsAsFiles) {
  write_file(dir_ / "data.bin", std::string(777, 'd'));
  struct stat data_st {};
  // The file's own lstat mtime, in whole seconds, is what the remote row must report for it.
  ASSERT_EQ(::lstat((dir_ / "data.bin").c_str(), &data_st), 0);
  fs::create_directory(dir_ / "sub");
  fs::create_directory_symlink(dir_ / "sub", dir_ / "link-to-sub");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  ASSERT_EQ(::mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  // Binding creates the socket node in the folder. The node stays on disk after the descriptor
  // closes and is removed by TearDown.
  vellmar_platform::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string sock_path = (dir_ / "sock").string();
  // sun_path must hold the path plus its terminating NUL, hence the strict less-than here and the
  // size() + 1 copy.
  ASSERT_LT(sock_path.size(), sizeof addr.sun_path);
  std::memcpy(addr.sun_path, sock_path.c_str(), sock_path.size() + 1);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);

  auto rows = list_remote(profile(), dir_.string());
  ASSERT_TRUE(rows) << rows.error();
  // Only the real directory sorts with the folders. The symlink to it sorts among the files by
  // name, like the dangling one.
  EXPECT_THAT(names_of(*rows), ElementsAre("sub", "dangling", "data.bin", "fifo", "link-to-sub", "sock"));
  struct Expect {
    const char* name;
    const char* kind;
  };
  // Every row, whatever its kind, carries its full path and a modification time.
  for (const Expect& e : {Expect{"sub", "directory"}, Expect{"dangling", "symlink"},
                          Expect{"data.bin", "file"}, Expect{"fifo", "file"},
                          Expect{"link-to-sub", "symlink"}, Expect{"sock", "file"}}) {
    SCOPED_TRACE(e.name);
    const FileEntry* row = find(*rows, e.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(kind_text(row->kind), e.kind);
    EXPECT_EQ(row->path, (dir_ / e.name).string());
    EXPECT_TRUE(row->modified.has_value());
  }
  EXPECT_EQ(find(*rows, "data.bin")->size, 777u);
  EXPECT_EQ(find(*rows, "data.bin")->modified, static_cast<std::uint64_t>(data_st.st_mtim.tv_sec));
  // The FIFO is listed with size 0 and does not make the listing fail.
  EXPECT_EQ(find(*rows, "fifo")->size, 0u);

  // Locally the FIFO and the socket are not offered at all.
  auto local = list_local(dir_.string());
  ASSERT_TRUE(local) << local.error();
  EXPECT_THAT(names_of(*local), ElementsAre("sub", "dangling", "data.bin", "link-to-sub"));
}

// Bytes that are not valid UTF-8 are replaced with U+FFFD in the shown name only. Each row's path
// keeps the original bytes, so it can be passed back to list_remote.
TEST_F(RemoteListingSshdTest, NamesThatAreNotUtf8AreShownReplacedButPathsKeepTheirBytes) {
  // A Latin-1 folder and file name, beside the name the file shows as.
  const fs::path folder = dir_ / "d\xe9p\xf4t";
  fs::create_directory(folder);
  write_file(folder / "x\xff.txt", std::string(38, 'L'));
  // This file and the one above are two distinct byte names that display as the same text, so the
  // test tells rows apart by path, not by name.
  write_file(folder / "x\xef\xbf\xbd.txt", std::string(16, 'U'));
  write_file(folder / "\xff\xfe", "1234");

  // The trailing slash on the request is not repeated in the row path, which equals
  // folder.string() exactly.
  auto above = list_remote(profile(), dir_.string() + "/");
  ASSERT_TRUE(above) << above.error();
  ASSERT_EQ(above->size(), 1u);
  EXPECT_EQ((*above)[0].name, "d\uFFFDp\uFFFDt");
  EXPECT_EQ((*above)[0].path, folder.string());

  // The folder's path, as the listing gave it, lists the folder.
  auto rows = list_remote(profile(), (*above)[0].path);
  ASSERT_TRUE(rows) << rows.error();
  ASSERT_EQ(rows->size(), 3u);
  // The two equal shown names cannot be told apart here. The size map below ties each raw path to
  // its own contents of 38, 16 and 4 bytes.
  EXPECT_THAT(names_of(*rows), ElementsAre("x\uFFFD.txt", "x\uFFFD.txt", "\uFFFD\uFFFD"));
  std::map<std::string, std::uint64_t> sizes;
  for (const auto& row : *rows) sizes[row.path] = row.size;
  EXPECT_EQ(sizes, (std::map<std::string, std::uint64_t>{{(folder / "x\xff.txt").string(), 38},
                                                          {(folder / "x\xef\xbf\xbd.txt").string(), 16},
                                                          {(folder / "\xff\xfe").string(), 4}}));
}

TEST_F(RemoteListingSshdTest, LoginFolderAndTrailingSlashes) {
  write_file(dir_ / "f", "");
  // No slash, one slash and three slashes all give a single separator between the folder and the
  // entry name.
  for (const std::string& request : {dir_.string(), dir_.string() + "/", dir_.string() + "///"}) {
    SCOPED_TRACE(request);
    auto rows = list_remote(profile(), request);
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u);
    EXPECT_EQ((*rows)[0].path, dir_.string() + "/f");
  }
  // "." is the login folder, the key user's home; rows keep the relative form.
  auto home = list_remote(profile(), ".");
  ASSERT_TRUE(home) << home.error();
  // Whatever the home folder holds, no row is the folder itself or its parent.
  for (const auto& row : *home) {
    EXPECT_EQ(row.path, "./" + row.name);
    EXPECT_NE(row.name, ".");
    EXPECT_NE(row.name, "..");
  }
}

TEST_F(RemoteListingSshdTest, MissingFolderAndAFileInsteadOfAFolder) {
  auto missing = list_remote(profile(), (dir_ / "missing").string());
  ASSERT_FALSE(missing);
  // The exact message carries the server's SFTP status 2 and its text.
  EXPECT_EQ(missing.error(), "remote list failed: [SFTP(2)] no such file");

  write_file(dir_ / "plain", "x");
  auto file = list_remote(profile(), (dir_ / "plain").string());
  ASSERT_FALSE(file);
  // Listing a regular file fails with some SFTP status. Only the prefix is fixed, since the status
  // is the server's choice.
  EXPECT_THAT(file.error(), ::testing::StartsWith("remote list failed: [SFTP("));
}

TEST_F(RemoteListingSshdTest, OverlongPathIsRefusedWithItsReason) {
  struct Case {
    std::size_t length;
    std::string error;
  } cases[] = {
      // The server's own answer for a path it cannot take.
      {vellmar_sftp::kMaxRemotePath, "remote list failed: [SFTP(5)] bad message"},
      {vellmar_sftp::kMaxRemotePath + 1, "remote list failed: [Session(-34)] path provided is longer than 32000 bytes"},
      {10u << 20, "remote list failed: [Session(-34)] path provided is longer than 32000 bytes"},
  };
  for (const auto& c : cases) {
    // The path is "/" plus length − 1 letters, so its total size is exactly c.length. At
    // kMaxRemotePath the client sends it and the server rejects it. One byte more, up to a 10 MiB
    // path, and the client refuses before sending.
    auto rows = list_remote(profile(), "/" + std::string(c.length - 1, 'a'));
    ASSERT_FALSE(rows) << c.length;
    EXPECT_EQ(rows.error(), c.error) << c.length;
  }
}

TEST_F(RemoteListingSshdTest, PinMismatchStopsBeforeAnyListing) {
  auto p = profile();
  // A well-formed fingerprint that differs from the server's. The failure comes from the host key
  // check before any listing, and the message starts by quoting the expected value.
  p.expected_fingerprint = "SHA256:" + std::string(43, 'A');
  auto rows = list_remote(p, dir_.string());
  ASSERT_FALSE(rows);
  EXPECT_THAT(rows.error(), ::testing::StartsWith("HOST KEY MISMATCH. Expected SHA256:AAAA"));
}

}  // namespace
