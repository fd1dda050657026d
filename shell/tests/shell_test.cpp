// The window-independent parts of the shell: embedded files, the policy header, bridge messages,
// answers, the task pool and the data folder.
#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <pwd.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "fixtures/sshd_server.hpp"
#include "fixtures/unknown_user.hpp"
#include "vellmar_shell/app_handle.hpp"
#include "vellmar_platform/json_paths.hpp"
#include "vellmar_shell/assets.hpp"
#include "vellmar_shell/context.hpp"
#include "vellmar_shell/headless.hpp"
#include "vellmar_shell/invoke.hpp"
#include "vellmar_shell/task_pool.hpp"

namespace {

using namespace vellmar_shell;
using nlohmann::json;
using vellmar_test::ScopedEnv;

// Compresses at quality 9 with the default window into a buffer sized by
// BrotliEncoderMaxCompressedSize. size comes back as the number of bytes written, and the string
// is cut to that length.
std::string brotli(const std::string& plain) {
  std::string out(BrotliEncoderMaxCompressedSize(plain.size()) + 16, '\0');
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(9, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &size,
                                    reinterpret_cast<std::uint8_t*>(out.data())));
  out.resize(size);
  return out;
}

// Each entry stores a compressed file together with its recorded plain size. The rows expect a
// file to be served only when it inflates to exactly that size, so one byte short or one byte over
// is refused.
TEST(Assets, ServesTheTableDecompressedWithItsTypeAndNothingElse) {
  const std::string page = "<!doctype html><title>x</title>";
  const std::string script(100000, 'a');
  // Cutting a valid stream to two bytes gives input that cannot decompress to the 3 bytes recorded
  // for it.
  const std::string page_z = brotli(page), script_z = brotli(script), corrupt = brotli("abc").substr(0, 2);
  const auto* p = reinterpret_cast<const unsigned char*>(page_z.data());
  const auto* s = reinterpret_cast<const unsigned char*>(script_z.data());
  const EmbeddedAsset entries[] = {
      {"/index.html", p, page_z.size(), page.size()},
      {"/assets/app.js", s, script_z.size(), script.size()},
      {"/assets/short.css", s, script_z.size(), script.size() - 1},  // recorded size too small
      {"/assets/long.css", s, script_z.size(), script.size() + 1},   // recorded size too large
      {"/broken.svg", reinterpret_cast<const unsigned char*>(corrupt.data()), corrupt.size(), 3},
  };
  const AssetTable table{entries, std::size(entries)};

  struct Row {
    const char* path;
    std::optional<std::string> bytes;
    std::string type;
  };
  // / and the empty path both serve index.html. Lookups are exact and case-sensitive, and neither
  // a .. segment nor a path without the leading slash reaches a file. Served text types carry
  // ;charset=utf-8, unlike the bare types from mime_type_for.
  const Row rows[] = {
      {"/index.html", page, "text/html;charset=utf-8"},
      {"/", page, "text/html;charset=utf-8"},
      {"", page, "text/html;charset=utf-8"},
      {"/assets/app.js", script, "text/javascript;charset=utf-8"},
      {"/assets/short.css", std::nullopt, ""},
      {"/assets/long.css", std::nullopt, ""},
      {"/broken.svg", std::nullopt, ""},
      {"/missing.js", std::nullopt, ""},
      {"/INDEX.HTML", std::nullopt, ""},
      {"/assets/../index.html", std::nullopt, ""},
      {"index.html", std::nullopt, ""},
  };
  for (const auto& row : rows) {
    const auto served = load_asset(table, row.path);
    ASSERT_EQ(served.has_value(), row.bytes.has_value()) << row.path;
    if (served) {
      EXPECT_EQ(served->bytes, *row.bytes) << row.path;
      EXPECT_EQ(served->mime_type, row.type) << row.path;
    }
  }
}

// The type comes from the extension of the last path component, compared case-sensitively.
// /dir.js/file has no extension and /UPPER.JS is unknown, so both fall back to
// application/octet-stream.
TEST(Assets, MimeTypesByExtension) {
  const std::pair<const char*, const char*> rows[] = {
      {"/a.html", "text/html"},         {"/assets/index-C8.js", "text/javascript"},
      {"/x.css", "text/css"},           {"/vellmar-icon.svg", "image/svg+xml"},
      {"/f.woff2", "font/woff2"},       {"/i.png", "image/png"},
      {"/noext", "application/octet-stream"}, {"/dir.js/file", "application/octet-stream"},
      {"/UPPER.JS", "application/octet-stream"},
  };
  for (const auto& [path, type] : rows) EXPECT_EQ(mime_type_for(path), type) << path;
}

