// The application scheme: the embedded files under the content security policy, and the
// navigation policy that keeps the view on them.
#include <libsoup/soup.h>

#include "gtk_app.hpp"

namespace vellmar_shell::detail {

namespace {

// Hands the text to GLib without a copy; it is freed with the last reference to the bytes.
GBytes* bytes_of(std::string text) {
  // The string moves to the heap so that data() stays at one address for the life of the GBytes.
  // The free function deletes that same object.
  auto owned = std::make_unique<std::string>(std::move(text));
  GBytes* bytes = g_bytes_new_with_free_func(
      owned->data(), owned->size(), [](gpointer p) { std::unique_ptr<std::string>(static_cast<std::string*>(p)); },
      owned.get());
  // The pointer is released only after the GBytes exists, so from here on its free function alone
  // owns the string.
  owned.release();
  return bytes;
}

}  // namespace

// Marks the scheme secure and CORS-enabled, then routes its requests to serve with this as user
// data and no destroy notify, so this GtkApp must outlive the web context.
void GtkApp::register_scheme() {
  const std::string scheme(kAppScheme);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context_.get());
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
  webkit_web_context_register_uri_scheme(
      web_context_.get(), scheme.c_str(),
      [](WebKitURISchemeRequest* request, gpointer self) { static_cast<GtkApp*>(self)->serve(request); }, this,
      nullptr);
}

// A known asset requested from an app page gets 200 with its MIME type. Anything else gets an
// empty 404 text/plain body: a URI that fails from_app_page, a null path or an unknown file. Both
// kinds carry the policy, app-origin CORS and no-store headers.
void GtkApp::serve(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::optional<ServedAsset> asset;
  if (from_app_page(webkit_uri_scheme_request_get_uri(request)) && path != nullptr) {
    asset = load_asset(context_.assets, path);
  }
  g_autoptr(SoupMessageHeaders) headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Security-Policy", csp_.c_str());
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", app_origin().c_str());
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  // The asset's bytes are moved into the GBytes, not copied. A missing asset gives a zero-length
  // body, so the 404 response declares length 0.
  g_autoptr(GBytes) body = bytes_of(asset ? std::move(asset->bytes) : std::string());
  g_autoptr(GInputStream) stream = g_memory_input_stream_new_from_bytes(body);
  g_autoptr(WebKitURISchemeResponse) response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(body)));
  if (asset) {
    webkit_uri_scheme_response_set_status(response, 200, "OK");
    webkit_uri_scheme_response_set_content_type(response, asset->mime_type.c_str());
  } else {
    webkit_uri_scheme_response_set_status(response, 404, "Not Found");
    webkit_uri_scheme_response_set_content_type(response, "text/plain");
  }
  // The response takes the headers over.
  webkit_uri_scheme_response_set_http_headers(response, static_cast<SoupMessageHeaders*>(g_steal_pointer(&headers)));
  webkit_uri_scheme_request_finish_with_response(request, response);
}

// Only navigation and new-window decisions are handled; false for any other type lets WebKit apply
// its default. A navigation to an app page is used, and every other navigation and every
// new-window request is ignored. True tells the signal that a decision was made.
bool GtkApp::decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return false;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && from_app_page(uri)) {
    webkit_policy_decision_use(decision);
  } else {
    webkit_policy_decision_ignore(decision);
  }
  return true;
}

}  // namespace vellmar_shell::detail
