#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <thread>
#include <libssh2.h>
#include <netinet/in.h>
#include <dirent.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/unknown_user.hpp"
#include "fixtures/sshd_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_sftp/auth.hpp"
#include "vellmar_sftp/session.hpp"

// These tests change SSH_AUTH_SOCK and HOME; gtest runs them one after another.
namespace {

namespace fs = std::filesystem;
using namespace vellmar_sftp;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using vellmar_test::password_account;
using vellmar_test::ScopedEnv;
using vellmar_test::SshAgent;
using vellmar_test::SshdServer;
using vellmar_test::ssh_keys;

constexpr const char* kAdvice =
    "Choose your private key file in this profile \u2014 that is the usual fix. A password only "
    "works if the server still accepts passwords, and many do not.";

std::string final_text(const std::string& user, const std::string& details) {
  return fmt::format("Could not authenticate as {} ({}). {}", user, details, kAdvice);
}

SftpProfile key_profile(const SshdServer& server) {
  SftpProfile p;
  p.host = server.host();
  p.port = server.port();
  p.username = server.key_user();
  p.expected_fingerprint = server.fingerprint();
  return p;
}

// The text of a failed authentication, or "authenticated" after checking the session.
std::string outcome(const SftpProfile& p) {
  auto r = authenticated_session(p);
  if (!r) return r.error();
  if (libssh2_userauth_authenticated(r->session.raw()) == 0) return "not authenticated";
  return "authenticated";
}

int open_fd_count() {
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

class Auth : public ::testing::Test {
 protected:
  // No agent unless a test brings one.
  ScopedEnv no_agent_{"SSH_AUTH_SOCK", std::nullopt};
};

TEST_F(Auth, BlankUserAndBlankPinFailBeforeAnyNetworkTraffic) {
  // A listener whose backlog would show any connection attempt.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);

  SftpProfile p;
  p.host = "127.0.0.1";
  p.port = ntohs(a.sin_port);
  p.username = " \t\u00a0";
  p.expected_fingerprint = "  ";
  EXPECT_EQ(outcome(p), "username is required");
  p.expected_fingerprint = "SHA256:x";
  EXPECT_EQ(outcome(p), "username is required");
  p.username = "root";
  p.expected_fingerprint = "\u2003 \n";
  p.password = "secret";
  EXPECT_EQ(outcome(p), "pin the server host key before authentication");
  p.expected_fingerprint = "";
  EXPECT_EQ(outcome(p), "pin the server host key before authentication");

  EXPECT_LT(::accept(listener, nullptr, nullptr), 0);
  EXPECT_EQ(errno, EAGAIN);
  ::close(listener);
}

TEST_F(Auth, PinMismatchStopsBeforeTheUserNameIsSent) {
  SshdServer server;  // its log holds only this test's connections
  const std::string fp = server.fingerprint();
  std::string wrong = fp;
  wrong[20] = wrong[20] == 'A' ? 'B' : 'A';
  SftpProfile p = key_profile(server);
  p.expected_fingerprint = "  " + wrong + "\t";
  p.private_key_path = ssh_keys().client_ed25519.string();
  p.password = "never-sent-password";
  const int fds = open_fd_count();

  EXPECT_EQ(outcome(p),
            fmt::format("HOST KEY MISMATCH. Expected {}, server offered {}. Connection stopped; "
                        "re-pin from the profile after verifying the new key out of band.",
                        wrong, fp));
  EXPECT_EQ(open_fd_count(), fds);  // session and socket released
  ASSERT_TRUE(server.wait_for_log("Connection closed by 127.0.0.1"));
  EXPECT_THAT(server.log(), Not(HasSubstr("userauth-request")));

  // Letter case matters too.
  std::string lower = fp;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  p.expected_fingerprint = lower;
  EXPECT_THAT(outcome(p), StartsWith("HOST KEY MISMATCH. Expected " + lower + ", server offered " + fp));

  // The same server does log the request once the pin matches: the check above can see it.
  const std::size_t from = server.log_size();
  p.expected_fingerprint = fp;
  EXPECT_EQ(outcome(p), "authenticated");
  EXPECT_TRUE(server.wait_for_log("userauth-request for user " + server.key_user(), from));
}

TEST_F(Auth, KeyFilesAuthenticate) {
  auto& server = SshdServer::shared();
  const auto& keys = ssh_keys();
  SftpProfile p = key_profile(server);
  p.expected_fingerprint = "\u3000" + server.fingerprint() + "  ";  // trimmed pin

  p.private_key_path = "  " + keys.client_ed25519.string() + " ";  // trimmed path
  EXPECT_EQ(outcome(p), "authenticated");
  p.key_passphrase = "";  // an empty passphrase is not used
  EXPECT_EQ(outcome(p), "authenticated");

  p.private_key_path = keys.client_rsa.string();
  p.key_passphrase = keys.client_rsa_passphrase;
  EXPECT_EQ(outcome(p), "authenticated");

  auto r = authenticated_session(p);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->fingerprint, server.fingerprint());
}

// An encrypted key in the older PEM form goes through OpenSSL's own passphrase handling.
TEST_F(Auth, EncryptedPemKeyWithAndWithoutPassphrase) {
  auto& server = SshdServer::shared();
  vellmar_test::TempDir dir("vellmar-pem");
  const std::string key = (dir / "pem_rsa").string();
  auto made = vellmar_test::run_command({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "2048", "-m", "PEM",
                                         "-N", "pem passphrase", "-f", key});
  ASSERT_EQ(made.status, 0) << made.output;
  server.authorize_key(server.key_user(), key + ".pub");
  SftpProfile p = key_profile(server);
  p.private_key_path = key;
  p.key_passphrase = "pem passphrase";
  EXPECT_EQ(outcome(p), "authenticated");
  for (std::optional<std::string> passphrase : {std::optional<std::string>(), std::optional<std::string>(""),
                                                std::optional<std::string>("not it")}) {
    p.key_passphrase = passphrase;
    const std::string text = outcome(p);
    EXPECT_THAT(text, StartsWith("Could not authenticate as " + server.key_user() + " (key file: [Session(-"));
    EXPECT_THAT(text, Not(HasSubstr("pem passphrase")));
  }
}

// RSA keys as ssh-keygen writes them in each of its formats, against a server with OpenSSH's
// default algorithms (RSA signatures with SHA-2 only). Each key is made once without a passphrase
// and copied with one in the same format.
TEST_F(Auth, RsaKeyFilesInEveryFormatWithAndWithoutPassphrase) {
  auto& server = SshdServer::shared();
  vellmar_test::TempDir dir("vellmar-rsa-keys");
  struct Format {
    const char* name;
    const char* keygen_format;  // ssh-keygen -m; none for its own format
    const char* bits;
  };
  const Format formats[] = {{"pem", "PEM", "2048"}, {"openssh", nullptr, "3072"}, {"pkcs8", "PKCS8", "4096"}};
  const std::string passphrase = "rsa format passphrase";
  std::vector<std::thread> makers;
  std::vector<vellmar_test::CommandResult> made(std::size(formats));
  for (std::size_t i = 0; i < std::size(formats); ++i) {
    makers.emplace_back([&, i] {
      std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", formats[i].bits, "-N", "",
                                       "-f", (dir / formats[i].name).string()};
      if (formats[i].keygen_format) argv.insert(argv.begin() + 2, {"-m", formats[i].keygen_format});
      made[i] = vellmar_test::run_command(argv);
    });
  }
  for (auto& t : makers) t.join();
  for (std::size_t i = 0; i < std::size(formats); ++i) {
    ASSERT_EQ(made[i].status, 0) << formats[i].name << ": " << made[i].output;
    const fs::path plain = dir / formats[i].name;
    const fs::path locked = dir / (std::string(formats[i].name) + "_locked");
    fs::copy_file(plain, locked);
    std::vector<std::string> argv = {"/usr/bin/ssh-keygen", "-q", "-p", "-N", passphrase, "-f", locked.string()};
    if (formats[i].keygen_format) argv.insert(argv.begin() + 2, {"-m", formats[i].keygen_format});
    auto protect = vellmar_test::run_command(argv);
    ASSERT_EQ(protect.status, 0) << protect.output;
    server.authorize_key(server.key_user(), plain.string() + ".pub");
  }

