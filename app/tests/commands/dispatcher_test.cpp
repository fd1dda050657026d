// The command table through the headless harness: names, argument decoding and its texts.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include "records_json.hpp"
#include "transfer_calls.hpp"
#include "vellmar_lib/protocol.hpp"
#include "vellmar_sftp/listing.hpp"
#include "command_harness.hpp"
#include "fixtures/sshd_server.hpp"

namespace {

using nlohmann::json;
using vellmar_test::ScopedEnv;
using vellmar_test::TempDir;

// The sentence the gate answers when an update hold is taken and a file operation arrives. The
// second test expects it for every call whose arguments decode, so reaching it proves decoding
// passed.
constexpr const char* kGate = "An update is in progress. Try the file operation after the restart.";

// Builds the decoding refusal text that names both the key and the command. For example,
// frame("path", "list_local", "x") gives "invalid args `path` for command `list_local`: x".
std::string frame(const std::string& key, const std::string& command, const std::string& cause) {
  return "invalid args `" + key + "` for command `" + command + "`: " + cause;
}
// The cause repeats the command and key, so missing("path", "list_local") ends in ": command
// list_local missing required key path".
std::string missing(const std::string& key, const std::string& command) {
  return frame(key, command, "command " + command + " missing required key " + key);
}
// The text for a payload sent as raw bytes instead of a JSON value. The key it names is the
// command's first declared key, even an optional one, as the discard case shows.
std::string bytes_payload(const std::string& key, const std::string& command) {
  return frame(key, command,
               "command " + command + " expected a value for key " + key + " but the IPC call used a bytes payload");
}

// A complete profile with a fixed port and fingerprint. Every test here relies on the call being
// refused, by decoding or by the gate, before the profile could be used to connect.
json profile() {
  return {{"host", "127.0.0.1"}, {"port", 1}, {"username", "u"}, {"expectedFingerprint", "SHA256:x"}};
}

// Merges shallowly: each key in more replaces the same key in base. Because base is taken by
// value, the caller's object stays unchanged.
json with(json base, const json& more) {
  for (const auto& [k, v] : more.items()) base[k] = v;
  return base;
}

// One call that must be refused: the label shown on failure, the command name, the payload (JSON
// or bytes) and the exact answer text.
struct Case {
  const char* label;
  std::string command;
  vellmar_shell::InvokePayload payload;
  std::string expected;
};

// Any non-JSON body does here; only the bytes form of the payload matters, not its contents.
const std::vector<std::uint8_t> kBytes{1, 2, 3};

// The cases also fix an order: when several keys are missing, the earliest declared key is named.
// That is profile before path, localPath before remotePath for uploads, and remotePath for
// downloads. The last six show that names match exactly, case and blanks included, and that the
// not-found text quotes the name verbatim. An empty name therefore leaves two spaces.
std::vector<Case> refused_cases() {
  const json p = profile();
  // Lacks overwrite, so each upload case adds the key it tests to an otherwise valid object.
  const json up = {{"profile", p}, {"localPath", "/l"}, {"remotePath", "/r"}};
  const json down = {{"profile", p}, {"remotePath", "/r"}, {"localPath", "/l"}};
  // Lacks selectedIndices and reviewedSha256, so each extract case can add exactly one bad
  // optional key.
  const json ex = {{"path", "/a.zip"}, {"destination", "/d"}};
  return {
      {"list_local without path", "list_local", json::object(), missing("path", "list_local")},
      {"list_local path null", "list_local", json{{"path", nullptr}},
       frame("path", "list_local", "invalid type: null, expected a string")},
      {"list_local path number", "list_local", json{{"path", 5}},
       frame("path", "list_local", "invalid type: integer `5`, expected a string")},
      {"list_local arguments not an object", "list_local", json::array({"/tmp"}), missing("path", "list_local")},
      {"list_local bytes", "list_local", kBytes, bytes_payload("path", "list_local")},
      {"probe without profile", "probe_host_key", json::object(), missing("profile", "probe_host_key")},
      {"probe profile null", "probe_host_key", json{{"profile", nullptr}},
       frame("profile", "probe_host_key", "invalid type: null, expected struct SftpProfile")},
      {"probe port out of range", "probe_host_key", json{{"profile", with(p, {{"port", 70000}})}},
       frame("profile", "probe_host_key", "invalid value: integer `70000`, expected u16")},
      {"probe profile array of six", "probe_host_key", json{{"profile", json::array({"h", 22, "u", "pin", nullptr, nullptr})}},
       frame("profile", "probe_host_key", "invalid length 6, expected struct SftpProfile with 7 elements")},
      {"list_remote without path", "list_remote", json{{"profile", p}}, missing("path", "list_remote")},
      {"list_remote names profile first", "list_remote", json{{"path", "/"}}, missing("profile", "list_remote")},
      {"upload without anything names profile", "upload_file", json::object(), missing("profile", "upload_file")},
      {"upload without profile names profile", "upload_file", json{{"localPath", "/l"}, {"remotePath", "/r"}, {"overwrite", true}},
       missing("profile", "upload_file")},
      {"upload without both paths names localPath", "upload_file", json{{"profile", p}}, missing("localPath", "upload_file")},
      {"upload without overwrite", "upload_file", up, missing("overwrite", "upload_file")},
      {"upload overwrite text", "upload_file", with(up, {{"overwrite", "yes"}}),
       frame("overwrite", "upload_file", "invalid type: string \"yes\", expected a boolean")},
      {"upload reviewedSha256 number", "upload_file", with(up, {{"overwrite", true}, {"reviewedSha256", 5}}),
       frame("reviewedSha256", "upload_file", "invalid type: integer `5`, expected a string")},
      {"upload transferId boolean", "upload_file", with(up, {{"overwrite", true}, {"transferId", false}}),
       frame("transferId", "upload_file", "invalid type: boolean `false`, expected a string")},
      {"upload bytes", "upload_file", kBytes, bytes_payload("profile", "upload_file")},
      {"download without both paths names remotePath", "download_file", json{{"profile", p}},
       missing("remotePath", "download_file")},
      {"download without overwrite", "download_file", down, missing("overwrite", "download_file")},
      {"download transferId number", "download_file", with(down, {{"overwrite", false}, {"transferId", 1.5}}),
       frame("transferId", "download_file", "invalid type: floating point `1.5`, expected a string")},
      {"discard without transferId", "discard_transfer", json{{"profile", nullptr}},
       missing("transferId", "discard_transfer")},
      {"discard profile number", "discard_transfer", json{{"profile", 5}, {"transferId", "x"}},
       frame("profile", "discard_transfer", "invalid type: integer `5`, expected struct SftpProfile")},
      {"discard bytes names the optional first key", "discard_transfer", kBytes,
       bytes_payload("profile", "discard_transfer")},
      {"inspect path array", "inspect_archive", json{{"path", json::array()}},
       frame("path", "inspect_archive", "invalid type: sequence, expected a string")},
      {"create_zip without sources", "create_zip", json{{"destination", "/d.zip"}}, missing("sources", "create_zip")},
      {"create_zip sources text", "create_zip", json{{"sources", "a"}, {"destination", "/d.zip"}},
       frame("sources", "create_zip", "invalid type: string \"a\", expected a sequence")},
      {"create_zip source number", "create_zip", json{{"sources", {"a", 1}}, {"destination", "/d.zip"}},
       frame("sources", "create_zip", "invalid type: integer `1`, expected a string")},
      {"create_zip without destination", "create_zip", json{{"sources", json::array()}},
       missing("destination", "create_zip")},
      {"extract without destination", "extract_archive", json{{"path", "/a.zip"}},
       missing("destination", "extract_archive")},
      {"extract negative index", "extract_archive", with(ex, {{"selectedIndices", {1, -1}}}),
       frame("selectedIndices", "extract_archive", "invalid value: integer `-1`, expected u64")},
      {"extract fractional index", "extract_archive", with(ex, {{"selectedIndices", {1.5}}}),
       frame("selectedIndices", "extract_archive", "invalid type: floating point `1.5`, expected u64")},
      {"extract indices map", "extract_archive", with(ex, {{"selectedIndices", json::object()}}),
       frame("selectedIndices", "extract_archive", "invalid type: map, expected a sequence")},
      {"extract reviewedSha256 boolean", "extract_archive", with(ex, {{"reviewedSha256", true}}),
       frame("reviewedSha256", "extract_archive", "invalid type: boolean `true`, expected a string")},
      {"install without version", "install_desktop_update", json::object(), missing("version", "install_desktop_update")},
      {"install version null", "install_desktop_update", json{{"version", nullptr}},
       frame("version", "install_desktop_update", "invalid type: null, expected a string")},
      {"install bytes", "install_desktop_update", kBytes, bytes_payload("version", "install_desktop_update")},
      {"wrong case", "List_local", json{{"path", "/"}}, "Command List_local not found"},
      {"trailing blank", "local_home ", json::object(), "Command local_home  not found"},
      {"leading blank", " local_home", json::object(), "Command  local_home not found"},
      {"prefix of a name", "list", json::object(), "Command list not found"},
      {"empty name", "", json::object(), "Command  not found"},
      {"upper case", "LOCAL_HOME", json::object(), "Command LOCAL_HOME not found"},
  };
}

// Every case must fail with its exact text while the update hold is held, and must leave nothing
// written under the data home.
TEST(Dispatcher, RefusesWithTheBridgeTextsBeforeAnythingRuns) {
  TempDir data("vellmar-data");
  // Points the data home at a fresh temporary directory, so the check after the loop sees anything
  // a call created.
  ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  vellmar_test::CommandHarness harness;
  // With the update hold taken, any command body that got past decoding to its hold would answer
  // the gate's sentence instead of the decoding text.
  auto update = harness.gate().try_update();
  // Asserted rather than expected: without the hold, a call that wrongly passed decoding could go
  // on to run instead of being caught by the gate text.
  ASSERT_TRUE(update);
  for (const auto& c : refused_cases()) {
    const auto answer = harness.app().call(c.command, c.payload);
    EXPECT_FALSE(answer.ok) << c.label;
    EXPECT_EQ(answer.text, c.expected) << c.label;
  }
  // The application's data directory is absent under the temporary data home, so none of the
  // refused calls wrote there.
  EXPECT_FALSE(std::filesystem::exists(data.path() / "com.halvornesystems.vellmar")) << "nothing was written";
  // Released before the final check, so that try_update can succeed only if no refused call left a
  // hold of its own.
  update->release();
  // No hold survived any of the refused calls.
  EXPECT_TRUE(harness.gate().try_update());
}

// Calls whose arguments decode reach the gate and answer kGate. This shows that optional keys may
// be absent or null and that unknown keys, even "Profile" differing only in case, are ignored.
TEST(Dispatcher, OptionalKeysAbsentOrNullAndExtraKeysPassDecoding) {
  TempDir data("vellmar-data");
  ScopedEnv xdg("XDG_DATA_HOME", data.path().string());
  vellmar_test::CommandHarness harness;
  auto update = harness.gate().try_update();
  ASSERT_TRUE(update);
  const json p = profile();
  const json up = {{"profile", p}, {"localPath", "/l"}, {"remotePath", "/r"}, {"overwrite", false}};
  const json down = {{"profile", p}, {"remotePath", "/r"}, {"localPath", "/l"}, {"overwrite", true}};
  // Each entry pairs a label with a command name and its payload.
  const std::vector<std::pair<std::string, std::pair<std::string, json>>> gated = {
      {"upload, optional keys absent", {"upload_file", up}},
      {"upload, optional keys null", {"upload_file", with(up, {{"reviewedSha256", nullptr}, {"transferId", nullptr}})}},
      {"upload, extra keys of any type", {"upload_file", with(up, {{"Profile", 1}, {"extra", {{"a", {1, 2}}}}})}},
      {"download ignores a reviewedSha256 of any type", {"download_file", with(down, {{"reviewedSha256", 5}})}},
      {"discard, profile null", {"discard_transfer", {{"profile", nullptr}, {"transferId", "x"}}}},
      {"discard, profile absent", {"discard_transfer", {{"transferId", "x"}}}},
      {"create_zip, empty list", {"create_zip", {{"sources", json::array()}, {"destination", "/d.zip"}}}},
      {"extract, optional keys null", {"extract_archive", {{"path", "/a"}, {"destination", "/d"},
                                                           {"selectedIndices", nullptr}, {"reviewedSha256", nullptr}}}},
      {"extract, indices up to u64", {"extract_archive", {{"path", "/a"}, {"destination", "/d"},
                                                          {"selectedIndices", {0u, 18446744073709551615ull}}}}},
  };
  // Any answer other than the gate text means decoding refused something it should accept.
  for (const auto& [label, call] : gated) {
    const auto answer = harness.app().call(call.first, call.second);
    EXPECT_FALSE(answer.ok) << label;
    EXPECT_EQ(answer.text, kGate) << label;
  }
  // The hold is dropped here so that the file operation hold below can be taken.
  update->release();

  // Commands without keys take any payload, bytes included.
  const auto home = harness.app().call("local_home", kBytes);
  EXPECT_TRUE(home.ok);
  // A file operation refuses an install.
  auto file_op = harness.gate().try_file_operation();
  ASSERT_TRUE(file_op);
  const auto install = harness.app().call("install_desktop_update", json{{"version", "9.9.9"}, {"other", 1}});
  EXPECT_EQ(install.text, "Wait for running file operations to finish before updating.");
}

// Decodes one payload directly with read_args and builds both transfer calls. Strings arrive as
// received: blanks are not trimmed and "r/../x" is not normalized.
TEST(Dispatcher, TransferRequestsCarryTheArgumentsAsReceived) {
  const json p = profile();
  const json args = {{"profile", p},          {"localPath", " /l "},
                     {"remotePath", "r/../x"}, {"overwrite", true},
                     {"transferId", " ID "},   {"reviewedSha256", "abc"}};
  const vellmar_shell::InvokePayload payload = args;
  // read_args returns either the decoded argument tuple or an error text, which the assertion
  // prints.
  auto up_args = vellmar_lib::protocol::read_args<vellmar_lib::protocol::UploadFile::Arguments>("upload_file", payload);
  ASSERT_TRUE(up_args) << up_args.error();
  // std::apply spreads the decoded tuple into the parameters of upload_call, so the tuple's order
  // must match that function.
  auto up = std::apply(vellmar_lib::upload_call, std::move(*up_args));
  EXPECT_EQ(up.request.local, " /l ");
  EXPECT_EQ(up.request.remote, "r/../x");
  EXPECT_EQ(up.request.reviewed_sha256, std::optional<std::string>("abc"));
  EXPECT_EQ(up.request.transfer_id, std::optional<std::string>(" ID "));
  EXPECT_EQ(up.request.direction, vellmar_sftp::transfer::TransferDirection::Upload);
  EXPECT_TRUE(up.request.overwrite);
  EXPECT_EQ(up.profile.host, "127.0.0.1");

  // The same payload serves the download; its reviewedSha256 is accepted and then dropped.
  auto down_args =
      vellmar_lib::protocol::read_args<vellmar_lib::protocol::DownloadFile::Arguments>("download_file", payload);
  ASSERT_TRUE(down_args) << down_args.error();
  auto down = std::apply(vellmar_lib::download_call, std::move(*down_args));
  EXPECT_EQ(down.request.local, " /l ");
  EXPECT_EQ(down.request.remote, "r/../x");
  EXPECT_EQ(down.request.reviewed_sha256, std::nullopt) << "a download never carries a reviewed digest";
  EXPECT_EQ(down.request.direction, vellmar_sftp::transfer::TransferDirection::Download);
}

// local_home answers HOME as a JSON string. When HOME is empty or unset, it falls back to the user
// database entry for the current user.
TEST(Dispatcher, LocalHomeFollowsHomeThenTheUserDatabase) {
  vellmar_test::CommandHarness harness;
  // Read once from the password database, which does not consult HOME, so every fallback row
  // compares against the same value.
  const std::string db_home = getpwuid(getuid())->pw_dir;
  struct Row {
    const char* label;
    std::optional<std::string> home;
    std::string expected;
  };
  const Row rows[] = {
      {"HOME set", "/some/where", "\"/some/where\""},
      // The bytes that are not UTF-8 in the reversible form of paths, as every listing writes them.
      {"HOME with invalid UTF-8", std::string("/h\xff" "x"), R"("/h\udcffx")"},
      {"HOME empty", std::string(), json(db_home).dump()},
      {"HOME unset", std::nullopt, json(db_home).dump()},
  };
  for (const auto& row : rows) {
    // A nullopt unsets HOME for this iteration. Each ScopedEnv restores the previous value when
    // the iteration ends.
    ScopedEnv home("HOME", row.home);
    const auto answer = harness.app().call("local_home", json::object());
    EXPECT_TRUE(answer.ok) << row.label;
    EXPECT_EQ(answer.text, row.expected) << row.label;
  }
}

// The page's message text, of a depth that no command needs: read, and answered as any other
// call, whether or not a byte escape lies at the bottom.
TEST(Dispatcher, MessagesOfAnyDepthAreAnswered) {
  vellmar_test::CommandHarness harness;
  ScopedEnv home("HOME", "/some/where");
  // Each message carries 400,000 opening and 400,000 closing brackets. It must still be parsed and
  // answered like any call, not rejected or left unanswered.
  constexpr std::size_t kDepth = 400'000;
  // Wraps the leaf in kDepth brackets on each side; with a depth of 2, "x" would become [["x"]].
  const auto nested = [](std::string_view leaf) {
    return std::string(kDepth, '[') + std::string(leaf) + std::string(kDepth, ']');
  };
  // Only the outermost type is reported: path and sources receive an array, whatever lies at the
  // bottom.
  const std::string sequence = "invalid type: sequence, expected a string";
  struct Row {
    const char* label;
    std::string message;
    bool ok;
    std::string text;
  } rows[] = {
      {"a path nested around a byte escape", R"({"cmd":"list_local","args":{"path":)" + nested(R"("\udcff")") + "}}",
       false, frame("path", "list_local", sequence)},
      {"a path nested around plain text", R"({"cmd":"list_local","args":{"path":)" + nested(R"("x")") + "}}", false,
       frame("path", "list_local", sequence)},
      {"sources nested around a byte escape",
       R"({"cmd":"create_zip","args":{"destination":"/d.zip","sources":)" + nested(R"("\udcfe")") + "}}", false,
       frame("sources", "create_zip", sequence)},
      {"a key no command reads", R"({"cmd":"local_home","args":{"extra":)" + nested(R"("\udcff")") + "}}", true,
       R"("/some/where")"},
  };
  for (const auto& row : rows) {
    // Unlike call, call_message takes the whole message text, so the parsing of cmd and args is
    // exercised too.
    const auto answer = harness.app().call_message(row.message);
    EXPECT_EQ(answer.ok, row.ok) << row.label;
    EXPECT_EQ(answer.text, row.text) << row.label;
  }
}

}  // namespace

