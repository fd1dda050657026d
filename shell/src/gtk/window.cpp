// The builder, the window and the process around it: open, run, restart, automation.
#include <spawn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "gtk_app.hpp"
#include "vellmar_shell/application.hpp"
#include "vellmar_shell/rendering.hpp"

// posix_spawn in restart passes this so the new process gets the same environment.
extern char** environ;

namespace vellmar_shell {

namespace {

// This process's arguments, from the kernel's copy.
std::vector<std::string> process_arguments() {
  // /proc/self/cmdline separates arguments with NUL bytes, so splitting on '\0' gives one string
  // per argument. An unreadable file gives an empty list.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::vector<std::string> args;
  std::string arg;
  while (std::getline(in, arg, '\0')) args.push_back(arg);
  return args;
}

// readlink writes no terminator, so the string is built from the returned length. Failure (-1) or
// zero gives an empty path.
std::string read_exe_path() {
  char buffer[4096];
  const ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
  return n > 0 ? std::string(buffer, static_cast<std::size_t>(n)) : std::string();
}

// XDG_CACHE_HOME is used first, then HOME/.cache, each only if absolute. For example, HOME=/h and
// identifier app.id give /h/.cache/app.id. With neither, the empty path makes open pass no cache
// directory.
std::filesystem::path cache_dir(std::string_view identifier) {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && xdg[0] == '/') return std::filesystem::path(xdg) / std::string(identifier);
  const char* home = std::getenv("HOME");
  if (home != nullptr && home[0] == '/') return std::filesystem::path(home) / ".cache" / std::string(identifier);
  return {};
}

}  // namespace

using detail::GtkApp;

// ---- builder ------------------------------------------------------------------------------------

struct Builder::Parts {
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

// GTK is initialized first. Every service is then initialized in order, and the first failure
// aborts with the service's name in the message. The window list is checked only after that.
// Afterwards the builder's parts have been moved from.
Result<std::unique_ptr<Application>> Builder::build(Context context) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return vellmar_platform::fail("cannot open the display (is DISPLAY set?)");
  }
  for (const auto& service : parts_->services) {
    if (auto ok = service->initialize(context); !ok) {
      return vellmar_platform::fail("the " + std::string(service->name()) + " service: " + ok.error());
    }
  }
  if (context.windows.empty()) return vellmar_platform::fail("the configuration declares no window");
  bool automation = false;
  // build receives no argv, so the flag is looked for in the kernel's argument list; any position
  // counts.
  for (const auto& arg : process_arguments()) automation = automation || arg == "--automation";
  auto app = std::make_unique<GtkApp>(std::move(context), std::move(parts_->state), std::move(parts_->services),
                                      std::move(parts_->handler), automation);
  if (auto opened = app->open(); !opened) return vellmar_platform::fail(opened.error());
  return std::unique_ptr<Application>(std::move(app));
}

// ---- the window ---------------------------------------------------------------------------------

namespace detail {

// The executable path is read here for later use by restart, and the pool created here runs the
// tasks handed to spawn.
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
  // Only the first declared window is opened; build has already refused an empty list.
  const WindowConfig& config = context_.windows.front();
  label_ = config.label;
  csp_ = csp_header(context_.csp, context_.script_hashes);

