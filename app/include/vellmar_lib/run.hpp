#pragma once
#include <functional>

#include "vellmar_platform/result.hpp"
#include "vellmar_shell/context.hpp"

namespace vellmar_lib {

// Starts the application and runs its event loop; the process ends when the loop ends.
[[noreturn]] void run();

// The compiled-in application configuration (identity, window, content security policy, embedded
// interface, what the window may call), built on the context-creation thread.
vellmar_platform::Result<vellmar_shell::Context> run_inner();

// The start-up with a given configuration builder; run() is start(run_inner).
[[noreturn]] void start(const std::function<vellmar_platform::Result<vellmar_shell::Context>()>& build_context);

// The configuration's fixed values, for tests.
inline constexpr const char* kIdentifier = "com.halvornesystems.vellmar";

}  // namespace vellmar_lib
