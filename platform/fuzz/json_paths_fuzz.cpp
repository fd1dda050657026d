// The reversible path form of JSON on arbitrary text, as a page or a hand-edited file could send
// it: where nlohmann reads the text, the reader gives the same value; whatever it reads, written
// again and read back, is the same value byte for byte.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "vellmar_platform/json_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const nlohmann::json value = vellmar_platform::json_paths::parse(text);
  const nlohmann::json plain = nlohmann::json::parse(text, nullptr, false);
  if (!plain.is_discarded() && plain != value) __builtin_trap();
  if (value.is_discarded()) return 0;
  const nlohmann::json again = vellmar_platform::json_paths::parse(vellmar_platform::json_paths::dump(value));
  if (again.is_discarded() || again != value) __builtin_trap();
  return 0;
}
