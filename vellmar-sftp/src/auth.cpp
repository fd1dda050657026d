/*
 * Authenticates an SSH session once its host key has matched the profile's pin.
 * authenticated_session handshakes and compares the fingerprint, then authenticate tries the key
 * file, the ssh agent and the password in that order, collecting one log entry for each method
 * that fails. Each text is checked for NUL bytes before it reaches libssh2, and each call that
 * waits on the server runs through the session's bounded time-out. When no method succeeds, the
 * log is folded into the one failure text the user sees.
 */
#include "vellmar_sftp/auth.hpp"

#include <fmt/format.h>
#include <libssh2.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <sys/stat.h>
#include <sys/un.h>

#include "vellmar_platform/environment.hpp"
#include "vellmar_platform/text.hpp"

namespace vellmar_sftp {
namespace {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::trim_white_space;

unsigned int length_of(std::string_view text) { return static_cast<unsigned int>(text.size()); }

SshResult<void> key_file_userauth(const ConnectedSession& session, const std::string& username,
                                  const std::string& key_path,
                                  const std::optional<std::string>& passphrase) {
  if (auto usable = check_ssh_text(username); !usable) return propagate(usable);
  if (auto usable = check_ssh_path(key_path); !usable) return propagate(usable);
  // An empty passphrase counts as none: libssh2 then gets a null pointer instead of an empty
  // string, and only a non-empty passphrase is checked for NUL bytes.
  const bool use_passphrase = passphrase && !passphrase->empty();
  if (use_passphrase) {
    if (auto usable = check_ssh_text(*passphrase); !usable) return propagate(usable);
  }
  // No public key file: libssh2 derives the public key from the private one.
  const int rc = session.bounded([&] {
    return libssh2_userauth_publickey_fromfile_ex(session.raw(), username.data(), length_of(username), nullptr,
                                                  key_path.c_str(), use_passphrase ? passphrase->c_str() : nullptr);
  });
  // A non-zero rc becomes a session error; authenticate passes it through note, so a time-out
  // marks the session broken.
  if (rc != 0) return std::unexpected(session_error(session.raw(), rc));
  return {};
}

SshResult<void> password_userauth(const ConnectedSession& session, const std::string& username,
                                  const std::string& password) {
  if (auto usable = check_ssh_text(username); !usable) return propagate(usable);
  if (auto usable = check_ssh_text(password); !usable) return propagate(usable);
  const int rc = session.bounded([&] {
    // No password-change callback is given, so a server that asks for a new password fails this
    // attempt.
    return libssh2_userauth_password_ex(session.raw(), username.data(), length_of(username), password.data(),
                                        length_of(password), nullptr);
  });
  if (rc != 0) return std::unexpected(session_error(session.raw(), rc));
  return {};
}

// Frees the agent handle on every path (libssh2 disconnects it first).
struct AgentFree {
  void operator()(LIBSSH2_AGENT* agent) const { libssh2_agent_free(agent); }
};
using AgentHandle = std::unique_ptr<LIBSSH2_AGENT, AgentFree>;

// authenticate asks this after each method, so success is judged by the session's state rather
// than by the method's own result.
bool authenticated(LIBSSH2_SESSION* session) { return libssh2_userauth_authenticated(session) != 0; }

}  // namespace

// Only a leading "~" alone or followed by a slash or backslash is expanded; any other path comes
// back unchanged. With home "/home/u", "~/.ssh/id_ed25519" becomes "/home/u/.ssh/id_ed25519",
// while "~other/key" is refused.
Result<std::string> expand_key_path(std::string_view path) {
  if (path.empty() || path[0] != '~') return std::string(path);
  const bool home_relative = path.size() == 1 || path[1] == '/' || path[1] == '\\';
  if (!home_relative) {
    return fail("Named-user home paths are not supported; choose the key file directly.");
  }
  auto home = vellmar_platform::home_folder();
  if (!home) return fail("Could not resolve the current home folder.");
  if (path.size() == 1) return *home;
  // A path join: an absolute rest replaces the home folder, an empty one leaves a trailing slash.
  return (std::filesystem::path(*home) / std::filesystem::path(path.substr(2))).string();
}

SshResult<void> agent_userauth(const ConnectedSession& connected, std::string_view username) {
  LIBSSH2_SESSION* session = connected.raw();
  // The agent handle is made on the raw session; AgentHandle frees it on every return below.
  const AgentHandle handle(libssh2_agent_init(session));
  if (!handle) return std::unexpected(last_session_error(session));
  LIBSSH2_AGENT* agent = handle.get();
  // libssh2 1.10 cuts an over-long socket path to fit and would connect to whatever the
  // shortened path names; refuse it the way later libssh2 releases do.
  if (const char* sock = std::getenv("SSH_AUTH_SOCK");
      sock && std::strlen(sock) >= sizeof(sockaddr_un::sun_path)) {
    // sun_path must also hold the terminating NUL, so a length equal to its size is already too
    // long.
    return std::unexpected(
        SshError{SshErrorKind::Session, LIBSSH2_ERROR_AGENT_PROTOCOL, "SSH_AUTH_SOCK path too long"});
  }
  if (int rc = libssh2_agent_connect(agent); rc != 0) return std::unexpected(session_error(session, rc));
  if (int rc = libssh2_agent_list_identities(agent); rc != 0) {
    return std::unexpected(session_error(session, rc));
  }
  libssh2_agent_publickey* first = nullptr;
  // rc 0 yields the first identity, 1 means the agent listed none (reported as an invalid-argument
  // error), and a negative rc is a libssh2 error.
  if (int rc = libssh2_agent_get_identity(agent, &first, nullptr); rc < 0) {
    return std::unexpected(session_error(session, rc));
  } else if (rc == 1) {
    return std::unexpected(SshError{SshErrorKind::Session, LIBSSH2_ERROR_INVAL,
                                    "no identities found in the ssh agent"});
  }
  // The first identity's blob and comment are copied into owned strings before the list is walked
  // again; a null comment compares as empty.
  const std::string blob(reinterpret_cast<const char*>(first->blob), first->blob_len);
  const std::string comment(first->comment ? first->comment : "");

  // Only the first identity is ever offered: find it again by blob and comment.
  libssh2_agent_publickey* identity = nullptr;
  libssh2_agent_publickey* previous = nullptr;
  // Each step passes the last identity seen as previous; any non-zero rc (end of list or an error
  // alike) ends the walk with no identity.
  for (;;) {
    const int rc = libssh2_agent_get_identity(agent, &identity, previous);
    if (rc != 0) {
      identity = nullptr;
      break;
    }
    const std::string_view b(reinterpret_cast<const char*>(identity->blob), identity->blob_len);
    const std::string_view c(identity->comment ? identity->comment : "");
    if (b == blob && c == comment) break;
    previous = identity;
  }
  if (!identity) {
    return std::unexpected(
        SshError{SshErrorKind::Session, LIBSSH2_ERROR_BAD_USE, "Identity not found in agent"});
  }
  if (auto usable = check_ssh_text(username); !usable) return propagate(usable);
  // The name is copied so that c_str gives libssh2 a NUL-terminated text, which is why the view
  // was first checked for embedded NUL bytes.
  const std::string user(username);
  // The agent signs; the server's answer is what may never come.
  if (int rc = connected.bounded([&] { return libssh2_agent_userauth(agent, user.c_str(), identity); }); rc != 0) {
    return std::unexpected(session_error(session, rc));
  }
  return {};
}

Result<void> authenticate(ConnectedSession& session, const SftpProfile& profile,
                          std::vector<std::string>& attempt_log) {
  LIBSSH2_SESSION* raw = session.raw();
  // Trimmed once and used by every method and by the failure text.
  const std::string username(trim_white_space(profile.username));

  const std::string_view key_path_text =
      profile.private_key_path ? trim_white_space(*profile.private_key_path) : std::string_view();
  if (!key_path_text.empty()) {
    auto key_path = expand_key_path(key_path_text);
    if (!key_path) return propagate(key_path);
    // A path with a NUL cannot be looked up; the attempt itself reports it.
    struct stat st {};
    if (check_ssh_path(*key_path) && ::stat(key_path->c_str(), &st) != 0) {
      // A missing key file stops authentication at once instead of falling through to the agent or
      // the password.
      return fail(fmt::format("No key file at {}.", *key_path));
    }
    if (auto r = key_file_userauth(session, username, *key_path, profile.key_passphrase); !r) {
      // A server that stopped answering is not waited for again by the next method.
      attempt_log.push_back("key file: " + session.note(r.error()).text());
    }
  }

  // Later methods run only while libssh2 still reports the session as unauthenticated, so a
  // key-file success skips both the agent and the password.
  if (!authenticated(raw)) {
    if (auto r = agent_userauth(session, username); !r) {
      // Only a time-out is surely the server's: the agent's own socket fails with the same numbers.
      const bool timed_out = (r.error().kind == SshErrorKind::Session && r.error().number == LIBSSH2_ERROR_TIMEOUT) ||
                             !session.usable();
      attempt_log.push_back("ssh agent: " + (timed_out ? session.note(r.error()) : r.error()).text());
    }
  }

  // The password is tried only when the profile has a non-empty one.
  if (!authenticated(raw) && profile.password && !profile.password->empty()) {
    if (auto r = password_userauth(session, username, *profile.password); !r) {
      attempt_log.push_back("password: " + session.note(r.error()).text());
    }
  }

  if (!authenticated(raw)) return fail(authentication_failure_text(username, attempt_log));
  return {};
}

std::string authentication_failure_text(std::string_view username,
                                        const std::vector<std::string>& attempt_log) {
  std::string details;
  for (const auto& entry : attempt_log) {
    if (!details.empty()) details += "; ";
    details += entry;
  }
  // With two failures, details reads "key file: ...; ssh agent: ..."; an empty log takes the fixed
  // text instead.
  if (details.empty()) details = "no authentication method was configured";
  return fmt::format(
      "Could not authenticate as {} ({}). Choose your private key file in this profile \u2014 "
      "that is the usual fix. A password only works if the server still accepts passwords, "
      "and many do not.",
      username, details);
}

Result<AuthenticatedSession> authenticated_session(const SftpProfile& profile) {
  // An empty username or pin is refused before any connection is made.
  if (trim_white_space(profile.username).empty()) return fail("username is required");
  const std::string pin(trim_white_space(profile.expected_fingerprint));
  if (pin.empty()) return fail("pin the server host key before authentication");

  auto session = handshake(profile);
  if (!session) return propagate(session);
  auto fingerprint = host_fingerprint(*session);
  if (!fingerprint) return propagate(fingerprint);
  // Checked before any user name or credential leaves this process.
  if (pin != *fingerprint) {
    return fail(fmt::format(
        "HOST KEY MISMATCH. Expected {}, server offered {}. Connection stopped; re-pin from the "
        "profile after verifying the new key out of band.",
        pin, *fingerprint));
  }
  std::vector<std::string> attempt_log;
  if (auto r = authenticate(*session, profile, attempt_log); !r) return propagate(r);
  // The session and the fingerprint it was checked against move into the result.
  return AuthenticatedSession{std::move(*session), std::move(*fingerprint)};
}

}  // namespace vellmar_sftp
