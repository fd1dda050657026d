/*
 * Opens SSH sessions for SFTP. The profile's host and port are resolved, and each address is tried
 * with a time-limited TCP connect until one succeeds. The socket then gets send and receive
 * time-outs, and libssh2 runs its handshake on it. ConnectedSession owns the socket, the libssh2
 * session, a cached SFTP channel and a CallDeadline, and releases them channel first and socket
 * last. libssh2 calls are wrapped in bounded, and errors pass through note, which turns an expired
 * deadline into a time-out and marks the session broken after transport failures. The host key can
 * be read as a SHA-256 fingerprint and compared with a pinned one.
 */
#include "vellmar_sftp/session.hpp"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <utility>
#include <vector>

#include "call_deadline.hpp"
#include "vellmar_platform/digest.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/text.hpp"

namespace vellmar_sftp {
namespace {

using vellmar_platform::fail;
using vellmar_platform::UniqueFd;

// Limit for the TCP connect alone, applied to each address tried.
constexpr int kConnectTimeoutMs = 10'000;
// Applied as SO_RCVTIMEO and SO_SNDTIMEO on the connected socket.
constexpr int kSocketTimeoutSeconds = 20;
// Used both as libssh2's own session time-out and as the CallDeadline's span.
constexpr long kSessionTimeoutMs = 20'000;

// A resolved socket address together with the length that connect needs.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
};

// An IPv4 "a.b.c.d:port" or "[v6]:port" literal is used directly.
std::optional<Address> literal_address(const std::string& text) {
  // Splits at the last colon, so "[::1]:22" gives host "[::1]" and port "22". A port longer than
  // five digits or above 65535 makes the text a non-literal.
  const auto colon = text.rfind(':');
  if (colon == std::string::npos) return std::nullopt;
  const std::string host = text.substr(0, colon);
  const std::string port_text = text.substr(colon + 1);
  if (port_text.empty() || port_text.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : port_text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  Address a;
  // Brackets mark IPv6, and anything else must parse as dotted IPv4. A bare "::1" host fails here
  // and goes on to the resolver.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&a.storage);
    if (inet_pton(AF_INET6, host.substr(1, host.size() - 2).c_str(), &in6->sin6_addr) != 1) {
      return std::nullopt;
    }
    in6->sin6_family = AF_INET6;
    in6->sin6_port = htons(static_cast<std::uint16_t>(port));
    a.length = sizeof(sockaddr_in6);
    return a;
  }
  auto* in4 = reinterpret_cast<sockaddr_in*>(&a.storage);
  if (inet_pton(AF_INET, host.c_str(), &in4->sin_addr) != 1) return std::nullopt;
  in4->sin_family = AF_INET;
  in4->sin_port = htons(static_cast<std::uint16_t>(port));
  a.length = sizeof(sockaddr_in);
  return a;
}

std::string resolver_error_text(int code) {
  if (code == EAI_SYSTEM) return vellmar_platform::last_os_error_text();
  return gai_strerror(code);
}

Result<std::vector<Address>> resolve(const std::string& address_text) {
  // The C resolver would stop at the NUL and look up a shorter, different name.
  if (vellmar_platform::has_nul(address_text)) {
    return fail("could not resolve host: failed to lookup address information: host name contains a NUL byte");
  }
  if (auto literal = literal_address(address_text)) return std::vector<Address>{*literal};
  // The text always holds a colon because handshake builds it as host:port. Splitting at the last
  // colon lets an unbracketed IPv6 host through: "::1:22" becomes host "::1" and port "22".
  const auto colon = address_text.rfind(':');
  const std::string host = address_text.substr(0, colon);
  const std::string port = address_text.substr(colon + 1);
  addrinfo hints{};
  // Asks for both IPv4 and IPv6 answers; handshake tries them in the order the resolver returns
  // them.
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int rc = getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) {
    return fail(fmt::format("could not resolve host: failed to lookup address information: {}",
                            resolver_error_text(rc)));
  }
  std::vector<Address> out;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    // An address too long for sockaddr_storage is dropped. If all are dropped, the list is empty
    // and handshake reports "no address returned".
    if (ai->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address a;
    std::memcpy(&a.storage, ai->ai_addr, ai->ai_addrlen);
    a.length = ai->ai_addrlen;
    out.push_back(a);
  }
  // The entries were copied out, so the resolver's list can be freed.
  freeaddrinfo(found);
  return out;
}

