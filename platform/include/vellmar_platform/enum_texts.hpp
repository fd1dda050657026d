#pragma once
#include <array>
#include <cstddef>
#include <string_view>

// An enumeration written as text keeps its texts in one list, one per enumerator in declaration
// order from 0: its writer reads the list, and so does the bridge's protocol table, which hands the
// same values to the interface. Such a list is written
// `inline constexpr auto kNames = std::to_array<std::string_view>({"a", "b"});`.
namespace vellmar_platform {

// True when the list holds one text for each enumerator up to `last`, the final one.
template <class E, std::size_t N>
constexpr bool texts_cover(const std::array<std::string_view, N>&, E last) {
  return N == static_cast<std::size_t>(last) + 1;
}

// The text of `value`; that of `fallback` for a value outside the enumeration.
template <class E, std::size_t N>
constexpr std::string_view enum_text(const std::array<std::string_view, N>& texts, E value, E fallback) {
  const auto at = static_cast<std::size_t>(value);
  return texts[at < N ? at : static_cast<std::size_t>(fallback)];
}

}  // namespace vellmar_platform
