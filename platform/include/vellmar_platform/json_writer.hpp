#pragma once
#include <concepts>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vellmar_platform {

// Writes compact JSON text straight into a string, byte for byte what nlohmann's dump() gives for
// the same value (bytes that are not UTF-8 replaced as its `replace` handler does), without the
// tree: large records are written at the speed of the text itself. At most 63 levels deep.
class JsonWriter {
 public:
  JsonWriter& begin_object() { return open('{'); }
  JsonWriter& end_object() { return close('}'); }
  JsonWriter& begin_array() { return open('['); }
  JsonWriter& end_array() { return close(']'); }
  JsonWriter& key(std::string_view name);

  JsonWriter& value(std::string_view text);
  JsonWriter& value(const char* text) { return value(std::string_view(text)); }
  JsonWriter& value(std::uint64_t number);
  // Exactly bool, so that other integers are numbers.
  template <class B>
    requires std::same_as<B, bool>
  JsonWriter& value(B flag) {
    return boolean(flag);
  }
  JsonWriter& null();
  // A path in the reversible form of json_paths: the bytes that are not UTF-8 are kept, not replaced.
  JsonWriter& path(std::string_view bytes);
  JsonWriter& value(std::optional<std::uint64_t> number) { return number ? value(*number) : null(); }

  template <class T>
  JsonWriter& field(std::string_view name, const T& v) {
    key(name);
    return value(v);
  }

  JsonWriter& path_field(std::string_view name, std::string_view bytes) {
    key(name);
    return path(bytes);
  }

  // Room for the whole text: a large one on huge pages.
  void reserve(std::size_t bytes);
  std::string take() { return std::move(out_); }

 private:
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  JsonWriter& boolean(bool flag);
  void separate();

  std::string out_;
  // Bit d set: nothing written yet in the object or array open at depth d (from 1).
  std::uint64_t first_ = 0;
  int depth_ = 0;
  bool after_key_ = false;
};

}  // namespace vellmar_platform
