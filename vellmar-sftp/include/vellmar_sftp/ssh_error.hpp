#pragma once
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "vellmar_platform/result.hpp"

typedef struct _LIBSSH2_SESSION LIBSSH2_SESSION;
typedef struct _LIBSSH2_SFTP LIBSSH2_SFTP;
typedef struct _LIBSSH2_SFTP_HANDLE LIBSSH2_SFTP_HANDLE;

// The SSH error record and the one text form every SSH or SFTP failure is reported with.
namespace vellmar_sftp {

enum class SshErrorKind { Session, Sftp };

struct SshError {
  SshErrorKind kind = SshErrorKind::Session;
  std::int32_t number = 0;
  std::string message;

  // "[Session(-18)] authentication failed", "[SFTP(2)] no such file".
  std::string text() const;

  bool is_sftp(std::int32_t status) const { return kind == SshErrorKind::Sftp && number == status; }
  friend bool operator==(const SshError&, const SshError&) = default;
};

// An operation that yields its value or an SSH error (which becomes text at the boundary).
template <class T>
using SshResult = vellmar_platform::BasicResult<T, SshError>;

inline constexpr std::int32_t kNoErrorNumber = INT32_MIN;  // -2147483648

// Fixed texts: SFTP statuses 1..21 ("unknown error" otherwise) and libssh2 numbers -2..-51.
std::string_view sftp_status_message(std::uint64_t status);
std::string_view libssh2_error_message(int rc);

// Kind session, number rc; libssh2's last message for the session when it belongs to rc,
// otherwise the fixed text. A null session gives "no other error listed".
SshError session_error(LIBSSH2_SESSION* session, int rc);

// A failed call on an SFTP channel, an open remote file or folder: rc -31 takes the status of
// the last SFTP reply; other codes are session errors.
SshError sftp_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp, int rc);

// A remote open that returned no handle: rc comes from libssh2_session_last_errno. When libssh2
// recorded nothing, "no other error listed" rather than an empty message.
SshError sftp_open_error(LIBSSH2_SESSION* session, LIBSSH2_SFTP* sftp);

// libssh2 handed back no object (SFTP channel, agent handle): the session's last recorded
// error as it is, or "no other error listed" (also for a null session).
SshError last_session_error(LIBSSH2_SESSION* session);

// Kind session, -2147483648, "no other error listed".
SshError no_other_error();

// Refusals made before handing text to libssh2 (kind session, -34).
SshError nul_in_text_error();  // user name, password, passphrase
SshError nul_in_path_error();  // key path, remote path
SshError long_path_error();    // remote path

// The longest remote path handed to libssh2. libssh2 sends an SFTP request of at most 32,700
// bytes in one piece: a longer open goes out in part and comes back without a handle or any error
// of its own, other requests fail as unsendable, and the server may never answer. No server takes
// paths that long (Linux allows 4,096 bytes), so they are refused before anything is sent.
inline constexpr std::size_t kMaxRemotePath = 32000;

// A text with a NUL byte would reach libssh2 cut short, as another name: such a text is refused
// with the errors above before any call. A remote path is also refused when it is too long.
SshResult<void> check_ssh_text(std::string_view text);
SshResult<void> check_ssh_path(std::string_view path);
SshResult<void> check_remote_path(std::string_view path);

}  // namespace vellmar_sftp
