/*
 * A minimal HTTPS GET client over the libcurl table loaded at run time. create configures one easy
 * handle that speaks only https, follows no redirects and verifies peer and host, and points the
 * header and body callbacks at a heap-allocated Impl. get stores the caller's functions in that
 * Impl for one transfer. header_cb passes the final status and length to on_head once, body_cb
 * passes each chunk to on_body, and either may stop the transfer. The stop flags, the head and the
 * curl result then decide the HttpOutcome.
 */
#include "vellmar_lib/updates/http_client.hpp"

#include <string_view>

#include "curl_library.hpp"

namespace vellmar_lib::updates {

using vellmar_platform::fail;
using vellmar_platform::Result;

namespace {

// The deleters carry the table because libcurl's functions are reached only through it.
struct CurlDeleter {
  const CurlLibrary* lib = nullptr;
  void operator()(CURL* c) const { lib->easy_cleanup(c); }
};
struct SlistDeleter {
  const CurlLibrary* lib = nullptr;
  void operator()(curl_slist* l) const { lib->slist_free_all(l); }
};

bool starts_with_https(std::string_view url) {
  constexpr std::string_view kHttpsPrefix = "https://";
  if (url.size() < kHttpsPrefix.size()) return false;
  for (std::size_t i = 0; i < kHttpsPrefix.size(); ++i) {
    char c = url[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kHttpsPrefix[i]) return false;
  }
  return true;
}

}  // namespace

struct HttpClient::Impl {
  // The owners start empty but already know the table, so resetting them later frees through
  // libcurl.
  explicit Impl(const CurlLibrary* l) : lib(l), curl(nullptr, {l}), headers(nullptr, {l}), connect_to(nullptr, {l}) {}

  const CurlLibrary* lib;
  HttpClientSettings settings;
  std::unique_ptr<CURL, CurlDeleter> curl;
  std::unique_ptr<curl_slist, SlistDeleter> headers;
  std::unique_ptr<curl_slist, SlistDeleter> connect_to;
  // libcurl writes its message for a failed transfer here; get clears it before each request.
  char error[CURL_ERROR_SIZE] = {};

  // State of the request in flight.
  const std::function<bool(const HttpHead&)>* on_head = nullptr;
  const std::function<bool(std::span<const char>)>* on_body = nullptr;
  std::optional<HttpHead> head;
  bool stopped_at_head = false;
  bool stopped_in_body = false;

