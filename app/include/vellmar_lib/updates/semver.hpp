#pragma once
#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

// A Semantic Versioning 2.0.0 version.
struct SemVer {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers, empty when none
  std::vector<std::string> build;  // build metadata identifiers, empty when none

  // Canonical text: "1.2.3", "1.2.3-beta.1", "1.2.3-beta.1+exp.7".
  std::string text() const;

  // Precedence first (numbers, then pre-release; a pre-release sorts before its release); when
  // that is equal, build metadata decides, so versions differing only in build metadata are
  // unequal. No build metadata sorts first.
  friend std::strong_ordering operator<=>(const SemVer& a, const SemVer& b);
  friend bool operator==(const SemVer& a, const SemVer& b) { return (a <=> b) == 0; }
};

// Parses a version after removing every leading 'v' ("v1.2.3" and "1.2.3" are the same version).
vellmar_platform::Result<SemVer> parse_version(std::string_view text);

}  // namespace vellmar_lib::updates
