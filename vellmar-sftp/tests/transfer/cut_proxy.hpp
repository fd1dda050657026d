#pragma once
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

// A loopback TCP forwarder in front of a server that can drop a connection in the middle: the
// next connection it accepts is closed on both sides once a given number of bytes have gone one
// way. Every other connection is forwarded untouched.
namespace vellmar_test {

class CutProxy {
 public:
  enum class Way { ToServer, ToClient };

  explicit CutProxy(std::uint16_t target_port);  // target on 127.0.0.1
  ~CutProxy();
  CutProxy(const CutProxy&) = delete;
  CutProxy& operator=(const CutProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // Arms a cut for the next accepted connection.
  void cut_next(Way way, std::uint64_t after_bytes);
  // How many connections have been cut so far.
  int cuts() const { return cuts_.load(); }
  // Bytes forwarded towards the client over all connections.
  std::uint64_t to_client() const { return to_client_.load(); }

 private:
  void accept_loop();
  void forward(int client, std::optional<std::pair<Way, std::uint64_t>> cut);

  std::uint16_t target_port_;
  std::uint16_t port_ = 0;
  int listener_ = -1;
  int wake_[2] = {-1, -1};
  std::mutex mutex_;
  std::optional<std::pair<Way, std::uint64_t>> armed_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
  std::atomic<int> cuts_{0};
  std::atomic<std::uint64_t> to_client_{0};
};

}  // namespace vellmar_test
