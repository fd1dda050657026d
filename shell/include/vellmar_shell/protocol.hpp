#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>
#include <nlohmann/json.hpp>

#include "vellmar_platform/result.hpp"
#include "vellmar_shell/invoke.hpp"

// The language the bridge between the page and the program is written in: commands with their
// argument keys in decode order and their results, events with their payloads, and the records
// and enums they carry. The shell writes its own commands and events in it (shell_protocol.hpp),
// the program its commands; the interface's TypeScript types are generated from both, and the
// shell and the program read arguments and write payloads through the same entries.
namespace vellmar_shell::protocol {

using nlohmann::json;
using vellmar_platform::Result;

// A name as a template argument.
template <std::size_t N>
struct Name {
  char text[N]{};
  constexpr Name(const char (&s)[N]) { std::copy_n(s, N, text); }
  constexpr std::string_view view() const { return {text, N - 1}; }
};

// ---- value types -------------------------------------------------------------------------------
// Each names its C++ value, its TypeScript form and how it is read from JSON: `read` strictly, the
// failure being the JSON reader's description; `loose` as the shell's services read their options,
// where a value of another type counts as none.

namespace detail {
Result<std::string> read_text(const json& v);
Result<bool> read_boolean(const json& v);
Result<std::int64_t> read_integer(const json& v);
Result<std::uint64_t> read_unsigned(const json& v);
}  // namespace detail

template <class V, Name Ts, Result<V> (*Read)(const json&)>
struct Scalar {
  using Value = V;
  static std::string ts() { return std::string(Ts.view()); }
  static Result<Value> read(const json& v) { return Read(v); }
  static std::optional<Value> loose(const json& v) {
    auto read = Read(v);
    if (!read) return std::nullopt;
    return std::move(*read);
  }
  static json write(const Value& v) { return v; }
};

using Text = Scalar<std::string, "string", detail::read_text>;
using Boolean = Scalar<bool, "boolean", detail::read_boolean>;
// A signed whole number: the page's listener ids, positions.
using Integer = Scalar<std::int64_t, "number", detail::read_integer>;
// An unsigned 64-bit whole number: sizes, counts, entry indices.
using Unsigned = Scalar<std::uint64_t, "number", detail::read_unsigned>;

// JSON null: a result or payload that carries nothing.
struct Null {
  using Value = std::nullptr_t;
  static std::string ts() { return "null"; }
  static json write(Value) { return nullptr; }
};

// The value a loose reading gives: the plain value, with lists and records made of loose values.
template <class T>
struct LooseOf {
  using type = typename T::Value;
};
template <class T>
using Loose = typename LooseOf<T>::type;

namespace detail {
std::string list_ts(const std::string& item);
std::string invalid_sequence(const json& v);
// The member `key` of an object; null when `v` is no object or has no such key.
const json* member(const json& v, std::string_view key);
}  // namespace detail

template <class T>
struct List {
  using Item = T;
  using Value = std::vector<typename T::Value>;
  using Items = std::vector<Loose<T>>;
  static std::string ts() { return detail::list_ts(T::ts()); }
  static Result<Value> read(const json& v) {
    if (!v.is_array()) return vellmar_platform::fail(detail::invalid_sequence(v));
    Value out;
    out.reserve(v.size());
    for (const auto& item : v) {
      auto read = T::read(item);
      if (!read) return vellmar_platform::propagate(read);
      out.push_back(std::move(*read));
    }
    return out;
  }
  // Not a list: empty. Items that do not read are passed over.
  static std::optional<Items> loose(const json& v) {
    Items out;
    if (!v.is_array()) return out;
    for (const auto& item : v) {
      if (auto read = T::loose(item)) out.push_back(std::move(*read));
    }
    return out;
  }
  static json write(const Value& v) {
    json out = json::array();
    for (const auto& item : v) out.push_back(T::write(item));
    return out;
  }
};

// One of several types: results that take more than one form.
template <class... T>
struct OneOf {
  using Value = json;
  static std::string ts() {
    std::string out;
    ((out += (out.empty() ? "" : " | ") + T::ts()), ...);
    return out;
  }
};

namespace detail {
template <std::size_t N>
constexpr bool distinct(const std::array<std::string_view, N>& values) {
  for (std::size_t i = 0; i < N; ++i) {
    for (std::size_t j = i + 1; j < N; ++j) {
      if (values[i] == values[j]) return false;
    }
  }
  return N > 0;
}
}  // namespace detail

// A closed set of texts: the list its writer spells its values from (an array of string_view with
// static storage), so that the table and the writer cannot differ.
template <Name N, const auto& Values>
struct Enum {
  static constexpr std::string_view name = N.view();
  static constexpr const auto& values = Values;
  static_assert(detail::distinct(Values), "an enumeration has values, each once");
  using Value = std::string;
  static std::string ts() { return std::string(name); }
  static json write(const Value& v) { return v; }
};

// ---- keys and records --------------------------------------------------------------------------

enum class Presence {
  Required,   // always there, of its type (a required argument)
  Optional,   // absent or null for none (an optional argument)
  Nullable,   // always there, null for none
  Omittable,  // left out for none
};

template <Name K, class T, Presence P = Presence::Required>
struct Key {
  static constexpr std::string_view name = K.view();
  static constexpr Presence presence = P;
  using Type = T;
  using Value = std::conditional_t<P == Presence::Required, typename T::Value, std::optional<typename T::Value>>;
};
template <Name K, class T>
using OptionalKey = Key<K, T, Presence::Optional>;
template <Name K, class T>
using NullableKey = Key<K, T, Presence::Nullable>;
template <Name K, class T>
using OmittableKey = Key<K, T, Presence::Omittable>;

namespace detail {
std::string key_ts(std::string_view name, Presence presence, const std::string& type);
// "{ a: A; b: B }" in place when it is short, else one member a line below `indent`.
std::string object_ts(const std::vector<std::string>& members, std::string_view indent, bool in_place);
}  // namespace detail

// A JSON object of the keys, in this order. A record without a name is written out in place
// (a command's arguments); one with a name is a TypeScript interface of that name.
template <Name N, class... Keys>
struct Record {
  static constexpr std::string_view name = N.view();
  static constexpr std::size_t size = sizeof...(Keys);
  using Fields = std::tuple<Keys...>;
  using Value = std::tuple<typename Keys::Value...>;
  using Members = std::tuple<Loose<typename Keys::Type>...>;

