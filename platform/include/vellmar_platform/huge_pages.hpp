#pragma once
#include <cstddef>
#include <span>

namespace vellmar_platform {

// Asks the kernel for transparent huge pages over the 2 MiB pages that lie wholly inside
// [data, data + size), before the buffer is first written. A large buffer that is written once
// front to back (a report's text, its list of entries) then takes one page fault per 2 MiB
// instead of 512, which is most of what writing it costs where faults are dear (in virtual
// machines above all). Buffers below 4 MiB, and systems without the feature, are left as they are.
void prefer_huge_pages(const void* data, std::size_t size);

// A working buffer whose bytes start unset. From 1 MiB on it lies on whole 2 MiB pages of its own,
// advised for transparent huge pages, so that a reader's buffer that is filled over and over costs
// one fault per 2 MiB instead of 512 (at the price of the rest of its last huge page); smaller ones
// come from the heap. Throws std::bad_alloc as the heap does.
class PageBuffer {
 public:
  static constexpr std::size_t kHugeFrom = std::size_t{1} << 20;

  explicit PageBuffer(std::size_t size);
  ~PageBuffer();
  PageBuffer(PageBuffer&& other) noexcept;
  PageBuffer& operator=(PageBuffer&& other) noexcept;

  std::span<std::byte> bytes() const { return {data_, size_}; }

 private:
  void release() noexcept;

  std::byte* data_ = nullptr;
  std::size_t size_ = 0;
  std::size_t mapped_ = 0;  // 0 when the bytes are the heap's
};

}  // namespace vellmar_platform