  // The first line tells the format the file is in.
  const std::pair<std::string, std::string> headers[] = {
      {"pem", "-----BEGIN RSA PRIVATE KEY-----"},
      {"pem_locked", "-----BEGIN RSA PRIVATE KEY-----"},
      {"openssh", "-----BEGIN OPENSSH PRIVATE KEY-----"},
      {"openssh_locked", "-----BEGIN OPENSSH PRIVATE KEY-----"},
      {"pkcs8", "-----BEGIN PRIVATE KEY-----"},
      {"pkcs8_locked", "-----BEGIN ENCRYPTED PRIVATE KEY-----"},
  };
  for (const auto& [name, header] : headers) {
    std::ifstream in(dir / name);
    std::string first;
    std::getline(in, first);
    EXPECT_EQ(first, header) << name;
  }

  for (const auto& f : formats) {
    const std::string plain = (dir / f.name).string();
    const std::string fp = vellmar_test::keygen_fingerprint(plain + ".pub");
    struct Case {
      std::string key;
      std::optional<std::string> passphrase;
    };
    const Case cases[] = {{plain, std::nullopt}, {plain + "_locked", passphrase}};
    for (const auto& c : cases) {
      SftpProfile p = key_profile(server);
      p.private_key_path = c.key;
      p.key_passphrase = c.passphrase;
      const std::size_t from = server.log_size();
      EXPECT_EQ(outcome(p), "authenticated") << c.key;
      EXPECT_TRUE(server.wait_for_log("Accepted publickey for " + server.key_user(), from)) << c.key;
      EXPECT_THAT(server.log().substr(from), HasSubstr("RSA " + fp)) << c.key;
    }
    // The protected copy without its passphrase fails the key file attempt.
    SftpProfile p = key_profile(server);
    p.private_key_path = plain + "_locked";
    EXPECT_THAT(outcome(p), StartsWith("Could not authenticate as " + server.key_user() + " (key file: [Session(-"))
        << f.name;
  }
}