// Directives keep their given order, joined by "; ". The hashes follow the script-src sources,
// separated by single spaces. Without hashes, script-src is unchanged.
TEST(Policy, DirectivesInOrderWithTheScriptHashesInScriptSrc) {
  const CspDirectives directives = {
      {"default-src", {"'self'"}}, {"object-src", {"'none'"}}, {"script-src", {"'self'"}}, {"connect-src", {"ipc:"}}};
  EXPECT_EQ(csp_header(directives, {"'sha256-A='", "'sha256-B='"}),
            "default-src 'self'; object-src 'none'; script-src 'self' 'sha256-A=' 'sha256-B='; connect-src ipc:");
  EXPECT_EQ(csp_header(directives, {}), "default-src 'self'; object-src 'none'; script-src 'self'; connect-src ipc:");
}

// A URL counts as the app's own page only with scheme vellmar, host exactly localhost, no port or
// user info, and a path of at least /. A query and fragment are allowed. A leading space, or the
// origin embedded inside another URL, does not count.
TEST(Policy, OnlyPagesOfTheApplicationOriginAreItsOwn) {
  EXPECT_EQ(app_origin(), "vellmar://localhost");
  const std::pair<const char*, bool> rows[] = {
      {"vellmar://localhost/index.html", true},
      {"vellmar://localhost/", true},
      {"vellmar://localhost/assets/index.js?x#y", true},
      {"vellmar://localhost", false},
      {"vellmar://localhost.example/index.html", false},
      {"vellmar://localhost:8080/index.html", false},
      {"vellmar://user@localhost/index.html", false},
      {"vellmar://other/index.html", false},
      {"http://localhost/index.html", false},
      {"https://example.com/vellmar://localhost/", false},
      {" vellmar://localhost/", false},
      {"", false},
  };
  for (const auto& [url, own] : rows) EXPECT_EQ(is_app_page(url), own) << url;
}

// Matching is exact on both the window label and the full command name. A prefix, a trailing
// space, an unlisted command or another label is refused.
TEST(Policy, WindowAccessIsPerLabelAndExact) {
  Context c;
  c.allowed_commands = {{"main", {"plugin:dialog|open", "plugin:app|version"}}};
  EXPECT_TRUE(c.window_may_call("main", "plugin:dialog|open"));
  EXPECT_FALSE(c.window_may_call("main", "plugin:dialog|ope"));
  EXPECT_FALSE(c.window_may_call("main", "plugin:dialog|open "));
  EXPECT_FALSE(c.window_may_call("main", "plugin:updater|check"));
  EXPECT_FALSE(c.window_may_call("other", "plugin:dialog|open"));
}

// Each row gives the page's JSON text and the command and payload it must decode to, or nullopt
// for both when the message is rejected.
TEST(Bridge, MessagesFromThePage) {
  struct Row {
    const char* label;
    std::string text;
    std::optional<std::string> command;
    std::optional<InvokePayload> payload;
  };
  // args may be any JSON value and defaults to an empty object. A bytes list becomes a raw byte
  // payload whose entries must each be 0 to 255; any other entry, or a bytes member that is not a
  // list, rejects the message.
  const Row rows[] = {
      {"arguments", R"({"cmd":"list_local","args":{"path":"/"}})", "list_local", json{{"path", "/"}}},
      {"no arguments", R"({"cmd":"local_home"})", "local_home", json::object()},
      {"arguments that are not an object", R"({"cmd":"x","args":[1]})", "x", json::array({1})},
      {"bytes", R"({"cmd":"x","bytes":[0,255,7]})", "x", std::vector<std::uint8_t>{0, 255, 7}},
      {"empty bytes", R"({"cmd":"x","bytes":[]})", "x", std::vector<std::uint8_t>{}},
      {"byte out of range", R"({"cmd":"x","bytes":[256]})", std::nullopt, std::nullopt},
      {"negative byte", R"({"cmd":"x","bytes":[-1]})", std::nullopt, std::nullopt},
      {"bytes not a list", R"({"cmd":"x","bytes":"abc"})", std::nullopt, std::nullopt},
      {"name not a string", R"({"cmd":5})", std::nullopt, std::nullopt},
      {"no name", R"({"args":{}})", std::nullopt, std::nullopt},
      {"not JSON", "{cmd", std::nullopt, std::nullopt},
      {"not an object", R"(["x"])", std::nullopt, std::nullopt},
      // Paths that are not UTF-8 arrive as lone surrogates, which JSON.stringify escapes.
      {"path bytes that are not UTF-8", R"({"cmd":"list_local","args":{"path":"/x\udcff.txt\udc80"}})", "list_local",
       json{{"path", "/x\xff.txt\x80"}}},
      {"in keys and nested values", R"({"cmd":"create_zip","args":{"sources":["/a\udcfe"],"k\udcff":{"n":"\udcc0"}}})",
       "create_zip", json{{"sources", json::array({"/a\xfe"})}, {"k\xff", {{"n", "\xc0"}}}}},
      {"a pair stays a character", R"({"cmd":"x","args":{"p":"\ud83d\ude00"}})", "x", json{{"p", "\xf0\x9f\x98\x80"}}},
      {"lone escape below the byte range", R"({"cmd":"x","args":{"p":"\udc7f"}})", std::nullopt, std::nullopt},
      {"lone escape above the byte range", R"({"cmd":"x","args":{"p":"\udd00"}})", std::nullopt, std::nullopt},
      {"lone high surrogate", R"({"cmd":"x","args":{"p":"\ud83d"}})", std::nullopt, std::nullopt},
  };
  for (const auto& row : rows) {
    const auto decoded = decode_bridge_message(row.text);
    ASSERT_EQ(decoded.has_value(), row.command.has_value()) << row.label;
    if (decoded) {
      EXPECT_EQ(decoded->command, *row.command) << row.label;
      EXPECT_EQ(decoded->payload, *row.payload) << row.label;
    }
  }
}

