#pragma once
#include <expected>
#include <string>

namespace vellmar_platform {

// Every operation yields its value or one human-readable error text.
template <class T>
using Result = std::expected<T, std::string>;

inline std::unexpected<std::string> fail(std::string text) {
  return std::unexpected<std::string>(std::move(text));
}

}  // namespace vellmar_platform
