/*
 * Parses and serializes URLs following the WHATWG URL Standard, for the update endpoints.
 * parse_url checks UTF-8, trims the input and strips tabs and newlines. Parser then walks the
 * input one byte at a time through a state machine, filling a Url and a list of path segments.
 * Hosts go through parse_host, which picks IPv6, IPv4 or domain parsing, and domains with
 * non-ASCII or Punycode labels pass through ICU's UTS #46 processing. The percent-encode sets
 * decide which bytes each part escapes, and Url's accessors rebuild the serialized form.
 */
#include "vellmar_lib/updates/url.hpp"

#include <unicode/uidna.h>

#include <array>
#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "vellmar_platform/text.hpp"

namespace vellmar_lib::updates {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;

namespace {

// ---- percent-encode sets ----------------------------------------------------------------------

enum class EncodeSet { C0Control, Fragment, Query, SpecialQuery, Path, Userinfo, Component };

// Also true for DEL and every byte above 0x7E, so all non-ASCII bytes of UTF-8 text get escaped in
// every set.
bool in_c0_control_set(unsigned char c) { return c < 0x20 || c > 0x7E; }

// The lambdas build on each other, so each set contains the smaller one: path adds to query,
// userinfo adds to path, and component adds to userinfo. Fragment is a separate branch beside
// query; SpecialQuery is query plus the apostrophe.
bool in_set(EncodeSet set, unsigned char c) {
  if (in_c0_control_set(c)) return true;
  auto fragment = [&] { return c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; };
  auto query = [&] { return c == ' ' || c == '"' || c == '#' || c == '<' || c == '>'; };
  auto path = [&] { return query() || c == '?' || c == '^' || c == '`' || c == '{' || c == '}'; };
  auto userinfo = [&] {
    // The range '[' to '^' covers '[', '\', ']' and '^'.
    return path() || c == '/' || c == ':' || c == ';' || c == '=' || c == '@' ||
           (c >= '[' && c <= '^') || c == '|';
  };
  switch (set) {
    case EncodeSet::C0Control: return false;
    case EncodeSet::Fragment: return fragment();
    case EncodeSet::Query: return query();
    case EncodeSet::SpecialQuery: return query() || c == '\'';
    case EncodeSet::Path: return path();
    case EncodeSet::Userinfo: return userinfo();
    case EncodeSet::Component:
      // The range '$' to '&' includes '%', so a literal "%41" becomes "%2541" and encoded text is
      // never read as an escape.
      return userinfo() || (c >= '$' && c <= '&') || c == '+' || c == ',';
  }
  // Reached only for a value outside the enum; such a value escapes every byte.
  return true;
}

void percent_encode_into(std::string& out, std::string_view bytes, EncodeSet set) {
  // Hex digits are uppercase: a space in the component set becomes "%20" and '+' becomes "%2B".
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

// A '%' not followed by two hex digits is copied unchanged, so "%zz" and a trailing "%4" survive
// as written.
std::string percent_decode(std::string_view in) {
  std::string out;
  out.reserve(in.size());
  for (std::size_t i = 0; i < in.size(); ++i) {
    if (in[i] == '%' && i + 2 < in.size() && vellmar_platform::hex_digit_value(in[i + 1]) >= 0 &&
        vellmar_platform::hex_digit_value(in[i + 2]) >= 0) {
      out += static_cast<char>(vellmar_platform::hex_digit_value(in[i + 1]) * 16 + vellmar_platform::hex_digit_value(in[i + 2]));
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

// ASCII-only case folding; bytes above 0x7F must match exactly.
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
    int d = vellmar_platform::hex_digit_value(c);
    if (d < 0 || d >= radix) return std::nullopt;
    value = value * static_cast<unsigned>(radix) + static_cast<unsigned>(d);
    if (value > (1ULL << 33)) value = 1ULL << 33;
  }
  return value;
}

// Empty parts are kept: "a..b" gives "a", "" and "b", and "" gives one empty part, so the result
// is never empty.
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

// Decides whether a host must parse as IPv4. One empty label from a trailing dot is dropped first.
// The host counts as IPv4 when its last label is all decimal digits or a valid IPv4 number such as
// "0x1f". "example.com" ends in "com" and stays a domain, while "1.2.3.4." ends in "4".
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

// Takes up to four parts, and every part but the last must be at most 255. The last part fills the
// remaining low bytes: "192.168.1" gives a limit of 2^16, so 1 lands in the low two bytes and the
// result is 192.168.0.1. A single part such as "3232235777" is the whole 32-bit value,
// 192.168.1.1.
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
  // Parses the text inside the brackets into eight 16-bit pieces. compress records the piece index
  // where "::" stood; pieces read after it are moved to the end once parsing is done.
  std::array<std::uint16_t, 8> address{};
  int piece = 0;
  int compress = -1;
  std::size_t p = 0;
  auto at = [&](std::size_t i) -> char { return i < in.size() ? in[i] : '\0'; };
  if (at(p) == ':') {
    if (at(p + 1) != ':') return fail("IPv6 address begins with a single colon");
    p += 2;
    // The piece index moves past the compressed spot, which stays zero. For "::1", compress is 1
    // and the 1 lands in piece 1 before being moved.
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
    // At most four hex digits are read per piece; a fifth digit is left unread and then fails as
    // an invalid character.
    while (length < 4 && p < in.size() && vellmar_platform::hex_digit_value(in[p]) >= 0) {
      value = value * 16 + static_cast<unsigned>(vellmar_platform::hex_digit_value(in[p]));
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
          // A number that starts with 0 may have no more digits, so "01" fails while "0" is
          // allowed.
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
    // A ':' after a piece must be followed by more input, so "1:" fails. A second ':' right after
    // it is read as compression on the next pass.
    if (at(p) == ':') {
      ++p;
      if (p >= in.size()) return fail("IPv6 address ends with a colon");
    } else if (p < in.size()) {
      return fail("invalid character in IPv6 address");
    }
    address[static_cast<std::size_t>(piece)] = static_cast<std::uint16_t>(value);
    ++piece;
  }
  // Moves the pieces read after compress to the end, last first, leaving zeros between. For "1::2"
  // the pieces are 1 at index 0 and 2 at index 2, with compress at 2; swapping pieces 7 and 2
  // gives 1:0:0:0:0:0:0:2. Without compression, all eight pieces must have been read.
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

// Writes lowercase hex pieces without leading zeros inside brackets. best starts at 1, so
// [1,0,0,0,0,0,0,2] gives "[1::2]" and all zeros give "[::]".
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
    // At piece 0 both colons are written here; elsewhere the previous piece already wrote one.
    // ignore0 then skips the rest of the zero run.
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
  // Bytes refused in a domain after conversion: controls, space, DEL and the listed delimiters.
  // Unlike the opaque-host list, this one includes '%'.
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
  // The UTS #46 object is opened on the first call and kept for the process; if opening fails,
  // that call and every later one fail.
  UErrorCode status = U_ZERO_ERROR;
  static const UIDNA* idna = uidna_openUTS46(
      UIDNA_NONTRANSITIONAL_TO_ASCII | UIDNA_CHECK_BIDI | UIDNA_CHECK_CONTEXTJ, &status);
  if (idna == nullptr) return fail("IDNA processing is unavailable");
  // The first attempt uses a buffer sized for growth. On overflow, ICU reports the needed length,
  // and one retry uses that length plus one.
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
    // Errors the URL Standard leaves off, namely empty or overlong labels and names and the hyphen
    // checks, are masked out; any other IDNA error refuses the host.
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

// A label that begins with "xn--" in any case claims to be Punycode, which only IDNA can check.
bool has_ace_label(std::string_view domain) {
  // Walks each label between dots, including the last one; the loop ends when start passes one
  // beyond the size.
  for (std::size_t start = 0; start <= domain.size();) {
    const std::size_t dot = std::min(domain.find('.', start), domain.size());
    if (dot - start >= 4 && iequals(domain.substr(start, 4), "xn--")) return true;
    start = dot + 1;
  }
  return false;
}

Result<std::string> domain_to_ascii(const std::string& domain) {
  bool ascii = true;
  // A domain skips ICU only if every byte is ASCII and no label starts with "xn--".
  for (unsigned char c : domain) ascii = ascii && c < 0x80;
  std::string result;
  if (ascii && !has_ace_label(domain)) {
    // Such a domain only needs lower-casing; its labels go out unchanged.
    result = domain;
    for (char& c : result) c = ascii_lower(c);
  } else {
    auto converted = uts46_to_ascii(domain);
    if (!converted) return propagate(converted);
    result = std::move(*converted);
  }
  // The result is checked after either path, so forbidden bytes are refused however it was
  // produced. For example, "Exa mple.com" is lower-cased and then fails on the space.
  if (result.empty()) return fail("empty host");
  for (unsigned char c : result)
    if (is_forbidden_domain_byte(c))
      return fail(fmt::format("forbidden character 0x{:02X} in host", static_cast<unsigned>(c)));
  return result;
}

// ---- the parser ---------------------------------------------------------------------------------

bool is_single_dot(std::string_view s) { return s == "." || iequals(s, "%2e"); }
// Dot segments may be written with "%2e" in any case, so ".%2E" counts as "..", and so does
// "%2e%2e".
bool is_double_dot(std::string_view s) {
  return s == ".." || iequals(s, ".%2e") || iequals(s, "%2e.") || iequals(s, "%2e%2e");
}

// '|' counts as a drive-letter colon here; the Path state rewrites it to ':' in the first segment
// of a file URL.
bool is_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && (s[1] == ':' || s[1] == '|');
}
bool is_normalized_windows_drive_letter(std::string_view s) {
  return s.size() == 2 && is_ascii_alpha(s[0]) && s[1] == ':';
}

// Bytes refused in the opaque host of a non-special URL; '%' is allowed because such hosts keep
// their escapes.
bool is_forbidden_host_byte(unsigned char c) {
  switch (c) {
    case 0x00: case '\t': case '\n': case '\r': case ' ': case '#': case '/': case ':':
    case '<': case '>': case '?': case '@': case '[': case '\\': case ']': case '^': case '|':
      return true;
    default:
      return false;
  }
}

// Non-special hosts are not decoded, lower-cased or converted, only checked and escaped with the
// C0 set, so "Ex%41mple" stays as written.
Result<std::string> parse_opaque_host(std::string_view input) {
  for (unsigned char c : input)
    if (is_forbidden_host_byte(c))
      return fail(fmt::format("forbidden character 0x{:02X} in host", static_cast<unsigned>(c)));
  std::string out;
  percent_encode_into(out, input, EncodeSet::C0Control);
  return out;
}

Result<std::string> parse_any_host(std::string_view input, bool special) {
  if (!special && !(!input.empty() && input.front() == '[')) return parse_opaque_host(input);
  return parse_host(input);
}

// The URL Standard's basic URL parser without a base URL and without a state override: one
// state per step, reading the input byte by byte (the input is valid UTF-8, and every byte that
// the states compare is ASCII).
class Parser {
 public:
  // Holds only a view of the input, so the string passed in must outlive run.
  explicit Parser(std::string_view input) : in_(input) {}

  // Intended for one call per Parser: url_ and path_ are not reset, and url_ is moved out at the
  // end.
  Result<Url> run() {
    enum class State {
      SchemeStart, Scheme, SpecialAuthoritySlashes, SpecialAuthorityIgnoreSlashes,
      PathOrAuthority, Authority, Host, Port, File, FileSlash, FileHost, PathStart, Path,
      OpaquePath, Query, Fragment,
    };
    State state = State::SchemeStart;
    std::string buffer;
    bool at_sign_seen = false;
    bool password_token_seen = false;
    bool inside_brackets = false;
    bool special = false;
    bool file = false;

    // p_ is a member so that peek and the states can step it. A state that does --p_ hands the
    // same byte to the next state, and one that does ++p_ skips a byte.
    for (p_ = 0;; ++p_) {
      // Past the end, c is kEof; it can be seen more than once when a state steps back.
      const int c = p_ < in_.size() ? static_cast<unsigned char>(in_[p_]) : kEof;
      // A backslash counts as a slash only for special schemes.
      const bool slash = c == '/' || (special && c == '\\');
      switch (state) {
        case State::SchemeStart:
          if (c != kEof && is_ascii_alpha(static_cast<char>(c))) {
            buffer += ascii_lower(static_cast<char>(c));
            state = State::Scheme;
            break;
          }
          return fail("address has no scheme");

        case State::Scheme:
          if (c != kEof && (is_ascii_alpha(static_cast<char>(c)) || is_ascii_digit(static_cast<char>(c)) ||
                            c == '+' || c == '-' || c == '.')) {
            buffer += ascii_lower(static_cast<char>(c));
            break;
          }
          // Any byte other than a scheme character or ':' ends parsing, since there is no base URL
          // to fall back on: "example.com" has no ':' and fails.
          if (c != ':') return fail("address has no scheme");
          url_.scheme = std::move(buffer);
          buffer.clear();
          {
            // A URL is special when its scheme has a default port or is "file".
            bool known = false;
            default_port(url_.scheme, known);
            file = url_.scheme == "file";
            special = known || file;
          }
          if (file) {
            state = State::File;
          } else if (special) {
            state = State::SpecialAuthoritySlashes;
          } else if (peek(1) == '/') {
            state = State::PathOrAuthority;
            ++p_;
          } else {
            // Without a slash after the colon, as in "mailto:x", the rest is an opaque path and
            // the URL has no host.
            url_.opaque_path = true;
            url_.has_host = false;
            state = State::OpaquePath;
          }
          break;

        // Entered on the byte after ':'. A "//" is skipped; otherwise --p_ lets the next state see
        // this byte, so "http:host" and "http:\\host" are accepted too.
        case State::SpecialAuthoritySlashes:
          state = State::SpecialAuthorityIgnoreSlashes;
          if (c == '/' && peek(1) == '/') {
            ++p_;
          } else {
            --p_;
          }
          break;

        // Skips any run of '/' and '\' before the authority.
        case State::SpecialAuthorityIgnoreSlashes:
          if (c != '/' && c != '\\') {
            state = State::Authority;
            --p_;
          }
          break;

        case State::PathOrAuthority:
          if (c == '/') {
            state = State::Authority;
          } else {
            url_.has_host = false;
            state = State::Path;
            --p_;
          }
          break;

        case State::Authority:
          if (c == '@') {
            if (at_sign_seen) buffer.insert(0, "%40");
            at_sign_seen = true;
            // The first ':' splits username from password; later colons stay in the password,
            // escaped by the Userinfo set.
            for (char ch : buffer) {
              if (ch == ':' && !password_token_seen) {
                password_token_seen = true;
                continue;
              }
              percent_encode_into(password_token_seen ? url_.password : url_.username,
                                  std::string_view(&ch, 1), EncodeSet::Userinfo);
            }
            buffer.clear();
          } else if (c == kEof || slash || c == '?' || c == '#') {
            if (at_sign_seen && buffer.empty()) return fail("address has user info but no host");
            p_ -= buffer.size() + 1;
            buffer.clear();
            state = State::Host;
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::Host:
          // Colons inside [ ] belong to an IPv6 address, not to a port.
          if (c == ':' && !inside_brackets) {
            if (buffer.empty()) return fail("address has no host");
            auto host = parse_any_host(buffer, special);
            if (!host) return propagate(host);
            url_.host = std::move(*host);
            buffer.clear();
            state = State::Port;
          } else if (c == kEof || slash || c == '?' || c == '#') {
            --p_;
            if (special && buffer.empty()) return fail("address has no host");
            auto host = parse_any_host(buffer, special);
            if (!host) return propagate(host);
            url_.host = std::move(*host);
            buffer.clear();
            state = State::PathStart;
          } else {
            if (c == '[') inside_brackets = true;
            if (c == ']') inside_brackets = false;
            buffer += static_cast<char>(c);
          }
          break;

        case State::Port:
          if (c != kEof && is_ascii_digit(static_cast<char>(c))) {
            buffer += static_cast<char>(c);
          } else if (c == kEof || slash || c == '?' || c == '#') {
            if (!buffer.empty()) {
              std::uint32_t port = 0;
              for (char d : buffer) {
                port = port * 10 + static_cast<std::uint32_t>(d - '0');
                if (port > 65535) return fail("port out of range");
              }
              bool known = false;
              auto def = default_port(url_.scheme, known);
              if (!def || *def != port) url_.port = static_cast<std::uint16_t>(port);
              buffer.clear();
            }
            state = State::PathStart;
            --p_;
          } else {
            return fail("invalid port");
          }
          break;

        // A file URL always gets a host, empty when none is given; "file:x" goes straight to the
        // path.
        case State::File:
          url_.host.clear();
          if (c == '/' || c == '\\') {
            state = State::FileSlash;
          } else {
            state = State::Path;
            --p_;
          }
          break;

        case State::FileSlash:
          if (c == '/' || c == '\\') {
            state = State::FileHost;
          } else {
            state = State::Path;
            --p_;
          }
          break;

        case State::FileHost:
          if (c == kEof || c == '/' || c == '\\' || c == '?' || c == '#') {
            --p_;
            if (is_windows_drive_letter(buffer)) {
              // The drive letter stays in the buffer as the first path segment.
              state = State::Path;
            } else if (buffer.empty()) {
              url_.host.clear();
              state = State::PathStart;
            } else {
              auto host = parse_host(buffer);
              if (!host) return propagate(host);
              url_.host = *host == "localhost" ? std::string() : std::move(*host);
              buffer.clear();
              state = State::PathStart;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        // Special URLs always start a path here, taking a leading '/' or '\' as its first
        // separator. A non-special URL may end with no path, and '?' or '#' right after its host
        // starts the query or fragment.
        case State::PathStart:
          if (special) {
            state = State::Path;
            if (c != '/' && c != '\\') --p_;
          } else if (c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          } else if (c != kEof) {
            state = State::Path;
            if (c != '/') --p_;
          }
          break;

        case State::Path:
          if (c == kEof || slash || c == '?' || c == '#') {
            if (is_double_dot(buffer)) {
              shorten_path(file);
              if (!slash) path_.emplace_back();
            } else if (is_single_dot(buffer)) {
              if (!slash) path_.emplace_back();
            } else {
              // Only the first segment of a file URL is a drive letter; "c|" there becomes "c:".
              if (file && path_.empty() && is_windows_drive_letter(buffer)) buffer[1] = ':';
              path_.push_back(buffer);
            }
            buffer.clear();
            if (c == '?') {
              url_.query.emplace();
              state = State::Query;
            } else if (c == '#') {
              url_.fragment.emplace();
              state = State::Fragment;
            }
          } else {
            char ch = static_cast<char>(c);
            // Bytes are escaped one by one as they arrive, so buffer holds the encoded segment,
            // and the dot-segment checks see "%2e" forms as written.
            percent_encode_into(buffer, std::string_view(&ch, 1), EncodeSet::Path);
          }
          break;

        case State::OpaquePath:
          if (c == '?') {
            url_.query.emplace();
            state = State::Query;
          } else if (c == '#') {
            url_.fragment.emplace();
            state = State::Fragment;
          } else if (c == ' ') {
            // A space before a query or fragment would otherwise be lost to trimming.
            char next = peek(1);
            url_.path += (next == '?' || next == '#') ? "%20" : " ";
          } else if (c != kEof) {
            char ch = static_cast<char>(c);
            // Other bytes keep their form, except controls and non-ASCII bytes, which get escaped.
            percent_encode_into(url_.path, std::string_view(&ch, 1), EncodeSet::C0Control);
          }
          break;

        case State::Query:
          // The whole query is escaped at once when it ends; special schemes also escape the
          // apostrophe.
          if (c == '#' || c == kEof) {
            percent_encode_into(*url_.query, buffer,
                                special ? EncodeSet::SpecialQuery : EncodeSet::Query);
            buffer.clear();
            if (c == '#') {
              url_.fragment.emplace();
              state = State::Fragment;
            }
          } else {
            buffer += static_cast<char>(c);
          }
          break;

        case State::Fragment:
          if (c != kEof) {
            char ch = static_cast<char>(c);
            percent_encode_into(*url_.fragment, std::string_view(&ch, 1), EncodeSet::Fragment);
          }
          break;
      }
      // The loop ends only when the end was just read and no state stepped back; a state that
      // rewound p_ keeps it going so the end is seen again.
      if (c == kEof && p_ >= in_.size()) break;
    }
    // Each segment gets a leading '/'; an opaque path was built directly in url_.path and is left
    // as it is.
    if (!url_.opaque_path) {
      url_.path.clear();
      for (const auto& segment : path_) {
        url_.path += '/';
        url_.path += segment;
      }
    }
    return std::move(url_);
  }

 private:
  static constexpr int kEof = -1;

  // Returns '\0' past the end, which no caller treats as a match.
  char peek(std::size_t ahead) const {
    return p_ + ahead < in_.size() ? in_[p_ + ahead] : '\0';
  }

  void shorten_path(bool file) {
    if (file && path_.size() == 1 && is_normalized_windows_drive_letter(path_[0])) return;
    if (!path_.empty()) path_.pop_back();
  }

  std::string_view in_;
  std::size_t p_ = 0;
  Url url_;
  std::vector<std::string> path_;
};

}  // namespace

Result<std::string> parse_host(std::string_view input) {
  if (!input.empty() && input.front() == '[') {
    // The size test catches a lone "[", whose first and last byte are the same.
    if (input.size() < 2 || input.back() != ']') return fail("unclosed IPv6 address");
    auto address = parse_ipv6(input.substr(1, input.size() - 2));
    if (!address) return propagate(address);
    return serialize_ipv6(*address);
  }
  // Percent-decoded bytes that are not UTF-8 become U+FFFD, which IDNA refuses.
  std::string domain = vellmar_platform::lossy_utf8(percent_decode(input));
  auto ascii = domain_to_ascii(domain);
  if (!ascii) return propagate(ascii);
  if (ends_in_a_number(*ascii)) return parse_ipv4(*ascii);
  return ascii;
}

Result<Url> parse_url(std::string_view raw) {
  // UTF-8 is checked before any trimming, so a malformed byte anywhere refuses the whole address.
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

  // cleaned lives until run returns, which is as long as the Parser's view is used.
  return Parser(cleaned).run();
}

// Encodes values that are put into URLs. The component set escapes every delimiter, so "a/b c"
// becomes "a%2Fb%20c".
std::string percent_encode_component(std::string_view text) {
  std::string out;
  percent_encode_into(out, text, EncodeSet::Component);
  return out;
}

// Empty for a URL without a host. A port is written only when one was stored, which happens only
// when it differs from the scheme's default.
std::string Url::host_and_port() const {
  if (!has_host) return "";
  return port ? fmt::format("{}:{}", host, *port) : host;
}

// An empty query or fragment gives "" here, while href still writes the bare '?' or '#'.
std::string Url::search() const { return query && !query->empty() ? "?" + *query : ""; }
std::string Url::hash() const { return fragment && !fragment->empty() ? "#" + *fragment : ""; }

// Rebuilds the address from its parts: user info only when either part is non-empty, the password
// only when non-empty, then host and port, path, query and fragment.
std::string Url::href() const {
  std::string out = scheme + ":";
  if (has_host) {
    out += "//";
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty()) out += ":" + password;
      out += '@';
    }
    out += host_and_port();
  } else if (!opaque_path && path.starts_with("//")) {
    // Keeps a path that begins with an empty segment from reading as a host.
    out += "/.";
  }
  out += path;
  if (query) out += "?" + *query;
  if (fragment) out += "#" + *fragment;
  return out;
}

}  // namespace vellmar_lib::updates
