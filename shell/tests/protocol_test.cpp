// The shell's part of the protocol: how its commands read their arguments and how its events'
// payloads are written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vellmar_shell/shell_protocol.hpp"

namespace {

namespace p = vellmar_shell::protocol;
using nlohmann::json;
using vellmar_shell::InvokePayload;

using Filters = std::vector<std::tuple<std::string, std::vector<std::string>>>;

// Arguments and what is read from them.
template <class T>
struct Case {
  const char* label;
  InvokePayload payload;
  T expected;
};

// A comparable copy of the dialog-open options, so a whole row can be checked with one EXPECT_EQ.
struct OpenRead {
  bool multiple = false;
  bool directory = false;
  Filters filters;
  std::string default_path;
  std::string title;
  bool operator==(const OpenRead&) const = default;
};

// read_loose yields a one-element tuple holding the options. Its five members are unpacked in this
// order and copied into OpenRead.
OpenRead open_options(const InvokePayload& payload) {
  const auto [options] = p::read_loose<p::DialogOpen::Arguments>(payload);
  const auto& [multiple, directory, filters, default_path, title] = options;
  return {multiple, directory, filters, default_path, title};
}

// Loose reading never fails as a whole. Raw bytes, non-object arguments, missing or null options,
// and any member of the wrong type each fall back to that member's default. This is why most rows
// expect an empty OpenRead.
TEST(ShellProtocol, DialogOptionsReadAMemberOfAnotherTypeAsAbsent) {
  const std::vector<Case<OpenRead>> cases = {
      {"raw bytes", std::vector<std::uint8_t>{1, 2}, {}},
      {"arguments not an object", json::array({1, 2}), {}},
      {"no options", json::object(), {}},
      {"options null", json{{"options", nullptr}}, {}},
      {"options not an object", json{{"options", "x"}}, {}},
      {"every member", json{{"options", {{"multiple", true}, {"directory", true}, {"defaultPath", "/d"}, {"title", "T"},
                                         {"filters", {{{"name", "Z"}, {"extensions", {"zip", "TAR"}}}}}}}},
       {true, true, {{"Z", {"zip", "TAR"}}}, "/d", "T"}},
      {"members of other types",
       json{{"options", {{"multiple", 1}, {"directory", "yes"}, {"defaultPath", nullptr}, {"title", 5}, {"filters", "zip"}}}},
       {}},
      // An extension that is no text is passed over; a filter that is no object is a filter without
      // name or extensions.
      {"filters in part", json{{"options", {{"filters", {{{"name", 3}, {"extensions", {"zip", 5, nullptr, "gz"}}}, 7}}}}},
       {false, false, {{"", {"zip", "gz"}}, {"", {}}}, "", ""}},
  };
  for (const auto& c : cases) EXPECT_EQ(open_options(c.payload), c.expected) << c.label;

  // The save dialog reads only defaultPath, filters and title under options. The open-only
  // multiple member is ignored, and the absent members stay empty.
  const auto [default_path, filters, title] =
      std::get<0>(p::read_loose<p::DialogSave::Arguments>(json{{"options", {{"defaultPath", "a.zip"}, {"multiple", true}}}}));
  EXPECT_EQ(default_path, "a.zip");
  EXPECT_TRUE(filters.empty());
  EXPECT_EQ(title, "");

  // The message dialog reads its members at the top level, not under options. A title that is a
  // boolean reads as empty while the other members still come through.
  const auto [message, message_title, kind] =
      p::read_loose<p::DialogMessage::Arguments>(json{{"message", "m"}, {"title", false}, {"kind", "error"}});
  EXPECT_EQ(message, "m");
  EXPECT_EQ(message_title, "");
  EXPECT_EQ(kind, "error");
}

// Strict reading, unlike read_loose, fails the whole call if event is missing or not a string, or
// if handler is missing, null, fractional or the payload is raw bytes. Any integer id is accepted,
// including a negative one.
TEST(ShellProtocol, ListenArgumentsAreReadStrictly) {
  const std::vector<Case<bool>> cases = {
      {"both", json{{"event", "e"}, {"handler", 3}}, true},
      {"a negative id", json{{"event", "e"}, {"handler", -3}}, true},
      {"no handler", json{{"event", "e"}}, false},
      {"no event", json{{"handler", 3}}, false},
      {"event not a text", json{{"event", 1}, {"handler", 3}}, false},
      {"fractional id", json{{"event", "e"}, {"handler", 1.5}}, false},
      {"id null", json{{"event", "e"}, {"handler", nullptr}}, false},
      {"raw bytes", std::vector<std::uint8_t>{1}, false},
  };
  for (const auto& c : cases) {
    const auto read = p::read_args<p::EventListen::Arguments>(p::EventListen::name, c.payload);
    EXPECT_EQ(bool(read), c.expected) << c.label;
  }
  const auto read = p::read_args<p::EventListen::Arguments>(p::EventListen::name, json{{"event", "e"}, {"handler", 3}});
  ASSERT_TRUE(read);
  // A successful read gives the event name and the id as a 64-bit integer.
  EXPECT_EQ(*read, std::make_tuple(std::string("e"), std::int64_t{3}));
}

// Drop and enter payloads carry the paths and the position, over carries only the position, and
// leave writes null. Coordinates may be negative, and paths keep their spaces.
TEST(ShellProtocol, DragPayloadsCarryThePathsAndThePosition) {
  EXPECT_EQ(p::DragDrop::Payload::write({{"/a b", "/c"}, {4, -2}}),
            json::parse(R"({"paths":["/a b","/c"],"position":{"x":4,"y":-2}})"));
  EXPECT_EQ(p::DragEnter::Payload::write({{}, {0, 0}}), json::parse(R"({"paths":[],"position":{"x":0,"y":0}})"));
  EXPECT_EQ(p::DragOver::Payload::write({{7, 8}}), json::parse(R"({"position":{"x":7,"y":8}})"));
  EXPECT_EQ(p::DragLeave::Payload::write(nullptr), json(nullptr));
}

// The set is compared whole, so adding or removing a shell command without updating this list
// fails. Names follow the form plugin:<plugin>|<command>.
TEST(ShellProtocol, TheWindowMayCallEveryShellCommandAndNothingElse) {
  EXPECT_EQ(p::shell_command_names(),
            (std::set<std::string, std::less<>>{"plugin:app|version", "plugin:app|name", "plugin:event|listen",
                                                "plugin:event|unlisten", "plugin:dialog|open", "plugin:dialog|save",
                                                "plugin:dialog|message"}));
}

}  // namespace
