/*
 * Runs the application on GTK and WebKitGTK. Builder::build initializes GTK and the services, then
 * creates a GtkApp. Its open() builds one window whose web view loads the app's pages from
 * embedded assets through a custom scheme. Page calls arrive as script messages, pass through
 * dispatch to the command handler, the built-ins or a service, and are answered on the main
 * thread. Events reach the page only for names it listens to, and file drags become drag events.
 * Background work goes to a TaskPool, and post_to_main is the way back to the GTK main thread.
 */
#include "vellmar_shell/application.hpp"

#include <fcntl.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <spawn.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>

#include "bridge_script.hpp"
#include "gtk_app.hpp"
#include "vellmar_platform/json_paths.hpp"
#include "vellmar_platform/json_text.hpp"
#include "vellmar_shell/rendering.hpp"
#include "vellmar_shell/task_pool.hpp"

extern char** environ;

namespace vellmar_shell {

namespace detail {

// ---- the one path from any thread to the main thread ----------------------------------------

namespace {
// Guards g_queue, which any thread may push to while the main thread drains it.
std::mutex g_queue_mutex;
std::deque<std::function<void()>> g_queue;

// The queue is swapped out under the lock and run without it. A task may therefore post more work,
// which lands in a fresh queue with its own idle source and runs in a later batch.
gboolean drain_main_queue(gpointer) {
  std::deque<std::function<void()>> batch;
  {
    std::lock_guard lock(g_queue_mutex);
    batch.swap(g_queue);
  }
  for (auto& task : batch) task();
  return G_SOURCE_REMOVE;
}
}  // namespace

void post_to_main(std::function<void()> task) {
  bool schedule = false;
  {
    std::lock_guard lock(g_queue_mutex);
    // Only a post that finds the queue empty schedules a drain, and later posts join that pending
    // batch. Three posts before the idle source fires give one source running three tasks, in
    // order.
    schedule = g_queue.empty();
    g_queue.push_back(std::move(task));
  }
  // One idle source drains everything queued so far, in order.
  if (schedule) g_idle_add_full(G_PRIORITY_DEFAULT, drain_main_queue, nullptr, nullptr);
}

std::vector<std::string> process_arguments() {
  // /proc/self/cmdline holds the arguments separated by NUL bytes, with the program name first. An
  // unreadable file gives an empty list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

}  // namespace detail

using detail::GtkApp;
using detail::post_to_main;

// ---- builder ------------------------------------------------------------------------------------

struct Builder::Parts {
  // Filled through the builder and moved into the GtkApp by build.
  StateRegistry state;
  std::vector<std::unique_ptr<Service>> services;
  CommandHandler handler;
};

Builder::Builder() : parts_(std::make_unique<Parts>()) {}
Builder::~Builder() = default;
Builder::Builder(Builder&&) noexcept = default;
Builder& Builder::operator=(Builder&&) noexcept = default;
StateRegistry& Builder::state() { return parts_->state; }

Builder& Builder::add_service(std::unique_ptr<Service> service) {
  parts_->services.push_back(std::move(service));
  return *this;
}

Builder& Builder::invoke_handler(CommandHandler handler) {
  parts_->handler = std::move(handler);
  return *this;
}

Result<std::unique_ptr<Application>> Builder::build(Context context) {
  // With null argc and argv, GTK parses no command-line options.
  if (!gtk_init_check(nullptr, nullptr)) {
    return vellmar_platform::fail("cannot open the display (is DISPLAY set?)");
  }
  // Services initialize in the order they were added, and the first failure stops the build with
  // an error naming that service.
  for (const auto& service : parts_->services) {
    if (auto ok = service->initialize(context); !ok) {
      return vellmar_platform::fail("the " + std::string(service->name()) + " service: " + ok.error());
    }
  }
  // This check comes after service initialization, so services have already initialized even when
  // no window is configured.
  if (context.windows.empty()) return vellmar_platform::fail("the configuration declares no window");
  bool automation = false;
  // Automation turns on only for an argument exactly equal to "--automation".
  for (const auto& arg : detail::process_arguments()) automation = automation || arg == "--automation";
  auto app = std::make_unique<GtkApp>(std::move(context), std::move(parts_->state), std::move(parts_->services),
                                      std::move(parts_->handler), automation);
  // If open fails, the error is returned and the GtkApp is destroyed with the unique_ptr.
  if (auto opened = app->open(); !opened) return vellmar_platform::fail(opened.error());
  return std::unique_ptr<Application>(std::move(app));
}

// ---- application --------------------------------------------------------------------------------

namespace detail {

namespace {

struct CallReply {
  WebKitScriptMessageReply* reply;
  JSCContext* js;
};

std::string read_exe_path() {
  char buffer[4096];
  // readlink does not NUL-terminate, so the length it returns is used directly. A failure gives an
  // empty string, and a path longer than 4095 bytes comes back cut short.
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// XDG_CACHE_HOME counts only when absolute, then HOME/.cache. If neither is usable the path is
// empty, and open() passes a null cache directory.
std::filesystem::path cache_dir(std::string_view identifier) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / std::string(identifier);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".cache" / std::string(identifier);
  return {};
}

}  // namespace

GtkApp::GtkApp(Context context, StateRegistry&& state, std::vector<std::unique_ptr<Service>> services,
               CommandHandler handler, bool automation)
    : context_(std::move(context)),
      services_(std::move(services)),
      handler_(std::move(handler)),
      automation_(automation),
      exe_path_(read_exe_path()),
      pool_(std::make_unique<TaskPool>()) {
  state_ = std::move(state);
}

// The application is never destroyed while it runs; the process ends from run().
GtkApp::~GtkApp() = default;

Result<void> GtkApp::open() {
  // Only the first configured window is built, and its label tags every call coming from the page.
  const WindowConfig& config = context_.windows.front();
  label_ = config.label;
  csp_ = csp_header(context_.csp, context_.script_hashes);

  WebKitWebsiteDataManager* data = nullptr;
  // A known data folder gives persistent site storage; otherwise storage is ephemeral and nothing
  // is written to disk.
  if (auto dir = app_local_data_dir(); dir) {
    const std::string data_path = dir->string();
    const std::string cache_path = cache_dir(context_.identifier).string();
    data = webkit_website_data_manager_new("base-data-directory", data_path.c_str(), "base-cache-directory",
                                           cache_path.empty() ? nullptr : cache_path.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_ = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(web_context_, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);

  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_);
  // The scheme is registered as secure and CORS-enabled before pages load, so its pages count as
  // secure origins and can make cross-origin requests.
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  // Every request to the app scheme goes to serve. This object is the user data with no destroy
  // notify, so it must outlive the web context.
  webkit_web_context_register_uri_scheme(
      web_context_, scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkApp*>(self)->serve(request); }, this,
      nullptr);

  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_, TRUE);
    g_signal_connect(web_context_, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<GtkApp*>(self)->automation_started(session);
                     }),
                     this);
  }

  content_ = webkit_user_content_manager_new();
  // Injected into the top frame at document start, so the bridge exists before any page script
  // runs.
  WebKitUserScript* script =
      webkit_user_script_new(std::string(kBridgeScript).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content_, script);
  webkit_user_script_unref(script);
  // The with-reply signal hands over a reply object. on_message keeps it so the answer can come
  // later, from any thread.
  g_signal_connect(content_, "script-message-with-reply-received::vellmar",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer self) -> gboolean {
                     static_cast<GtkApp*>(self)->on_message(message, reply);
                     return TRUE;
                   }),
                   this);
  webkit_user_content_manager_register_script_message_handler_with_reply(content_, "vellmar", nullptr);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  choose_rendering(settings);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_, "settings", settings, "is-controlled-by-automation",
                                       automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     return static_cast<GtkApp*>(self)->decide_policy(decision, type);
                   }),
                   this);
  // Returning null refuses every new web view, so pages never open popups. decide_policy also
  // ignores new-window actions.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // listeners_ holds the page's listener ids, which mean nothing to the next document after a
  // reload or navigation.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new document starts without listeners.
                     if (event == WEBKIT_LOAD_STARTED) static_cast<GtkApp*>(self)->listeners_.clear();
                   }),
                   this);
  // Drop signals are connected only when the window's configuration asks for file drops.
  if (config.file_drop) connect_drops();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  // Geometry hints are set only when a minimum is set; 0 on both means no minimum.
  if (config.min_width > 0 || config.min_height > 0) {
    GdkGeometry hints{};
    hints.min_width = config.min_width;
    hints.min_height = config.min_height;
    gtk_window_set_geometry_hints(window_, nullptr, &hints, GDK_HINT_MIN_SIZE);
  }
  gtk_window_set_resizable(window_, config.resizable ? TRUE : FALSE);
  if (config.centered) gtk_window_set_position(window_, GTK_WIN_POS_CENTER);
  if (context_.default_icon.pixels != nullptr) {
    const RgbaIcon& icon = context_.default_icon;
    // The pixbuf wraps the RGBA pixels, 8 bits per channel and width*4 bytes per row, without
    // copying them, so the icon's pixels must outlive the window's use of it.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height,
                                                 icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    gtk_window_set_default_icon(pixbuf);
    g_object_unref(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Destroying the window quits gtk_main, which makes run() return.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // A page (or WebDriver) closing the view closes the window, which ends the application.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   window_);

  // With page "index.html" this loads kAppOrigin + "/index.html", served by serve().
  const std::string url = std::string(kAppOrigin) + "/" + config.page;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

int GtkApp::run(const std::function<void(RunEvent)>& on_event) {
  // Ready fires before the loop starts and Exit after gtk_main returns; run always reports 0.
  if (on_event) on_event(RunEvent::Ready);
  gtk_main();
  if (on_event) on_event(RunEvent::Exit);
  return 0;
}

// ---- the application scheme ------------------------------------------------------------------

void GtkApp::serve(WebKitURISchemeRequest* request) {
  // An asset is served only when the full URI starts with the app origin plus "/". Anything else,
  // including another host on the same scheme, gets a 404 with an empty body.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  const std::string origin_prefix = std::string(kAppOrigin) + "/";
  std::optional<ServedAsset> asset;
  if (uri != nullptr && std::string_view(uri).starts_with(origin_prefix) && path != nullptr) {
    asset = load_asset(context_.assets, path);
  }
  // Every response, 404 included, carries the CSP, the app-origin CORS header and no-store.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kAppOrigin).c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  std::string body = asset ? std::move(asset->bytes) : std::string();
  const std::size_t size = body.size();
  // The body moves to the heap, and the memory stream reads it without copying through a no-op
  // free. The string is tied to the stream as object data and deleted when the stream is
  // finalized, so the bytes live as long as WebKit reads them.
  auto* owned = new std::string(std::move(body));
  GInputStream* stream = g_memory_input_stream_new_from_data(
      owned->data(), static_cast<gssize>(size), [](gpointer) {});
  g_object_set_data_full(G_OBJECT(stream), "vellmar-body", owned,
                         [](gpointer p) { delete static_cast<std::string*>(p); });
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  g_object_unref(stream);
  if (asset) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
}

bool GtkApp::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  // Returning false for other decision types, such as responses, leaves them to WebKit's default
  // handling.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(request);
  const std::string origin_prefix = std::string(kAppOrigin) + "/";
  // Only navigations inside the app origin proceed. An http URL is ignored, and so is every
  // new-window request.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr &&
      std::string_view(uri).starts_with(origin_prefix)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return true;
}

// ---- calls from the page ---------------------------------------------------------------------

void GtkApp::on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
  // The reply and JS context are referenced so they survive until the answer, which may come later
  // from another thread. The posted task releases both and deletes answer.
  auto* answer = new CallReply{webkit_script_message_reply_ref(reply), JSC_CONTEXT(g_object_ref(jsc_value_get_context(message)))};
  Responder responder([answer](bool ok, std::string text) {
    // The envelope is built on the answering thread, while the JSC and WebKit objects are touched
    // only on the main thread through post_to_main.
    post_to_main([answer, envelope = reply_envelope(ok, text)] {
      // From bytes of known length: JSC's conversion of a NUL-terminated text costs more on large replies.
      GBytes* bytes = g_bytes_new_static(envelope.data(), envelope.size());
      JSCValue* value = jsc_value_new_string_from_bytes(answer->js, bytes);
      g_bytes_unref(bytes);
      webkit_script_message_reply_return_value(answer->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(answer->reply);
      g_object_unref(answer->js);
      delete answer;
    });
  });

  const char* page = webkit_web_view_get_uri(view_);
  const std::string origin_prefix = std::string(kAppOrigin) + "/";
  // The call is rejected unless the view currently shows an app page and the message is a string.
  if (page == nullptr || !std::string_view(page).starts_with(origin_prefix) || !jsc_value_is_string(message)) {
    responder.reject("calls are accepted only from the application's own pages");
    return;
  }
  char* text = jsc_value_to_string(message);
  auto decoded = decode_bridge_message(text);
  g_free(text);
  if (!decoded) {
    responder.reject(std::string(kUnreadableMessage));
    return;
  }
  // The call carries the window label, which dispatch checks against the allowed commands.
  Invoke call{std::move(decoded->command), std::move(decoded->payload), label_, std::move(responder)};
  dispatch(call);
}

void GtkApp::dispatch(Invoke& call) {
  const std::string& name = call.command;
  // Names without "plugin:" go only to the handler, without the window permission check. An unset
  // handler means every such command is not found.
  if (!name.starts_with("plugin:")) {
    if (!handler_ || !handler_(*this, call)) call.responder.reject(command_not_found(name));
    return;
  }
  // Plugin commands must appear in the calling window's allowed set before anything runs.
  if (!context_.window_may_call(call.window_label, name)) {
    call.responder.reject(command_not_allowed(name, call.window_label));
    return;
  }
  if (handle_builtin(call)) return;
  // 7 is the length of "plugin:". "plugin:fs|read" goes to a service named "fs". A service
  // returning false lets the search continue, and the first one that handles the call wins.
  const std::string_view rest = std::string_view(name).substr(7);
  for (const auto& service : services_) {
    const std::string prefix = std::string(service->name()) + "|";
    if (rest.starts_with(prefix) && service->handle(*this, call)) return;
  }
  call.responder.reject(command_not_found(name));
}

bool GtkApp::handle_builtin(Invoke& call) {
  const std::string& name = call.command;
  // Null when the payload is raw bytes, which the listen checks then reject.
  const nlohmann::json* args = std::get_if<nlohmann::json>(&call.payload);
  if (name == "plugin:app|version") {
    call.responder.resolve(context_.package.version);
  } else if (name == "plugin:app|name") {
    call.responder.resolve(context_.package.name);
  } else if (name == "plugin:event|listen" || name == "plugin:event|unlisten") {
    const bool listen = name == "plugin:event|listen";
    const char* id_key = listen ? "handler" : "eventId";
    // listen needs a string "event" and an integer "handler"; unlisten needs "event" and an
    // integer "eventId".
    if (args == nullptr || !args->is_object() || !args->contains("event") || !(*args)["event"].is_string() ||
        !args->contains(id_key) || !(*args)[id_key].is_number_integer()) {
      call.responder.reject(std::string("invalid args for command ") + name);
      return true;
    }
    const std::string event = (*args)["event"].get<std::string>();
    const std::int64_t id = (*args)[id_key].get<std::int64_t>();
    if (listen) {
      // listeners_ is keyed by the page's id, so listening again with the same id replaces its
      // event name.
      listeners_[id] = event;
    } else {
      listeners_.erase(id);
    }
    // listen answers with the id and unlisten with null.
    call.responder.resolve(listen ? nlohmann::json(id) : nlohmann::json(nullptr));
  } else {
    return false;
  }
  return true;
}

// ---- events ----------------------------------------------------------------------------------

Result<void> GtkApp::emit(std::string_view event, std::string payload_json) {
  // Callable from any thread, because delivery happens on the main thread. It reports success
  // whether or not anyone listens.
  post_to_main([this, name = std::string(event), payload = std::move(payload_json)] { deliver(name, payload); });
  return {};
}

void GtkApp::deliver(const std::string& event, const std::string& payload) {
  bool listened = false;
  // Nothing is evaluated unless at least one page listener names this event.
  for (const auto& [id, name] : listeners_) listened = listened || name == event;
  if (!listened || view_ == nullptr) return;
  std::string script = "window.__VELLMAR_IPC__.emit(";
  vellmar_platform::json_text::append_json_string(script, event);
  script += ',';
  // The payload is inserted raw, so it must be JSON text. Event "saved" with {"n":1} gives
  // window.__VELLMAR_IPC__.emit("saved",{"n":1}).
  script += payload;
  script += ')';
  webkit_web_view_evaluate_javascript(view_, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                      nullptr, nullptr, nullptr);
}

void GtkApp::spawn(std::function<void()> task) { pool_->post(std::move(task)); }

void GtkApp::restart() {
  // The same arguments are reused. If /proc is unreadable, the executable path alone serves as
  // argv[0].
  std::vector<std::string> args = process_arguments();
  if (args.empty()) args.push_back(exe_path_);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // POSIX_SPAWN_SETSID starts the child in a new session of its own.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const int rc = posix_spawn(&child, exe_path_.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) std::fprintf(stderr, "Vellmar could not start again: %s\n", std::strerror(rc));
  // stdio is flushed here because _Exit skips the flushing that normal exit does.
  std::fflush(nullptr);
  std::_Exit(rc == 0 ? 0 : 1);
}

// The automation session reports the product name, and its create-web-view always hands back the
// one existing view.
void GtkApp::automation_started(WebKitAutomationSession* session) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, context_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkApp*>(self)->view_;
                   }),
                   this);
}

