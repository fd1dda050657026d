/*
 * Refuses any path holding a NUL byte, with kNulInPathText; every other path passes.
 */
#include "vellmar_platform/local_path.hpp"

#include <string>

#include "vellmar_platform/text.hpp"

namespace vellmar_platform {

Result<void> check_local_path(std::string_view path) {
  if (has_nul(path)) return fail(std::string(kNulInPathText));
  return {};
}

}  // namespace vellmar_platform
