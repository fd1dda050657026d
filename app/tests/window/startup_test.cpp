// Start-up failures: status 101 and the fixed line on the standard error stream, no window.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "fixtures/child_process.hpp"
#include "vellmar_lib/run.hpp"
#include "vellmar_platform/digest.hpp"
#include "vellmar_shell/application.hpp"

namespace {

// The status defaults to -1 until the child's result is copied in.
struct Ended {
  int status = -1;
  std::string err;
};

// Runs `body` in a child process without a display; its exit status and standard error.
Ended in_child(const std::function<void()>& body) {
  // Both DISPLAY and WAYLAND_DISPLAY are removed inside the child only, so no window can open
  // there and the test process's own environment is left unchanged. The child's exit status and
  // captured output are returned as an Ended.
  const auto outcome = vellmar_test::run_in_child(
      [&] {
        unsetenv("DISPLAY");
        unsetenv("WAYLAND_DISPLAY");
        body();
        return std::string();
      },
      true);
  return Ended{outcome.status, outcome.output};
}

// The context factory fails at once. Start-up must therefore end with status 101 and only the
// fixed context-creation line, which shows that building the application, and the display error it
// would print, is never reached.
TEST(Startup, ConfigurationFailureEndsBeforeTheApplicationIsBuilt) {
  // Without a display, reaching the build would end with "error while running Vellmar: ...".
  const Ended ended = in_child([] {
    vellmar_lib::start([]() -> vellmar_platform::Result<vellmar_shell::Context> {
      return vellmar_platform::fail("no configuration");
    });
  });
  EXPECT_EQ(ended.status, 101);
  EXPECT_EQ(ended.err, std::string(vellmar_shell::kContextCreationFailed) + "\n");
}

TEST(Startup, ApplicationThatCannotBeBuiltEndsWithItsError) {
  // With a context but no display, the error from opening the display is printed with its prefix,
  // and the status is 101.
  const Ended ended = in_child([] { vellmar_lib::run(); });
  EXPECT_EQ(ended.status, 101);
  EXPECT_EQ(ended.err, "error while running Vellmar: cannot open the display (is DISPLAY set?)\n");
}

TEST(Startup, CompiledConfigurationHoldsTheWindowAndThePolicy) {
  // run_inner builds the compiled context inside the test process, with no child and no display.
  auto context = vellmar_lib::run_inner();
  ASSERT_TRUE(context);
  ASSERT_EQ(context->windows.size(), 1u);
  const auto& main = context->windows.front();
  EXPECT_EQ(main.label, "main");
  EXPECT_EQ(main.page, "index.html");
  EXPECT_EQ(context->package.version, "0.3.2");
  EXPECT_EQ(context->identifier, "com.halvornesystems.vellmar");
  ASSERT_EQ(context->script_hashes.size(), 1u);
  EXPECT_EQ(context->script_hashes.front().size(), 53u);
  EXPECT_NE(context->assets.find("/index.html"), nullptr);
  // Permissions are granted per window and command: the main window may call the dialog's open
  // command but not the updater's check command.
  EXPECT_TRUE(context->window_may_call("main", "plugin:dialog|open"));
  EXPECT_FALSE(context->window_may_call("main", "plugin:updater|check"));
  // The product of width and height times four bytes per pixel must be 4096, for example a 32 by
  // 32 icon.
  EXPECT_EQ(context->default_icon.width * context->default_icon.height * 4, 4096);
}

TEST(Startup, CompiledPolicyHeaderAllowsTheServedScriptByItsHash) {
  auto context = vellmar_lib::run_inner();
  ASSERT_TRUE(context);
  const auto page = vellmar_shell::load_asset(context->assets, "/index.html");
  ASSERT_TRUE(page);
  const std::string& html = page->bytes;
  // The test takes the src of the first script tag on the page, loads that asset, and hashes its
  // bytes. The hash in the policy header must be the unpadded base64 of that digest followed by
  // "=".
  const std::size_t tag = html.find("<script");
  ASSERT_NE(tag, std::string::npos) << html;
  const std::size_t start = html.find(" src=\"", tag) + 6;
  const std::string src = html.substr(start, html.find('"', start) - start);
  const auto script = vellmar_shell::load_asset(context->assets, src);
  ASSERT_TRUE(script) << src;
  const auto digest = vellmar_platform::Sha256::of(script->bytes);
  ASSERT_TRUE(digest);
  EXPECT_EQ(vellmar_shell::csp_header(context->csp, context->script_hashes),
            "default-src 'self'; base-uri 'self'; object-src 'none'; "
            "img-src 'self' asset: http://asset.localhost data:; font-src 'self' data:; "
            "style-src 'self' 'unsafe-inline'; script-src 'self' 'sha256-" +
                vellmar_platform::base64_unpadded(*digest) + "='; connect-src ipc: http://ipc.localhost");
}

TEST(Startup, ThePageBridgeIsEmbeddedBesideTheServedFiles) {
  auto context = vellmar_lib::run_inner();
  ASSERT_TRUE(context);
  // The bridge script is stored compressed and must name the page globals and the event listen and
  // unlisten commands.
  const auto bridge = vellmar_shell::decompressed(context->bridge_script);
  ASSERT_TRUE(bridge);
  for (const char* part : {"__VELLMAR__", "__VELLMAR_IPC__", "plugin:event|listen", "plugin:event|unlisten"}) {
    EXPECT_NE(bridge->find(part), std::string::npos) << part;
  }
  // Built on its own: no module syntax, and not one of the files pages may load.
  EXPECT_EQ(bridge->find("import"), std::string::npos);
  EXPECT_EQ(bridge->find("export"), std::string::npos);
  // The bridge must not be served at its own path, and its text must differ from every served
  // asset.
  EXPECT_FALSE(vellmar_shell::load_asset(context->assets, context->bridge_script.path));
  for (std::size_t i = 0; i < context->assets.count; ++i) {
    EXPECT_NE(vellmar_shell::decompressed(context->assets.entries[i]), bridge) << context->assets.entries[i].path;
  }
}

}  // namespace
