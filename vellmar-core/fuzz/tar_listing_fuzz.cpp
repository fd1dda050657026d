// TAR and TAR.GZ listing on arbitrary bytes; the first byte picks the format.
#include <cstddef>
#include <cstdint>
#include <sys/mman.h>
#include <unistd.h>

#include "vellmar_core/archive_listing.hpp"
#include "vellmar_platform/fd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  vellmar_platform::UniqueFd fd(::memfd_create("fuzz", MFD_CLOEXEC));
  if (!fd || ::write(fd.get(), data + 1, size - 1) != static_cast<ssize_t>(size - 1)) return 0;
  auto report = vellmar_core::inspect_file(fd.get(), (data[0] & 1) ? "TAR.GZ" : "TAR");
  if (report && report->entries.size() > vellmar_core::kListingEntryLimit) __builtin_trap();
  return 0;
}