TEST_F(Auth, RsaKeyHeldOnlyByTheAgent) {
  auto& server = SshdServer::shared();
  vellmar_test::TempDir dir("vellmar-agent-rsa");
  const std::string key = (dir / "agent_rsa").string();
  auto made = vellmar_test::run_command({"/usr/bin/ssh-keygen", "-q", "-t", "rsa", "-b", "3072", "-N", "", "-f", key});
  ASSERT_EQ(made.status, 0) << made.output;
  server.authorize_key(server.key_user(), key + ".pub");
  SshAgent agent;
  agent.add(key);
  fs::remove(key);  // only the agent has it now
  ScopedEnv sock("SSH_AUTH_SOCK", agent.socket().string());

  SftpProfile p = key_profile(server);
  const std::size_t from = server.log_size();
  EXPECT_EQ(outcome(p), "authenticated");
  ASSERT_TRUE(server.wait_for_log("Accepted publickey for " + server.key_user(), from));
  EXPECT_THAT(server.log().substr(from), HasSubstr("RSA " + vellmar_test::keygen_fingerprint(key + ".pub")));
}

// A server whose only host key is RSA: reached, pinned and logged into.
TEST_F(Auth, ServerWithOnlyAnRsaHostKey) {
  SshdServer server(vellmar_test::SshdOptions{{vellmar_test::HostKeyType::Rsa}, ""});
  const std::string fp = vellmar_test::keygen_fingerprint(ssh_keys().host_rsa.string() + ".pub");
  SftpProfile p = key_profile(server);
  auto identity = probe_host_key(p);
  ASSERT_TRUE(identity.has_value()) << identity.error();
  EXPECT_EQ(identity->key_type, "Rsa");
  EXPECT_EQ(identity->fingerprint, fp);

  p.expected_fingerprint = identity->fingerprint;
  p.private_key_path = ssh_keys().client_rsa.string();
  p.key_passphrase = ssh_keys().client_rsa_passphrase;
  auto r = authenticated_session(p);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->fingerprint, fp);
  EXPECT_NE(libssh2_userauth_authenticated(r->session.raw()), 0);
}

TEST_F(Auth, UserNameIsTrimmedWhenSentAndNamed) {
  auto& server = SshdServer::shared();
  SftpProfile p = key_profile(server);
  p.username = "  " + server.key_user() + "  ";
  p.private_key_path = ssh_keys().client_ed25519.string();
  EXPECT_EQ(outcome(p), "authenticated");

  p.username = "  deploy  ";
  const std::string text = outcome(p);
  EXPECT_THAT(text, StartsWith("Could not authenticate as deploy (key file: [Session(-"));
  EXPECT_THAT(text, HasSubstr("; ssh agent: [Session(-39)] no auth sock variable). "));
}

