#pragma once
#include <cstddef>

namespace vellmar_platform {

// Asks the kernel for transparent huge pages over the 2 MiB pages that lie wholly inside
// [data, data + size), before the buffer is first written. A large buffer that is written once
// front to back (a report's text, its list of entries) then takes one page fault per 2 MiB
// instead of 512, which is most of what writing it costs where faults are dear (in virtual
// machines above all). Buffers below 4 MiB, and systems without the feature, are left as they are.
void prefer_huge_pages(const void* data, std::size_t size);

}  // namespace vellmar_platform
