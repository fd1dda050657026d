/*
 * Tests the text of SshError, written as "[Kind(code)] message", along with the SFTP status and
 * libssh2 error tables behind it. It also covers how session_error, last_session_error, sftp_error
 * and sftp_open_error pick a message. Some tests build a real libssh2 session, which needs
 * ensure_library_started first and is freed through SessionFree, to check that a recorded libssh2
 * message is used only with its own code. The last test covers the NUL and length checks on paths.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <libssh2.h>
#include <memory>

#include "vellmar_sftp/session.hpp"
#include "vellmar_sftp/ssh_error.hpp"

namespace {

using namespace vellmar_sftp;

TEST(SshErrorText, KindNumberAndMessage) {
  EXPECT_EQ((SshError{SshErrorKind::Sftp, 2, "no such file"}.text()), "[SFTP(2)] no such file");
  EXPECT_EQ((SshError{SshErrorKind::Session, -18, "authentication failed"}.text()),
            "[Session(-18)] authentication failed");
  // -2147483648 is the smallest 32-bit int, the code used when no error was recorded.
  EXPECT_EQ(no_other_error().text(), "[Session(-2147483648)] no other error listed");
  EXPECT_EQ(nul_in_text_error().text(),
            "[Session(-34)] provided data contained a nul byte and could not be used as as string");
  EXPECT_EQ(nul_in_path_error().text(), "[Session(-34)] path provided contains a 0 byte");
}

TEST(SshErrorText, SftpStatusTable) {
  const char* const table[] = {
      "end of file",        "no such file",          "permission denied",      "failure",
      "bad message",        "no connection",         "connection lost",        "operation unsupported",
      "invalid handle",     "no such path",          "file already exists",    "file is write protected",
      "no media available", "no space on filesystem", "quota exceeded",        "unknown principal",
      "lock conflict",      "directory not empty",   "not a directory",        "invalid filename",
      "link loop"};
  // Status n reads table[n - 1], so 1 is "end of file" and 21 is "link loop"; 0 and anything above
  // 21 give "unknown error".
  for (std::uint64_t status = 1; status <= 21; ++status) {
    EXPECT_EQ(sftp_status_message(status), table[status - 1]) << status;
  }
  for (std::uint64_t status : {0ULL, 22ULL, 2147483647ULL, 4294967295ULL}) {
    EXPECT_EQ(sftp_status_message(status), "unknown error") << status;
  }
}

TEST(SshErrorText, Libssh2ErrorTable) {
  const char* const table[] = {
      "banner recv failure", "banner send failure", "invalid mac", "kex failure", "alloc failure",
      "socket send failure", "key exchange failure", "timed out", "hostkey init error",
      "hostkey sign error", "decrypt error", "socket disconnected", "protocol error",
      "password expired", "file error", "bad method name", "authentication failed",
      "public key unverified", "channel out of order", "channel failure", "request denied",
      "unknown channel error", "window exceeded", "packet exceeded", "closed channel", "eof sent",
      "scp protocol error", "zlib error", "socket timeout", "sftp protocol error", "request denied",
      "method not supported", "invalid", "invalid poll type", "public key protocol error",
      "operation would block", "buffer too small", "bad use error", "compression error",
      "out of bounds", "invalid agent protocol", "error receiving on socket", "bad encrypt",
      "bad socket", "known hosts error", "channel window full", "keyfile auth failed",
      "unable to get random bytes", "missing userauth banner", "algorithm unsupported"};
  // Keeps the table at exactly 50 entries, so the loop below cannot read past its end.
  static_assert(std::size(table) == 50);
  // Through the text a failure is reported with, when libssh2 keeps no message of its own.
  for (int i = 0; i < 50; ++i) {
    // Entry i belongs to code -2 - i, so table[0] is -2 and table[49] is -51. "request denied"
    // appears twice, at i = 20 (-22) and i = 30 (-32).
    EXPECT_EQ(session_error(nullptr, -2 - i).text(), fmt::format("[Session({})] {}", -2 - i, table[i]));
  }
  // Codes on either side of that range, -1 and -52, as well as positive codes and 0, all read
  // "unknown error".
  for (int rc : {1, 0, -1, -52, -1000}) {
    EXPECT_EQ(session_error(nullptr, rc).text(), fmt::format("[Session({})] unknown error", rc));
  }
}

// Lets unique_ptr free the session with libssh2_session_free on every exit, including a failed
// ASSERT.
struct SessionFree {
  void operator()(LIBSSH2_SESSION* s) const { libssh2_session_free(s); }
};

// libssh2's last message is used only when it belongs to the same number.
TEST(SshErrorText, SessionErrorTakesTheMessageOfTheSameNumberOnly) {
  ensure_library_started();
  std::unique_ptr<LIBSSH2_SESSION, SessionFree> s(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(s);
  // A fresh session has recorded nothing, so the table text is used, and last_session_error falls
  // back to the no-other-error text.
  EXPECT_EQ(session_error(s.get(), -18).text(), "[Session(-18)] authentication failed");
  EXPECT_EQ(last_session_error(s.get()).text(), "[Session(-2147483648)] no other error listed");

  libssh2_session_set_last_error(s.get(), -18, "Username/PublicKey combination invalid");
  EXPECT_EQ(session_error(s.get(), -18).text(), "[Session(-18)] Username/PublicKey combination invalid");
  // The recorded message belongs to -18, so -9 still takes the table text and -77 takes "unknown
  // error".
  EXPECT_EQ(session_error(s.get(), -9).text(), "[Session(-9)] timed out");
  EXPECT_EQ(session_error(s.get(), -77).text(), "[Session(-77)] unknown error");
  // last_session_error reports the recorded code along with its message.
  EXPECT_EQ(last_session_error(s.get()).text(), "[Session(-18)] Username/PublicKey combination invalid");
  // Not an SFTP protocol code, so it stays a session error even with a channel argument.
  EXPECT_EQ(sftp_error(s.get(), nullptr, -18).text(), "[Session(-18)] Username/PublicKey combination invalid");

  libssh2_session_set_last_error(s.get(), -16, "bad \xff bytes");
  // A recorded message holding the byte 0xFF gives the fixed placeholder instead of the raw bytes.
  EXPECT_EQ(session_error(s.get(), -16).text(), "[Session(-16)] <failed to fetch the error message>");

  // With no session there is no recorded message to take, so only the table text can be used.
  EXPECT_EQ(session_error(nullptr, -13).text(), "[Session(-13)] socket disconnected");
  EXPECT_EQ(last_session_error(nullptr).text(), "[Session(-2147483648)] no other error listed");
}

// libssh2 can hand back no handle without recording why (a request it sent only in part): the
// text then says so instead of ending in an empty message.
TEST(SshErrorText, OpenWithoutAnyRecordedError) {
  ensure_library_started();
  std::unique_ptr<LIBSSH2_SESSION, SessionFree> s(libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr));
  ASSERT_TRUE(s);
  EXPECT_EQ(sftp_open_error(s.get(), nullptr).text(), "[Session(-2147483648)] no other error listed");
  libssh2_session_set_last_error(s.get(), -13, "Failed getting banner");
  // Once libssh2 has recorded an error, sftp_open_error reports that error's code and message.
  EXPECT_EQ(sftp_open_error(s.get(), nullptr).text(), "[Session(-13)] Failed getting banner");
}

TEST(SshErrorText, RemotePathsWithANulOrTooLongAreRefused) {
  // Exactly kMaxRemotePath bytes pass; one byte more is refused.
  EXPECT_TRUE(check_remote_path(std::string(kMaxRemotePath, 'a')));
  EXPECT_EQ(check_remote_path(std::string(kMaxRemotePath + 1, 'a')).error().text(),
            "[Session(-34)] path provided is longer than 32000 bytes");
  // The length argument keeps the embedded NUL, which a plain string literal would end at.
  EXPECT_EQ(check_remote_path(std::string("/a\0b", 4)).error().text(), "[Session(-34)] path provided contains a 0 byte");
  // A key path is local: only the NUL counts.
  EXPECT_TRUE(check_ssh_path(std::string(kMaxRemotePath + 1, 'a')));
}

}  // namespace
