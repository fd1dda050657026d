/*
 * Helpers for typed command arguments and generated TypeScript declarations. The read_* functions
 * check a JSON value's kind and return it or an error naming the expected type. invalid_args and
 * its wrappers format the argument error texts. The *_ts functions build TypeScript type text,
 * keeping a form on one line when it fits in kLine characters and otherwise putting one member per
 * line.
 */
#include "vellmar_shell/protocol.hpp"

#include <fmt/format.h>

#include "vellmar_platform/json_text.hpp"

namespace vellmar_shell::protocol {

namespace jt = vellmar_platform::json_text;
using vellmar_platform::fail;

namespace detail {

Result<std::string> read_text(const json& v) {
  if (!v.is_string()) return fail(jt::invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> read_boolean(const json& v) {
  if (!v.is_boolean()) return fail(jt::invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::int64_t> read_integer(const json& v) {
  if (!v.is_number_integer()) return fail(jt::invalid_type(v, "i64"));
  return v.get<std::int64_t>();
}

// A non-negative value stored as signed is accepted, so 5 passes either way. -3 gives an
// invalid-value error quoting "-3" against u64, while a string or float gives an invalid-type
// error.
Result<std::uint64_t> read_unsigned(const json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
    return fail(jt::invalid_value_integer(std::to_string(n), "u64"));
  }
  return fail(jt::invalid_type(v, "u64"));
}

}  // namespace detail

std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

std::string missing_key(std::string_view command, std::string_view key) {
  // missing_key("save", "path") gives "invalid args `path` for command `save`: command save
  // missing required key path".
  return invalid_args(command, key, fmt::format("command {} missing required key {}", command, key));
}

std::string bytes_payload(std::string_view command, std::string_view key) {
  return invalid_args(
      command, key, fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
}

namespace detail {

std::string invalid_sequence(const json& v) { return jt::invalid_type(v, "a sequence"); }

// Non-objects and missing keys both give null, so callers cannot tell them apart.
const json* member(const json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  const auto found = v.find(key);
  return found == v.end() ? nullptr : &*found;
}

// A type containing a space is parenthesized so [] applies to all of it: "string | null" becomes
// "(string | null)[]", while "string" becomes "string[]".
std::string list_ts(const std::string& item) {
  return item.find(' ') == std::string::npos ? item + "[]" : "(" + item + ")[]";
}

// The four presences differ only in whether the key may be absent (?) and whether null is allowed
// ("| null").
std::string key_ts(std::string_view name, Presence presence, const std::string& type) {
  switch (presence) {
    case Presence::Required: return fmt::format("{}: {}", name, type);
    case Presence::Optional: return fmt::format("{}?: {} | null", name, type);
    case Presence::Nullable: return fmt::format("{}: {} | null", name, type);
    case Presence::Omittable: return fmt::format("{}?: {}", name, type);
  }
  // Reached only for a Presence outside the four listed, and then gives empty text.
  return {};
}

// Longer lines are broken.
constexpr std::size_t kLine = 100;

std::string object_ts(const std::vector<std::string>& members, std::string_view indent, bool in_place) {
  // An empty object type is Record<string, never> in place, since "{}" in TypeScript accepts any
  // non-null value. A named declaration keeps "{}".
  if (members.empty()) return in_place ? "Record<string, never>" : "{}";
  const std::string line = fmt::format("{{ {} }}", fmt::join(members, "; "));
  // ["a: string", "b: number"] gives "{ a: string; b: number }", 25 characters, so it stays on one
  // line in place. Out of place it is always broken, one member per line under the indent.
  if (in_place && line.size() <= kLine) return line;
  std::string out = "{\n";
  for (const auto& m : members) out += fmt::format("{}  {};\n", indent, m);
  return out + std::string(indent) + "}";
}

std::string enum_ts(std::string_view name) {
  // The type is derived from the values constant, so the list of values is written only once.
  return fmt::format("export type {} = (typeof {}.{})[number];\n", name, kEnumValuesTs, name);
}

std::string enum_values_ts(std::string_view name, const std::vector<std::string_view>& values) {
  std::vector<std::string> quoted;
  // Dumping through json quotes and escapes each value as a JSON string literal.
  for (std::string_view v : values) quoted.push_back(json(std::string(v)).dump());
  const std::string line = fmt::format("  {}: [{}],\n", name, fmt::join(quoted, ", "));
  // The length counted includes the two-space indent and the trailing ",\n".
  if (line.size() <= kLine) return line;
  return fmt::format("  {}: [\n    {},\n  ],\n", name, fmt::join(quoted, ",\n    "));
}

}  // namespace detail

}  // namespace vellmar_shell::protocol
