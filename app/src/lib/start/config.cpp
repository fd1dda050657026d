/*
 * Builds the application context: identity and package details, the single main window, the page's
 * Content Security Policy, the embedded assets and icon, and the set of shell commands the window
 * may call.
 */
#include "embedded.hpp"
#include "vellmar_lib/run.hpp"
#include "vellmar_lib/updates/build_settings.hpp"
#include "vellmar_shell/shell_protocol.hpp"

namespace vellmar_lib {

vellmar_platform::Result<vellmar_shell::Context> run_inner() {
  vellmar_shell::Context context;
  context.product_name = "Vellmar";
  context.identifier = kIdentifier;
  context.package = {"Vellmar", VELLMAR_BUILD_APP_VERSION, "Halvorne Systems", "Free SFTP and archive utility by Halvorne Systems",
                     "vellmar"};

  vellmar_shell::WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Vellmar";
  main.width = 1320;
  main.height = 820;
  main.min_width = 980;
  main.min_height = 680;
  main.centered = true;
  main.resizable = true;
  main.file_drop = true;
  context.windows.push_back(main);

  using vellmar_shell::kAssetScheme;
  using vellmar_shell::kCommandBridgeScheme;
  using vellmar_shell::local_origin;
  using vellmar_shell::scheme_source;
  // Scripts load only from the page's own origin and requests go only to the command bridge
  // scheme; images may also come from the asset scheme and data: URLs, and inline styles are
  // allowed.
  context.csp = {
      {"default-src", {"'self'"}},
      {"base-uri", {"'self'"}},
      {"object-src", {"'none'"}},
      {"img-src", {"'self'", scheme_source(kAssetScheme), local_origin(kAssetScheme), "data:"}},
      {"font-src", {"'self'", "data:"}},
      {"style-src", {"'self'", "'unsafe-inline'"}},
      {"script-src", {"'self'"}},
      {"connect-src", {scheme_source(kCommandBridgeScheme), local_origin(kCommandBridgeScheme)}},
  };
  // The hashes of the entry page's scripts, produced at build time alongside the embedded assets.
  context.script_hashes = embedded::script_hashes();
  context.assets = embedded::assets();
  context.bridge_script = embedded::bridge_script();
  // The icon is square, so its one size serves as both width and height.
  context.default_icon = {embedded::default_icon_rgba(), embedded::default_icon_size(), embedded::default_icon_size()};

  // The main window may call the shell's own commands and the dialogs; nothing of the updater.
  context.allowed_commands = {{"main", vellmar_shell::protocol::shell_command_names()}};
  return context;
}

}  // namespace vellmar_lib
