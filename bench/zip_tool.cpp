// bench-links: vellmar_core
// The two archive operations as a command, for bench/zip:
//   bench_zip_tool create DEST.zip SOURCE...
//   bench_zip_tool extract ARCHIVE DEST
// Extraction runs without a selection or digest: its own review copy and review included.
#include <cstdio>
#include <string>
#include <vector>

#include "vellmar_core/extraction.hpp"
#include "vellmar_core/zip_creation.hpp"

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "create" && argc >= 4) {
    std::vector<std::string> sources(argv + 3, argv + argc);
    auto r = vellmar_core::create_zip(sources, argv[2]);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    std::printf("%s: %llu entries, %llu bytes\n", r->destination.c_str(), static_cast<unsigned long long>(r->entries),
                static_cast<unsigned long long>(r->bytes));
    return 0;
  }
  if (mode == "extract" && argc == 4) {
    auto r = vellmar_core::extract_reviewed(argv[2], argv[3], std::nullopt, std::nullopt);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().c_str());
      return 1;
    }
    std::printf("%s: %llu entries, %llu bytes\n", r->destination.c_str(), static_cast<unsigned long long>(r->entries),
                static_cast<unsigned long long>(r->bytes));
    return 0;
  }
  std::fprintf(stderr, "usage: %s create DEST.zip SOURCE... | extract ARCHIVE DEST\n", argv[0]);
  return 2;
}