TEST_F(Auth, WrongOrMissingPassphraseFailsTheKeyFileAttemptWithoutShowingTheSecret) {
  auto& server = SshdServer::shared();
  SftpProfile p = key_profile(server);
  p.private_key_path = ssh_keys().client_rsa.string();
  for (std::optional<std::string> passphrase : {std::optional<std::string>("wrong passphrase 42"),
                                                std::optional<std::string>(""),
                                                std::optional<std::string>()}) {
    p.key_passphrase = passphrase;
    const std::string text = outcome(p);
    EXPECT_THAT(text, StartsWith("Could not authenticate as " + server.key_user() + " (key file: [Session(-"));
    EXPECT_THAT(text, HasSubstr("; ssh agent: [Session(-39)] no auth sock variable)"));
    EXPECT_THAT(text, Not(HasSubstr("wrong passphrase 42")));
  }
}

TEST_F(Auth, AgentAuthenticatesWithItsFirstIdentityOnly) {
  auto& server = SshdServer::shared();
  const auto& keys = ssh_keys();
  SftpProfile p = key_profile(server);
  {
    SshAgent agent;
    agent.add(keys.client_ed25519);
    agent.add(keys.stranger_ed25519);
    ScopedEnv sock("SSH_AUTH_SOCK", agent.socket().string());
    EXPECT_EQ(outcome(p), "authenticated");
  }
  {
    // The accepted key is the second identity: it is never offered.
    SshAgent agent;
    agent.add(keys.stranger_ed25519);
    agent.add(keys.client_ed25519);
    ScopedEnv sock("SSH_AUTH_SOCK", agent.socket().string());
    const std::string text = outcome(p);
    EXPECT_THAT(text, StartsWith("Could not authenticate as " + server.key_user() + " (ssh agent: [Session(-"));
    EXPECT_THAT(text, Not(HasSubstr(";")));
  }
}

TEST_F(Auth, AgentFailuresBeforeSigning) {
  auto& server = SshdServer::shared();
  SftpProfile p = key_profile(server);
  const std::string user = server.key_user();

  EXPECT_EQ(outcome(p), final_text(user, "ssh agent: [Session(-39)] no auth sock variable"));
  {
    SshAgent agent;  // holds nothing
    ScopedEnv sock("SSH_AUTH_SOCK", agent.socket().string());
    EXPECT_EQ(outcome(p), final_text(user, "ssh agent: [Session(-34)] no identities found in the ssh agent"));
  }
  vellmar_test::TempDir dir("vellmar-noagent");
  {
    ScopedEnv sock("SSH_AUTH_SOCK", (dir / "nothing-here.sock").string());
    EXPECT_EQ(outcome(p), final_text(user, "ssh agent: [Session(-42)] failed connecting with agent"));
  }
  {
    ScopedEnv sock("SSH_AUTH_SOCK", "/" + std::string(200, 'x'));
    EXPECT_EQ(outcome(p), final_text(user, "ssh agent: [Session(-42)] SSH_AUTH_SOCK path too long"));
  }
}

TEST_F(Auth, PasswordAuthenticates) {
  const auto& account = password_account();
  if (!account) GTEST_SKIP() << "the password account needs root";
  auto& server = SshdServer::shared();
  SftpProfile p = key_profile(server);
  p.username = account.user;
  p.password = account.password;
  EXPECT_EQ(outcome(p), "authenticated");

  p.password = "";  // empty: not tried
  EXPECT_EQ(outcome(p), final_text(account.user, "ssh agent: [Session(-39)] no auth sock variable"));
}

