/*
 * Gives tests the source and binary folders named by two macros.
 */
#include "fixtures/paths.hpp"

namespace vellmar_test {

std::filesystem::path source_dir() { return VELLMAR_SOURCE_DIR; }
std::filesystem::path binary_dir() { return VELLMAR_BINARY_DIR; }

}  // namespace vellmar_test