  static std::string members_ts(std::string_view indent, bool in_place) {
    return detail::object_ts({detail::key_ts(Keys::name, Keys::presence, Keys::Type::ts())...}, indent, in_place);
  }
  static std::string ts() { return name.empty() ? members_ts("", true) : std::string(name); }

  // Never none: what is not an object, or not of its key's type, gives the key's empty value.
  static std::optional<Members> loose(const json& v) {
    Members out;
    read_loose(v, out, std::index_sequence_for<Keys...>{});
    return out;
  }

  static json write(const Value& v) {
    json out = json::object();
    write_keys(v, out, std::index_sequence_for<Keys...>{});
    return out;
  }

 private:
  template <std::size_t... I>
  static void read_loose(const json& v, Members& out, std::index_sequence<I...>) {
    (read_loose_key<std::tuple_element_t<I, Fields>>(v, std::get<I>(out)), ...);
  }
  template <class K>
  static void read_loose_key(const json& v, Loose<typename K::Type>& out) {
    if (const json* found = detail::member(v, K::name)) {
      if (auto read = K::Type::loose(*found)) out = std::move(*read);
    }
  }
  template <std::size_t... I>
  static void write_keys(const Value& v, json& out, std::index_sequence<I...>) {
    (write_key<std::tuple_element_t<I, Fields>>(std::get<I>(v), out), ...);
  }
  template <class K>
  static void write_key(const typename K::Value& v, json& out) {
    if constexpr (K::presence == Presence::Required) {
      out[std::string(K::name)] = K::Type::write(v);
    } else if (v) {
      out[std::string(K::name)] = K::Type::write(*v);
    } else if constexpr (K::presence != Presence::Omittable) {
      out[std::string(K::name)] = nullptr;
    }
  }
};

template <class T>
struct LooseOf<List<T>> {
  using type = typename List<T>::Items;
};
template <Name N, class... Keys>
struct LooseOf<Record<N, Keys...>> {
  using type = typename Record<N, Keys...>::Members;
};

// Whether a value of the type carries an enumeration anywhere inside. The interface decodes such
// values where they enter, so that the rest of it can trust their texts to be the table's.
template <class T>
struct HoldsEnum : std::false_type {};
template <Name N, const auto& V>
struct HoldsEnum<Enum<N, V>> : std::true_type {};
template <class T>
struct HoldsEnum<List<T>> : HoldsEnum<T> {};
template <class... T>
struct HoldsEnum<OneOf<T...>> : std::disjunction<HoldsEnum<T>...> {};
template <Name N, class... Keys>
struct HoldsEnum<Record<N, Keys...>> : std::disjunction<HoldsEnum<typename Keys::Type>...> {};
template <class T>
inline constexpr bool holds_enum = HoldsEnum<T>::value;

// A command's or a shell command's arguments.
template <class... Keys>
using Args = Record<"", Keys...>;

// ---- commands and events -----------------------------------------------------------------------

// Where a command answers: at once on the thread that delivers the call (the main thread), before
// the dispatcher returns, or in a task of its own on the task pool.
enum class Runs { Inline, Pool };

// One of the program's commands, called by its plain name.
template <Name N, class A, class R, Runs W = Runs::Pool>
struct Command {
  static constexpr std::string_view name = N.view();
  using Arguments = A;
  using Returns = R;
  static constexpr Runs runs = W;
};

// One of the shell's own commands; `Id` names it in the interface's table of names.
template <Name Id, Name N, class A, class R>
struct ShellCommand {
  static constexpr std::string_view id = Id.view();
  static constexpr std::string_view name = N.view();
  using Arguments = A;
  using Returns = R;
};

// An event sent to every listener of the page, `Id` naming it in the interface's table of names.
template <Name Id, Name N, class P>
struct Event {
  static constexpr std::string_view id = Id.view();
  static constexpr std::string_view name = N.view();
  using Payload = P;
};

// A list of table entries, walked at compile time.
template <class... T>
struct Types {
  static constexpr std::size_t size = sizeof...(T);
  template <class U>
  static constexpr bool contains = (std::is_same_v<U, T> || ...);
  // Calls f(std::type_identity<T>{}) for each entry, in order.
  template <class F>
  static void each(F&& f) {
    (f(std::type_identity<T>{}), ...);
  }
};

// The names of a list of commands or events.
template <class... T>
std::set<std::string, std::less<>> names_of(Types<T...>) {
  return {std::string(T::name)...};
}

// ---- reading a call's arguments ----------------------------------------------------------------

// The command bridge's texts for arguments that cannot be read, each the whole answer:
// "invalid args `key` for command `name`: cause", the cause of a missing key and of raw bytes.
std::string invalid_args(std::string_view command, std::string_view key, std::string_view cause);
std::string missing_key(std::string_view command, std::string_view key);
std::string bytes_payload(std::string_view command, std::string_view key);

namespace detail {

template <class K>
Result<typename K::Value> read_key(std::string_view command, const InvokePayload& payload) {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload)) {
    return vellmar_platform::fail(bytes_payload(command, K::name));
  }
  const json* found = member(std::get<json>(payload), K::name);
  if constexpr (K::presence == Presence::Required) {
    if (found == nullptr) return vellmar_platform::fail(missing_key(command, K::name));
  } else {
    if (found == nullptr || found->is_null()) return typename K::Value();
  }
  auto value = K::Type::read(*found);
  if (!value) return vellmar_platform::fail(invalid_args(command, K::name, value.error()));
  return typename K::Value(std::move(*value));
}