  // Called for every header line. Only a line that is just CRLF or LF, which ends one head, does
  // any work.
  static size_t header_cb(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t len = size * n;
    std::string_view line(data, len);
    if (line != "\r\n" && line != "\n") return len;
    // Trailers of a chunked body end with a blank line too; the head was already seen.
    if (self->head) return len;
    // End of one head: informational answers (1xx) are followed by the real one.
    long status = 0;
    // The status is that of the head just ended, so an interim 1xx head is skipped and the next
    // head is used.
    self->lib->easy_getinfo(self->curl.get(), CURLINFO_RESPONSE_CODE, &status);
    if (status >= 100 && status < 200) return len;
    HttpHead head;
    head.status = status;
    curl_off_t length = -1;
    // A length of -1 means the answer declared none, and content_length stays empty.
    if (self->lib->easy_getinfo(self->curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
        length >= 0) {
      head.content_length = static_cast<std::uint64_t>(length);
    }
    self->head = head;
    if (!(*self->on_head)(*self->head)) {
      self->stopped_at_head = true;
      // Returning fewer bytes than were given makes libcurl abort the transfer with an error.
      return 0;
    }
    return len;
  }

  static size_t body_cb(char* data, size_t size, size_t n, void* user) {
    auto* self = static_cast<Impl*>(user);
    const size_t len = size * n;
    // For an empty chunk, 0 equals the length, so the transfer goes on without calling on_body.
    if (len == 0) return 0;
    if (!(*self->on_body)(std::span<const char>(data, len))) {
      self->stopped_in_body = true;
      // CURL_WRITEFUNC_ERROR makes libcurl stop the transfer.
      return CURL_WRITEFUNC_ERROR;
    }
    return len;
  }
};

HttpClient::HttpClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpClient::HttpClient(HttpClient&&) noexcept = default;
HttpClient& HttpClient::operator=(HttpClient&&) noexcept = default;
HttpClient::~HttpClient() = default;

Result<HttpClient> HttpClient::create(HttpClientSettings settings) {
  auto lib = curl_library();
  if (!lib) return fail(lib.error());
  // The Impl is on the heap so the pointer given to libcurl as callback data stays valid when the
  // HttpClient is moved.
  auto impl = std::make_unique<Impl>(*lib);
  impl->curl.reset((*lib)->easy_init());
  if (!impl->curl) return fail("the HTTP client could not be created");
  CURL* c = impl->curl.get();
  bool ok = true;
  // Each option result is folded into ok, so every option is still set and any one failure refuses
  // the client at the end.
  auto set = [&](CURLcode rc) { ok = ok && rc == CURLE_OK; };

  set((*lib)->easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https"));
  set((*lib)->easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https"));
  set((*lib)->easy_setopt(c, CURLOPT_FOLLOWLOCATION, 0L));
  set((*lib)->easy_setopt(c, CURLOPT_NOSIGNAL, 1L));
  set((*lib)->easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L));
  set((*lib)->easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L));
  // A CONNECT answer from a proxy is not the server's answer.
  set((*lib)->easy_setopt(c, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L));
  set((*lib)->easy_setopt(c, CURLOPT_ERRORBUFFER, impl->error));
  // A zero or negative timeout leaves libcurl's default in place.
  if (settings.connect_timeout.count() > 0) {
    set((*lib)->easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(settings.connect_timeout.count())));
  }
  if (settings.total_timeout.count() > 0) {
    set((*lib)->easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(settings.total_timeout.count())));
  }
  if (settings.ca_file) set((*lib)->easy_setopt(c, CURLOPT_CAINFO, settings.ca_file->c_str()));
  if (settings.connect_to) {
    // Empty host and port: every request goes to this one address.
    const std::string entry =
        "::" + settings.connect_to->address + ":" + std::to_string(settings.connect_to->port);
    curl_slist* list = (*lib)->slist_append(nullptr, entry.c_str());
    if (!list) return fail("the HTTP client could not be created");
    impl->connect_to.reset(list);
    set((*lib)->easy_setopt(c, CURLOPT_CONNECT_TO, list));
  }
  for (const auto& h : settings.headers) {
    curl_slist* list = (*lib)->slist_append(impl->headers.get(), h.c_str());
    if (!list) return fail("the HTTP client could not be created");
    // slist_append returns the head of the grown list, which still holds the old nodes, so the old
    // owner lets go without freeing them. On failure the old list stays owned and is freed with
    // impl.
    impl->headers.release();
    impl->headers.reset(list);
  }
  if (impl->headers) set((*lib)->easy_setopt(c, CURLOPT_HTTPHEADER, impl->headers.get()));
  set((*lib)->easy_setopt(c, CURLOPT_HEADERFUNCTION, &Impl::header_cb));
  set((*lib)->easy_setopt(c, CURLOPT_HEADERDATA, impl.get()));
  set((*lib)->easy_setopt(c, CURLOPT_WRITEFUNCTION, &Impl::body_cb));
  set((*lib)->easy_setopt(c, CURLOPT_WRITEDATA, impl.get()));
  if (!ok) return fail("the HTTP client settings were refused");
  // The settings are stored only after every option was accepted.
  impl->settings = std::move(settings);
  return HttpClient(std::move(impl));
}

HttpResult HttpClient::get(const std::string& url, const std::function<bool(const HttpHead&)>& on_head,
                           const std::function<bool(std::span<const char>)>& on_body) {
  HttpResult result;
  // Checked before libcurl is touched; the handle refuses other protocols as well.
  if (!starts_with_https(url)) {
    result.detail = "only https addresses are requested";
    return result;
  }
  Impl& s = *impl_;
  // The caller's functions are referenced only during this call and cleared at its end.
  s.on_head = &on_head;
  s.on_body = &on_body;
  s.head.reset();
  s.stopped_at_head = false;
  s.stopped_in_body = false;
  // All per-request state is reset so a previous request's head, flags or message cannot carry
  // into this result.
  s.error[0] = '\0';
  CURL* c = s.curl.get();
  s.lib->easy_setopt(c, CURLOPT_URL, url.c_str());
  s.lib->easy_setopt(c, CURLOPT_HTTPGET, 1L);
  const CURLcode rc = s.lib->easy_perform(c);
  result.head = s.head;
  result.detail = s.error[0] ? std::string(s.error) : std::string(s.lib->easy_strerror(rc));
  // The stop flags come first because stopping also makes libcurl return an error. With no head,
  // nothing arrived; an error after a head means the body broke off.
  if (s.stopped_at_head) {
    result.outcome = HttpOutcome::StoppedAtHead;
  } else if (s.stopped_in_body) {
    result.outcome = HttpOutcome::StoppedInBody;
  } else if (!s.head) {
    result.outcome = HttpOutcome::NoAnswer;
  } else if (rc != CURLE_OK) {
    result.outcome = HttpOutcome::BodyFailed;
  } else {
    result.outcome = HttpOutcome::Complete;
  }
  s.on_head = nullptr;
  s.on_body = nullptr;
  return result;
}

}  // namespace vellmar_lib::updates
