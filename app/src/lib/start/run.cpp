/*
 * Starts the application: it registers the shared file-activity gate, the dialog service and the
 * command dispatcher, builds the context on a thread with a larger stack, then runs the event loop
 * and exits the process with the loop's status. Any failure before the loop prints one line to
 * stderr and exits with code 101.
 */
#include "vellmar_lib/run.hpp"

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

#include "vellmar_lib/commands.hpp"
#include "vellmar_lib/updates/file_activity.hpp"
#include "vellmar_shell/application.hpp"

namespace vellmar_lib {

namespace {

constexpr std::size_t kContextStack = 8 * 1024 * 1024;

struct ContextJob {
  const std::function<vellmar_platform::Result<vellmar_shell::Context>()>* build;
  std::optional<vellmar_platform::Result<vellmar_shell::Context>> result;
};

[[noreturn]] void stop(const std::string& line) {
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  std::exit(101);
}

}  // namespace

void start(const std::function<vellmar_platform::Result<vellmar_shell::Context>()>& build_context) {
  vellmar_shell::Builder builder;
  builder.manage(std::make_shared<updates::FileActivity>());
  builder.add_service(vellmar_shell::make_dialog_service());
  builder.invoke_handler(&dispatch);

  // The job lives on this stack; the pthread_join below keeps it alive until the builder thread
  // has written its result.
  ContextJob job{&build_context, std::nullopt};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, kContextStack);
  pthread_t thread{};
  const int rc = pthread_create(
      &thread, &attr,
      [](void* p) -> void* {
        auto* j = static_cast<ContextJob*>(p);
        j->result = (*j->build)();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) stop(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_setname_np(thread, "vellmar-context");
  pthread_join(thread, nullptr);
  // An empty result and a failed build both end with the same fixed message, whatever error the
  // build returned.
  if (!job.result || !*job.result) stop(std::string(vellmar_shell::kContextCreationFailed));

  auto app = builder.build(std::move(**job.result));
  if (!app) stop("error while running Vellmar: " + app.error());
  const int status = (*app)->run([](vellmar_shell::RunEvent) {});
  std::fflush(nullptr);
  // Commands still running are abandoned where they are.
  std::exit(status);
}

void run() { start(run_inner); }

}  // namespace vellmar_lib
