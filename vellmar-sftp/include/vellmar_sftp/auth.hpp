#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_sftp/session.hpp"

// Authentication after the pinned host key has been seen: key file, then agent, then password.
namespace vellmar_sftp {

struct AuthenticatedSession {
  ConnectedSession session;
  std::string fingerprint;  // the server's fingerprint text
};

// Checks user name and pin, connects, refuses a server whose key differs from the pin before
// any user name or credential is sent, then authenticates. The caller owns the session.
Result<AuthenticatedSession> authenticated_session(const SftpProfile& profile);

// The authentication steps on a session whose host key has already been checked. Appends each
// failed attempt ("key file: ...", "ssh agent: ...", "password: ...") to the log, in order.
// Fails with the final text when no attempt authenticated.
Result<void> authenticate(ConnectedSession& session, const SftpProfile& profile,
                          std::vector<std::string>& attempt_log);

// The final text when no attempt authenticated: the trimmed user name and the attempt log.
std::string authentication_failure_text(std::string_view username,
                                        const std::vector<std::string>& attempt_log);

// The tilde rule for key paths (the path already trimmed): "~", "~/rest", "~\rest".
Result<std::string> expand_key_path(std::string_view trimmed_path);

// The agent attempt alone: the first identity of the agent named by SSH_AUTH_SOCK, only.
SshResult<void> agent_userauth(const ConnectedSession& session, std::string_view username);

}  // namespace vellmar_sftp
