// bench-links: vellmar_core
// Reviews one archive as the inspect_archive command does and prints the ReviewedArchive JSON.
#include <cstdio>
#include <string>

#include "vellmar_core/inspect.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s ARCHIVE\n", argv[0]);
    return 2;
  }
  auto reviewed = vellmar_core::inspect_reviewed_archive(argv[1]);
  if (!reviewed) {
    std::fprintf(stderr, "%s\n", reviewed.error().c_str());
    return 1;
  }
  const std::string json = vellmar_core::to_json_text(*reviewed);
  std::fwrite(json.data(), 1, json.size(), stdout);
  std::fputc('\n', stdout);
  return 0;
}
