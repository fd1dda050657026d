#pragma once
#include <expected>
#include <string>
#include <utility>

namespace vellmar_platform {

// Every operation yields its value or one human-readable error text. A result that is dropped
// unread draws a warning (an error in the test build, VELLMAR_WERROR), so that no failure goes
// unnoticed.
template <class T, class E>
class [[nodiscard]] BasicResult : public std::expected<T, E> {
 public:
  using std::expected<T, E>::expected;
  using std::expected<T, E>::operator=;
  BasicResult(const std::expected<T, E>& other) : std::expected<T, E>(other) {}
  BasicResult(std::expected<T, E>&& other) : std::expected<T, E>(std::move(other)) {}

  // Two results compare as the values or errors they hold (not as a result against a value).
  friend bool operator==(const BasicResult& a, const BasicResult& b) {
    return static_cast<const std::expected<T, E>&>(a) == static_cast<const std::expected<T, E>&>(b);
  }
};

template <class T>
using Result = BasicResult<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

// Passes the failure of `failed` on unchanged: `if (!r) return propagate(r);`. The error is
// moved out of a result the caller owns, copied out of one it only sees.
template <class T, class E>
std::unexpected<E> propagate(std::expected<T, E>& failed) {
  return std::unexpected<E>(std::move(failed.error()));
}
template <class T, class E>
std::unexpected<E> propagate(std::expected<T, E>&& failed) {
  return std::unexpected<E>(std::move(failed.error()));
}
template <class T, class E>
std::unexpected<E> propagate(const std::expected<T, E>& failed) {
  return std::unexpected<E>(failed.error());
}

}  // namespace vellmar_platform
