#pragma once
#include <array>
#include <string>
#include <string_view>

#include "vellmar_platform/result.hpp"
#include "vellmar_shell/app_handle.hpp"
#include "vellmar_shell/invoke.hpp"

// The program's twelve commands and the dispatcher that the command bridge hands every call to.
namespace vellmar_lib {

inline constexpr std::array<std::string_view, 12> kCommandNames{
    "local_home",    "probe_host_key",  "list_local",      "list_remote",          "upload_file",
    "download_file", "discard_transfer", "inspect_archive", "create_zip",          "extract_archive",
    "check_desktop_update", "install_desktop_update"};

inline constexpr std::string_view kHomeFolderUnavailable = "Home folder unavailable";

// Matches the name byte for byte. `local_home` answers at once on the calling thread; every other
// command becomes a task on the application's task runtime, which decodes the arguments, runs the
// command and answers. False (and nothing answered) for a name that is not a command.
bool dispatch(vellmar_shell::AppHandle& app, vellmar_shell::Invoke& call);

// The user's home folder as text (lossy UTF-8), or "Home folder unavailable".
vellmar_platform::Result<std::string> local_home();

}  // namespace vellmar_lib