// TCP connect limited in time; the socket is left in blocking mode.
Result<UniqueFd> connect_with_timeout(const Address& address) {
  // Created non-blocking so connect returns at once and the wait can be limited with poll.
  UniqueFd fd(::socket(address.storage.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd) return fail(vellmar_platform::last_os_error_text());
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address.storage), address.length) != 0) {
    if (errno != EINPROGRESS) return fail(vellmar_platform::last_os_error_text());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kConnectTimeoutMs);
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                            deadline - std::chrono::steady_clock::now()).count();
      // The remaining time is recomputed on each pass. A poll cut short by a signal (EINTR)
      // therefore resumes with what is left, not a fresh ten seconds.
      if (left <= 0) return fail("connection timed out");
      pollfd p{fd.get(), POLLOUT, 0};
      const int n = ::poll(&p, 1, static_cast<int>(left));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(vellmar_platform::last_os_error_text());
      }
      if (n == 0) return fail("connection timed out");
      // Writability only says the attempt finished; SO_ERROR gives its result, such as a refused
      // connection.
      int error = 0;
      socklen_t len = sizeof error;
      if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &error, &len) != 0) {
        return fail(vellmar_platform::last_os_error_text());
      }
      if (error != 0) return fail(vellmar_platform::os_error_text(error));
      break;
    }
  }
  // Blocking mode is restored for libssh2, and its waits are then limited by the socket time-outs
  // set after this.
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) {
    return fail(vellmar_platform::last_os_error_text());
  }
  return fd;
}

Result<void> set_socket_timeouts(int fd) {
  timeval tv{kSocketTimeoutSeconds, 0};
  if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv) != 0) {
    return fail(vellmar_platform::last_os_error_text());
  }
  return {};
}

static_assert((OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_ATEXIT) == 0x280000);
static_assert(LIBSSH2_INIT_NO_CRYPTO == 1);

// Registered with atexit, which takes a plain function pointer.
void exit_libssh2() { libssh2_exit(); }

}  // namespace

ConnectedSession::ConnectedSession() = default;

// The deadline is given the socket's descriptor and the same span as libssh2's session time-out.
ConnectedSession::ConnectedSession(UniqueFd socket, LIBSSH2_SESSION* session)
    : socket_(std::move(socket)), session_(session),
      deadline_(std::make_unique<CallDeadline>(socket_.get(), std::chrono::milliseconds(kSessionTimeoutMs))) {}

ConnectedSession::~ConnectedSession() { release(); }

// exchange leaves the moved-from object with null handles and broken_ false, so its destructor's
// release has nothing to free.
ConnectedSession::ConnectedSession(ConnectedSession&& other) noexcept
    : socket_(std::move(other.socket_)),
      session_(std::exchange(other.session_, nullptr)),
      sftp_(std::exchange(other.sftp_, nullptr)),
      broken_(std::exchange(other.broken_, false)),
      deadline_(std::move(other.deadline_)) {}

ConnectedSession& ConnectedSession::operator=(ConnectedSession&& other) noexcept {
  if (this != &other) {
    // The current contents are released first, so moving over a live session does not leak it.
    release();
    socket_ = std::move(other.socket_);
    session_ = std::exchange(other.session_, nullptr);
    sftp_ = std::exchange(other.sftp_, nullptr);
    broken_ = std::exchange(other.broken_, false);
    deadline_ = std::move(other.deadline_);
  }
  return *this;
}

