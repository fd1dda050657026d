#pragma once
#include <memory>
#include <string>
#include <string_view>
#include <vector>
#include "vellmar_platform/result.hpp"
#include "vellmar_shell/app_handle.hpp"
#include "vellmar_shell/context.hpp"

// The window application on GTK 3 and WebKitGTK: builder -> application -> event loop.
namespace vellmar_shell {

// A service adds shell commands of its own ("plugin:<name>|...") and may check the context when
// the application is built.
class Service {
 public:
  virtual ~Service() = default;
  virtual std::string_view name() const = 0;
  virtual Result<void> initialize(const Context&) { return {}; }
  // True when it took the call (and will answer it).
  virtual bool handle(AppHandle&, Invoke&) { return false; }
};

// The native open, save and message dialogs (GtkFileChooserNative, GtkMessageDialog).
std::unique_ptr<Service> make_dialog_service();

class Application;

// Events of the running application handed to the run callback.
enum class RunEvent { Ready, ExitRequested, Exit };

class Builder {
 public:
  Builder();
  ~Builder();
  Builder(Builder&&) noexcept;
  Builder& operator=(Builder&&) noexcept;

  template <class T>
  Builder& manage(std::shared_ptr<T> value) {
    state().manage(std::move(value));
    return *this;
  }
  Builder& add_service(std::unique_ptr<Service> service);
  Builder& invoke_handler(CommandHandler handler);

  // Initialises GTK and WebKit, the services, and opens the context's windows. The process's own
  // arguments choose the launch mode ("--automation": WebDriver drives the window).
  Result<std::unique_ptr<Application>> build(Context context);

 private:
  StateRegistry& state();
  struct Parts;
  std::unique_ptr<Parts> parts_;
};

class Application {
 public:
  virtual ~Application() = default;
  // Runs the event loop until the last window closes; returns the exit status.
  virtual int run(const std::function<void(RunEvent)>& on_event) = 0;
};

// The fixed line written when the application context cannot be created.
inline constexpr std::string_view kContextCreationFailed = "failed to create the application context";

}  // namespace vellmar_shell
