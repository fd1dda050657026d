#pragma once
#include <any>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <typeindex>
#include <unordered_map>
#include "vellmar_platform/result.hpp"
#include "vellmar_shell/context.hpp"
#include "vellmar_shell/invoke.hpp"

namespace vellmar_shell {

using vellmar_platform::Result;

// Typed shared state: at most one value per type, registered before the application runs and
// looked up by command handlers on any thread.
class StateRegistry {
 public:
  StateRegistry() = default;
  StateRegistry(StateRegistry&& other) noexcept {
    std::lock_guard lock(other.mutex_);
    values_ = std::move(other.values_);
  }
  StateRegistry& operator=(StateRegistry&& other) noexcept {
    if (this != &other) {
      std::scoped_lock lock(mutex_, other.mutex_);
      values_ = std::move(other.values_);
    }
    return *this;
  }

  template <class T>
  void manage(std::shared_ptr<T> value) {
    std::lock_guard lock(mutex_);
    values_[std::type_index(typeid(T))] = std::move(value);
  }
  // Null when nothing of that type was registered.
  template <class T>
  std::shared_ptr<T> get() const {
    std::lock_guard lock(mutex_);
    auto it = values_.find(std::type_index(typeid(T)));
    if (it == values_.end()) return nullptr;
    return std::static_pointer_cast<T>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> values_;
};

// What command handlers see of the running application: shared state, the application's data
// folder, event emission, the task runtime and restart. The window application implements it,
// and so does the headless harness that tests and benchmarks drive.
class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual const StateRegistry& state() const = 0;
  virtual const Context& context() const = 0;

  // The application's local data folder; "unknown path" when the home folder cannot be found.
  virtual Result<std::filesystem::path> app_local_data_dir() const;

  // Sends an event to every listener of every page; callable from any thread. The payload is
  // JSON text. Events keep the order in which they were emitted, also relative to call answers.
  virtual Result<void> emit(std::string_view event, std::string payload_json) = 0;

  // Runs a task on the task runtime (one worker per processor core).
  virtual void spawn(std::function<void()> task) = 0;

  // Starts the installed program again and ends this process.
  [[noreturn]] virtual void restart() = 0;
};

// XDG data home (XDG_DATA_HOME when absolute, else the home folder's ".local/share") joined with
// the identifier; "unknown path" when there is no home folder.
Result<std::filesystem::path> local_data_dir(std::string_view identifier);

// The command handler of the application: true when it took the call (and will answer it),
// false for a name it does not know.
using CommandHandler = std::function<bool(AppHandle&, Invoke&)>;

}  // namespace vellmar_shell
