#pragma once
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace vellmar_shell {

// A fixed set of worker threads running posted tasks in order of posting. Workers are detached
// from the process's end: destroying the pool lets queued tasks finish first, but the program
// never destroys it while the application runs, so work still running at exit is abandoned.
class TaskPool {
 public:
  explicit TaskPool(std::size_t workers = default_workers());
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  void post(std::function<void()> task);
  std::size_t workers() const { return threads_.size(); }

  // One per processor core (at least one).
  static std::size_t default_workers();

 private:
  void work();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace vellmar_shell