TEST_F(Auth, FailedAttemptsAreListedInOrderAndSecretsNeverShow) {
  const auto& account = password_account();
  if (!account) GTEST_SKIP() << "the password account needs root";
  SshdServer server;
  const auto& keys = ssh_keys();
  SshAgent agent;
  agent.add(keys.stranger_ed25519);
  ScopedEnv sock("SSH_AUTH_SOCK", agent.socket().string());

  SftpProfile p = key_profile(server);
  p.username = account.user;
  p.private_key_path = keys.client_rsa.string();  // not authorized for this account
  p.key_passphrase = keys.client_rsa_passphrase;
  p.password = "wrong-password-Zk81";
  const int fds = open_fd_count();
  const std::string text = outcome(p);
  EXPECT_EQ(open_fd_count(), fds);  // the agent socket, the session and its socket are closed
  EXPECT_THAT(text, StartsWith("Could not authenticate as " + account.user + " (key file: [Session(-"));
  const auto key_at = text.find("(key file: ");
  const auto agent_at = text.find("; ssh agent: [Session(-");
  const auto password_at = text.find("; password: [Session(-");
  ASSERT_NE(agent_at, std::string::npos) << text;
  ASSERT_NE(password_at, std::string::npos) << text;
  EXPECT_LT(key_at, agent_at);
  EXPECT_LT(agent_at, password_at);
  EXPECT_THAT(text, HasSubstr(std::string("). ") + kAdvice));

  // A correct password after refused keys still authenticates.
  p.password = account.password;
  EXPECT_EQ(outcome(p), "authenticated");

  ASSERT_TRUE(server.wait_for_log("Accepted password for " + account.user));
  for (const std::string& secret : {std::string("wrong-password-Zk81"), account.password,
                                    keys.client_rsa_passphrase}) {
    EXPECT_THAT(text, Not(HasSubstr(secret)));
    EXPECT_THAT(server.log(), Not(HasSubstr(secret)));
  }
}

TEST_F(Auth, KeyFileThatAuthenticatesLeavesAgentAndPasswordUntried) {
  SshdServer server;
  SshAgent agent;
  agent.add(ssh_keys().stranger_ed25519);
  ScopedEnv sock("SSH_AUTH_SOCK", agent.socket().string());
  SftpProfile p = key_profile(server);
  p.private_key_path = ssh_keys().client_ed25519.string();
  p.password = "unused-password";
  EXPECT_EQ(outcome(p), "authenticated");
  ASSERT_TRUE(server.wait_for_log("Accepted publickey for " + server.key_user()));
  const std::string log = server.log();
  EXPECT_THAT(log, Not(HasSubstr("method password")));
  const std::string stranger = vellmar_test::keygen_fingerprint(ssh_keys().stranger_ed25519.string() + ".pub");
  EXPECT_THAT(log, Not(HasSubstr(stranger)));
}

TEST_F(Auth, KeyPathRules) {
  auto& server = SshdServer::shared();
  vellmar_test::TempDir home("vellmar-home");
  fs::create_directories(home / "keys");
  fs::copy_file(ssh_keys().client_ed25519, home / "keys" / "id");
  fs::create_symlink(home / "keys" / "gone", home / "keys" / "dangling");
  ScopedEnv home_env("HOME", home.path().string());
  const std::string h = home.path().string();
  SftpProfile p = key_profile(server);
  const std::string user = server.key_user();
  const std::string kAgentThenPassword =
      "ssh agent: [Session(-39)] no auth sock variable; password: [Session(-18)] Authentication "
      "failed (username/password)";

  struct Case {
    std::string key_path;
    std::string expected;  // "authenticated", an exact text, or a prefix ending in "..."
  };
  const Case cases[] = {
      {"~/keys/id", "authenticated"},
      {"~\\keys/id", "authenticated"},
      {"  ~/keys/id  ", "authenticated"},
      {"~other/keys/id", "Named-user home paths are not supported; choose the key file directly."},
      {"~root", "Named-user home paths are not supported; choose the key file directly."},
      {"~/keys/missing", "No key file at " + h + "/keys/missing."},
      {"~/keys/dangling", "No key file at " + h + "/keys/dangling."},
      {"/no/such/key", "No key file at /no/such/key."},
      {"relative/key", "No key file at relative/key."},
      // The home folder itself exists, so the key file attempt is made and fails.
      {"~", "Could not authenticate as " + user + " (key file: [Session(-..."},
      // Blank means no key file: straight to the agent.
      {"  \t", final_text(user, kAgentThenPassword)},
      {"", final_text(user, kAgentThenPassword)},
  };
  for (const auto& c : cases) {
    p.private_key_path = c.key_path;
    p.password = "pw-that-would-be-tried";
    const std::string text = outcome(p);
    if (c.expected.ends_with("...")) {
      EXPECT_THAT(text, StartsWith(c.expected.substr(0, c.expected.size() - 3))) << c.key_path;
    } else {
      EXPECT_EQ(text, c.expected) << c.key_path;
    }
  }

  // The rest after the two characters is joined as a path: an absolute rest stands alone.
  const std::pair<std::string, std::string> expansions[] = {
      {"~", h},
      {"~/", h + "/"},
      {"~\\", h + "/"},
      {"~/a/b", h + "/a/b"},
      {"~\\a\\b", h + "/a\\b"},
      {"~//etc/key", "/etc/key"},
      {"~\\/etc/key", "/etc/key"},
      {"/abs/~/x", "/abs/~/x"},
      {"a~/x", "a~/x"},
  };
  for (const auto& [path, expected] : expansions) {
    auto expanded = expand_key_path(path);
    ASSERT_TRUE(expanded.has_value()) << path << ": " << expanded.error();
    EXPECT_EQ(*expanded, expected) << path;
  }
  {
    // A home folder given with a trailing slash gets no second one.
    ScopedEnv slash_home("HOME", h + "/");
    EXPECT_EQ(*expand_key_path("~/a"), h + "/a");
  }
  {
    // An empty HOME falls back to the account entry.
    ScopedEnv empty_home("HOME", "");
    auto expanded = expand_key_path("~/k");
    ASSERT_TRUE(expanded.has_value()) << expanded.error();
    EXPECT_NE(*expanded, "/k");
    EXPECT_THAT(*expanded, ::testing::EndsWith("/k"));
  }
}

