#include "vellmar_lib/updates/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "vellmar_platform/text.hpp"

namespace vellmar_lib::updates {

using vellmar_platform::fail;
using vellmar_platform::Result;

namespace {

// ---- percent-encode sets ----------------------------------------------------------------------

enum class EncodeSet { Fragment, Query, SpecialQuery, Path, Userinfo, Component };

bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

bool in_set(EncodeSet set, unsigned char c) {
  if (in_c0_control_set(c)) return true;
  auto fragment = [&] { return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; };
  auto query = [&] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  auto path = [&] { return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; };
  auto userinfo = [&] {
    return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
  };
  switch (set) {
    case EncodeSet::Fragment: return fragment();
    case EncodeSet::Query: return query();
    case EncodeSet::SpecialQuery: return query() || c == '\'';
    case EncodeSet::Path: return path();
    case EncodeSet::Userinfo: return userinfo();
    case EncodeSet::Component:
      return userinfo() || (c >= '$' && c <= '&') || c == '+' || c == ',';
  }
  return true;
}

void percent_encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (unsigned char c : bytes) {
    if (in_set(set, c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    } else {
      out += static_cast<char>(c);
    }
  }
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && hex_value(in[i + 1]) >= 0 &&
        hex_value(in[i + 2]) >= 0) {
      out += static_cast<char>(hex_value(in[i + 1]) * 16 + hex_value(in[i + 2]));
      i += 2;
    } else {
      out += in[i];
    }
  }
  return out;
}

bool is_ascii_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  return true;
}

// ---- schemes ------------------------------------------------------------------------------------

// The special schemes with a network host and their default ports ("file" has no port and its
// own host and path rules; it is not read here).
std::optional<std::uint16_t> default_port(std::string_view scheme, bool& known) {
  known = true;
  if (scheme == "https" || scheme == "wss") return 443;
  if (scheme == "http" || scheme == "ws") return 80;
  if (scheme == "ftp") return 21;
  known = false;
  return std::nullopt;
}

// ---- IPv4 ---------------------------------------------------------------------------------------

// Parses one IPv4 number part; values above 2^32 are clamped (they fail later in any case).
std::optional<std::uint64_t> parse_ipv4_number(std::string_view part) {
  if (part.empty()) return std::nullopt;
  int radix = 10;
  if (part.size() >= 2 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
    part.remove_prefix(2);
    radix = 16;
  } else if (part.size() >= 2 && part[0] == '0') {
    part.remove_prefix(1);
    radix = 8;
  }
  if (part.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : part) {
    int d = hex_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (value > (1ULL << 33)) value = 1ULL << 33;
  }
  return value;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    std::size_t at = text.find(sep, start);
    if (at == std::string_view::npos) {
      parts.push_back(text.substr(start));
      return parts;
    }
    parts.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

bool ends_in_a_number(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  std::string_view last = parts.back();
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return fail("IPv4 address with too many parts");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return fail("invalid IPv4 number");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i)
    if (numbers[i] > 255) return fail("IPv4 part out of range");
  std::uint64_t limit = 1ULL << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return fail("IPv4 address out of range");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 0xFF, (address >> 16) & 0xFF,
                     (address >> 8) & 0xFF, address & 0xFF);
}

