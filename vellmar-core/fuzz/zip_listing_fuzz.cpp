// ZIP listing and entry reading on arbitrary bytes: any outcome but a crash or sanitizer report.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "vellmar_core/archive_listing.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/zip_reader.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vellmar_platform::UniqueFd fd(::memfd_create("fuzz", MFD_CLOEXEC));
  if (!fd || ::write(fd.get(), data, size) != static_cast<ssize_t>(size)) return 0;
  auto report = vellmar_core::inspect_file(fd.get(), "ZIP");
  if (!report) return 0;
  // What extraction reads: every entry's data, bounded as extraction bounds it.
  auto reader = vellmar_platform::ZipReader::open(fd.get());
  if (!reader) __builtin_trap();  // the listing opened it, so must this
  std::vector<std::byte> buf(4096);
  for (std::size_t i = 0; i < reader->size(); ++i) {
    auto entry = reader->open_entry(i);
    if (!entry) continue;
    std::uint64_t total = 0;
    for (;;) {
      auto got = (*entry)->read(buf);
      if (!got || *got == 0 || (total += *got) > (1u << 20)) break;
    }
  }
  return 0;
}
