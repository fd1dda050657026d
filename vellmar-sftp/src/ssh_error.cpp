/*
 * Builds the SshError values (a kind, a number and a message) for failures of libssh2 sessions and
 * SFTP calls, and checks texts and paths before they are handed to libssh2. A session failure uses
 * the library's own last message when that message belongs to the failing code, and falls back to
 * the fixed table otherwise. An SFTP protocol failure is reported by the server's status code
 * instead of the library code. The check functions return an empty success or one of the fixed
 * input errors.
 */
#include "vellmar_sftp/ssh_error.hpp"

#include <array>
#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "vellmar_platform/text.hpp"

namespace vellmar_sftp {
namespace {

// Server status n reads entry n - 1, so the 21 texts cover statuses 1 through 21.
constexpr std::array<std::string_view, 21> kSftpStatus = {
    "end of file",          "no such file",          "permission denied",
    "failure",              "bad message",           "no connection",
    "connection lost",      "operation unsupported", "invalid handle",
    "no such path",         "file already exists",   "file is write protected",
    "no media available",   "no space on filesystem", "quota exceeded",
    "unknown principal",    "lock conflict",         "directory not empty",
    "not a directory",      "invalid filename",      "link loop",
};

// Indexed by -rc - 2, for rc from -2 down to -51.
constexpr std::array<std::string_view, 50> kLibssh2Errors = {
    "banner recv failure",      "banner send failure",       "invalid mac",
    "kex failure",              "alloc failure",             "socket send failure",
    "key exchange failure",     "timed out",                 "hostkey init error",
    "hostkey sign error",       "decrypt error",             "socket disconnected",
    "protocol error",           "password expired",          "file error",
    "bad method name",          "authentication failed",     "public key unverified",
    "channel out of order",     "channel failure",           "request denied",
    "unknown channel error",    "window exceeded",           "packet exceeded",
    "closed channel",           "eof sent",                  "scp protocol error",
    "zlib error",               "socket timeout",            "sftp protocol error",
    "request denied",           "method not supported",      "invalid",
    "invalid poll type",        "public key protocol error", "operation would block",
    "buffer too small",         "bad use error",             "compression error",
    "out of bounds",            "invalid agent protocol",    "error receiving on socket",
    "bad encrypt",              "bad socket",                "known hosts error",
    "channel window full",      "keyfile auth failed",       "unable to get random bytes",
    "missing userauth banner",  "algorithm unsupported",
};

// Returned for any code that falls outside both tables.
constexpr std::string_view kUnknown = "unknown error";
// Message used when the library has recorded no failure, or when an SFTP status is too large for
// the error's number.
constexpr std::string_view kNoOther = "no other error listed";

// Copies len bytes of a library message. A null pointer or a non-positive len gives an empty view,
// and bytes that are not valid UTF-8 are replaced by a fixed notice.
std::string message_text(const char* msg, int len) {
  std::string_view text = msg ? std::string_view(msg, len > 0 ? static_cast<std::size_t>(len) : 0)
                              : std::string_view();
  if (!vellmar_platform::is_valid_utf8(text)) return "<failed to fetch the error message>";
  return std::string(text);
}

}  // namespace

std::string SshError::text() const {
  // An Sftp error with number 2 and message "no such file" prints as "[SFTP(2)] no such file".
  return fmt::format("[{}({})] {}", kind == SshErrorKind::Sftp ? "SFTP" : "Session", number, message);
}

std::string_view sftp_status_message(std::uint64_t status) {
  // Status 2 reads entry 1, "no such file"; 0 and anything above 21 give kUnknown.
  if (status >= 1 && status <= kSftpStatus.size()) return kSftpStatus[status - 1];
  return kUnknown;
}

std::string_view libssh2_error_message(int rc) {
  // rc -9 reads entry 7, "timed out"; 0, -1 and codes below -51 give kUnknown.
  if (rc <= -2 && rc >= -51) return kLibssh2Errors[static_cast<std::size_t>(-rc - 2)];
  return kUnknown;
}

SshError no_other_error() { return {SshErrorKind::Session, kNoErrorNumber, std::string(kNoOther)}; }

SshError session_error(LIBSSH2_SESSION* session, int rc) {
  if (session) {
    char* msg = nullptr;
    int len = 0;
    // The library's message is used only when its last recorded code equals rc, so a message left
    // by an earlier failure is never attached to this one. Otherwise the fixed table names rc.
    if (libssh2_session_last_error(session, &msg, &len, 0) == rc) {
      return {SshErrorKind::Session, rc, message_text(msg, len)};
    }
  }
  return {SshErrorKind::Session, rc, std::string(libssh2_error_message(rc))};
}

SshError sftp_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, int rc) {
  // Only an SFTP protocol error carries a server status; every other rc is described as a session
  // error.
  if (rc == LIBSSH2_ERROR_SFTP_PROTOCOL && sftp) {
    const unsigned long status = libssh2_sftp_last_error(sftp);
    // A status above the signed 32-bit range cannot become the error's number, so it is reported
    // as no error listed.
    if (status > 2147483647UL) return no_other_error();
    return {SshErrorKind::Sftp, static_cast<std::int32_t>(status),
            std::string(sftp_status_message(status))};
  }
  return session_error(session, rc);
}

SshError sftp_open_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp) {
  if (!session) return no_other_error();
  // The code comes from the session's last errno rather than from an argument; zero means the
  // library recorded nothing.
  const int rc = libssh2_session_last_errno(session);
  if (rc == 0) return no_other_error();
  return sftp_error(session, sftp, rc);
}

SshError last_session_error(LIBSSH2_SESSION* session) {
  if (!session) return no_other_error();
  char* msg = nullptr;
  int len = 0;
  // Both the code and the message come from the same session call, so they always belong together.
  const int code = libssh2_session_last_error(session, &msg, &len, 0);
  if (code == 0) return no_other_error();
  return {SshErrorKind::Session, code, message_text(msg, len)};
}

// The three input errors below share the Session kind and LIBSSH2_ERROR_INVAL and differ only by
// message.
SshError nul_in_text_error() {
  return {SshErrorKind::Session, LIBSSH2_ERROR_INVAL,
          "provided data contained a nul byte and could not be used as as string"};
}

SshError nul_in_path_error() {
  return {SshErrorKind::Session, LIBSSH2_ERROR_INVAL, "path provided contains a 0 byte"};
}

SshError long_path_error() {
  return {SshErrorKind::Session, LIBSSH2_ERROR_INVAL,
          fmt::format("path provided is longer than {} bytes", kMaxRemotePath)};
}

}  // namespace vellmar_sftp

namespace vellmar_sftp {

SshResult<void> check_ssh_text(std::string_view text) {
  if (vellmar_platform::has_nul(text)) return std::unexpected(nul_in_text_error());
  return {};
}

SshResult<void> check_ssh_path(std::string_view path) {
  if (vellmar_platform::has_nul(path)) return std::unexpected(nul_in_path_error());
  return {};
}

SshResult<void> check_remote_path(std::string_view path) {
  // The nul check runs first, so a path that is both too long and contains a nul byte reports the
  // nul byte.
  if (auto usable = check_ssh_path(path); !usable) return usable;
  // The limit counts the bytes of the path text.
  if (path.size() > kMaxRemotePath) return std::unexpected(long_path_error());
  return {};
}

}  // namespace vellmar_sftp