namespace {

// records_json::of must produce text byte-identical to the general encoder's for the same rows.
// The rows cover an empty listing, a plain file and edge rows: quotes, backslash, control bytes,
// multi-byte UTF-8, the largest u64 size, a modified time of 0, and empty names.
TEST(RecordsJson, ListingTextIsTheGeneralEncodersText) {
  using vellmar_sftp::FileEntry;
  using vellmar_sftp::FileKind;
  // The empty listing must give "[]".
  const std::vector<std::vector<FileEntry>> listings = {
      {},
      {{"a", "/a", FileKind::File, 0, std::nullopt}},
      {{"dir \"q\" \\ \t\n\x01\x1f", "/x/dir", FileKind::Directory, 0, 1700000000},
       {"caf\xc3\xa9 \xe2\x80\x94 \xef\xbf\xbd", "/x/caf", FileKind::Symlink, 18446744073709551615ull, 0},
       {"", "", FileKind::File, 12345, std::nullopt}},
  };
  for (const auto& listing : listings) {
    // The same rows through the general JSON encoder.
    auto rows = nlohmann::ordered_json::array();
    for (const auto& e : listing) {
      rows.push_back({{"name", e.name},
                      {"path", e.path},
                      {"kind", vellmar_sftp::kind_text(e.kind)},
                      {"size", e.size},
                      {"modified", e.modified ? nlohmann::ordered_json(*e.modified) : nlohmann::ordered_json(nullptr)}});
    }
    EXPECT_EQ(vellmar_lib::records_json::of(listing), rows.dump());
  }
}

}  // namespace