// The value text is spliced in verbatim rather than re-serialized, so its layout is kept. An error
// is JSON-escaped, including quotes, backslash, newline and control characters, and parses back to
// the same string.
TEST(Bridge, ReplyEnvelopesKeepTheTextExactly) {
  EXPECT_EQ(reply_envelope(true, R"({"a":[1,null]})"), R"({"ok":true,"value":{"a":[1,null]}})");
  EXPECT_EQ(reply_envelope(true, "null"), R"({"ok":true,"value":null})");
  const std::string error = "Couldn\u2019t \"x\"\\\n\x01 \u2014 done";
  const json parsed = json::parse(reply_envelope(false, error));
  EXPECT_EQ(parsed["ok"], false);
  EXPECT_EQ(parsed["error"].get<std::string>(), error);
}

TEST(Bridge, RepliesAreUtf8WhateverTheBytes) {
  // A value with a path from the file system keeps its bytes in the reversible form...
  std::string value;
  Responder responder([&](bool, std::string text) { value = std::move(text); });
  responder.resolve(json::array({"/home/x\xff", "caf\xc3\xa9"}));
  EXPECT_EQ(value, R"(["/home/x\udcff","caf)" "\xc3\xa9" R"("])");
  EXPECT_EQ(vellmar_platform::json_paths::parse(value), json::array({"/home/x\xff", "caf\xc3\xa9"}));
  // ...and an error text that quotes such a path shows it with U+FFFD.
  EXPECT_EQ(reply_envelope(false, "Cannot read /x\xff"), "{\"ok\":false,\"error\":\"Cannot read /x\xef\xbf\xbd\"}");
}

