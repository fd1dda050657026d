#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdint>
#include <cstring>
#include <future>
#include <libssh2.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

#include "vellmar_sftp/session.hpp"

namespace {

using namespace vellmar_sftp;
using ::testing::Contains;

// OpenSSH 8.8 and later refuse RSA signatures with SHA-1, the only kind older libssh2 makes.
TEST(Library, RunsOnLibssh2OfThe111LineOrLater) {
  ensure_library_started();
  const char* running = libssh2_version(0);
  ASSERT_NE(running, nullptr);
  EXPECT_NE(libssh2_version(0x010b00), nullptr) << "the program runs on libssh2 " << running;
  // The headers it was compiled with are the library it runs on.
  EXPECT_STREQ(running, LIBSSH2_VERSION);
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// Reads exactly n bytes; false at the end of the stream or after ten seconds without data.
bool read_exactly(int fd, void* out, std::size_t n) {
  auto* p = static_cast<unsigned char*>(out);
  while (n > 0) {
    pollfd pfd{fd, POLLIN, 0};
    if (::poll(&pfd, 1, 10000) <= 0) return false;
    const ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

std::uint32_t be32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

std::vector<std::string> split_names(const std::string& list) {
  std::vector<std::string> names;
  std::size_t start = 0;
  while (start <= list.size()) {
    const auto comma = list.find(',', start);
    const auto end = comma == std::string::npos ? list.size() : comma;
    names.push_back(list.substr(start, end - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return names;
}

// The client's first key exchange message, as it crosses the wire: the product's handshake talks
// to a listener on loopback that sends a server's identification line and reads what follows,
// which is unencrypted. The name-lists in their order: kex, host key, ciphers and MACs and
// compression each way, languages each way.
struct ClientKexinit {
  std::string banner;
  std::vector<std::vector<std::string>> lists;
  std::string error;
};

ClientKexinit capture_client_kexinit() {
  ClientKexinit out;
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (listener.get() < 0 || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener.get(), 1) != 0 || ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    out.error = "cannot listen on loopback";
    return out;
  }
  SftpProfile profile;
  profile.host = "127.0.0.1";
  profile.port = ntohs(a.sin_port);
  auto client = std::async(std::launch::async, [profile] { return handshake(profile); });

  pollfd pfd{listener.get(), POLLIN, 0};
  if (::poll(&pfd, 1, 10000) <= 0) {
    out.error = "the client did not connect";
    return out;
  }
  Fd peer(::accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC));
  const std::string server_banner = "SSH-2.0-OpenSSH_9.2p1 Debian-2+deb12u3\r\n";
  if (::send(peer.get(), server_banner.data(), server_banner.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(server_banner.size())) {
    out.error = "cannot send the identification line";
    return out;
  }
  // The client's identification line ends in CR LF.
  for (char c = 0; !out.banner.ends_with("\r\n");) {
    if (out.banner.size() > 255 || !read_exactly(peer.get(), &c, 1)) {
      out.error = "no identification line from the client: " + out.banner;
      return out;
    }
    out.banner += c;
  }
  unsigned char head[5];
  if (!read_exactly(peer.get(), head, sizeof head)) {
    out.error = "no packet after the identification line";
    return out;
  }
  const std::uint32_t packet_length = be32(head);
  if (packet_length < 1 + 16 || packet_length > 35000) {
    out.error = "implausible packet length " + std::to_string(packet_length);
    return out;
  }
  std::vector<unsigned char> rest(packet_length - 1);
  if (!read_exactly(peer.get(), rest.data(), rest.size()) || head[4] >= rest.size()) {
    out.error = "the packet ended early";
    return out;
  }
  rest.resize(rest.size() - head[4]);  // the padding
  constexpr unsigned char kKexinit = 20;
  if (rest.empty() || rest[0] != kKexinit) {
    out.error = "the first packet is not a key exchange message";
    return out;
  }
  std::size_t at = 1 + 16;  // the message number, the cookie
  for (int i = 0; i < 10; ++i) {
    if (at + 4 > rest.size() || be32(&rest[at]) > rest.size() - at - 4) {
      out.error = "name-list " + std::to_string(i) + " runs past the message";
      return out;
    }
    const std::uint32_t n = be32(&rest[at]);
    out.lists.push_back(split_names(std::string(reinterpret_cast<const char*>(&rest[at + 4]), n)));
    at += 4 + n;
  }
  ::shutdown(peer.get(), SHUT_RDWR);
  // The handshake cannot succeed against this peer; only that it ends matters.
  client.wait();
  return out;
}

TEST(KeyExchange, ClientOffersStrictKexExtensionsAndTheAlgorithmsOfTodaysOpenSsh) {
  const ClientKexinit kexinit = capture_client_kexinit();
  ASSERT_EQ(kexinit.error, "");
  ASSERT_EQ(kexinit.lists.size(), 10u);
  EXPECT_TRUE(kexinit.banner.starts_with("SSH-2.0-libssh2_")) << kexinit.banner;

  struct Case {
    std::size_t list;
    const char* name;
  };
  const Case cases[] = {
      // The Terrapin counter-measure (strict ordering of the key exchange), and the extension
      // negotiation through which the server names the RSA signatures it accepts.
      {0, "kex-strict-c-v00@openssh.com"},
      {0, "ext-info-c"},
      {0, "curve25519-sha256"},
      // RSA host keys verified with SHA-2, the only RSA kind OpenSSH 8.8 and later offer.
      {1, "rsa-sha2-512"},
      {1, "rsa-sha2-256"},
      {1, "ssh-ed25519"},
      // Authenticated encryption, each way.
      {2, "chacha20-poly1305@openssh.com"},
      {3, "chacha20-poly1305@openssh.com"},
      {2, "aes256-gcm@openssh.com"},
      {3, "aes256-gcm@openssh.com"},
      {2, "aes128-gcm@openssh.com"},
      {3, "aes128-gcm@openssh.com"},
  };
  for (const auto& c : cases) {
    EXPECT_THAT(kexinit.lists[c.list], Contains(std::string(c.name))) << "name-list " << c.list;
  }
  // The strict key exchange marker is a client's, never the server's.
  EXPECT_THAT(kexinit.lists[0], ::testing::Not(Contains(std::string("kex-strict-s-v00@openssh.com"))));
}

}  // namespace
