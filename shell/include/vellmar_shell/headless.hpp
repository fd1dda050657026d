#pragma once
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>
#include "vellmar_shell/app_handle.hpp"
#include "vellmar_shell/task_pool.hpp"

// A window-less application for tests and benchmarks: it feeds command calls to a command
// handler exactly as the window's bridge does and collects their answers and events.
namespace vellmar_shell {

struct Answer {
  bool ok = false;
  std::string text;  // the result's JSON text, or the error text
  bool operator==(const Answer&) const = default;
};

struct EmittedEvent {
  std::string event;
  std::string payload;  // JSON text
};

class HeadlessApp final : public AppHandle {
 public:
  HeadlessApp(Context context, CommandHandler handler, std::size_t workers = TaskPool::default_workers());
  ~HeadlessApp() override;

  StateRegistry& mutable_state() { return state_; }
  const StateRegistry& state() const override { return state_; }
  const Context& context() const override { return context_; }
  Result<void> emit(std::string_view event, std::string payload_json) override;
  void spawn(std::function<void()> task) override;
  [[noreturn]] void restart() override;

  // Sends one call and waits for its answer, as the bridge would (names beginning with
  // "plugin:" are refused: the harness has no shell services).
  Answer call(std::string_view command, InvokePayload payload = nlohmann::json::object());
  // Sends one message text as the page's bridge writes it ({"cmd":..,"args":..}), decoded as the
  // window decodes it, and waits for its answer.
  Answer call_message(std::string_view message);
  // The same without waiting: `done` receives the answer on whichever thread gives it.
  void call_async(std::string_view command, InvokePayload payload, std::function<void(Answer)> done);

  // Listeners get every event of their name in emission order, on the emitting thread.
  using Listener = std::function<void(const EmittedEvent&)>;
  int listen(std::string event, Listener listener);
  void unlisten(int id);

 private:
  Context context_;
  CommandHandler handler_;
  StateRegistry state_;
  std::mutex listeners_mutex_;
  struct Entry {
    int id;
    std::string event;
    Listener listener;
  };
  std::vector<Entry> listeners_;
  int next_listener_ = 1;
  TaskPool pool_;
};

}  // namespace vellmar_shell
