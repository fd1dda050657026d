// The one path from any thread to the main thread. Call answers and events share it, so that an
// event emitted before an answer reaches the page before it.
#include <deque>
#include <mutex>

#include "gtk_app.hpp"

namespace vellmar_shell::detail {

namespace {

std::mutex g_queue_mutex;
std::deque<std::move_only_function<void()>> g_queue;

gboolean drain_main_queue(gpointer) {
  std::deque<std::move_only_function<void()>> batch;
  {
    std::lock_guard lock(g_queue_mutex);
    batch.swap(g_queue);
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}

}  // namespace

void post_to_main(std::move_only_function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(g_queue_mutex);
    schedule = g_queue.empty();
    g_queue.push_back(std::move(task));
  }
  // One idle source drains everything queued so far, in order.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
}

}  // namespace vellmar_shell::detail