// Eight threads each get a copy of the Responder and race to resolve or reject. Exactly one answer
// reaches the callback, and the original then reports answered. A default-constructed Responder
// accepts an answer and drops it.
TEST(Bridge, ACallIsAnsweredOnceFromAnyThread) {
  std::atomic<int> answers{0};
  std::string first;
  std::mutex m;
  Responder responder([&](bool ok, std::string text) {
    std::lock_guard lock(m);
    ++answers;
    first = (ok ? "ok:" : "error:") + text;
  });
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    threads.emplace_back([responder, i] {
      if (i % 2) {
        responder.resolve_json(std::to_string(i));
      } else {
        responder.reject("e" + std::to_string(i));
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(answers.load(), 1);
  EXPECT_TRUE(responder.answered());
  Responder().reject("an empty responder drops its answer");
}

// Each task counts itself as running and waits until kWorkers run at once or release is set. With
// 8 tasks on 4 workers the peak must reach 4 and never 5. The 10-second limits stop a hang from
// blocking the test forever.
TEST(TaskPool, RunsAsManyTasksAtOnceAsItHasWorkers) {
  EXPECT_EQ(TaskPool::default_workers(), std::max(1u, std::thread::hardware_concurrency()));
  constexpr std::size_t kWorkers = 4;
  TaskPool pool(kWorkers);
  EXPECT_EQ(pool.workers(), kWorkers);
  std::mutex m;
  std::condition_variable cv;
  std::size_t running = 0, most = 0;
  bool release = false;
  std::atomic<int> done{0};
  for (std::size_t i = 0; i < kWorkers * 2; ++i) {
    pool.post([&] {
      std::unique_lock lock(m);
      most = std::max(most, ++running);
      cv.notify_all();
      cv.wait_for(lock, std::chrono::seconds(10), [&] { return release || running == kWorkers; });
      --running;
      ++done;
    });
  }
  {
    std::unique_lock lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(10), [&] { return most == kWorkers; }));
    release = true;
  }
  cv.notify_all();
  while (done.load() < static_cast<int>(kWorkers * 2)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_EQ(most, kWorkers) << "never more tasks at once than workers";
}

// With a single worker, the 100 tasks must run strictly in posting order. The check after the
// scope relies on the destructor draining the queue.
TEST(TaskPool, OneWorkerKeepsPostingOrder) {
  std::vector<int> order;
  {
    TaskPool pool(1);
    for (int i = 0; i < 100; ++i) pool.post([&order, i] { order.push_back(i); });
  }  // destruction finishes what was queued
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
}

// Each row sets or unsets both variables for its own scope. XDG_DATA_HOME wins only when absolute;
// otherwise HOME/.local/share is used. An empty or unset HOME falls back to the account's home
// from the user database.
TEST(DataFolder, XdgDataHomeThenHomeThenTheUserDatabase) {
  const std::string db_home = getpwuid(getuid())->pw_dir;
  struct Row {
    const char* label;
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::string expected;
  };
  const Row rows[] = {
      {"XDG data home", "/xdg/data", "/h", "/xdg/data/app.id"},
      {"relative XDG data home is ignored", "rel/data", "/h", "/h/.local/share/app.id"},
      {"empty XDG data home is ignored", "", "/h", "/h/.local/share/app.id"},
      {"HOME", std::nullopt, "/h", "/h/.local/share/app.id"},
      {"HOME empty", std::nullopt, "", db_home + "/.local/share/app.id"},
      {"HOME unset", std::nullopt, std::nullopt, db_home + "/.local/share/app.id"},
  };
  for (const auto& row : rows) {
    ScopedEnv xdg("XDG_DATA_HOME", row.xdg);
    ScopedEnv home("HOME", row.home);
    auto dir = local_data_dir("app.id");
    ASSERT_TRUE(dir) << row.label;
    EXPECT_EQ(dir->string(), row.expected) << row.label;
  }
}

// Listeners of a name get every emit in order, and listeners of other names get nothing. After
// unlisten the first stops at 4 while the second also gets 5. The handler returns false for every
// call, so each call answers "Command <name> not found", even a shell command name.
TEST(Headless, EventsReachEveryListenerOfTheirNameInOrder) {
  Context c;
  c.identifier = "app.id";
  HeadlessApp app(c, [](AppHandle&, Invoke&) { return false; }, 2);
  std::vector<std::string> a, b;
  const int first = app.listen("e", [&](const EmittedEvent& e) { a.push_back(e.payload); });
  app.listen("e", [&](const EmittedEvent& e) { b.push_back(e.payload); });
  app.listen("other", [&](const EmittedEvent& e) { b.push_back("wrong " + e.payload); });
  for (int i = 0; i < 5; ++i) ASSERT_TRUE(app.emit("e", std::to_string(i)));
  app.unlisten(first);
  ASSERT_TRUE(app.emit("e", "5"));
  EXPECT_EQ(a, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(b, (std::vector<std::string>{"0", "1", "2", "3", "4", "5"}));
  EXPECT_EQ(app.call("anything"), (Answer{false, "Command anything not found"}));
  EXPECT_EQ(app.call("plugin:app|version"), (Answer{false, "Command plugin:app|version not found"}));
}

}  // namespace

namespace {

// The check runs as a user without an account entry, which needs root, so local_data_dir can find
// no home folder and must fail with "unknown path". Without root the test is skipped.
TEST(DataFolder, UnknownPathWithoutAnyHomeFolder) {
  const auto out = vellmar_test::as_unknown_user([] {
    auto dir = local_data_dir("app.id");
    return dir ? "found " + dir->string() : dir.error();
  });
  if (!out) GTEST_SKIP() << "needs root to become a user without an account entry";
  EXPECT_EQ(*out, "unknown path");
}

}  // namespace
