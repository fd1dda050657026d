// The scripted peer must say on the wire exactly what its script says, or the tests built on it
// prove nothing. Checked here with plain libssh2, independent of the session code.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "fixtures/scripted_sftp_peer.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_platform/digest.hpp"
#include "vellmar_platform/fd.hpp"

namespace {

using vellmar_test::ScriptedSftpPeer;

vellmar_platform::UniqueFd connect_loopback(std::uint16_t port) {
  vellmar_platform::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) fd.reset();
  return fd;
}

// A bare libssh2 client: handshake, then password or key authentication, then SFTP.
struct RawClient {
  // Declared before the session so it is destroyed after the destructor body has freed the session
  // that uses it.
  vellmar_platform::UniqueFd fd;
  LIBSSH2_SESSION* session = nullptr;
  LIBSSH2_SFTP* sftp = nullptr;

  // Connects, creates a session and runs the handshake in the constructor. The handshake's code
  // goes to handshake_rc for the test to check, since a constructor cannot return it.
  explicit RawClient(std::uint16_t port) : fd(connect_loopback(port)) {
    // The function-local static makes libssh2_init run once per process, however many clients are
    // created.
    static const int started = libssh2_init(0);
    (void)started;
    session = libssh2_session_init();
    // A 20000 ms blocking timeout, so a peer that stops answering fails the call instead of
    // hanging the test.
    libssh2_session_set_timeout(session, 20000);
    handshake_rc = libssh2_session_handshake(session, fd.get());
  }
  // SFTP is shut down before the session it runs on is freed.
  ~RawClient() {
    if (sftp) libssh2_sftp_shutdown(sftp);
    if (session) libssh2_session_free(session);
  }
  // True only when libssh2 returns 0; any other code counts as a refusal.
  bool password(const std::string& user, const std::string& pw) {
    return libssh2_userauth_password_ex(session, user.data(), static_cast<unsigned>(user.size()),
                                        pw.data(), static_cast<unsigned>(pw.size()),
                                        nullptr) == 0;
  }
  // Must follow successful authentication. The stored channel is what lstat and status_of use.
  bool start_sftp() {
    sftp = libssh2_sftp_init(session);
    return sftp != nullptr;
  }
  // 0, or the SFTP status of the failed request (-1 for a non-SFTP failure).
  long status_of(int rc) const {
    if (rc == 0) return 0;
    // An SFTP protocol error carries the server's status code, fetched from the channel; a
    // scripted status 10 therefore comes back as 10.
    if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL) return static_cast<long>(libssh2_sftp_last_error(sftp));
    return -1;
  }
  // Sends LSTAT, so a symlink would be examined itself rather than its target. The attributes are
  // discarded and only the status is returned.
  long lstat(const std::string& path) {
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    return status_of(libssh2_sftp_stat_ex(sftp, path.data(), static_cast<unsigned>(path.size()),
                                          LIBSSH2_SFTP_LSTAT, &attrs));
  }

  // Stays −1 until the constructor stores the handshake's result.
  int handshake_rc = -1;
};

// One readdir row: the raw name bytes, the attribute flags the peer set, and the fields those
// flags cover.
struct Entry {
  std::string name;
  unsigned long flags = 0;
  std::uint64_t size = 0;
  unsigned long permissions = 0;
};

class ScriptedPeerTest : public ::testing::Test {
 protected:
  // Resets the shared peer so scripts and logged events from earlier tests do not carry over.
  void SetUp() override { peer().reset(); }
  static ScriptedSftpPeer& peer() { return ScriptedSftpPeer::shared(); }

  // Uses EXPECT, not ASSERT, so a failed step is recorded but the test goes on. Returns the same
  // client so a test can use it straight after.
  static RawClient& logged_in(RawClient& c) {
    EXPECT_EQ(c.handshake_rc, 0);
    EXPECT_TRUE(c.password(peer().username(), peer().password()));
    EXPECT_TRUE(c.start_sftp());
    return c;
  }
};

TEST_F(ScriptedPeerTest, FingerprintIsTheSha256OfTheOfferedHostKeyBlob) {
  RawClient c(peer().port());
  ASSERT_EQ(c.handshake_rc, 0);
  std::size_t len = 0;
  int type = 0;
  // The key blob libssh2 received during the handshake. Its SHA-256, base64-encoded without
  // padding, must give the peer's own fingerprint string.
  const char* key = libssh2_session_hostkey(c.session, &len, &type);
  ASSERT_NE(key, nullptr);
  const auto digest = *vellmar_platform::Sha256::of(std::string_view(key, len));
  EXPECT_EQ(peer().fingerprint(), "SHA256:" + vellmar_platform::base64_unpadded(digest));
  // "SHA256:" is 7 characters, and 32 digest bytes encode to 43 unpadded base64 characters, 50 in
  // all.
  EXPECT_EQ(peer().fingerprint().size(), 50u);
  EXPECT_EQ(type, LIBSSH2_HOSTKEY_TYPE_ED25519);
}

