/*
 * Runs the watcher behind CallDeadline: arm and disarm count nested calls under the mutex and set
 * or clear the due time, the thread sleeps on the condition variable until that time or a wake,
 * and on expiry it sets both flags and shuts the socket down. The destructor stops the thread and
 * joins it.
 */
#include "call_deadline.hpp"

#include <sys/socket.h>
#include <system_error>

namespace vellmar_sftp {

CallDeadline::CallDeadline(int socket_fd, std::chrono::milliseconds limit) : socket_fd_(socket_fd), limit_(limit) {}

CallDeadline::~CallDeadline() {
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CallDeadline::arm() {
  {
    const std::lock_guard lock(mutex_);
    if (depth_++ > 0) return;
    due_ = std::chrono::steady_clock::now() + limit_;
    if (!thread_.joinable()) {
      try {
        thread_ = std::thread(&CallDeadline::watch, this);
      } catch (const std::system_error&) {
        // No thread to be had: the call runs under libssh2's own time-out alone.
      }
    }
  }
  wake_.notify_all();
}

void CallDeadline::disarm() {
  const std::lock_guard lock(mutex_);
  if (depth_ > 0 && --depth_ == 0) due_.reset();
}

void CallDeadline::watch() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    if (!due_) {
      wake_.wait(lock);
    } else if (std::chrono::steady_clock::now() < *due_) {
      wake_.wait_until(lock, *due_);
    } else {
      // Clearing due_ sends the loop back to waiting, so the socket is shut only once for each
      // expiry.
      due_.reset();
      expired_ = true;
      unreported_ = true;
      ::shutdown(socket_fd_, SHUT_RDWR);
    }
  }
}

}  // namespace vellmar_sftp
