/*
 * Asks the kernel for 2 MiB pages on large buffers where MADV_HUGEPAGE exists. prefer_huge_pages
 * advises only the 2 MiB-aligned run inside a given range. PageBuffer, from kHugeFrom bytes up,
 * takes an anonymous mapping whose start is 2 MiB aligned, throwing std::bad_alloc when mmap
 * fails; smaller sizes come from new[]. mapped_ records which of the two owns data_, and release
 * frees it the matching way.
 */
#include "vellmar_platform/huge_pages.hpp"

#include <cstdint>
#include <new>
#include <sys/mman.h>
#include <utility>

namespace vellmar_platform {

namespace {

constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;

}  // namespace

void prefer_huge_pages(const void* data, std::size_t size) {
#ifdef MADV_HUGEPAGE
  if (data == nullptr || size < 2 * kHuge) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(data);
  // The start is rounded up and the end rounded down to 2 MiB. For data at 1 MiB with a size of 5
  // MiB, the range from 2 MiB to 6 MiB is advised.
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t last = (begin + size) & ~(kHuge - 1);
  if (last <= first) return;
  // Advice only: where it is refused the buffer keeps its ordinary pages.
  (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
#else
  (void)data;
  (void)size;
#endif
}

PageBuffer::PageBuffer(std::size_t size) : size_(size) {
#ifdef MADV_HUGEPAGE
  if (size >= kHugeFrom) {
    const std::size_t length = (size + kHuge - 1) & ~(kHuge - 1);
    // Mapped with one huge page to spare, so that an aligned run of them can be cut out of it.
    void* map = ::mmap(nullptr, length + kHuge, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (map == MAP_FAILED) throw std::bad_alloc();
    const auto base = reinterpret_cast<std::uintptr_t>(map);
    const std::uintptr_t aligned = (base + kHuge - 1) & ~(kHuge - 1);
    if (aligned > base) ::munmap(map, aligned - base);
    // The spare 2 MiB is split around the aligned run. With base 1 MiB past a boundary, 1 MiB is
    // unmapped before aligned and tail is the other 1 MiB after aligned + length. With base
    // already aligned, tail is the whole 2 MiB.
    if (const std::uintptr_t tail = base + kHuge - aligned; tail > 0) {
      ::munmap(reinterpret_cast<void*>(aligned + length), tail);
    }
    (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
    data_ = reinterpret_cast<std::byte*>(aligned);
    mapped_ = length;
    return;
  }
#endif
  data_ = new std::byte[size];
}

PageBuffer::~PageBuffer() { release(); }

PageBuffer::PageBuffer(PageBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      mapped_(std::exchange(other.mapped_, 0)) {}

PageBuffer& PageBuffer::operator=(PageBuffer&& other) noexcept {
  if (this != &other) {
    release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    mapped_ = std::exchange(other.mapped_, 0);
  }
  return *this;
}

void PageBuffer::release() noexcept {
  if (mapped_ > 0) {
    ::munmap(data_, mapped_);
  } else {
    delete[] data_;
  }
  data_ = nullptr;
}

}  // namespace vellmar_platform
