#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/result.hpp"
#include "vellmar_sftp/records.hpp"
#include "vellmar_sftp/ssh_error.hpp"

// One SSH connection per command: connect, handshake, fingerprint, probe.
namespace vellmar_sftp {

class CallDeadline;

// Holds a session's time-out armed for the call made while it lives (nothing without a deadline).
class ArmedDeadline {
 public:
  explicit ArmedDeadline(CallDeadline* deadline);
  ~ArmedDeadline();
  ArmedDeadline(const ArmedDeadline&) = delete;
  ArmedDeadline& operator=(const ArmedDeadline&) = delete;

 private:
  CallDeadline* deadline_;
};

// An open remote file or folder, closed when dropped (before the session that owns it goes),
// under its session's time-out when it has one.
struct SftpHandleCloser {
  CallDeadline* deadline = nullptr;
  void operator()(LIBSSH2_SFTP_HANDLE* handle) const;
};
using SftpHandle = std::unique_ptr<LIBSSH2_SFTP_HANDLE, SftpHandleCloser>;

// A libssh2 session in blocking mode with the TCP socket it owns and, once started, one SFTP
// channel. Dropping it shuts the channel down, frees the session (no disconnect message is
// sent) and then closes the socket. Used by one thread at a time.
class ConnectedSession {
 public:
  ConnectedSession();
  ConnectedSession(vellmar_platform::UniqueFd socket, LIBSSH2_SESSION* session);
  ~ConnectedSession();
  ConnectedSession(ConnectedSession&& other) noexcept;
  ConnectedSession& operator=(ConnectedSession&& other) noexcept;
  ConnectedSession(const ConnectedSession&) = delete;
  ConnectedSession& operator=(const ConnectedSession&) = delete;

  explicit operator bool() const { return session_ != nullptr; }

  // Raw handles for the transfer code; null when not there. The session keeps ownership.
  LIBSSH2_SESSION* raw() const { return session_; }
  LIBSSH2_SFTP* sftp() const { return sftp_; }
  int socket_fd() const { return socket_.get(); }

  // Runs one blocking libssh2 call of this session under the session time-out, counted from the
  // call's start: a call still running then (a peer that keeps sending without ever giving what
  // the call waits for) has the socket shut under it and fails at once, and the session is broken.
  template <class Call>
  decltype(auto) bounded(Call&& call) const {
    const ArmedDeadline armed(deadline_.get());
    return std::forward<Call>(call)();
  }
  // Takes ownership of a remote file or folder handle opened on this session; closing it is
  // bounded like every other call.
  SftpHandle adopt(LIBSSH2_SFTP_HANDLE* handle) const { return SftpHandle(handle, SftpHandleCloser{deadline_.get()}); }

  // Starts the SFTP subsystem once and returns the channel; later calls return the same one.
  SshResult<LIBSSH2_SFTP*> open_sftp();
  // The same, with the SSH error text on failure.
  Result<LIBSSH2_SFTP*> sftp_channel();

  // Shuts down the SFTP channel (if any), frees the session, closes the socket.
  void release();

  // False once a call has timed out or the connection has failed. From then on nothing waits on
  // the server again: the socket is shut, so closing handles, the channel and the session fail at
  // once instead of each waiting out the session time-out.
  bool usable() const;
  void mark_broken() const;

  // Error makers bound to this session's handles; an error of the connection marks it broken.
  SshError error(int rc) const { return note(session_error(session_, rc)); }
  SshError sftp_error(int rc) const { return note(vellmar_sftp::sftp_error(session_, sftp_, rc)); }
  SshError sftp_open_error() const { return note(vellmar_sftp::sftp_open_error(session_, sftp_)); }
  // For errors made from the raw handle: marks the session broken when the error is one of the
  // connection (a time-out, a failed socket or SSH stream). Returns the error; the failure of a
  // call that ran out of time is reported as the time-out it is.
  SshError note(SshError error) const;

 private:
  vellmar_platform::UniqueFd socket_;
  LIBSSH2_SESSION* session_ = nullptr;
  LIBSSH2_SFTP* sftp_ = nullptr;
  // Set from the const error makers: the state of the link, not of the handles this object owns.
  mutable bool broken_ = false;
  // On the heap, so that handles keep it across moves of the session.
  std::unique_ptr<CallDeadline> deadline_;
};

// OpenSSL and libssh2 start-up, once per process (guarded); libssh2_exit runs at exit.
void ensure_library_started();

// Connects to the profile's trimmed host and port and runs the SSH handshake.
Result<ConnectedSession> handshake(const SftpProfile& profile);

// "SHA256:" and the unpadded Base64 of the SHA-256 of the server's host-key blob.
Result<std::string> host_fingerprint(const ConnectedSession& session);

// Reads the server's host key without authenticating.
Result<HostIdentity> probe_host_key(const SftpProfile& profile);

// True when the pin, trimmed, is not empty and equals the fingerprint byte for byte.
bool pin_matches(std::string_view expected_fingerprint, std::string_view fingerprint);

}  // namespace vellmar_sftp
