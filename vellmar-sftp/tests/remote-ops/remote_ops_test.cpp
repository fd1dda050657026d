/*
 * Exercises three remote operations used when finishing an upload: checking that a destination is
 * absent, fsync of an open remote file and how its outcome maps to a result, and the final rename
 * of a staged file. OpenSshRemoteOps runs them against a real OpenSSH server with key
 * authentication, in a per-test folder the test also reads and writes directly. ScriptedRemoteOps
 * uses the scripted peer with password authentication to force statuses OpenSSH never gives and to
 * inspect the exact SFTP requests sent. Each test opens its own session, and each helper throws if
 * connecting or opening fails.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "fixtures/scripted_sftp_peer.hpp"
#include "fixtures/sshd_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_sftp/auth.hpp"
#include "vellmar_sftp/remote_ops.hpp"

namespace {

namespace fs = std::filesystem;
using namespace vellmar_sftp;
using vellmar_test::ScopedEnv;
using vellmar_test::ScriptedSftpPeer;
using vellmar_test::SshdServer;

// The exact error for any entry already at the path, whatever its type.
constexpr const char* kExists = "remote destination exists; choose overwrite explicitly";

// An authenticated session on the real sshd, as the key user.
ConnectedSession openssh_session() {
  // A failed authentication throws with its error text, which gtest reports as a test failure.
  // Only the session is kept from the result.
  auto& server = SshdServer::shared();
  SftpProfile p;
  p.host = server.host();
  p.port = server.port();
  p.username = server.key_user();
  p.expected_fingerprint = server.fingerprint();
  p.private_key_path = vellmar_test::ssh_keys().client_ed25519.string();
  auto r = authenticated_session(p);
  if (!r) throw std::runtime_error(r.error());
  return std::move(r->session);
}

ConnectedSession peer_session(ScriptedSftpPeer& peer) {
  // ScopedEnv keeps SSH_AUTH_SOCK unset until the function returns, so the login relies on the
  // profile's password.
  ScopedEnv no_agent("SSH_AUTH_SOCK", std::nullopt);
  SftpProfile p;
  p.host = "127.0.0.1";
  p.port = peer.port();
  p.username = peer.username();
  p.expected_fingerprint = peer.fingerprint();
  p.password = peer.password();
  auto r = authenticated_session(p);
  if (!r) throw std::runtime_error(r.error());
  return std::move(r->session);
}

// Opens a remote file for writing on the session's channel.
struct RemoteFile {
  // Closes the handle when the wrapper goes out of scope. The session it came from must outlive
  // it.
  LIBSSH2_SFTP_HANDLE* handle = nullptr;
  ~RemoteFile() {
    if (handle) libssh2_sftp_close_handle(handle);
  }
};

// Opens the file with write, create and truncate, mode 0600, on the session's SFTP channel. A
// missing channel or a refused open throws with the error text.
RemoteFile open_for_write(ConnectedSession& s, const std::string& path) {
  auto sftp = s.sftp_channel();
  if (!sftp) throw std::runtime_error(sftp.error());
  RemoteFile f;
  f.handle = libssh2_sftp_open_ex(*sftp, path.data(), static_cast<unsigned>(path.size()),
                                  LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0600,
                                  LIBSSH2_SFTP_OPENFILE);
  if (!f.handle) throw std::runtime_error(s.sftp_open_error().text());
  return f;
}

class OpenSshRemoteOps : public ::testing::Test {
 protected:
  void SetUp() override {
    // Unlike the listing tests, the folder is not wiped first. TearDown removes it.
    dir_ = SshdServer::shared().data_folder() / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  // The path string of an entry in the per-test folder, as the server sees it.
  std::string at(const std::string& name) const { return (dir_ / name).string(); }
  fs::path dir_;
};

TEST_F(OpenSshRemoteOps, PreflightSeesAnythingAtThePath) {
  auto session = openssh_session();
  vellmar_test::write_file(dir_ / "file", "x");
  fs::create_directory(dir_ / "folder");
  fs::create_symlink(dir_ / "nowhere", dir_ / "dangling");
  fs::create_symlink(dir_ / "file", dir_ / "link");

  // Anything at the path counts as present, including a dangling symlink, so the check must not
  // follow links.
  for (const char* name : {"file", "folder", "dangling", "link"}) {
    auto r = remote_destination_absent(session, at(name));
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), kExists) << name;
  }
  EXPECT_TRUE(remote_destination_absent(session, at("absent")).has_value());
  // OpenSSH answers status 2 for a path in a folder that does not exist: absent.
  EXPECT_TRUE(remote_destination_absent(session, at("no-folder/file")).has_value());
  // A NUL in the path is refused by the client before sending, as Session(-34).
  EXPECT_EQ(remote_destination_absent(session, at("bad") + std::string("\0x", 2)).error(),
            "remote destination preflight failed: [Session(-34)] path provided contains a 0 byte");
  // The check only reads. It never creates what it checks for.
  EXPECT_FALSE(fs::exists(dir_ / "absent"));
}

TEST_F(OpenSshRemoteOps, FsyncOfAnOpenFileSucceeds) {
  auto session = openssh_session();
  auto f = open_for_write(session, at("staged"));
  ASSERT_EQ(libssh2_sftp_write(f.handle, "data", 4), 4);
  auto outcome = remote_fsync(session, f.handle);
  ASSERT_TRUE(outcome.has_value()) << outcome.error().text();
  // A successful fsync maps to true.
  EXPECT_EQ(remote_fsync_result(outcome), Result<bool>(true));
}

TEST_F(OpenSshRemoteOps, RenameWithAndWithoutOverwrite) {
  auto session = openssh_session();
  vellmar_test::write_file(dir_ / ".vellmar-a", "new a");
  // With the destination absent, the staged file becomes the destination and the staged name
  // disappears, whether overwrite is false or true.
  ASSERT_TRUE(finalize_remote_upload(session, at(".vellmar-a"), at("a"), false).has_value());
  EXPECT_EQ(vellmar_test::read_file(dir_ / "a"), "new a");
  EXPECT_FALSE(fs::exists(dir_ / ".vellmar-a"));

  vellmar_test::write_file(dir_ / ".vellmar-b", "new b");
  ASSERT_TRUE(finalize_remote_upload(session, at(".vellmar-b"), at("b"), true).has_value());
  EXPECT_EQ(vellmar_test::read_file(dir_ / "b"), "new b");

  // Onto an existing file: SFTP version 3 refuses, whether or not overwrite was asked for,
  // and both files stay as they were.
  for (bool overwrite : {false, true}) {
    vellmar_test::write_file(dir_ / ".vellmar-c", "staged c");
    vellmar_test::write_file(dir_ / "c", "old c");
    auto r = finalize_remote_upload(session, at(".vellmar-c"), at("c"), overwrite);
    ASSERT_FALSE(r.has_value()) << overwrite;
    EXPECT_EQ(r.error(), "remote finalize refused: [SFTP(4)] failure") << overwrite;
    EXPECT_EQ(vellmar_test::read_file(dir_ / "c"), "old c");
    EXPECT_EQ(vellmar_test::read_file(dir_ / ".vellmar-c"), "staged c");
  }

  // A missing staged file gives the server's status 2 and its text.
  EXPECT_EQ(finalize_remote_upload(session, at(".vellmar-missing"), at("d"), false).error(),
            "remote finalize refused: [SFTP(2)] no such file");

  // A NUL in either path is refused before anything is sent; the cut-off name is left alone.
  vellmar_test::write_file(dir_ / ".vellmar-e", "staged e");
  for (const auto& [from, to] : {std::pair(at(".vellmar-e") + std::string("\0x", 2), at("e")),
                                 std::pair(at(".vellmar-e"), at("e") + std::string("\0x", 2))}) {
    EXPECT_EQ(finalize_remote_upload(session, from, to, true).error(),
              "remote finalize refused: [Session(-34)] path provided contains a 0 byte");
  }
  EXPECT_EQ(vellmar_test::read_file(dir_ / ".vellmar-e"), "staged e");
  EXPECT_FALSE(fs::exists(dir_ / "e"));
}

// Outcomes OpenSSH never gives, from the scripted peer.
class ScriptedRemoteOps : public ::testing::Test {
 protected:
  void SetUp() override { ScriptedSftpPeer::shared().reset(); }
  void TearDown() override { ScriptedSftpPeer::shared().reset(); }
};

// Only status 2 means absent. Any other status, even 10, is an error carrying its code and
// message.
TEST_F(ScriptedRemoteOps, PreflightStatusTwoIsAbsentStatusTenIsAFailure) {
  auto& peer = ScriptedSftpPeer::shared();
  peer.set_script({{"rules",
                    {{{"op", "lstat"}, {"path", "/missing-2/f"}, {"status", 2}},
                     {{"op", "lstat"}, {"path", "/missing-10/f"}, {"status", 10}},
                     {{"op", "lstat"}, {"path", "/denied/f"}, {"status", 3}}}}});
  auto session = peer_session(peer);
  EXPECT_TRUE(remote_destination_absent(session, "/missing-2/f").has_value());
  EXPECT_EQ(remote_destination_absent(session, "/missing-10/f").error(),
            "remote destination preflight failed: [SFTP(10)] no such path");
  EXPECT_EQ(remote_destination_absent(session, "/denied/f").error(),
            "remote destination preflight failed: [SFTP(3)] permission denied");
  // The request on the wire is LSTAT (7), not STAT.
  EXPECT_EQ(peer.sftp_requests(7).size(), 3u);
  EXPECT_TRUE(peer.sftp_requests(17).empty());
}

TEST_F(ScriptedRemoteOps, FsyncStatusEightMeansNotFlushedStatusFourFails) {
  auto& peer = ScriptedSftpPeer::shared();
  peer.set_script({{"rules",
                    {{{"op", "fsync"}, {"path", "/unsupported"}, {"status", 8}},
                     {{"op", "fsync"}, {"path", "/failing"}, {"status", 4}}}}});
  auto session = peer_session(peer);
  {
    auto f = open_for_write(session, "/unsupported");
    auto outcome = remote_fsync(session, f.handle);
    // Status 8 is an error from remote_fsync, but remote_fsync_result turns it into false: not
    // flushed, but not failed either.
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error().text(), "[SFTP(8)] operation unsupported");
    EXPECT_EQ(remote_fsync_result(outcome), Result<bool>(false));
  }
  {
    auto f = open_for_write(session, "/failing");
    auto outcome = remote_fsync(session, f.handle);
    // Status 4 becomes a failed Result with the prefixed message.
    EXPECT_EQ(remote_fsync_result(outcome), Result<bool>(vellmar_platform::fail("remote fsync failed: [SFTP(4)] failure")));
  }
  {
    // No rule matches this path, so the peer flushes and the result is true.
    auto f = open_for_write(session, "/flushed");
    EXPECT_EQ(remote_fsync_result(remote_fsync(session, f.handle)), Result<bool>(true));
  }
  // libssh2 sends OpenSSH's fsync extension as an extended request (200) every time.
  EXPECT_EQ(peer.sftp_requests(200).size(), 3u);
}

// Only an SFTP-kind error with status 8 maps to false. The same code 8 from the session layer is a
// failure, as is any other session error.
TEST(RemoteFsyncResult, OtherErrorsFail) {
  EXPECT_EQ(remote_fsync_result(SshResult<void>{}), Result<bool>(true));
  EXPECT_EQ(remote_fsync_result(std::unexpected(SshError{SshErrorKind::Sftp, 8, "operation unsupported"})),
            Result<bool>(false));
  EXPECT_EQ(remote_fsync_result(std::unexpected(SshError{SshErrorKind::Session, 8, "x"})).error(),
            "remote fsync failed: [Session(8)] x");
  EXPECT_EQ(remote_fsync_result(std::unexpected(SshError{SshErrorKind::Session, -7, "Unable to send"})).error(),
            "remote fsync failed: [Session(-7)] Unable to send");
}

TEST_F(ScriptedRemoteOps, RenameRequestIsTheSameWithAndWithoutOverwrite) {
  auto& peer = ScriptedSftpPeer::shared();
  auto session = peer_session(peer);
  vellmar_test::write_file(peer.local_path("/.vellmar-s"), "one");
  ASSERT_TRUE(finalize_remote_upload(session, "/.vellmar-s", "/dest", false).has_value());
  // Removing the destination makes the second rename target an absent path too, so only the
  // overwrite flag differs between the two calls.
  ASSERT_TRUE(fs::remove(peer.local_path("/dest")));
  vellmar_test::write_file(peer.local_path("/.vellmar-s"), "two");
  ASSERT_TRUE(finalize_remote_upload(session, "/.vellmar-s", "/dest", true).has_value());
  EXPECT_EQ(vellmar_test::read_file(peer.local_path("/dest")), "two");

  // Type 18 is the SFTP rename request. Both calls must have sent one each.
  const auto renames = peer.sftp_requests(18);
  ASSERT_EQ(renames.size(), 2u);
  // The two paths and nothing else: no flags word, whatever the overwrite choice.
  EXPECT_EQ(renames[0].at("length"), renames[1].at("length"));
  EXPECT_EQ(renames[0].at("payload"), renames[1].at("payload"));
  EXPECT_EQ(renames[0].at("payload"), "0000000b2f2e76656c6c6d61722d73" "000000052f64657374");
}

TEST_F(ScriptedRemoteOps, RenameRefusalCarriesTheServerStatus) {
  auto& peer = ScriptedSftpPeer::shared();
  peer.set_script({{"rules", {{{"op", "rename"}, {"path", "/.vellmar-x"}, {"status", 11}}}}});
  auto session = peer_session(peer);
  vellmar_test::write_file(peer.local_path("/.vellmar-x"), "x");
  // Status 11 is reported with its message, and the staged file stays where it was.
  EXPECT_EQ(finalize_remote_upload(session, "/.vellmar-x", "/y", true).error(),
            "remote finalize refused: [SFTP(11)] file already exists");
  EXPECT_TRUE(fs::exists(peer.local_path("/.vellmar-x")));
}

}  // namespace
