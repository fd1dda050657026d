#pragma once
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/result.hpp"

namespace vellmar_platform {

// The temporary folder: TMPDIR when set and not empty, else /tmp.
std::string temporary_folder();

// A new nameless file in the temporary folder, open for reading and writing: O_TMPFILE where the
// file system has it, else an exclusively created file that is unlinked at once. No other process
// can open it by a name, and it disappears when its last descriptor closes. Errors are the
// system's texts.
Result<UniqueFd> create_anonymous_file();

}  // namespace vellmar_platform
