// bench-links: vellmar_lib
// The direct C++ call that the bridge benchmark compares with: list_local of one folder, including
// the JSON text the command answers with, timed over several runs.
// Usage: bench_shell_list PATH RUNS
//   -> {"median_ms": call, "median_json_ms": call and its JSON text, "entries": n, "json_bytes": n}
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "vellmar_sftp/listing.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s PATH RUNS\n", argv[0]);
    return 2;
  }
  const int runs = std::stoi(argv[2]);
  std::vector<double> ms, with_json;
  std::size_t entries = 0, bytes = 0;
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto listing = vellmar_sftp::list_local(argv[1]);
    if (!listing) {
      std::fprintf(stderr, "%s\n", listing.error().c_str());
      return 1;
    }
    const auto listed = std::chrono::steady_clock::now();
    const std::string text = vellmar_sftp::to_json_text(*listing);
    const auto encoded = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(listed - start).count());
    with_json.push_back(std::chrono::duration<double, std::milli>(encoded - start).count());
    entries = listing->size();
    bytes = text.size();
  }
  std::sort(ms.begin(), ms.end());
  std::sort(with_json.begin(), with_json.end());
  std::printf("{\"median_ms\": %.3f, \"median_json_ms\": %.3f, \"entries\": %zu, \"json_bytes\": %zu}\n",
              ms[ms.size() / 2], with_json[with_json.size() / 2], entries, bytes);
  return 0;
}
