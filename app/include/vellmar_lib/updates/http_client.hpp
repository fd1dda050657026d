#pragma once
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

// Sends every connection to this address instead of the one the URL names (tests only: the
// TLS name check still uses the URL's host).
struct ConnectTo {
  std::string address;
  std::uint16_t port = 0;
};

// The HTTP client of the update check and the update download. Both speak https only and never
// follow redirects: a 3xx answer is the final answer. Proxies come from the standard proxy
// environment variables; certificates are checked against the system's trust store unless a
// CA file is given.
struct HttpClientSettings {
  std::chrono::milliseconds connect_timeout{0};  // zero: the library's default
  std::chrono::milliseconds total_timeout{0};    // zero: none; covers connect to last body byte
  std::vector<std::string> headers;              // "Name: value"
  std::optional<std::filesystem::path> ca_file;  // tests only
  std::optional<ConnectTo> connect_to;           // tests only
};

struct HttpHead {
  long status = 0;
  std::optional<std::uint64_t> content_length;
};

// How a request ended.
enum class HttpOutcome {
  Complete,      // the whole answer arrived
  NoAnswer,      // no answer head: no connection, TLS failure, time-out, refused scheme
  StoppedAtHead, // the head handler declined the body
  StoppedInBody, // the body handler declined a chunk
  BodyFailed,    // the head arrived, then the body broke off (connection lost, time-out, malformed)
};

struct HttpResult {
  HttpOutcome outcome = HttpOutcome::NoAnswer;
  std::optional<HttpHead> head;
  std::string detail;  // the library's message, for logs and tests only
};

class HttpClient {
 public:
  // Fails when the underlying client cannot be set up with these settings.
  static vellmar_platform::Result<HttpClient> create(HttpClientSettings settings);

  HttpClient(HttpClient&&) noexcept;
  HttpClient& operator=(HttpClient&&) noexcept;
  ~HttpClient();

  // One GET. `on_head` sees the final head (informational answers are skipped) and returns false
  // to stop before the body; `on_body` gets the body bytes in arrival order and returns false to
  // stop. The request is refused without a connection unless `url` is https.
  HttpResult get(const std::string& url, const std::function<bool(const HttpHead&)>& on_head,
                 const std::function<bool(std::span<const char>)>& on_body);

 private:
  struct Impl;
  explicit HttpClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vellmar_lib::updates
