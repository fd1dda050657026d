/*
 * Every worker loops in work(), taking tasks from the shared deque under the mutex. post appends a
 * task and wakes one worker. Destruction sets stopping_ and joins every thread.
 */
#include "vellmar_shell/task_pool.hpp"

namespace vellmar_shell {

std::size_t TaskPool::default_workers() {
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : n;
}

TaskPool::TaskPool(std::size_t workers) {
  // A zero count is raised to one so posted tasks always have a thread to run on.
  if (workers == 0) workers = 1;
  threads_.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i) threads_.emplace_back([this] { work(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ready_.notify_all();
  for (auto& t : threads_) t.join();
}

void TaskPool::post(std::function<void()> task) {
  {
    std::lock_guard lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  ready_.notify_one();
}

void TaskPool::work() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock lock(mutex_);
      ready_.wait(lock, [this] { return stopping_ || !tasks_.empty(); });
      // Workers return only once the queue is empty, so tasks queued before stopping_ was set
      // still run before the join completes.
      if (tasks_.empty()) return;
      task = std::move(tasks_.front());
      tasks_.pop_front();
    }
    // The task runs outside the lock, so other workers can take tasks and post can append
    // meanwhile.
    task();
  }
}

}  // namespace vellmar_shell
