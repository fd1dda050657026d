/*
 * Program entry: the global main runs vellmar_lib::run by way of vellmar::main.
 */
#include "vellmar_lib/run.hpp"

namespace vellmar {

int main() {
  vellmar_lib::run();
}

}  // namespace vellmar

int main() { return vellmar::main(); }
