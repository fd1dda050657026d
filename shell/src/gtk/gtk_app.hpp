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

// The window application, in rooms: the main-loop queue (main_queue.cpp), the window and its
// lifetime (window.cpp), the application scheme (scheme.cpp), calls and events (bridge.cpp) and
// file drops (drops.cpp).
namespace vellmar_shell::detail {

// A reference of our own to a GObject, dropped with its holder.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// Runs a task on the main thread after everything posted before it; callable from any thread. The
// task is also destroyed there, so it may own objects of the main thread.
void post_to_main(std::move_only_function<void()> task);

// True for a URI of a page of the application's own origin (null: none).
inline bool from_app_page(const char* uri) { return uri != nullptr && is_app_page(uri); }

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

  // scheme.cpp
  void register_scheme();
  void serve(WebKitURISchemeRequest* request);
  bool decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type);
  // bridge.cpp
  Result<void> connect_bridge();
  void on_message(JSCValue* message, WebKitScriptMessageReply* reply);
  void dispatch(Invoke& call);
  bool handle_builtin(Invoke& call);
  void deliver(const std::string& event, const std::string& payload);
  // window.cpp
  void automation_started(WebKitAutomationSession* session);
  // drops.cpp
  void connect_drops();
  template <class E>
  void emit_drag(const typename E::Payload::Value& payload);
  void cancel_pending_leave();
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
  GObjectPtr<WebKitWebContext> web_context_;
  GObjectPtr<WebKitUserContentManager> content_;
  // Widgets belong to GTK: the window to its list of toplevels, the view to the window.
  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::map<std::int64_t, std::string> listeners_;  // main thread only
  DragState drag_;
};

}  // namespace vellmar_shell::detail
