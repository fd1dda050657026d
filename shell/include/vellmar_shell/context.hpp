#pragma once
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include "vellmar_shell/assets.hpp"

// Everything the shell needs to know about the application, built once at start-up.
namespace vellmar_shell {

struct PackageInfo {
  std::string name;
  std::string version;
  std::string authors;
  std::string description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string page;  // a page of the application scheme, e.g. "index.html"
  std::string title;
  int width = 800;
  int height = 600;
  int min_width = 0;  // 0: none
  int min_height = 0;
  bool centered = false;
  bool resizable = true;
  bool file_drop = true;
};

// Directives in the order they are sent; each value is the list of sources.
using CspDirectives = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The header value: "directive src src; directive src ..." in order, with `script_hashes` added
// to script-src.
std::string csp_header(const CspDirectives& directives, const std::vector<std::string>& script_hashes);

// A raw RGBA image (row-major, 4 bytes per pixel).
struct RgbaIcon {
  const unsigned char* pixels = nullptr;
  int width = 0;
  int height = 0;
};

struct Context {
  PackageInfo package;
  std::string product_name;
  std::string identifier;  // reverse-domain application identifier
  std::vector<WindowConfig> windows;
  CspDirectives csp;
  std::vector<std::string> script_hashes;  // "'sha256-...'"
  AssetTable assets;
  EmbeddedAsset bridge_script{};  // the page bridge, injected into every page before its own scripts
  RgbaIcon default_icon;
  // Per window label: the shell and service commands ("plugin:...") it may call.
  std::vector<std::pair<std::string, std::set<std::string, std::less<>>>> allowed_commands;

  bool window_may_call(std::string_view window_label, std::string_view command) const;
};

// The shell's schemes. Pages come from the application scheme; the asset scheme (it gives access to
// no file) and the command-bridge scheme are named in the policy only, since calls travel through
// the page's message handler.
inline constexpr std::string_view kAppScheme = "vellmar";
inline constexpr std::string_view kAssetScheme = "asset";
inline constexpr std::string_view kCommandBridgeScheme = "ipc";
// The host of the shell's local origins.
inline constexpr std::string_view kLocalHost = "localhost";

// The origin pages are served from: "vellmar://localhost".
std::string app_origin();
// True for the URL of a page of that origin: "vellmar://localhost/" and a path.
bool is_app_page(std::string_view url);
// A scheme as a policy source ("asset:"), and its local origin over http ("http://asset.localhost").
std::string scheme_source(std::string_view scheme);
std::string local_origin(std::string_view scheme);

}  // namespace vellmar_shell