// ---- IPv6 ---------------------------------------------------------------------------------------

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("IPv6 address begins with a single colon");
    p += 2;
    compress = ++piece;
  }
  while (p < in.size()) {
    if (piece == 8) return fail("IPv6 address too long");
    if (at(p) == ':') {
      if (compress != -1) return fail("IPv6 address compressed twice");
      ++p;
      compress = ++piece;
      continue;
    }
    unsigned value = 0;
    int length = 0;
    while (length < 4 && p < in.size() && hex_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(hex_value(in[p]));
      ++p;
      ++length;
    }
    if (at(p) == '.') {
      if (length == 0) return fail("IPv4 part of IPv6 address is empty");
      p -= static_cast<std::size_t>(length);
      if (piece > 6) return fail("IPv4 part of IPv6 address comes too late");
      int numbers_seen = 0;
      while (p < in.size()) {
        int ipv4_piece = -1;
        if (numbers_seen > 0) {
          if (at(p) == '.' && numbers_seen < 4) {
            ++p;
          } else {
            return fail("invalid IPv4 part of IPv6 address");
          }
        }
        if (!is_ascii_digit(at(p))) return fail("invalid IPv4 part of IPv6 address");
        while (is_ascii_digit(at(p))) {
          int number = at(p) - '0';
          if (ipv4_piece == -1) {
            ipv4_piece = number;
          } else if (ipv4_piece == 0) {
            return fail("IPv4 part of IPv6 address has a leading zero");
          } else {
            ipv4_piece = ipv4_piece * 10 + number;
          }
          if (ipv4_piece > 255) return fail("IPv4 part of IPv6 address out of range");
          ++p;
        }
        address[static_cast<std::size_t>(piece)] =
            static_cast<std::uint16_t>(address[static_cast<std::size_t>(piece)] * 0x100 + ipv4_piece);
        ++numbers_seen;
        if (numbers_seen == 2 || numbers_seen == 4) ++piece;
      }
      if (numbers_seen != 4) return fail("IPv4 part of IPv6 address too short");
      break;
    }
    if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return fail("IPv6 address ends with a colon");
    } else if (p < in.size()) {
      return fail("invalid character in IPv6 address");
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  if (compress != -1) {
    int swaps = piece - compress;
    piece = 7;
    while (piece != 0 && swaps > 0) {
      std::swap(address[static_cast<std::size_t>(piece)],
                address[static_cast<std::size_t>(compress + swaps - 1)]);
      --piece;
      --swaps;
    }
  } else if (piece != 8) {
    return fail("IPv6 address too short");
  }
  return address;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& address) {
  // The first longest run of two or more zero pieces is compressed.
  int compress = -1;
  int best = 1;
  for (int i = 0; i < 8;) {
    if (address[static_cast<std::size_t>(i)] != 0) {
      ++i;
      continue;
    }
    int j = i;
    while (j < 8 && address[static_cast<std::size_t>(j)] == 0) ++j;
    if (j - i > best) {
      best = j - i;
      compress = i;
    }
    i = j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && address[static_cast<std::size_t>(i)] == 0) continue;
    ignore0 = false;
    if (compress == i) {
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", address[static_cast<std::size_t>(i)]);
    if (i != 7) out += ':';
  }
  out += ']';
  return out;
}

// ---- domains ------------------------------------------------------------------------------------

