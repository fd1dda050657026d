#pragma once
#include <optional>
#include <string>

namespace vellmar_platform {

// HOME when set and not empty, otherwise the home folder of the current user's account entry.
std::optional<std::string> home_folder();

// The processors this process may run on (its affinity mask), at least 1.
unsigned usable_cores();

}  // namespace vellmar_platform
