#pragma once
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace vellmar_sftp {

// The session time-out of one connection, kept by this program rather than by libssh2: libssh2
// looks at its own only when the socket has nothing to read, so a peer that keeps sending (text
// in place of a banner, SSH_MSG_IGNORE in place of an answer) holds a call for ever. While a call
// is armed a small thread waits for its deadline; when the deadline passes it shuts the socket
// down, and every read and write of the call then fails at once. The thread is started with the
// first call and ends with this object, before the socket is closed.
class CallDeadline {
 public:
  CallDeadline(int socket_fd, std::chrono::milliseconds limit);
  ~CallDeadline();
  CallDeadline(const CallDeadline&) = delete;
  CallDeadline& operator=(const CallDeadline&) = delete;

  // Nested arms count as one: the outermost call's deadline holds.
  void arm();
  void disarm();

  // True once a call ran out of time: the socket is shut for good.
  bool expired() const { return expired_.load(); }
  // True, once, after a call ran out of time and before its failure was reported.
  bool take_expiry() { return unreported_.exchange(false); }

 private:
  void watch();

  const int socket_fd_;
  const std::chrono::milliseconds limit_;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<std::chrono::steady_clock::time_point> due_;  // set while a call is armed
  int depth_ = 0;
  bool stopping_ = false;
  std::atomic<bool> expired_{false};
  std::atomic<bool> unreported_{false};
  std::thread thread_;
};

}  // namespace vellmar_sftp
