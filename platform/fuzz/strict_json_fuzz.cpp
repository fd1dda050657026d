// The strict JSON reader on arbitrary bytes, as a half-written or foreign checkpoint file would
// give it: it never crashes, every refusal names its place inside the text, and what it accepts
// reads back the same once written again.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <string>
#include <string_view>

#include "vellmar_platform/json_writer.hpp"
#include "vellmar_platform/strict_json.hpp"

namespace {

using vellmar_platform::Result;
using vellmar_platform::StrictJsonReader;

struct Inner {
  std::size_t kind = 0;
  std::string name;
  std::uint64_t small = 0;
  bool operator==(const Inner&) const = default;
};

struct Outer {
  Inner inner;
  std::string text;
  std::uint64_t big = 0;
  bool flag = false;
  bool operator==(const Outer&) const = default;
};

constexpr std::array<std::string_view, 3> kKinds = {"First", "Second", "Third"};

Result<void> read_inner(StrictJsonReader& in, Inner& out) {
  static constexpr std::array<std::string_view, 3> names = {"kind", "name", "small"};
  return in.record(names, "Inner", [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: {
        auto kind = in.unit_variant(kKinds);
        if (!kind) return vellmar_platform::propagate(kind);
        out.kind = *kind;
        return {};
      }
      case 1: return in.text(out.name);
      default: return in.unsigned_integer(std::numeric_limits<std::uint16_t>::max(), "u16", out.small);
    }
  });
}

Result<Outer> read_outer(std::string_view text) {
  static constexpr std::array<std::string_view, 4> names = {"inner", "text", "big", "flag"};
  StrictJsonReader in(text);
  Outer out;
  auto read = in.record(names, "Outer", [&](std::size_t i) -> Result<void> {
    switch (i) {
      case 0: return read_inner(in, out.inner);
      case 1: return in.text(out.text);
      case 2: return in.unsigned_integer(std::numeric_limits<std::uint64_t>::max(), "u64", out.big);
      default: return in.boolean(out.flag);
    }
  });
  if (!read) return vellmar_platform::propagate(read);
  if (auto end = in.finish(); !end) return vellmar_platform::propagate(end);
  return out;
}

std::string write_outer(const Outer& o) {
  vellmar_platform::JsonWriter w;
  w.begin_object().key("inner").begin_object();
  // Texts are written as paths, the form that keeps every byte the reader can give.
  w.field("kind", kKinds[o.inner.kind]).path_field("name", o.inner.name).field("small", o.inner.small).end_object();
  w.path_field("text", o.text).field("big", o.big).field("flag", o.flag).end_object();
  return w.take();
}

// The place a refusal names: " at line L column C" with L and C inside the text.
bool placed_inside(const std::string& error, std::string_view text) {
  const auto at = error.rfind(" at line ");
  if (at == std::string::npos) return false;
  unsigned long line = 0, column = 0;
  if (std::sscanf(error.c_str() + at, " at line %lu column %lu", &line, &column) != 2) return false;
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n';
  return line >= 1 && line <= lines && column <= text.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = read_outer(text);
  if (!read) {
    if (!placed_inside(read.error(), text)) __builtin_trap();
    return 0;
  }
  auto again = read_outer(write_outer(*read));
  if (!again || !(*again == *read)) __builtin_trap();
  return 0;
}