bool is_forbidden_domain_byte(unsigned char c) {
  if (c <= 0x20 || c == 0x7F) return true;
  switch (c) {
    case '#': case '%': case '/': case ':': case '<': case '>': case '?': case '@':
    case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// UTS #46 ToASCII as the URL Standard asks for it: non-transitional, CheckBidi and CheckJoiners
// on, CheckHyphens, UseSTD3ASCIIRules and VerifyDnsLength off. ICU implements UTS #46 itself;
// libidn2 applies IDNA2008's stricter code point and hyphen rules, which refuse hosts that the URL
// Standard accepts.
Result<std::string> uts46_to_ascii(const std::string& domain) {
  UErrorCode status = U_ZERO_ERROR;
  static const UIDNA* idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (idna == nullptr) return fail("IDNA processing is unavailable");
  std::string out(domain.size() * 4 + 64, '\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    status = U_ZERO_ERROR;
    UIDNAInfo info = UIDNA_INFO_INITIALIZER;
    int32_t length = uidna_nameToASCII_UTF8(idna, domain.data(), static_cast<int32_t>(domain.size()),
                                            out.data(), static_cast<int32_t>(out.size()), &info,
                                            &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      out.assign(static_cast<std::size_t>(length) + 1, '\0');
      continue;
    }
    if (U_FAILURE(status)) return fail(fmt::format("IDNA processing failed ({})", u_errorName(status)));
    constexpr uint32_t kIgnored = UIDNA_ERROR_EMPTY_LABEL | UIDNA_ERROR_LABEL_TOO_LONG |
                                  UIDNA_ERROR_DOMAIN_NAME_TOO_LONG | UIDNA_ERROR_LEADING_HYPHEN |
                                  UIDNA_ERROR_TRAILING_HYPHEN | UIDNA_ERROR_HYPHEN_3_4;
    if ((info.errors & ~kIgnored) != 0)
      return fail(fmt::format("host is not a valid international domain name (IDNA error 0x{:x})",
                              info.errors & ~kIgnored));
    out.resize(static_cast<std::size_t>(length));
    return out;
  }
  return fail("IDNA processing failed");
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  std::string result;
  if (ascii) {
    // An ASCII domain only needs lower-casing; its labels go out unchanged.
    result = domain;
    for (char& c : result) c = ascii_lower(c);
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted) return converted;
    result = std::move(*converted);
  }
  if (result.empty()) return fail("empty host");
  for (unsigned char c : result)
    if (is_forbidden_domain_byte(c))
      return fail(fmt::format("forbidden character 0x{:02X} in host", static_cast<unsigned>(c)));
  return result;
}

// ---- the parser ---------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

struct Parser {
  std::string_view in;
  std::size_t p = 0;
  Url url;
  std::vector<std::string> path;

  bool at_end() const { return p >= in.size(); }
  char c() const { return p < in.size() ? in[p] : '\0'; }
  static bool ends_authority(char ch) { return ch == '/' || ch == '?' || ch == '#' || ch == '\\'; }

  Result<void> run() {
    if (auto r = scheme(); !r) return r;
    // Any number of slashes or backslashes may stand between the scheme and the authority.
    while (!at_end() && (c() == '/' || c() == '\\')) ++p;
    if (auto r = authority(); !r) return r;
    if (auto r = host_and_port(); !r) return r;
    parse_path();
    if (!at_end() && c() == '?') {
      ++p;
      std::size_t end = in.find('#', p);
      if (end == std::string_view::npos) end = in.size();
      std::string query;
      percent_encode_into(query, in.substr(p, end - p), EncodeSet::SpecialQuery);
      url.query = std::move(query);
      p = end;
    }
    if (!at_end() && c() == '#') {
      ++p;
      std::string fragment;
      percent_encode_into(fragment, in.substr(p), EncodeSet::Fragment);
      url.fragment = std::move(fragment);
      p = in.size();
    }
    url.path.clear();
    for (const auto& segment : path) {
      url.path += '/';
      url.path += segment;
    }
    return {};
  }

  Result<void> scheme() {
    if (at_end() || !is_ascii_alpha(c())) return fail("address has no scheme");
    std::string scheme;
    while (!at_end() && c() != ':') {
      char ch = c();
      if (!is_ascii_alpha(ch) && !is_ascii_digit(ch) && ch != '+' && ch != '-' && ch != '.')
        return fail("address has no scheme");
      scheme += ascii_lower(ch);
      ++p;
    }
    if (at_end()) return fail("address has no scheme");
    ++p;  // ':'
    bool known = false;
    default_port(scheme, known);
    if (!known) return fail(fmt::format("unsupported scheme \"{}\"", scheme));
    url.scheme = std::move(scheme);
    return {};
  }

  Result<void> authority() {
    // The user info ends at the last '@' before the end of the authority.
    std::size_t end = p;
    while (end < in.size() && !ends_authority(in[end])) ++end;
    std::string_view authority = in.substr(p, end - p);
    std::size_t at = authority.rfind('@');
    if (at == std::string_view::npos) return {};
    std::string_view userinfo = authority.substr(0, at);
    if (at + 1 == authority.size()) return fail("address has user info but no host");
    std::size_t colon = userinfo.find(':');
    percent_encode_into(url.username, userinfo.substr(0, colon), EncodeSet::Userinfo);
    if (colon != std::string_view::npos)
      percent_encode_into(url.password, userinfo.substr(colon + 1), EncodeSet::Userinfo);
    p += at + 1;
    return {};
  }

  Result<void> host_and_port() {
    std::size_t start = p;
    bool in_brackets = false;
    while (!at_end() && !ends_authority(c()) && !(c() == ':' && !in_brackets)) {
      if (c() == '[') in_brackets = true;
      if (c() == ']') in_brackets = false;
      ++p;
    }
    std::string_view host_text = in.substr(start, p - start);
    if (host_text.empty()) return fail("address has no host");
    auto host = parse_host(host_text);
    if (!host) return std::unexpected(host.error());
    url.host = std::move(*host);
    if (!at_end() && c() == ':') {
      ++p;
      std::uint32_t port = 0;
      bool digits = false;
      while (!at_end() && is_ascii_digit(c())) {
        port = port * 10 + static_cast<std::uint32_t>(c() - '0');
        if (port > 65535) return fail("port out of range");
        digits = true;
        ++p;
      }
      if (!at_end() && !ends_authority(c())) return fail("invalid port");
      if (digits) {
        bool known = false;
        auto def = default_port(url.scheme, known);
        if (!def || *def != port) url.port = static_cast<std::uint16_t>(port);
      }
    }
    return {};
  }

  void parse_path() {
    // At this point p is at the end, or at '/', '\\', '?' or '#'.
    if (!at_end() && (c() == '/' || c() == '\\')) ++p;
    std::string buffer;
    for (;;) {
      bool end = at_end() || c() == '/' || c() == '\\' || c() == '?' || c() == '#';
      if (!end) {
        percent_encode_into(buffer, in.substr(p, 1), EncodeSet::Path);
        ++p;
        continue;
      }
      bool slash = !at_end() && (c() == '/' || c() == '\\');
      if (is_double_dot(buffer)) {
        if (!path.empty()) path.pop_back();
        if (!slash) path.emplace_back();
      } else if (is_single_dot(buffer)) {
        if (!slash) path.emplace_back();
      } else {
        path.push_back(buffer);
      }
      buffer.clear();
      if (!slash) return;
      ++p;
    }
  }
};

}  // namespace

