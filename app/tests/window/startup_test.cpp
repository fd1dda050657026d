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
#include "vellmar_shell/application.hpp"

namespace {

struct Ended {
  int status = -1;
  std::string err;
};

// Runs `body` in a child process without a display; its exit status and standard error.
Ended in_child(const std::function<void()>& body) {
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
  const Ended ended = in_child([] { vellmar_lib::run(); });
  EXPECT_EQ(ended.status, 101);
  EXPECT_EQ(ended.err, "error while running Vellmar: cannot open the display (is DISPLAY set?)\n");
}

TEST(Startup, CompiledConfigurationHoldsTheWindowAndThePolicy) {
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
  EXPECT_TRUE(context->window_may_call("main", "plugin:dialog|open"));
  EXPECT_FALSE(context->window_may_call("main", "plugin:updater|check"));
  EXPECT_EQ(context->default_icon.width * context->default_icon.height * 4, 4096);
}

}  // namespace