TEST_F(ScriptedPeerTest, AcceptsOnlyItsPasswordAndLogsAttemptsWithoutTheSecret) {
  {
    // Each attempt uses its own connection, so the wrong password cannot affect the right one.
    RawClient c(peer().port());
    ASSERT_EQ(c.handshake_rc, 0);
    EXPECT_FALSE(c.password(peer().username(), "wrong-" + peer().password()));
  }
  {
    RawClient c(peer().port());
    ASSERT_EQ(c.handshake_rc, 0);
    EXPECT_TRUE(c.password(peer().username(), peer().password()));
  }
  std::vector<bool> outcomes;
  // Every logged event is dumped as JSON and must not contain the password. Only password auth
  // events are collected, in the order they were logged.
  for (const auto& e : peer().events()) {
    EXPECT_EQ(e.dump().find(peer().password()), std::string::npos);
    if (e.value("event", "") == "auth" && e.value("method", "") == "password") {
      outcomes.push_back(e.value("accepted", false));
    }
  }
  EXPECT_THAT(outcomes, ::testing::ElementsAre(false, true));
}

TEST_F(ScriptedPeerTest, AcceptsAPublicKeyTheScriptAuthorizes) {
  vellmar_test::TempDir dir;
  const auto key = (dir / "id_ed25519").string();
  // A fresh key with no passphrase, so libssh2 can load it with a null passphrase.
  ASSERT_EQ(std::system(("ssh-keygen -q -t ed25519 -N '' -f " + key + " >/dev/null").c_str()), 0);
  const std::string user = peer().username();
  const auto try_key = [&] {
    RawClient c(peer().port());
    EXPECT_EQ(c.handshake_rc, 0);
    return libssh2_userauth_publickey_fromfile_ex(c.session, user.data(),
                                                  static_cast<unsigned>(user.size()), nullptr,
                                                  key.c_str(), nullptr) == 0;
  };
  // Not yet authorized, so it is refused. After the script lists the public key line, a new
  // connection with the same key is accepted.
  EXPECT_FALSE(try_key());
  auto line = vellmar_test::read_file(key + ".pub");
  peer().set_script({{"authorized_keys", {line}}});
  EXPECT_TRUE(try_key());
}

TEST_F(ScriptedPeerTest, LstatAnswersTheScriptedStatusUnchanged) {
  // Status 10 does not exist in SFTP version 3; the peer must still send it as it is.
  for (int status : {2, 3, 4, 10, 21, 22}) {
    SCOPED_TRACE(status);
    // Only this op on this exact path is scripted.
    peer().set_script({{"rules", {{{"op", "lstat"}, {"path", "/gone/file"}, {"status", status}}}}});
    RawClient c(peer().port());
    logged_in(c);
    // status_of passes the code through unchanged, so the number sent is the number seen.
    EXPECT_EQ(c.lstat("/gone/file"), status);
    vellmar_test::write_file(peer().local_path("/real"), "x");
    EXPECT_EQ(c.lstat("/real"), 0);  // other paths answer from the served folder
  }
}

TEST_F(ScriptedPeerTest, FsyncAnswersTheScriptedStatusOrFlushes) {
  // Status 0 stands for no rule: an empty script lets the peer really flush.
  for (int status : {0, 4, 8}) {
    SCOPED_TRACE(status);
    if (status == 0) {
      peer().set_script(nlohmann::json::object());
    } else {
      peer().set_script({{"rules", {{{"op", "fsync"}, {"status", status}}}}});
    }
    RawClient c(peer().port());
    logged_in(c);
    const std::string path = "/staged";
    LIBSSH2_SFTP_HANDLE* h = libssh2_sftp_open_ex(
        c.sftp, path.data(), static_cast<unsigned>(path.size()),
        LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_TRUNC, 0600, LIBSSH2_SFTP_OPENFILE);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(libssh2_sftp_write(h, "abc", 3), 3);
    // status_of gives 0 when the flush succeeds, otherwise the scripted status.
    EXPECT_EQ(c.status_of(libssh2_sftp_fsync(h)), status);
    libssh2_sftp_close_handle(h);
    // The bytes reach the served folder whatever fsync answered, since the write happened before
    // it and the handle is still closed.
    EXPECT_EQ(vellmar_test::read_file(peer().local_path(path)), "abc");
  }
  // Each flush reached the peer as the OpenSSH extension request.
  const auto extended = peer().sftp_requests(200);
  ASSERT_FALSE(extended.empty());
  EXPECT_NE(extended.back().value("payload", "").find("6673796e63406f70656e7373682e636f6d"),
            std::string::npos)
      << "fsync@openssh.com";
}