Result<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    if (input.size() < 2 || input.back() != ']') return fail("unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return std::unexpected(address.error());
    return serialize_ipv6(*address);
  }
  // Percent-decoded bytes that are not UTF-8 become U+FFFD, which IDNA refuses.
  std::string domain = vellmar_platform::lossy_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return ascii;
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

Result<Url> parse_url(std::string_view raw) {
  if (!vellmar_platform::is_valid_utf8(raw)) return fail("address is not valid UTF-8");
  // Leading and trailing C0 controls and spaces go; tabs and newlines anywhere go.
  std::size_t begin = 0;
  std::size_t end = raw.size();
  while (begin < end && static_cast<unsigned char>(raw[begin]) <= 0x20) ++begin;
  while (end > begin && static_cast<unsigned char>(raw[end - 1]) <= 0x20) --end;
  std::string cleaned;
  cleaned.reserve(end - begin);
  for (char ch : raw.substr(begin, end - begin))
    if (ch != '\t' && ch != '\n' && ch != '\r') cleaned += ch;

  Parser parser;
  parser.in = cleaned;
  if (auto r = parser.run(); !r) return std::unexpected(r.error());
  return std::move(parser.url);
}

std::string percent_encode_component(std::string_view text) {
  std::string out;
  percent_encode_into(out, text, EncodeSet::Component);
  return out;
}

std::string Url::host_and_port() const {
  return port ? fmt::format("{}:{}", host, *port) : host;
}

std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

std::string Url::href() const {
  std::string out = scheme + "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) out += ":" + password;
    out += '@';
  }
  out += host_and_port();
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace vellmar_lib::updates