// Without HOME and without an account entry for the user there is no home folder. A child
// process takes a user id that has no entry.
TEST_F(Auth, TildeWithoutAnyHomeFolder) {
  const auto got = vellmar_test::as_unknown_user([] {
    std::string out;
    for (const char* path : {"~", "~/id", "~\\id", "~other/id"}) {
      auto r = expand_key_path(path);
      out += (r ? "ok:" + *r : r.error()) + "\n";
    }
    return out;
  });
  if (!got) GTEST_SKIP() << "needs root to take an unknown user id";
  EXPECT_EQ(*got,
            "Could not resolve the current home folder.\n"
            "Could not resolve the current home folder.\n"
            "Could not resolve the current home folder.\n"
            "Named-user home paths are not supported; choose the key file directly.\n");
}

TEST_F(Auth, NulCharactersFailTheirAttempt) {
  auto& server = SshdServer::shared();
  SftpProfile p = key_profile(server);
  const std::string user = server.key_user();
  const std::string nul_text =
      "[Session(-34)] provided data contained a nul byte and could not be used as as string";

  p.password = std::string("pass\0word", 9);
  EXPECT_EQ(outcome(p), final_text(user, "ssh agent: [Session(-39)] no auth sock variable; password: " + nul_text));

  p.password.reset();
  p.private_key_path = ssh_keys().client_ed25519.string() + std::string("\0x", 2);
  EXPECT_EQ(outcome(p), final_text(user, "key file: [Session(-34)] path provided contains a 0 byte; "
                                         "ssh agent: [Session(-39)] no auth sock variable"));

  p.private_key_path = ssh_keys().client_rsa.string();
  p.key_passphrase = std::string("a\0b", 3);
  EXPECT_EQ(outcome(p), final_text(user, "key file: " + nul_text + "; ssh agent: [Session(-39)] no auth sock variable"));
}

TEST_F(Auth, NothingConfiguredStillTriesTheAgent) {
  auto& server = SshdServer::shared();
  SftpProfile p = key_profile(server);
  auto session = handshake(p);
  ASSERT_TRUE(session.has_value()) << session.error();
  std::vector<std::string> log;
  auto r = authenticate(*session, p, log);
  ASSERT_FALSE(r.has_value());
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0], "ssh agent: [Session(-39)] no auth sock variable");
  EXPECT_EQ(r.error(), final_text(server.key_user(), log[0]));
}

// The agent always leaves an entry when it fails, so an empty log only shows on the text itself.
TEST(AuthFailureText, DetailsAreTheLogJoinedInOrderOrTheFixedDetail) {
  EXPECT_EQ(authentication_failure_text("deploy", {}),
            final_text("deploy", "no authentication method was configured"));
  EXPECT_EQ(authentication_failure_text("deploy", {"key file: [Session(-16)] a", "ssh agent: b", "password: c"}),
            final_text("deploy", "key file: [Session(-16)] a; ssh agent: b; password: c"));
}

}  // namespace
