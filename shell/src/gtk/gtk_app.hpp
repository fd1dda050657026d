#pragma once
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "vellmar_shell/application.hpp"
#include "vellmar_shell/task_pool.hpp"

namespace vellmar_shell::detail {

// Runs a task on the main thread after everything posted before it; callable from any thread.
void post_to_main(std::function<void()> task);
// This process's arguments, from the kernel's copy.
std::vector<std::string> process_arguments();

class GtkApp final : public Application, public AppHandle {
 public:
  GtkApp(Context context, StateRegistry&& state, std::vector<std::unique_ptr<Service>> services,
         CommandHandler handler, bool automation);
  ~GtkApp() override;

  Result<void> open();
  int run(const std::function<void(RunEvent)>& on_event) override;

  const StateRegistry& state() const override { return state_; }
  const Context& context() const override { return context_; }
  Result<void> emit(std::string_view event, std::string payload_json) override;
  void spawn(std::function<void()> task) override;
  [[noreturn]] void restart() override;

  GtkWindow* window() const { return window_; }

 private:
  struct DragState {
    bool requested = false;  // the paths were asked for
    bool entered = false;    // "enter" was sent
    bool dropping = false;   // a drop waits for its paths
    std::vector<std::string> paths;
    gint x = 0, y = 0;
    guint leave_source = 0;
  };

  void serve(WebKitURISchemeRequest* request);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void dispatch(Invoke& call);
  bool handle_builtin(Invoke& call);
  void deliver(const std::string& event, const std::string& payload);
  void automation_started(WebKitAutomationSession* session);
  void connect_drops();
  void emit_drag(const char* event, const nlohmann::json& payload);
  void finish_drop(GdkDragContext* ctx, gint x, gint y, guint time);

  Context context_;
  StateRegistry state_;
  std::vector<std::unique_ptr<Service>> services_;
  CommandHandler handler_;
  bool automation_ = false;
  std::string exe_path_;
  std::string label_;
  std::string csp_;
  std::unique_ptr<TaskPool> pool_;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_ = nullptr;
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::map<std::int64_t, std::string> listeners_;  // main thread only
  DragState drag_;
};

}  // namespace vellmar_shell::detail
