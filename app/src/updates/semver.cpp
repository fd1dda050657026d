/*
 * Parses and orders semantic version strings. parse_version splits the text into three core
 * numbers, pre-release identifiers and build identifiers, validating them with parse_number and
 * parse_identifiers; SemVer::text writes the parts back joined by '.', '-' and '+'. operator<=>
 * compares the three numbers, then pre-release precedence through compare_pre, then build metadata
 * through compare_build. Two versions therefore compare equal only when every part matches.
 */
#include "vellmar_lib/updates/semver.hpp"

#include <fmt/format.h>

namespace vellmar_lib::updates {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool all_digits(std::string_view s) {
  for (char c : s)
    if (!is_digit(c)) return false;
  return true;
}
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}

// Accepts digits only, with no leading zero except for "0" itself. The test before each step keeps
// value * 10 + digit within 64 bits, so "18446744073709551616" fails on its last digit.
Result<std::uint64_t> parse_number(std::string_view s, std::string_view what) {
  if (s.empty() || !all_digits(s)) return fail(fmt::format("{} is not a number", what));
  if (s.size() > 1 && s[0] == '0') return fail(fmt::format("{} has a leading zero", what));
  std::uint64_t value = 0;
  for (char c : s) {
    auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return fail(fmt::format("{} is too large", what));
    value = value * 10 + digit;
  }
  return value;
}

// Splits at dots into identifiers of ASCII letters, digits and '-'. Any empty identifier, as in
// "rc..1" or a trailing dot, fails; what only names the part in error messages.
Result<std::vector<std::string>> parse_identifiers(std::string_view s, bool pre_release) {
  std::vector<std::string> out;
  std::string_view what = pre_release ? "pre-release" : "build metadata";
  std::size_t start = 0;
  for (;;) {
    std::size_t dot = s.find('.', start);
    std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (id.empty()) return fail(fmt::format("empty {} identifier", what));
    for (char c : id)
      if (!is_identifier_char(c)) return fail(fmt::format("invalid character in {}", what));
    // Numeric pre-release identifiers carry no leading zeros; build metadata may.
    if (pre_release && all_digits(id) && id.size() > 1 && id[0] == '0')
      return fail("numeric pre-release identifier has a leading zero");
    out.emplace_back(id);
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// Correct only for digit strings without leading zeros, where the longer string is the larger
// number: "9" < "10" by length, "12" < "13" by text.
std::strong_ordering compare_numeric_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

// Pre-release precedence: numeric identifiers by value and before alphanumeric ones,
// alphanumeric ones in ASCII order, a shorter list first when all shared ones are equal.
std::strong_ordering compare_pre(const std::vector<std::string>& a, const std::vector<std::string>& b) {
  // An empty list means a release. When a is empty and b is not, b.size() > 0 gives greater, so
  // 1.0.0 > 1.0.0-alpha.
  if (a.empty() || b.empty()) return b.size() <=> a.size();  // none is higher than some
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // Example order: alpha < alpha.1 < alpha.beta < beta < beta.2 < beta.11 < rc.1.
    bool an = all_digits(a[i]);
    bool bn = all_digits(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (an && bn) {
      o = compare_numeric_text(a[i], b[i]);
    } else if (an != bn) {
      o = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      o = a[i].compare(b[i]) <=> 0;
    }
    if (o != 0) return o;
  }
  return a.size() <=> b.size();
}

// Build metadata has no precedence of its own; it orders only so that versions differing in it
// are unequal. No metadata first; numeric identifiers by value (then by written length, since
// leading zeros are allowed) and before alphanumeric ones; a shorter list first.
std::strong_ordering compare_build(const std::vector<std::string>& a,
                                   const std::vector<std::string>& b) {
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    bool an = all_digits(a[i]);
    bool bn = all_digits(b[i]);
    std::strong_ordering o = std::strong_ordering::equal;
    if (an && bn) {
      std::string_view av = a[i];
      std::string_view bv = b[i];
      // Leading zeros are stripped before comparing values; "0" strips to empty and still equals
      // "00". Equal values then order by written length: "1" < "01" < "001".
      av.remove_prefix(std::min(av.find_first_not_of('0'), av.size()));
      bv.remove_prefix(std::min(bv.find_first_not_of('0'), bv.size()));
      o = compare_numeric_text(av, bv);
      if (o == 0) o = a[i].size() <=> b[i].size();
    } else if (an != bn) {
      o = an ? std::strong_ordering::less : std::strong_ordering::greater;
    } else {
      o = a[i].compare(b[i]) <=> 0;
    }
    if (o != 0) return o;
  }
  return a.size() <=> b.size();
}

std::string join(const std::vector<std::string>& ids) {
  std::string out;
  for (const auto& id : ids) {
    if (!out.empty()) out += '.';
    out += id;
  }
  return out;
}

}  // namespace

// Writes the canonical form; a leading 'v' given to parse_version is not restored, so "v1.2.3"
// comes back as "1.2.3".
std::string SemVer::text() const {
  std::string out = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre.empty()) out += "-" + join(pre);
  if (!build.empty()) out += "+" + join(build);
  return out;
}

// Build metadata takes part in the comparison, so 1.0.0+a and 1.0.0+b are unequal.
std::strong_ordering operator<=>(const SemVer& a, const SemVer& b) {
  if (auto o = a.major <=> b.major; o != 0) return o;
  if (auto o = a.minor <=> b.minor; o != 0) return o;
  if (auto o = a.patch <=> b.patch; o != 0) return o;
  if (auto o = compare_pre(a.pre, b.pre); o != 0) return o;
  return compare_build(a.build, b.build);
}

// Drops any number of leading 'v's. The '+' is split off first so build metadata may itself
// contain '-': "1.2.3-rc.1+build-5" gives pre-release "rc.1" and build "build-5".
Result<SemVer> parse_version(std::string_view text) {
  while (!text.empty() && text.front() == 'v') text.remove_prefix(1);
  if (text.empty()) return fail("empty version");
  std::string_view build_text;
  bool has_build = false;
  if (auto plus = text.find('+'); plus != std::string_view::npos) {
    build_text = text.substr(plus + 1);
    text = text.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_text;
  bool has_pre = false;
  if (auto dash = text.find('-'); dash != std::string_view::npos) {
    pre_text = text.substr(dash + 1);
    text = text.substr(0, dash);
    has_pre = true;
  }
  SemVer v;
  std::string_view parts[3];
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    if ((i < 2) == (dot == std::string_view::npos))
      return fail("version needs major, minor and patch numbers");
    parts[i] = text.substr(0, dot);
    text = dot == std::string_view::npos ? std::string_view{} : text.substr(dot + 1);
  }
  auto major = parse_number(parts[0], "major version");
  if (!major) return propagate(major);
  auto minor = parse_number(parts[1], "minor version");
  if (!minor) return propagate(minor);
  auto patch = parse_number(parts[2], "patch version");
  if (!patch) return propagate(patch);
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  // has_pre and has_build are tracked apart from the text, so an empty "1.2.3-" or "1.2.3+" still
  // reaches parse_identifiers and fails there.
  if (has_pre) {
    auto pre = parse_identifiers(pre_text, true);
    if (!pre) return propagate(pre);
    v.pre = std::move(*pre);
  }
  if (has_build) {
    auto build = parse_identifiers(build_text, false);
    if (!build) return propagate(build);
    v.build = std::move(*build);
  }
  return v;
}

}  // namespace vellmar_lib::updates
