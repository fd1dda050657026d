/*
 * Builds the Content-Security-Policy header text and the application's origin strings, and decides
 * whether a window label may call a command.
 */
#include "vellmar_shell/context.hpp"

namespace vellmar_shell {

std::string csp_header(const CspDirectives& directives, const std::vector<std::string>& script_hashes) {
  std::string out;
  // Directives are joined with "; ", each followed by its sources. For example, default-src
  // ['self'] plus an empty script-src with hash h gives "default-src 'self'; script-src h".
  for (const auto& [name, sources] : directives) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& source : sources) out += ' ' + source;
    if (name == "script-src") {
      for (const auto& hash : script_hashes) out += ' ' + hash;
    }
  }
  return out;
}

std::string app_origin() { return std::string(kAppScheme) + "://" + std::string(kLocalHost); }

// The trailing slash keeps a longer host that merely starts with the same text from counting as
// the app origin.
bool is_app_page(std::string_view url) { return url.starts_with(app_origin() + "/"); }

std::string scheme_source(std::string_view scheme) { return std::string(scheme) + ":"; }

std::string local_origin(std::string_view scheme) {
  return "http://" + std::string(scheme) + "." + std::string(kLocalHost);
}

// The first entry with a matching label decides. A label with no entry may call nothing.
bool Context::window_may_call(std::string_view window_label, std::string_view command) const {
  for (const auto& [label, commands] : allowed_commands) {
    if (label == window_label) return commands.contains(command);
  }
  return false;
}

}  // namespace vellmar_shell
