#include <cstdio>

namespace vellmar {

int main() {
  std::printf("Vellmar %s: the core is built; the application window is not part of this build yet.\n",
              VELLMAR_VERSION);
  return 0;
}

}  // namespace vellmar

int main() { return vellmar::main(); }
