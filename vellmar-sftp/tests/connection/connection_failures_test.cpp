/*
 * Checks how handshake and probe_host_key fail: bad arguments, refused ports, host text with a NUL
 * byte, names that do not resolve, names with several addresses, and a listener that never
 * answers. Most tests count open descriptors before and after to show a failed attempt leaves no
 * socket behind. The name tests run their lookups in a child process whose mount table replaces
 * /etc/hosts and /etc/nsswitch.conf, so only a test-written hosts file is consulted. When the
 * system cannot make that private table, those tests are skipped rather than failed. Error texts
 * are compared whole, including the system error number.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <dirent.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include "fixtures/child_process.hpp"
#include "fixtures/sshd_server.hpp"
#include "fixtures/temp_dir.hpp"
#include "vellmar_sftp/session.hpp"

namespace {

using namespace vellmar_sftp;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Only host and port are set, so every other profile field keeps its default.
SftpProfile profile(std::string host, std::uint16_t port) {
  SftpProfile p;
  p.host = std::move(host);
  p.port = port;
  return p;
}

int open_fd_count() {
  // The count includes "." and ".." and the descriptor of the open directory stream itself. Tests
  // only compare two counts, so these constant extras cancel out.
  int n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
  }
  return n;
}

// A loopback port with nothing listening on it.
std::uint16_t closed_port() {
  // The zeroed sin_port asks the kernel for a free port. getsockname reads that port back, and the
  // socket is closed without listen(), so a later connect to it is refused.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// The child's exit status when this system cannot make private mount namespaces.
constexpr int kNoPrivateNamespaces = 77;

// Runs `body` in a child process with private name tables: /etc/hosts replaced by `hosts` and
// name lookups limited to that file, so no query ever leaves the machine. Returns what the
// child wrote, or nullopt when this system cannot make private mount namespaces.
std::optional<std::string> with_private_hosts(const std::string& hosts,
                                              const std::function<std::string()>& body) {
  // The directory and its two files outlive the child, because the child has finished before this
  // function returns.
  vellmar_test::TempDir dir("vellmar-hosts");
  const auto hosts_file = vellmar_test::write_file(dir / "hosts", hosts);
  const auto nss_file = vellmar_test::write_file(dir / "nsswitch.conf", "hosts: files\n");
  const vellmar_test::ChildOutcome child = vellmar_test::run_in_child([&] {
    // unshare gives the child its own mount table. The recursive MS_PRIVATE remount keeps the bind
    // mounts that follow from propagating to the parent's table. "hosts: files" limits lookups to
    // the bound hosts file. If any step fails, the child exits with kNoPrivateNamespaces instead
    // of running body.
    if (::unshare(CLONE_NEWNS) == 0 && ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
        ::mount(hosts_file.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) == 0 &&
        ::mount(nss_file.c_str(), "/etc/nsswitch.conf", nullptr, MS_BIND, nullptr) == 0) {
      return body();
    }
    ::_exit(kNoPrivateNamespaces);
  });
  if (child.status == kNoPrivateNamespaces) return std::nullopt;
  EXPECT_EQ(child.status, 0) << "the child did not finish: " << child.output;
  return child.output;
}

// Folds success into the word "connected" so each expectation compares a single string.
std::string handshake_text(const SftpProfile& p) {
  auto r = handshake(p);
  return r ? std::string("connected") : r.error();
}

TEST(ConnectionFailures, ArgumentChecksComeFirst) {
  const int fds = open_fd_count();
  EXPECT_EQ(handshake_text(profile("", 22)), "host is required");
  // Tab, U+3000 and U+2028 all count as blank, so this host is empty. Port 0 is also invalid here,
  // yet the host error is the one reported.
  EXPECT_EQ(handshake_text(profile(" \t\u3000\u2028", 0)), "host is required");  // before the port
  EXPECT_EQ(handshake_text(profile("127.0.0.1", 0)), "port must be between 1 and 65535");
  EXPECT_EQ(probe_host_key(profile(" ", 22)).error(), "host is required");
  EXPECT_EQ(open_fd_count(), fds);
}

TEST(ConnectionFailures, RefusedPortNamesTheAddressTextAndTheSystemError) {
  const int fds = open_fd_count();
  const std::uint16_t port = closed_port();
  // The leading space and trailing tab are trimmed, and the message quotes the trimmed address.
  EXPECT_EQ(handshake_text(profile(" 127.0.0.1\t", port)),
            fmt::format("could not connect to 127.0.0.1:{}: Connection refused (os error 111)", port));
  // IPv6 in brackets is used directly; unbracketed it goes through the resolver.
  const int v6 = ::socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 loop6{};
  loop6.sin6_family = AF_INET6;
  loop6.sin6_addr = in6addr_loopback;
  // IPv6 cases run only where a socket can bind ::1. The port was found free on IPv4 and is
  // assumed closed on IPv6 too.
  const bool has_v6 = v6 >= 0 && ::bind(v6, reinterpret_cast<sockaddr*>(&loop6), sizeof loop6) == 0;
  if (v6 >= 0) ::close(v6);
  if (has_v6) {
    EXPECT_EQ(handshake_text(profile("[::1]", port)),
              fmt::format("could not connect to [::1]:{}: Connection refused (os error 111)", port));
    EXPECT_EQ(handshake_text(profile("::1", port)),
              fmt::format("could not connect to ::1:{}: Connection refused (os error 111)", port));
  }
  EXPECT_EQ(probe_host_key(profile("127.0.0.1", port)).error(),
            fmt::format("could not connect to 127.0.0.1:{}: Connection refused (os error 111)", port));
  EXPECT_EQ(open_fd_count(), fds);
}

// A NUL inside the host must not let a shorter name or address be used in its place.
TEST(ConnectionFailures, HostWithANulByteIsNotResolved) {
  auto& server = vellmar_test::SshdServer::shared();
  const int fds = open_fd_count();
  for (const std::string& host : {std::string("127.0.0.1\0evil", 14), std::string("localhost\0", 10),
                                 std::string(1, '\0') + "127.0.0.1"}) {
    // The live server's port is used so that a truncated name would reach it and connect, turning
    // the wrong behaviour into a visible success.
    EXPECT_EQ(handshake_text(profile(host, server.port())),
              "could not resolve host: failed to lookup address information: host name contains a NUL byte");
    EXPECT_FALSE(probe_host_key(profile(host, server.port())).has_value());
  }
  EXPECT_EQ(open_fd_count(), fds);
}

TEST(ConnectionFailures, UnresolvableNames) {
  const std::uint16_t port = closed_port();
  auto out = with_private_hosts("127.0.0.1 localhost\n", [&] {
    return handshake_text(profile("no-such-host.invalid", port)) + "\n" +
           // A host field that carries its own port is looked up with the colon part.
           handshake_text(profile("127.0.0.1:22", port)) + "\n" +
           handshake_text(profile("localhost", port));
  });
  if (!out) GTEST_SKIP() << "private mount namespaces are not available here";
  EXPECT_EQ(*out,
            "could not resolve host: failed to lookup address information: Name or service not known\n"
            "could not resolve host: failed to lookup address information: Name or service not known\n" +
                fmt::format("could not connect to localhost:{}: Connection refused (os error 111)", port));
}

TEST(ConnectionFailures, EveryResolvedAddressIsTriedInOrder) {
  auto& server = vellmar_test::SshdServer::shared();
  const std::uint16_t port = server.port();
  // twohost lists ::1 before 127.0.0.1. nohost's two addresses have nothing listening, so its
  // error names the host, not either address.
  auto out = with_private_hosts("::1 twohost\n127.0.0.1 twohost\n127.0.0.3 nohost\n127.0.0.4 nohost\n", [&] {
    // The order the resolver gives, to show that the first address is the refusing one.
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    std::string order;
    if (getaddrinfo("twohost", nullptr, &hints, &found) == 0) {
      for (auto* ai = found; ai; ai = ai->ai_next) {
        char text[64];
        getnameinfo(ai->ai_addr, ai->ai_addrlen, text, sizeof text, nullptr, 0, NI_NUMERICHOST);
        order += std::string(text) + " ";
      }
      freeaddrinfo(found);
    }
    // A fingerprint comes back only if the probe moves on past the first, refusing address to the
    // server's.
    auto identity = probe_host_key(profile("twohost", port));
    return order + "\n" + (identity ? identity->fingerprint : identity.error()) + "\n" +
           handshake_text(profile("nohost", port));
  });
  if (!out) GTEST_SKIP() << "private mount namespaces are not available here";
  EXPECT_EQ(*out, "::1 127.0.0.1 \n" + server.fingerprint() + "\n" +
                      fmt::format("could not connect to nohost:{}: Connection refused (os error 111)", port));
}

// A listener that accepts TCP connections and never speaks SSH.
TEST(ConnectionFailures, SilentListenerFailsTheHandshakeAfterTheSessionTimeOut) {
  // The kernel completes TCP connections into the backlog without accept(), so the client connects
  // but never receives an identification line.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // Counted after the listener exists, so the listener's descriptor is not in the difference.
  const int fds = open_fd_count();
  const auto started = std::chrono::steady_clock::now();
  auto r = handshake(profile("127.0.0.1", ntohs(a.sin_port)));
  const auto waited = std::chrono::steady_clock::now() - started;
  ASSERT_FALSE(r.has_value());
  EXPECT_THAT(r.error(), StartsWith("SSH handshake failed: [Session(-"));
  // The lower bound shows the session timeout is what ended the wait. The upper bound shows the
  // call did not block indefinitely.
  EXPECT_GE(waited, std::chrono::seconds(19));
  EXPECT_LT(waited, std::chrono::seconds(60));
  EXPECT_EQ(open_fd_count(), fds);  // socket closed, session freed
  ::close(listener);
}

}  // namespace