namespace {

// Errors after which the transport is of no further use: the server stopped answering in time,
// or the socket or the SSH stream failed.
bool link_failed(int rc) {
  // These libssh2 codes count as loss of the transport. Any other code, such as an authentication
  // refusal, leaves the session usable.
  switch (rc) {
    case LIBSSH2_ERROR_BANNER_RECV:
    case LIBSSH2_ERROR_BANNER_SEND:
    case LIBSSH2_ERROR_INVALID_MAC:
    case LIBSSH2_ERROR_KEX_FAILURE:
    case LIBSSH2_ERROR_SOCKET_SEND:
    case LIBSSH2_ERROR_KEY_EXCHANGE_FAILURE:
    case LIBSSH2_ERROR_TIMEOUT:
    case LIBSSH2_ERROR_DECRYPT:
    case LIBSSH2_ERROR_SOCKET_DISCONNECT:
    case LIBSSH2_ERROR_PROTO:
    case LIBSSH2_ERROR_SOCKET_TIMEOUT:
    case LIBSSH2_ERROR_SOCKET_RECV:
    case LIBSSH2_ERROR_BAD_SOCKET:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Arms the deadline for this object's lifetime and disarms it on destruction; with a null deadline
// both steps do nothing.
ArmedDeadline::ArmedDeadline(CallDeadline* deadline) : deadline_(deadline) {
  if (deadline_) deadline_->arm();
}

ArmedDeadline::~ArmedDeadline() {
  if (deadline_) deadline_->disarm();
}

bool ConnectedSession::usable() const {
  // An expired deadline makes the session unusable even before any error has reported it.
  return session_ != nullptr && !broken_ && !(deadline_ && deadline_->expired());
}

void ConnectedSession::mark_broken() const {
  // Repeated calls shut the socket only once.
  if (broken_) return;
  broken_ = true;
  // libssh2 would send close requests and wait for their answers, one session time-out each;
  // with the socket shut every send and receive fails at once.
  if (socket_) ::shutdown(socket_.get(), SHUT_RDWR);
}

SshError ConnectedSession::note(SshError error) const {
  // libssh2 saw only the socket shut under it.
  if (deadline_ && deadline_->take_expiry()) {
    error = SshError{SshErrorKind::Session, LIBSSH2_ERROR_TIMEOUT,
                     std::string(libssh2_error_message(LIBSSH2_ERROR_TIMEOUT))};
  }
  if (error.kind == SshErrorKind::Session && link_failed(error.number)) mark_broken();
  return error;
}

void ConnectedSession::release() {
  // Closing the channel waits for the server's answer, which a peer may bury in other packets.
  if (LIBSSH2_SFTP* sftp = std::exchange(sftp_, nullptr)) bounded([&] { return libssh2_sftp_shutdown(sftp); });
  // No disconnect message: the session is simply freed, then its socket closed.
  if (LIBSSH2_SESSION* session = std::exchange(session_, nullptr)) {
    // Freeing can also wait on the peer, so it is bounded like the shutdown above.
    bounded([&] { return libssh2_session_free(session); });
  }
  // Its thread ends before the socket it may shut is closed (and its number given to another).
  deadline_.reset();
  socket_.reset();
}

SshResult<LIBSSH2_SFTP*> ConnectedSession::open_sftp() {
  // The channel is opened once and reused by every later caller until release.
  if (sftp_) return sftp_;
  // A moved-from or empty session has no libssh2 session to open a channel on.
  if (!session_) return std::unexpected(no_other_error());
  LIBSSH2_SFTP* sftp = bounded([&] { return libssh2_sftp_init(session_); });
  // The failure goes through note, so a time-out or transport loss also marks the session broken.
  if (!sftp) return std::unexpected(note(last_session_error(session_)));
  sftp_ = sftp;
  return sftp_;
}

// Same as open_sftp, with the error reduced to its text.
Result<LIBSSH2_SFTP*> ConnectedSession::sftp_channel() {
  auto sftp = open_sftp();
  if (!sftp) return fail(sftp.error().text());
  return *sftp;
}

void SftpHandleCloser::operator()(LIBSSH2_SFTP_HANDLE* handle) const {
  // Closing a handle waits for the server's reply, so the close runs under the deadline when one
  // is set.
  const ArmedDeadline armed(deadline);
  libssh2_sftp_close_handle(handle);
}

void ensure_library_started() {
  static std::once_flag once;
  // Runs once per process even when several threads connect at the same time; later calls return
  // at once.
  std::call_once(once, [] {
    // Load the SSL error strings; leave OpenSSL's own clean-up out of process exit.
    OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_NO_ATEXIT, nullptr);
    // LIBSSH2_INIT_NO_CRYPTO leaves crypto set-up to the OpenSSL call above.
    libssh2_init(LIBSSH2_INIT_NO_CRYPTO);
    // libssh2_exit then runs at process exit.
    std::atexit(exit_libssh2);
  });
}

Result<ConnectedSession> handshake(const SftpProfile& profile) {
  // Surrounding white space is ignored, and an empty host fails before any lookup.
  const std::string host(vellmar_platform::trim_white_space(profile.host));
  if (host.empty()) return fail("host is required");
  // The port is 16 bits wide, so zero is the only value out of range.
  if (profile.port == 0) return fail("port must be between 1 and 65535");
  const std::string address_text = fmt::format("{}:{}", host, profile.port);

  auto addresses = resolve(address_text);
  if (!addresses) return propagate(addresses);
  UniqueFd socket;
  std::string last_error = "no address returned";
  // Addresses are tried in order and the first that connects is kept; only the last failure's text
  // is reported.
  for (const auto& address : *addresses) {
    auto fd = connect_with_timeout(address);
    if (fd) {
      socket = std::move(*fd);
      break;
    }
    last_error = fd.error();
  }
  if (!socket) return fail(fmt::format("could not connect to {}: {}", address_text, last_error));
  // From here on, a stalled read or write on the socket returns after 20 seconds.
  if (auto r = set_socket_timeouts(socket.get()); !r) return propagate(r);

  // Library set-up must come before the first libssh2 session is created.
  ensure_library_started();
  LIBSSH2_SESSION* raw = libssh2_session_init_ex(nullptr, nullptr, nullptr, nullptr);
  if (!raw) return fail(no_other_error().text());
  const int fd = socket.get();
  // Wrapped at once, so any failed step below frees the session and closes the socket on return.
  ConnectedSession session(std::move(socket), raw);
  libssh2_session_set_timeout(raw, kSessionTimeoutMs);
  const int rc = session.bounded([&] { return libssh2_session_handshake(raw, fd); });
  if (rc != 0) return fail(fmt::format("SSH handshake failed: {}", session.error(rc).text()));
  return session;
}

// The fingerprint is SHA-256 over the raw host key blob, encoded as base64 without padding and
// prefixed "SHA256:". The 32-byte digest gives 43 characters after the prefix.
Result<std::string> host_fingerprint(const ConnectedSession& session) {
  std::size_t length = 0;
  int type = 0;
  const char* blob = session.raw() ? libssh2_session_hostkey(session.raw(), &length, &type) : nullptr;
  if (!blob) return fail("server did not provide an SSH host key");
  auto digest = vellmar_platform::Sha256::of(std::string_view(blob, length));
  if (!digest) return vellmar_platform::propagate(digest);
  return "SHA256:" + vellmar_platform::base64_unpadded(*digest);
}

// An empty or blank pin never matches. Otherwise the trimmed pin must equal the fingerprint
// exactly, case included.
bool pin_matches(std::string_view expected_fingerprint, std::string_view fingerprint) {
  const auto pin = vellmar_platform::trim_white_space(expected_fingerprint);
  return !pin.empty() && pin == fingerprint;
}

Result<HostIdentity> probe_host_key(const SftpProfile& profile) {
  auto session = handshake(profile);
  if (!session) return propagate(session);
  auto fingerprint = host_fingerprint(*session);
  if (!fingerprint) return propagate(fingerprint);
  std::size_t length = 0;
  int type = 0;
  // Asked a second time only for the key type number, which host_fingerprint does not return.
  if (!libssh2_session_hostkey(session->raw(), &length, &type)) {
    return fail("server did not provide an SSH host key");
  }
  HostIdentity identity;
  // The host is copied as given, without the trimming handshake applied.
  identity.host = profile.host;
  identity.port = profile.port;
  identity.key_type = key_type_name(type);
  identity.pinned = pin_matches(profile.expected_fingerprint, *fingerprint);
  identity.fingerprint = std::move(*fingerprint);
  // The probe session closes when this returns; nothing beyond the handshake is done on it.
  return identity;
}

}  // namespace vellmar_sftp