template <class A, std::size_t... I>
Result<typename A::Value> read_args(std::string_view command, const InvokePayload& payload, std::index_sequence<I...>) {
  typename A::Value out;
  std::optional<std::string> failure;
  // Key by key in order; the first failure ends the reading.
  [[maybe_unused]] const auto step = [&]<std::size_t J>() {
    auto value = read_key<std::tuple_element_t<J, typename A::Fields>>(command, payload);
    if (!value) {
      failure = std::move(value.error());
      return false;
    }
    std::get<J>(out) = std::move(*value);
    return true;
  };
  static_cast<void>((step.template operator()<I>() && ...));
  if (failure) return vellmar_platform::fail(std::move(*failure));
  return out;
}

}  // namespace detail

// Reads a call's arguments key by key in their order. The first key that fails ends the reading,
// with the whole text the bridge answers: "invalid args `key` for command `name`: cause".
template <class A>
Result<typename A::Value> read_args(std::string_view command, const InvokePayload& payload) {
  return detail::read_args<A>(command, payload, std::make_index_sequence<A::size>{});
}

// Reads them as the shell's services do: never fails; raw bytes read as no arguments.
template <class A>
Loose<A> read_loose(const InvokePayload& payload) {
  static const json kNone = json::object();
  const json* args = std::get_if<json>(&payload);
  return *A::loose(args != nullptr ? *args : kNone);
}

// ---- TypeScript --------------------------------------------------------------------------------

namespace detail {
std::string enum_ts(std::string_view name);
std::string enum_values_ts(std::string_view name, const std::vector<std::string_view>& values);
}  // namespace detail

// The interface's constant that holds every enumeration's values, by enumeration.
inline constexpr std::string_view kEnumValuesTs = "ENUMS";

// The definition of a named enum or record: "export type Name = ...;" (the union of its values in
// the constant above) or "export interface Name {...}".
template <Name N, const auto& Values>
std::string ts_definition(std::type_identity<Enum<N, Values>>) {
  return detail::enum_ts(N.view());
}
// An enum's member of that constant, "  Name: [...],"; nothing for a record.
template <Name N, const auto& Values>
std::string ts_values(std::type_identity<Enum<N, Values>>) {
  return detail::enum_values_ts(N.view(), {Values.begin(), Values.end()});
}
template <class T>
std::string ts_values(std::type_identity<T>) {
  return {};
}
template <Name N, class... Keys>
std::string ts_definition(std::type_identity<Record<N, Keys...>>) {
  return "export interface " + std::string(N.view()) + " " + Record<N, Keys...>::members_ts("", false) + "\n";
}

}  // namespace vellmar_shell::protocol
