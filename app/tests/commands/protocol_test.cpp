// The protocol table against what answers and writes: every command of the table is dispatched on
// its thread and reads its own keys, the missing-key texts follow the decode order, and the
// records' JSON as the core writes it has the table's keys and enum values.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "command_harness.hpp"
#include "records_json.hpp"
#include "vellmar_core/archive_format.hpp"
#include "vellmar_lib/commands.hpp"
#include "vellmar_lib/protocol.hpp"
#include "vellmar_sftp/transfer/staging.hpp"
#include "fixtures/sshd_server.hpp"

namespace {

namespace p = vellmar_lib::protocol;
using nlohmann::json;
using nlohmann::ordered_json;
using vellmar_test::ScopedEnv;
using vellmar_test::TempDir;

// Builds the whole error answer for a bad argument. For key `k`, command `c` and cause `z` it
// yields "invalid args `k` for command `c`: z". Tests compare answers to this exact text.
std::string frame(std::string_view key, std::string_view command, const std::string& cause) {
  return "invalid args `" + std::string(key) + "` for command `" + std::string(command) + "`: " + cause;
}

// An application that keeps the tasks it is given instead of running them.
class TaskRecorder final : public vellmar_shell::AppHandle {
 public:
  // State and context are default-constructed members, handed out unchanged, so dispatch sees an
  // application with nothing registered in it.
  const vellmar_shell::StateRegistry& state() const override { return state_; }
  const vellmar_shell::Context& context() const override { return context_; }
  vellmar_platform::Result<void> emit(std::string_view, std::string) override { return {}; }
  // Stores the task without running it. A test can then check that the dispatcher answered nothing
  // yet, and run the task itself later.
  void spawn(std::function<void()> task) override { tasks.push_back(std::move(task)); }
  // Marked [[noreturn]], so it cannot fall back to the caller and aborts the process instead.
  [[noreturn]] void restart() override { std::abort(); }

  std::vector<std::function<void()>> tasks;

 private:
  vellmar_shell::StateRegistry state_;
  vellmar_shell::Context context_;
};

// One invocation together with every answer its responder received, in the order they arrived.
struct Call {
  vellmar_shell::Invoke invoke;
  std::vector<std::pair<bool, std::string>> answers;
};

// The Call is heap-allocated so the raw pointer captured by the responder stays valid while the
// unique_ptr moves around. Each (ok, text) the responder gets is appended to answers.
std::unique_ptr<Call> call_of(std::string name, vellmar_shell::InvokePayload payload) {
  auto call = std::make_unique<Call>();
  call->invoke = {std::move(name), std::move(payload), "main",
                  vellmar_shell::Responder([c = call.get()](bool ok, std::string text) {
                    c->answers.emplace_back(ok, std::move(text));
                  })};
  return call;
}

// Names the first field of an arguments type, or an empty view when it has none. The if constexpr
// keeps tuple_element_t<0> from being instantiated on an empty Fields tuple.
template <class A>
constexpr std::string_view first_key() {
  if constexpr (A::size == 0) {
    return {};
  } else {
    return std::tuple_element_t<0, typename A::Fields>::name;
  }
}

// Every command gets the raw payload {1, 2, 3} instead of a JSON object. A task that reads keys
// must then fail on its first key.
TEST(ProtocolTable, EveryCommandIsDispatchedOnItsThreadAndReadsItsOwnKeys) {
  const std::vector<std::uint8_t> bytes{1, 2, 3};
  std::size_t seen = 0;
  // each calls the lambda once per table entry, and the entry's ::type is the command type, so the
  // checks below are chosen per command at compile time.
  p::Commands::each([&](auto entry) {
    using C = typename decltype(entry)::type;
    SCOPED_TRACE(std::string(C::name));
    ++seen;
    TaskRecorder app;
    auto call = call_of(std::string(C::name), bytes);
    // dispatch returns true only for names it routes, and the test stops for this command if it
    // did not.
    ASSERT_TRUE(vellmar_lib::dispatch(app, call->invoke)) << "not dispatched";
    // An inline command answers during dispatch and spawns nothing. Any other command must spawn
    // exactly one task and leave the answer to that task.
    if constexpr (C::runs == p::Runs::Inline) {
      EXPECT_TRUE(app.tasks.empty());
      EXPECT_EQ(call->answers.size(), 1u) << "answered before the dispatcher returned";
    } else {
      ASSERT_EQ(app.tasks.size(), 1u);
      EXPECT_TRUE(call->answers.empty()) << "answered by its task, not by the dispatcher";
      // A task with keys to read answers raw bytes for its own first key without running anything.
      if constexpr (C::Arguments::size > 0) {
        // Runs the recorded task here, after dispatch returned, so the answer can only have come
        // from the task.
        app.tasks.front()();
        constexpr std::string_view key = first_key<typename C::Arguments>();
        const std::string cause = "command " + std::string(C::name) + " expected a value for key " + std::string(key) +
                                  " but the IPC call used a bytes payload";
        ASSERT_EQ(call->answers.size(), 1u);
        EXPECT_EQ(call->answers.front(), std::make_pair(false, frame(key, C::name, cause)));
      }
    }
  });
  // The number of table entries visited. Adding or removing a command means updating this count.
  EXPECT_EQ(seen, 12u);
}

// Near-miss names must be refused outright. These are an empty name, a plugin-style name, and for
// each command: its first letter capitalised, a trailing or leading space, its last character
// dropped, or an "s" appended. A refusal means false, no task and no answer.
TEST(ProtocolTable, NamesBesideTheTableAreNotDispatched) {
  std::vector<std::string> names{"", "plugin:app|version"};
  p::Commands::each([&](auto entry) {
    const std::string name(decltype(entry)::type::name);
    std::string upper = name;
    upper[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[0])));
    names.insert(names.end(), {upper, name + " ", " " + name, name.substr(0, name.size() - 1), name + "s"});
  });
  for (const auto& name : names) {
    TaskRecorder app;
    auto call = call_of(name, json::object());
    EXPECT_FALSE(vellmar_lib::dispatch(app, call->invoke)) << name;
    EXPECT_TRUE(app.tasks.empty()) << name;
    EXPECT_TRUE(call->answers.empty()) << name;
  }
}