  // With a local data folder, site data persists there and the cache goes under cache_dir. Without
  // one, all website data lives in memory for this run only.
  g_autoptr(WebKitWebsiteDataManager) data = nullptr;
  if (auto dir = app_local_data_dir(); dir) {
    const std::string data_path = dir->string();
    const std::string cache_path = cache_dir(context_.identifier).string();
    data = webkit_website_data_manager_new("base-data-directory", data_path.c_str(), "base-cache-directory",
                                           cache_path.empty() ? nullptr : cache_path.c_str(), nullptr);
  } else {
    data = webkit_website_data_manager_new_ephemeral();
  }
  web_context_.reset(webkit_web_context_new_with_website_data_manager(data));
  webkit_web_context_set_cache_model(web_context_.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The scheme is registered on the context before the view exists and loads its first page.
  register_scheme();

  // Automation is enabled only when --automation was passed. The session handler then names the
  // application and hands out this one view.
  if (automation_) {
    webkit_web_context_set_automation_allowed(web_context_.get(), TRUE);
    g_signal_connect(web_context_.get(), "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                       static_cast<GtkApp*>(self)->automation_started(session);
                     }),
                     this);
  }

  // This runs before the view is built, because the view takes content_ as its user content
  // manager. On failure open stops with the bridge's error and no window is created.
  if (auto bridge = connect_bridge(); !bridge) return bridge;

  g_autoptr(WebKitSettings) settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  choose_rendering(settings);

  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_.get(), "user-content-manager",
                                       content_.get(), "settings", settings, "is-controlled-by-automation",
                                       automation_ ? TRUE : FALSE, nullptr));
  g_signal_connect(view_, "decide-policy",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer self) -> gboolean {
                     return static_cast<GtkApp*>(self)->decide_policy(decision, type);
                   }),
                   this);
  // Returning nullptr from create refuses every new web view a page asks for.
  g_signal_connect(view_, "create",
                   G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }),
                   nullptr);
  // Clearing on WEBKIT_LOAD_STARTED drops handlers registered by the previous document, so an
  // event emitted during a reload reaches none of them.
  g_signal_connect(view_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                     // A new document starts without listeners.
                     if (event == WEBKIT_LOAD_STARTED) static_cast<GtkApp*>(self)->listeners_.clear();
                   }),
                   this);
  if (config.file_drop) connect_drops();

  window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_default_size(window_, config.width, config.height);
  // Size hints are set only when either minimum is positive; the other bound is passed through as
  // configured, even if zero.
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
    // The pixbuf wraps the icon's RGBA pixels with no destroy function and rows of 4 bytes per
    // pixel; for example, a 32-pixel-wide icon has 128-byte rows. The pixels must stay valid as
    // long as GTK holds the pixbuf.
    g_autoptr(GdkPixbuf) pixbuf = gdk_pixbuf_new_from_data(icon.pixels, GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                           icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    gtk_window_set_default_icon(pixbuf);
  }
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Destroying the window, whether by the user or by the view's close handler below, leaves
  // gtk_main, so run returns.
  g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // A page (or WebDriver) closing the view closes the window, which ends the application.
  g_signal_connect(view_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer window) {
                     gtk_widget_destroy(GTK_WIDGET(window));
                   }),
                   window_);

  const std::string url = app_origin() + "/" + config.page;
  webkit_web_view_load_uri(view_, url.c_str());
  gtk_widget_show_all(GTK_WIDGET(window_));
  return {};
}

// Blocks in the GTK main loop until the window is destroyed, calling on_event with Ready before
// and Exit after. It returns 0 in every case.
int GtkApp::run(const std::function<void(RunEvent)>& on_event) {
  if (on_event) on_event(RunEvent::Ready);
  gtk_main();
  if (on_event) on_event(RunEvent::Exit);
  return 0;
}

void GtkApp::spawn(std::function<void()> task) { pool_->post(std::move(task)); }

// Starts this executable again with the same arguments in a new session, then flushes stdio and
// ends this process with _Exit, which runs no destructors or atexit handlers. The exit status is 1
// only if the spawn failed. An empty argument list falls back to the executable path as argv[0].
void GtkApp::restart() {
  std::vector<std::string> args = process_arguments();
  if (args.empty()) args.push_back(exe_path_);
  std::vector<char*> argv;
  // argv points into args, so args must stay alive until posix_spawn returns.
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t child = 0;
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // POSIX_SPAWN_SETSID puts the child in a session of its own.
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  const int rc = posix_spawn(&child, exe_path_.c_str(), nullptr, &attr, argv.data(), environ);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) std::fprintf(stderr, "Vellmar could not start again: %s\n", std::strerror(rc));
  std::fflush(nullptr);
  std::_Exit(rc == 0 ? 0 : 1);
}

// Names the session after the product and answers each create-web-view request with the existing
// view, so WebDriver drives the one window instead of a new one.
void GtkApp::automation_started(WebKitAutomationSession* session) {
  g_autoptr(WebKitApplicationInfo) info = webkit_application_info_new();
  webkit_application_info_set_name(info, context_.product_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  g_signal_connect(session, "create-web-view",
                   G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                     return static_cast<GtkApp*>(self)->view_;
                   }),
                   this);
}

}  // namespace detail

}  // namespace vellmar_shell
