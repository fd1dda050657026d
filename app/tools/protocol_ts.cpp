// The interface's TypeScript types of the bridge, from the shell's and the program's protocol
// tables: the records and enums, the Commands, ShellCommands and Events maps, and the names of the
// shell's commands and of the events.
// Usage: vellmar_protocol_ts              prints the file
//        vellmar_protocol_ts --write FILE writes it
//        vellmar_protocol_ts --check FILE fails (status 1) when FILE holds something else
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "vellmar_lib/protocol.hpp"
#include "vellmar_shell/shell_protocol.hpp"

namespace {

namespace p = vellmar_lib::protocol;

// A map key: plain when it is an identifier, else quoted.
std::string key(std::string_view name) {
  bool plain = !name.empty() && !(name[0] >= '0' && name[0] <= '9');
  for (char c : name) {
    plain = plain && ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_');
  }
  return plain ? std::string(name) : nlohmann::json(std::string(name)).dump();
}

template <class... T>
void definitions(std::string& out, p::Types<T...> records) {
  records.each([&](auto entry) { out += p::ts_definition(entry) + "\n"; });
}

template <class... T>
void enum_values(std::string& out, p::Types<T...> records) {
  out += "// The values of each enumeration, in the table's order.\nexport const " + std::string(p::kEnumValuesTs) +
         " = {\n";
  records.each([&](auto entry) { out += p::ts_values(entry); });
  out += "} as const;\n\n";
}

template <class K>
void enum_key(std::vector<std::string>& members) {
  if constexpr (p::holds_enum<typename K::Type>) {
    members.push_back(key(K::name) + ": " + nlohmann::json(K::Type::ts()).dump());
  }
}

// Each record that carries an enumeration, with its keys that do and their types.
template <class... T>
void enum_keys(std::string& out, p::Types<T...> records) {
  out += "export const ENUM_KEYS = {\n";
  records.each([&](auto entry) {
    using R = typename decltype(entry)::type;
    if constexpr (requires { typename R::Fields; }) {
      if constexpr (p::holds_enum<R>) {
        std::vector<std::string> members;
        std::apply([&](auto... k) { (enum_key<decltype(k)>(members), ...); }, typename R::Fields{});
        out += "  " + std::string(R::name) + ": { " + fmt::format("{}", fmt::join(members, ", ")) + " },\n";
      }
    }
  });
  out += "} as const;\n\n";
}

// The commands or events whose value carries an enumeration, with its type.
template <class... T, class F>
void decoded(std::string& out, std::string_view constant, p::Types<T...> entries, F value_of) {
  out += "export const " + std::string(constant) + " = {\n";
  entries.each([&](auto entry) {
    using E = typename decltype(entry)::type;
    using V = typename decltype(value_of(entry))::type;
    if constexpr (p::holds_enum<V>) out += "  " + key(E::name) + ": " + nlohmann::json(V::ts()).dump() + ",\n";
  });
  out += "} as const;\n";
}

template <class... T>
void command_map(std::string& out, std::string_view name, p::Types<T...> commands) {
  out += "export interface " + std::string(name) + " {\n";
  commands.each([&](auto entry) {
    using C = typename decltype(entry)::type;
    out += "  " + key(C::name) + ": {\n    args: " + C::Arguments::members_ts("    ", true) +
           ";\n    result: " + C::Returns::ts() + ";\n  };\n";
  });
  out += "}\n";
}

template <class... T>
void event_map(std::string& out, p::Types<T...> events) {
  out += "export interface Events {\n";
  events.each([&](auto entry) {
    using E = typename decltype(entry)::type;
    out += "  " + key(E::name) + ": " + E::Payload::ts() + ";\n";
  });
  out += "}\n";
}

template <class... T>
void names(std::string& out, std::string_view constant, p::Types<T...> entries) {
  out += "export const " + std::string(constant) + " = {\n";
  entries.each([&](auto entry) {
    using E = typename decltype(entry)::type;
    out += "  " + std::string(E::id) + ": " + nlohmann::json(std::string(E::name)).dump() + ",\n";
  });
  out += "} as const;\n";
}

template <class... A, class... B>
p::Types<A..., B...> both(p::Types<A...>, p::Types<B...>) {
  return {};
}

std::string typescript() {
  std::string out =
      "// Generated from the bridge's protocol tables (shell/include/vellmar_shell/shell_protocol.hpp and\n"
      "// app/include/vellmar_lib/protocol.hpp) by vellmar_protocol_ts; do not edit. The suite fails while\n"
      "// this file and the tables differ: `cmake --build BUILD --target vellmar_protocol_ts_write` writes it.\n\n";
  const auto records = both(p::Records{}, p::ShellRecords{});
  enum_values(out, records);
  definitions(out, records);
  out += "// Where the records carry an enumeration: the interface decodes these where they enter.\n";
  enum_keys(out, records);
  out += "// The program's commands: arguments in decode order, and the result.\n";
  command_map(out, "Commands", p::Commands{});
  out += "\n// The shell's own commands.\n";
  command_map(out, "ShellCommands", p::ShellCommands{});
  out += "\n";
  names(out, "SHELL_COMMANDS", p::ShellCommands{});
  out += "\n// Events by name, with their payload.\n";
  const auto events = both(p::Events{}, p::ShellEvents{});
  event_map(out, events);
  out += "\n";
  names(out, "EVENTS", events);
  out += "\n// The commands whose result carries an enumeration, and the events whose payload does.\n";
  decoded(out, "DECODED_RESULTS", p::Commands{},
          []<class C>(std::type_identity<C>) { return std::type_identity<typename C::Returns>{}; });
  out += "\n";
  decoded(out, "DECODED_PAYLOADS", events,
          []<class E>(std::type_identity<E>) { return std::type_identity<typename E::Payload>{}; });
  return out;
}

std::string read_file(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string text = typescript();
  if (argc == 1) {
    std::cout << text;
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--write") {
    std::ofstream(argv[2], std::ios::binary) << text;
    return 0;
  }
  if (argc == 3 && std::string_view(argv[1]) == "--check") {
    if (read_file(argv[2]) == text) return 0;
    std::fprintf(stderr,
                 "%s does not match the protocol tables; write it again with "
                 "`cmake --build BUILD --target vellmar_protocol_ts_write`\n",
                 argv[2]);
    return 1;
  }
  std::fprintf(stderr, "usage: %s [--write FILE | --check FILE]\n", argv[0]);
  return 2;
}
