// Calls from the page and events to it: the page bridge script and its message handler, the
// shell's own commands, and event delivery.
#include <optional>
#include <utility>

#include "gtk_app.hpp"
#include "vellmar_platform/json_text.hpp"
#include "vellmar_shell/shell_protocol.hpp"

namespace vellmar_shell::detail {

namespace {

constexpr const char* kMessageHandler = "vellmar";

struct ReplyUnref {
  void operator()(WebKitScriptMessageReply* reply) const { webkit_script_message_reply_unref(reply); }
};

// The way back to the page for one call: WebKit objects of the main thread.
class PageReply {
 public:
  PageReply(WebKitScriptMessageReply* reply, JSCContext* js)
      : reply_(webkit_script_message_reply_ref(reply)), js_(JSC_CONTEXT(g_object_ref(js))) {}

  void send(const std::string& envelope) const {
    // From bytes of known length: JSC's conversion of a NUL-terminated text costs more on large replies.
    g_autoptr(GBytes) bytes = g_bytes_new_static(envelope.data(), envelope.size());
    g_autoptr(JSCValue) value = jsc_value_new_string_from_bytes(js_.get(), bytes);
    webkit_script_message_reply_return_value(reply_.get(), value);
  }

 private:
  std::unique_ptr<WebKitScriptMessageReply, ReplyUnref> reply_;
  GObjectPtr<JSCContext> js_;
};

// Held by the call's responder, whose last copy may go on any thread. The page reply only ever
// travels to the main thread inside a queued task, which answers it there and releases it there:
// once, with the answer, or when the responder goes unanswered.
class PendingReply {
 public:
  explicit PendingReply(PageReply page) : page_(std::move(page)) {}
  PendingReply(const PendingReply&) = delete;
  PendingReply& operator=(const PendingReply&) = delete;
  ~PendingReply() {
    if (page_) post_to_main([page = std::move(page_)] {});
  }

  // The responder calls this once at most.
  void answer(bool ok, std::string_view text) {
    post_to_main([page = std::exchange(page_, std::nullopt), envelope = reply_envelope(ok, text)] {
      page->send(envelope);
    });
  }

 private:
  std::optional<PageReply> page_;
};

// The shell's own commands answer every argument they cannot read with one text.
bool reject_arguments(Invoke& call) {
  call.responder.reject("invalid args for command " + call.command);
  return true;
}

Responder responder_for(JSCValue* message, WebKitScriptMessageReply* reply) {
  auto pending = std::make_shared<PendingReply>(PageReply(reply, jsc_value_get_context(message)));
  return Responder([pending](bool ok, std::string text) { pending->answer(ok, text); });
}

}  // namespace

Result<void> GtkApp::connect_bridge() {
  auto source = decompressed(context_.bridge_script);
  if (!source) return vellmar_platform::fail("the page bridge script is missing from the build");
  content_.reset(webkit_user_content_manager_new());
  g_autoptr(WebKitUserScript) script =
      webkit_user_script_new(source->c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_.get(), script);
  const std::string signal = std::string("script-message-with-reply-received::") + kMessageHandler;
  g_signal_connect(content_.get(), signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkApp*>(self)->on_message(message, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_.get(), kMessageHandler, nullptr);
  return {};
}

// ---- calls from the page ---------------------------------------------------------------------

void GtkApp::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  Responder responder = responder_for(message, reply);
  if (!from_app_page(webkit_web_view_get_uri(view_)) || !jsc_value_is_string(message)) {
    responder.reject("calls are accepted only from the application's own pages");
    return;
  }
  g_autofree char* text = jsc_value_to_string(message);
  auto decoded = decode_bridge_message(text);
  if (!decoded) {
    responder.reject(std::string(kUnreadableMessage));
    return;
  }
  Invoke call{std::move(decoded->command), std::move(decoded->payload), label_, std::move(responder)};
  dispatch(call);
}

void GtkApp::dispatch(Invoke& call) {
  const std::string& name = call.command;
  if (!name.starts_with(protocol::kShellCommandPrefix)) {
    if (!handler_ || !handler_(*this, call)) call.responder.reject(command_not_found(name));
    return;
  }
  if (!context_.window_may_call(call.window_label, name)) {
    call.responder.reject(command_not_allowed(name, call.window_label));
    return;
  }
  if (handle_builtin(call)) return;
  const std::string_view rest = std::string_view(name).substr(protocol::kShellCommandPrefix.size());
  for (const auto& service : services_) {
    const std::string prefix = std::string(service->name()) + "|";
    if (rest.starts_with(prefix) && service->handle(*this, call)) return;
  }
  call.responder.reject(command_not_found(name));
}

bool GtkApp::handle_builtin(Invoke& call) {
  using namespace protocol;
  const std::string& name = call.command;
  if (name == AppVersion::name) {
    call.responder.resolve(context_.package.version);
  } else if (name == AppName::name) {
    call.responder.resolve(context_.package.name);
  } else if (name == EventListen::name) {
    auto args = read_args<EventListen::Arguments>(name, call.payload);
    if (!args) return reject_arguments(call);
    auto [event, id] = std::move(*args);
    listeners_[id] = std::move(event);
    call.responder.resolve(id);
  } else if (name == EventUnlisten::name) {
    auto args = read_args<EventUnlisten::Arguments>(name, call.payload);
    if (!args) return reject_arguments(call);
    listeners_.erase(std::get<1>(*args));
    call.responder.resolve(nullptr);
  } else {
    return false;
  }
  return true;
}

// ---- events ----------------------------------------------------------------------------------

Result<void> GtkApp::emit(std::string_view event, std::string payload_json) {
  post_to_main([this, name = std::string(event), payload = std::move(payload_json)] { deliver(name, payload); });
  return {};
}

void GtkApp::deliver(const std::string& event, const std::string& payload) {
  bool listened = false;
  for (const auto& [id, name] : listeners_) listened = listened || name == event;
  if (!listened || view_ == nullptr) return;
  std::string script = "window.__VELLMAR_IPC__.emit(";
  vellmar_platform::json_text::append_json_string(script, event);
  script += ',';
  script += payload;
  script += ')';
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

}  // namespace vellmar_shell::detail
