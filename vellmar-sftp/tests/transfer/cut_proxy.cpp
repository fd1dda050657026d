/*
 * Forwards each TCP connection accepted on a kernel-chosen loopback port to a fixed loopback
 * target port, with one thread per connection. It can end a single connection once a set number of
 * bytes have passed in one direction. cut_next stores a pending cut under the mutex, and the
 * accept loop takes it for the next connection it accepts. A pipe acts as the stop signal: the
 * destructor writes one byte, and the acceptor and every forwarding thread poll the read end and
 * leave their loops. The cut and byte counters are atomics written by forwarding threads and
 * readable from any thread.
 */
#include "transfer/cut_proxy.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <utility>
#include <sys/socket.h>
#include <fcntl.h>
#include <unistd.h>

namespace vellmar_test {
namespace {

// With port 0, bind picks a free port, and getsockname later reports it.
sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

// Loops over partial sends and retries EINTR. MSG_NOSIGNAL turns a closed peer into an error
// return instead of SIGPIPE. A size of 0 returns true without sending.
bool send_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

CutProxy::CutProxy(std::uint16_t target_port) : target_port_(target_port) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(0);
  socklen_t len = sizeof a;
  // The checks short-circuit, so the first failing step stops the rest and throws.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len) != 0 ||
      ::pipe2(wake_, O_CLOEXEC) != 0) {
    throw std::runtime_error("cut proxy: cannot listen on loopback");
  }
  // port_ is set before the acceptor thread starts, so port() is valid as soon as construction
  // returns.
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// Nothing ever reads the pipe byte, so its read end stays readable and wakes every poll on it. The
// acceptor is joined first because only it appends to connections_; after that join the vector no
// longer changes while it is walked. The sockets are closed only after every thread has stopped
// using them.
CutProxy::~CutProxy() {
  (void)!::write(wake_[1], "x", 1);
  acceptor_.join();
  for (auto& t : connections_) t.join();
  ::close(listener_);
  ::close(wake_[0]);
  ::close(wake_[1]);
}

// A second call before the next accept replaces the first. A connection that is already open is
// never affected.
void CutProxy::cut_next(Way way, std::uint64_t after_bytes) {
  std::lock_guard lock(mutex_);
  armed_ = std::make_pair(way, after_bytes);
}

void CutProxy::accept_loop() {
  for (;;) {
    pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // The stop signal is checked before accepting, so a pending connection is not accepted once
    // the destructor has written.
    if (fds[1].revents) return;
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) continue;
    std::optional<std::pair<Way, std::uint64_t>> cut;
    {
      std::lock_guard lock(mutex_);
      // exchange takes the armed cut and clears it in one locked step, so each cut_next reaches at
      // most one connection.
      cut = std::exchange(armed_, std::nullopt);
    }
    connections_.emplace_back([this, client, cut] { forward(client, cut); });
  }
}

void CutProxy::forward(int client, std::optional<std::pair<Way, std::uint64_t>> cut) {
  const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  auto a = loopback(target_port_);
  // If the target refuses, the client socket is closed at once and the client sees the connection
  // end.
  if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(client);
    if (server >= 0) ::close(server);
    return;
  }
  // The indices match side below: 0 is client to server, 1 is server to client.
  std::uint64_t moved[2] = {0, 0};  // to server, to client
  char buffer[65536];
  bool open = true;
  while (open) {
    pollfd fds[3] = {{client, POLLIN, 0}, {server, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(fds, 3, -1) < 0) {
      if (errno == EINTR) continue;
      break;
    }
    // The stop signal wins over data that is ready in the same poll round.
    if (fds[2].revents) break;
    for (int side = 0; side < 2 && open; ++side) {
      if (!fds[side].revents) continue;
      const int from = side == 0 ? client : server;
      const int to = side == 0 ? server : client;
      const ssize_t n = ::recv(from, buffer, sizeof buffer, 0);
      // EOF or an error on either side ends both directions.
      if (n <= 0) {
        open = false;
        break;
      }
      std::size_t pass = static_cast<std::size_t>(n);
      bool cut_now = false;
      const Way way = side == 0 ? Way::ToServer : Way::ToClient;
      // For example, with a ToClient cut after 100000 and 65536 already moved, a 65536-byte read
      // gives 131072 ≥ 100000, so only 34464 bytes are sent. With after_bytes 0, the first read in
      // that direction sends nothing and cuts.
      if (cut && cut->first == way && moved[side] + pass >= cut->second) {
        pass = static_cast<std::size_t>(cut->second - moved[side]);
        cut_now = true;
      }
      if (!send_all(to, buffer, pass)) open = false;
      moved[side] += pass;
      if (side == 1) to_client_.fetch_add(pass);
      // The cut is counted whether or not the send succeeded.
      if (cut_now) {
        cuts_.fetch_add(1);
        open = false;
      }
    }
  }
  ::close(client);
  ::close(server);
}

}  // namespace vellmar_test