// A value of the key's type that reads.
template <class T>
json sample(std::string_view key) {
  // Text returns the key's own name, so a decoded field shows which key it came from. Unsigned is
  // 22, and the profile is an object of four keys. Every other type is taken as a list with one
  // sample item, so it must provide Item.
  if constexpr (std::is_same_v<T, p::Text>) {
    return std::string(key);
  } else if constexpr (std::is_same_v<T, p::Boolean>) {
    return true;
  } else if constexpr (std::is_same_v<T, p::Unsigned>) {
    return 22;
  } else if constexpr (std::is_same_v<T, p::Profile>) {
    return {{"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"expectedFingerprint", "SHA256:x"}};
  } else {
    return json::array({sample<typename T::Item>(key)});
  }
}

// The arguments of every key but `skip`.
template <class A, std::size_t... I>
json arguments_without(std::string_view skip, std::index_sequence<I...>) {
  // The fold expression calls add once per field, in Fields order. Every key except skip gets its
  // sample, so only the skipped key is missing.
  json args = json::object();
  [[maybe_unused]] const auto add = [&]<class K>(std::type_identity<K>) {
    if (K::name != skip) args[std::string(K::name)] = sample<typename K::Type>(K::name);
  };
  (add(std::type_identity<std::tuple_element_t<I, typename A::Fields>>{}), ...);
  return args;
}

// Each required key is left out on its own while all others, including the keys after it, are
// present. The answer must still name that key, so decoding cannot stop at a later key or report a
// different one.
TEST(ProtocolTable, EachMissingRequiredKeyIsNamedWhateverFollowsIt) {
  TempDir data("vellmar-data");
  // Points the data folder at a temporary directory, so the final check can prove no command body
  // created its folder.
  ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  vellmar_test::CommandHarness harness;
  // A body that got past its arguments would answer the gate's sentence instead.
  auto update = harness.gate().try_update();
  ASSERT_TRUE(update);
  std::size_t required = 0;
  p::Commands::each([&](auto entry) {
    using C = typename decltype(entry)::type;
    using A = typename C::Arguments;
    const auto each_key = [&]<std::size_t... I>(std::index_sequence<I...>) {
      [[maybe_unused]] const auto check = [&]<class K>(std::type_identity<K>) {
        if constexpr (K::presence == p::Presence::Required) {
          ++required;
          const std::string cause = "command " + std::string(C::name) + " missing required key " + std::string(K::name);
          // Goes through the harness app with a full JSON object. The only fault is the one
          // missing key.
          const auto answer =
              harness.app().call(C::name, arguments_without<A>(K::name, std::make_index_sequence<A::size>{}));
          EXPECT_FALSE(answer.ok) << C::name << " " << K::name;
          EXPECT_EQ(answer.text, frame(K::name, C::name, cause)) << C::name;
        }
      };
      (check(std::type_identity<std::tuple_element_t<I, typename A::Fields>>{}), ...);
    };
    each_key(std::make_index_sequence<A::size>{});
  });
  // Required keys across the whole table. It changes whenever a command gains or loses a required
  // argument.
  EXPECT_EQ(required, 19u);
  EXPECT_FALSE(std::filesystem::exists(data.path() / "com.halvornesystems.vellmar")) << "nothing was written";
}

// The sample values double as the expected values. Text samples equal their key names (host is
// "host"), and Unsigned gives port 22. Both the keyed object and the positional array, in Fields
// order, must decode the same way.
TEST(ProtocolTable, TheProfileRecordIsWhatTheProfileReaderReads) {
  json object = json::object();
  json array = json::array();
  p::SftpProfile::Fields fields;
  std::apply([&](auto... key) { ((object[std::string(key.name)] = sample<typename decltype(key)::Type>(key.name)), ...); },
             fields);
  std::apply([&](auto... key) { (array.push_back(sample<typename decltype(key)::Type>(key.name)), ...); }, fields);
  for (const json& form : {object, array}) {
    auto profile = vellmar_sftp::decode_profile(form);
    ASSERT_TRUE(profile) << profile.error();
    EXPECT_EQ(profile->host, "host");
    EXPECT_EQ(profile->port, 22);
    EXPECT_EQ(profile->username, "username");
    EXPECT_EQ(profile->expected_fingerprint, "expectedFingerprint");
    EXPECT_EQ(profile->password, std::optional<std::string>("password"));
    EXPECT_EQ(profile->private_key_path, std::optional<std::string>("privateKeyPath"));
    EXPECT_EQ(profile->key_passphrase, std::optional<std::string>("keyPassphrase"));
  }
  std::apply(
      [&](auto... key) {
        // Erases one key from a copy of the full object. A required key must fail with "missing
        // field `name`", and any other must still decode.
        const auto check = [&](std::string_view name, p::Presence presence) {
          json without = object;
          without.erase(std::string(name));
          auto profile = vellmar_sftp::decode_profile(without);
          if (presence == p::Presence::Required) {
            ASSERT_FALSE(profile) << name;
            EXPECT_EQ(profile.error(), "missing field `" + std::string(name) + "`");
          } else {
            EXPECT_TRUE(profile) << name;
          }
        };
        (check(key.name, key.presence), ...);
      },
      fields);
}

// The interface decodes what carries an enumeration, however deep inside.
TEST(ProtocolTable, AnEnumerationIsFoundWhereverAValueCarriesIt) {
  using Inner = p::Record<"Inner", p::Key<"kind", p::EntryKind>>;
  using Outer = p::Record<"Outer", p::Key<"name", p::Text>, p::NullableKey<"inner", p::List<Inner>>>;
  // holds_enum is a compile-time flag. Inner and Outer place an enumeration under a list and a
  // nullable key, to show it is found at depth.
  struct Row {
    const char* type;
    bool holds;
    bool expected;
  };
  const Row rows[] = {
      {"an enumeration", p::holds_enum<p::EntryKind>, true},
      {"a text", p::holds_enum<p::Text>, false},
      {"the profile", p::holds_enum<p::Profile>, false},
      {"a record of texts and numbers", p::holds_enum<p::ArchiveOperation>, false},
      {"a record with an enumeration", p::holds_enum<p::HostIdentity>, true},
      {"a list of such records", p::holds_enum<p::List<p::FileEntry>>, true},
      {"a record holding a list of such records", p::holds_enum<Outer>, true},
      {"one of a text and null", p::holds_enum<p::OneOf<p::Text, p::Null>>, false},
      {"one of null and a list of those", p::holds_enum<p::OneOf<p::Null, p::List<Outer>>>, true},
  };
  for (const auto& row : rows) EXPECT_EQ(row.holds, row.expected) << row.type;
}

// ---- records as the core writes them --------------------------------------------------------

template <class T>
struct Shape;

// Checks parsed JSON against table type T by dispatching to a Shape specialisation. The primary
// template is only declared, so a type without one fails to compile.
template <class T>
void expect_shape(const ordered_json& value, const std::string& at) {
  Shape<T>::expect(value, at);
}

template <>
struct Shape<p::Text> {
  static void expect(const ordered_json& v, const std::string& at) { EXPECT_TRUE(v.is_string()) << at; }
};
template <>
struct Shape<p::Unsigned> {
  static void expect(const ordered_json& v, const std::string& at) { EXPECT_TRUE(v.is_number_unsigned()) << at; }
};
template <>
struct Shape<p::Boolean> {
  static void expect(const ordered_json& v, const std::string& at) { EXPECT_TRUE(v.is_boolean()) << at; }
};
// The value must be a string listed among the enumeration's values. ASSERT stops before
// get<std::string> runs on a non-string.
template <p::Name N, const auto& V>
struct Shape<p::Enum<N, V>> {
  static void expect(const ordered_json& v, const std::string& at) {
    ASSERT_TRUE(v.is_string()) << at;
    const auto& values = p::Enum<N, V>::values;
    EXPECT_NE(std::find(values.begin(), values.end(), v.get<std::string>()), values.end()) << at << ": " << v;
  }
};
// Recurses into each element and labels it with its index, such as "listing[2]", so a failure
// points at the element.
template <class T>
struct Shape<p::List<T>> {
  static void expect(const ordered_json& v, const std::string& at) {
    ASSERT_TRUE(v.is_array()) << at;
    for (std::size_t i = 0; i < v.size(); ++i) expect_shape<T>(v[i], at + "[" + std::to_string(i) + "]");
  }
};
// Keys must appear exactly in declared order. ordered_json keeps the written order. Omittable keys
// are expected only when present, and every other key always.
template <p::Name N, class... K>
struct Shape<p::Record<N, K...>> {
  static void expect(const ordered_json& v, const std::string& at) {
    ASSERT_TRUE(v.is_object()) << at;
    std::vector<std::string> keys, expected;
    for (const auto& [key, member] : v.items()) keys.push_back(key);
    const auto expect_key = [&](std::string_view name, p::Presence presence) {
      if (presence != p::Presence::Omittable || v.contains(name)) expected.emplace_back(name);
    };
    (expect_key(K::name, K::presence), ...);
    EXPECT_EQ(keys, expected) << at << " is " << N.view();
    (member<K>(v, at), ...);
  }
  template <class Key>
  static void member(const ordered_json& v, const std::string& at) {
    if (!v.contains(Key::name)) return;
    const ordered_json& m = v[std::string(Key::name)];
    // A nullable key holding null has nothing to check. Any other present value must match its
    // declared type.
    if (Key::presence == p::Presence::Nullable && m.is_null()) return;
    expect_shape<typename Key::Type>(m, at + "." + std::string(Key::name));
  }
};

// Writes the value the way the core does, then parses it into ordered_json so that key order
// survives the shape check.
template <class T>
void expect_written_as_table(const T& value, const std::string& label) {
  const std::string text = vellmar_lib::records_json::of(value);
  expect_shape<vellmar_lib::records_json::written_as<T>>(ordered_json::parse(text), label);
}

TEST(ProtocolTable, RecordsAsWrittenHaveTheTableKeysInOrder) {
  using vellmar_sftp::FileKind;
  expect_written_as_table(vellmar_sftp::HostIdentity{"h", 22, "Ed25519", "SHA256:x", true}, "HostIdentity");
  // Three kinds, with the last field null once and set twice, so both the null and the filled form
  // are checked.
  expect_written_as_table(std::vector<vellmar_sftp::FileEntry>{{"a", "/a", FileKind::File, 1, std::nullopt},
                                                               {"d", "/d", FileKind::Directory, 0, 1700000000},
                                                               {"l", "/l", FileKind::Symlink, 0, 0}},
                          "listing");
  // One receipt without fsync and one with it, so an omittable key is checked both absent and
  // present.
  for (std::optional<bool> fsync : {std::optional<bool>(), std::optional<bool>(true)}) {
    expect_written_as_table(vellmar_sftp::TransferReceipt{vellmar_sftp::TransferDirection::Download, "/s", "/d", 5,
                                                          "SHA256:x", fsync, 2},
                            "TransferReceipt");
  }
  expect_written_as_table(
      vellmar_sftp::transfer::TransferProgress{"id", 1, 2, 0, vellmar_sftp::transfer::TransferPhase::Verifying},
      "TransferProgress");
  vellmar_core::ReviewedArchive reviewed;
  reviewed.report.format = vellmar_platform::ArchiveFormat::TarGz;
  reviewed.report.entries = {
      {"x/../y", vellmar_core::EntryType::File, 3, 2, {vellmar_core::make_finding(vellmar_core::FindingCode::PathTraversal)}},
      {"d/", vellmar_core::EntryType::Directory, 0, std::nullopt, {}},
  };
  // Sixty-four characters, the length of a hex SHA-256 digest.
  reviewed.sha256 = std::string(64, 'a');
  expect_written_as_table(reviewed, "ReviewedArchive");
  expect_written_as_table(vellmar_core::ArchiveOperation{"/d", 2, 3}, "ArchiveOperation");
  expect_written_as_table(std::string("text"), "text");
}

// Every value of each core enum as its writer spells it, in the enum's order: as many as the
// table has values.
template <class E, class T>
std::vector<std::string> spelt(std::size_t count, T (*text)(E)) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < count; ++i) out.emplace_back(text(static_cast<E>(i)));
  return out;
}

