#pragma once
#include <string>

namespace vellmar_platform {

// "{system message} (os error {n})", the form every layer passes on unchanged.
std::string os_error_text(int error_number);

// The same for the calling thread's current errno.
std::string last_os_error_text();

}  // namespace vellmar_platform