// ---- drag and drop ---------------------------------------------------------------------------

namespace {

nlohmann::json position_json(gint x, gint y) { return {{"x", x}, {"y", y}}; }

std::vector<std::string> dropped_paths(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  // URIs that are not local files fail g_filename_from_uri and are skipped, so the list may be
  // shorter than the drop.
  for (gchar** u = uris; u != nullptr && *u != nullptr; ++u) {
    gchar* file = g_filename_from_uri(*u, nullptr, nullptr);
    if (file != nullptr) {
      paths.emplace_back(file);
      g_free(file);
    }
  }
  g_strfreev(uris);
  return paths;
}

}  // namespace

// Dropped paths that are not UTF-8 travel in the reversible form, as listings give them.
void GtkApp::emit_drag(const char* event, const nlohmann::json& payload) {
  // Drag signals already run on the main thread, so delivery is direct rather than through emit
  // and the queue.
  deliver(event, vellmar_platform::json_paths::dump(payload));
}

void GtkApp::connect_drops() {
  GtkWidget* widget = GTK_WIDGET(view_);
  // The first motion of a drag only requests the file list, and drag-enter waits for the data.
  // Later motions send drag-over once entered. A pending leave is cancelled because motion means
  // the pointer is still inside.
  g_signal_connect(widget, "drag-motion",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) -> gboolean {
                     auto& app = *static_cast<GtkApp*>(self);
                     app.drag_.x = x;
                     app.drag_.y = y;
                     if (app.drag_.leave_source != 0) {
                       g_source_remove(app.drag_.leave_source);
                       app.drag_.leave_source = 0;
                     }
                     if (!app.drag_.requested) {
                       app.drag_.requested = true;
                       gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
                     } else if (app.drag_.entered) {
                       app.emit_drag("vellmar://drag-over", {{"position", position_json(x, y)}});
                     }
                     // Every drag is offered as a copy, whatever it carries.
                     gdk_drag_status(ctx, GDK_ACTION_COPY, time);
                     return TRUE;
                   }),
                   this);
  g_signal_connect(widget, "drag-data-received",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gint x, gint y, GtkSelectionData* data, guint,
                                  guint time, gpointer self) {
                     auto& app = *static_cast<GtkApp*>(self);
                     // Arriving data either completes a drop that was waiting for it or sends
                     // drag-enter once for this drag.
                     app.drag_.paths = dropped_paths(data);
                     if (app.drag_.dropping) {
                       app.finish_drop(ctx, x, y, time);
                     } else if (!app.drag_.entered) {
                       app.drag_.entered = true;
                       app.emit_drag("vellmar://drag-enter",
                                     {{"paths", app.drag_.paths}, {"position", position_json(x, y)}});
                     }
                   }),
                   this);
  g_signal_connect(widget, "drag-leave", G_CALLBACK(+[](GtkWidget*, GdkDragContext*, guint, gpointer self) {
                     // GTK also sends a leave right before a drop: only a leave that no drop follows
                     // is one.
                     auto& app = *static_cast<GtkApp*>(self);
                     // A leave is deferred to an idle callback. A motion or drop that arrives
                     // first removes it, so the drop's preceding leave never reaches the page.
                     if (app.drag_.leave_source != 0) return;
                     app.drag_.leave_source = g_idle_add(
                         [](gpointer p) -> gboolean {
                           auto& a = *static_cast<GtkApp*>(p);
                           a.drag_.leave_source = 0;
                           const bool entered = a.drag_.entered;
                           // Resetting the state makes the next drag request its data afresh.
                           // drag-leave goes out only if drag-enter did.
                           a.drag_ = DragState{};
                           if (entered) a.emit_drag("vellmar://drag-leave", nullptr);
                           return G_SOURCE_REMOVE;
                         },
                         self);
                   }),
                   this);
  g_signal_connect(widget, "drag-drop",
                   G_CALLBACK(+[](GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer self) -> gboolean {
                     auto& app = *static_cast<GtkApp*>(self);
                     if (app.drag_.leave_source != 0) {
                       g_source_remove(app.drag_.leave_source);
                       app.drag_.leave_source = 0;
                     }
                     // If the data has already come, the drop finishes now. Otherwise the data is
                     // requested and dropping makes drag-data-received finish the drop.
                     if (app.drag_.entered) {
                       app.finish_drop(ctx, x, y, time);
                     } else {
                       app.drag_.dropping = true;
                       gtk_drag_get_data(w, ctx, gdk_atom_intern_static_string("text/uri-list"), time);
                     }
                     return TRUE;
                   }),
                   this);
}

void GtkApp::finish_drop(GdkDragContext* ctx, gint x, gint y, guint time) {
  // The paths are moved out before the reset. The drop counts as successful only with at least one
  // path, and FALSE for delete keeps it a copy rather than a move.
  std::vector<std::string> paths = std::move(drag_.paths);
  drag_ = DragState{};
  gtk_drag_finish(ctx, paths.empty() ? FALSE : TRUE, FALSE, time);
  emit_drag("vellmar://drag-drop", {{"paths", paths}, {"position", position_json(x, y)}});
}

}  // namespace detail

}  // namespace vellmar_shell
