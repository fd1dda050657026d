#pragma once
#include <string>
#include <string_view>

#include "vellmar_platform/result.hpp"
#include "vellmar_shell/app_handle.hpp"
#include "vellmar_shell/invoke.hpp"

// The dispatcher that the command bridge hands every call of the program's twelve commands to
// (their table is vellmar_lib/protocol.hpp).
namespace vellmar_lib {

inline constexpr std::string_view kHomeFolderUnavailable = "Home folder unavailable";

// Matches the name byte for byte. A command that the table marks inline answers at once on the
// calling thread; every other command becomes a task on the application's task runtime, which
// reads the arguments, runs the command and answers. False (and nothing answered) for a name
// that is not a command.
bool dispatch(vellmar_shell::AppHandle& app, vellmar_shell::Invoke& call);

// The user's home folder, its bytes as they are, or "Home folder unavailable". The command
// answers it in the reversible form of paths (vellmar_platform::json_paths).
vellmar_platform::Result<std::string> local_home();

}  // namespace vellmar_lib