template <class Enum>
std::vector<std::string> table_values() {
  return {Enum::values.begin(), Enum::values.end()};
}

TEST(ProtocolTable, EnumsAreTheCoresSpellings) {
  std::vector<std::string> key_types;
  // key_type_name takes an int rather than an enum, so spelt's function-pointer form does not fit.
  // Its spellings are collected by hand over the table's range.
  for (int type = 0; type < static_cast<int>(p::HostKeyType::values.size()); ++type) {
    key_types.push_back(vellmar_sftp::key_type_name(type));
  }
  struct Row {
    const char* name;
    std::vector<std::string> table;
    std::vector<std::string> core;
  };
  // Deduces the core enum E and return type T from the writer's signature, pairing the table's
  // values with the writer's spellings.
  const auto row = []<class Enum, class E, class T>(std::type_identity<Enum>, T (*text)(E)) {
    return Row{Enum::name.data(), table_values<Enum>(), spelt(Enum::values.size(), text)};
  };
  const Row rows[] = {
      row(std::type_identity<p::EntryKind>{}, &vellmar_sftp::kind_text),
      {"HostKeyType", table_values<p::HostKeyType>(), key_types},
      row(std::type_identity<p::TransferDirection>{}, &vellmar_sftp::direction_text),
      row(std::type_identity<p::TransferPhase>{}, &vellmar_sftp::transfer::phase_text),
      row(std::type_identity<p::Severity>{}, &vellmar_core::severity_text),
      row(std::type_identity<p::FindingCode>{}, &vellmar_core::code_text),
      row(std::type_identity<p::EntryType>{}, &vellmar_core::entry_type_text),
      row(std::type_identity<p::ArchiveFormat>{}, &vellmar_core::format_text),
  };
  for (const auto& row : rows) EXPECT_EQ(row.table, row.core) << row.name;
  // Beyond the table's range the writer falls back to "Unknown" rather than another spelling.
  EXPECT_EQ(vellmar_sftp::key_type_name(99), "Unknown") << "no spelling beside the table's";
}

}  // namespace