// Opens the path as a directory and reads rows until the end or an error, closing the handle
// either way. status is 0 on a clean end, otherwise the SFTP status or −1; rows read before an
// error are still returned.
std::vector<Entry> read_all(RawClient& c, const std::string& path, long& status) {
  std::vector<Entry> out;
  status = 0;
  LIBSSH2_SFTP_HANDLE* h = libssh2_sftp_open_ex(c.sftp, path.data(),
                                                static_cast<unsigned>(path.size()), 0, 0,
                                                LIBSSH2_SFTP_OPENDIR);
  if (h == nullptr) {
    // A failed opendir yields only a null handle, so the cause is taken from the session's last
    // error.
    status = c.status_of(libssh2_session_last_errno(c.session));
    return out;
  }
  for (;;) {
    char name[4096];
    LIBSSH2_SFTP_ATTRIBUTES attrs{};
    // Returns the name length, 0 at the end of the listing, or a negative code on error. The
    // long-name buffer is not requested.
    const int n = libssh2_sftp_readdir_ex(h, name, sizeof name, nullptr, 0, &attrs);
    if (n == 0) break;
    if (n < 0) {
      status = c.status_of(n);
      break;
    }
    // Built from the returned length rather than a terminator, so names are kept byte for byte.
    out.push_back({std::string(name, static_cast<std::size_t>(n)), attrs.flags, attrs.filesize,
                   attrs.permissions});
  }
  libssh2_sftp_close_handle(h);
  return out;
}

TEST_F(ScriptedPeerTest, InventedDirectoryGivesRawNamesAndOnlyTheAttributesScripted) {
  // Entries come from the script, not the disk. The flags must list exactly the attributes given:
  // all three for "full", none for the hex-named entry, and permissions only for "nosize".
  peer().set_script({{"rules",
                      {{{"op", "opendir"},
                        {"path", "/v"},
                        {"entries",
                         {{{"name", "full"}, {"size", 7}, {"permissions", 0100644}, {"mtime", 9}},
                          {{"name_hex", "ff2e747874"}},
                          {{"name", "nosize"}, {"permissions", 0140755}}}}}}}});
  RawClient c(peer().port());
  logged_in(c);
  long status = -1;
  const auto entries = read_all(c, "/v", status);
  EXPECT_EQ(status, 0);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, "full");
  EXPECT_EQ(entries[0].flags, LIBSSH2_SFTP_ATTR_SIZE | LIBSSH2_SFTP_ATTR_PERMISSIONS |
                                  LIBSSH2_SFTP_ATTR_ACMODTIME);
  EXPECT_EQ(entries[0].size, 7u);
  // The hex-given name reaches the client as raw bytes, with no conversion.
  EXPECT_EQ(entries[1].name, std::string("\xff.txt"));
  EXPECT_EQ(entries[1].flags, 0u);
  EXPECT_EQ(entries[2].flags, static_cast<unsigned long>(LIBSSH2_SFTP_ATTR_PERMISSIONS));
  EXPECT_EQ(entries[2].permissions, 0140755u);
}

TEST_F(ScriptedPeerTest, ReaddirAndOpendirFailAsScripted) {
  // Three failure points: a readdir failure after one scripted entry, an opendir refusal, and a
  // readdir failure on a real folder after one row.
  peer().set_script(
      {{"rules",
        {{{"op", "opendir"}, {"path", "/v"}, {"entries", {{{"name", "a"}}, {{"fail_status", 4}}}}},
         {{"op", "opendir"}, {"path", "/locked"}, {"status", 3}},
         {{"op", "readdir"}, {"path", "/real"}, {"after", 1}, {"status", 7}}}}});
  std::filesystem::create_directories(peer().local_path("/real"));
  vellmar_test::write_file(peer().local_path("/real/one"), "1");
  RawClient c(peer().port());
  logged_in(c);
  long status = -1;
  // The row before the fail_status entry is kept, then the listing stops with status 4.
  EXPECT_EQ(read_all(c, "/v", status).size(), 1u);
  EXPECT_EQ(status, 4);
  read_all(c, "/locked", status);
  EXPECT_EQ(status, 3);
  EXPECT_EQ(read_all(c, "/real", status).size(), 1u);  // "." got through, then the failure
  EXPECT_EQ(status, 7);
}

// The connection is accepted, but no SSH banner is ever sent.
TEST_F(ScriptedPeerTest, SilentPortAcceptsButNeverSendsABanner) {
  auto fd = connect_loopback(peer().silent_port());
  ASSERT_TRUE(fd.valid());
  // A 300 ms receive timeout. recv must then fail with a timeout errno, rather than read a byte or
  // return 0 for a closed connection.
  timeval tv{0, 300000};
  ::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char byte = 0;
  const ssize_t n = ::recv(fd.get(), &byte, 1, 0);
  // errno is saved at once, before the EXPECT calls can change it.
  const int err = errno;
  EXPECT_EQ(n, -1);
  EXPECT_TRUE(err == EAGAIN || err == EWOULDBLOCK) << err;
}

}  // namespace
