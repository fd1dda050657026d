#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/mman.h>

#include "vellmar_platform/huge_pages.hpp"

namespace vellmar_platform {
namespace {

constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;

// The mapping that holds `address`: its bounds and whether it carries the huge-page advice ("hg"
// among its VmFlags).
struct Mapping {
  std::uintptr_t from = 0, to = 0;
  bool advised = false;
};

Mapping mapping_of(std::uintptr_t address) {
  std::ifstream smaps("/proc/self/smaps");
  std::string line;
  Mapping found;
  bool inside = false;
  while (std::getline(smaps, line)) {
    std::uintptr_t from = 0, to = 0;
    char dash = 0;
    std::istringstream head(line);
    if (head >> std::hex >> from >> dash >> to && dash == '-') {
      inside = from <= address && address < to;
      if (inside) found = {from, to, false};
      continue;
    }
    if (inside && line.rfind("VmFlags:", 0) == 0) {
      found.advised = (" " + line + " ").find(" hg ") != std::string::npos;
      return found;
    }
  }
  return found;
}

bool advised(std::uintptr_t address) { return mapping_of(address).advised; }

TEST(HugePages, AdvisesTheWholeHugePagesInsideTheBufferOnly) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no THP";
  // A mapping of 12 MiB, with the buffer starting just past a 2 MiB boundary.
  const std::size_t length = 6 * kHuge;
  void* map = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(map, MAP_FAILED);
  const auto base = reinterpret_cast<std::uintptr_t>(map);
  const std::uintptr_t boundary = (base + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t start = boundary + 4096;
  const std::size_t size = 3 * kHuge;  // whole huge pages inside: [boundary + 2 MiB, boundary + 6 MiB)
  prefer_huge_pages(reinterpret_cast<void*>(start), size);
  EXPECT_FALSE(advised(start));                   // before the first whole huge page
  EXPECT_TRUE(advised(boundary + kHuge));         // the first one inside
  EXPECT_TRUE(advised(boundary + 3 * kHuge - 1));  // the last one inside
  EXPECT_FALSE(advised(boundary + 3 * kHuge));    // cut at the end of the buffer
  ::munmap(map, length);

  // A buffer below 4 MiB is left alone.
  void* small = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(small, MAP_FAILED);
  const std::uintptr_t small_boundary = (reinterpret_cast<std::uintptr_t>(small) + kHuge - 1) & ~(kHuge - 1);
  prefer_huge_pages(reinterpret_cast<void*>(small_boundary), 2 * kHuge - 1);
  EXPECT_FALSE(advised(small_boundary));
  ::munmap(small, length);
}

TEST(HugePages, PageBuffersFromOneMebibyteHaveAlignedAdvisedMappingsOfTheirOwn) {
  if (!std::filesystem::exists("/sys/kernel/mm/transparent_hugepage/enabled")) GTEST_SKIP() << "no THP";
  for (const std::size_t size : {std::size_t{1}, std::size_t{65536}, PageBuffer::kHugeFrom - 1, PageBuffer::kHugeFrom,
                                 3 * kHuge + 1}) {
    SCOPED_TRACE(size);
    PageBuffer buffer(size);
    const std::span<std::byte> bytes = buffer.bytes();
    ASSERT_EQ(bytes.size(), size);
    std::fill(bytes.begin(), bytes.end(), std::byte{0x5a});
    EXPECT_EQ(bytes.back(), std::byte{0x5a});
    const auto at = reinterpret_cast<std::uintptr_t>(bytes.data());
    if (size < PageBuffer::kHugeFrom) continue;
    // Cut out of a larger mapping: nothing of it is left before the buffer or past its last
    // huge page, and the whole of it is advised.
    const Mapping m = mapping_of(at);
    EXPECT_EQ(at % kHuge, 0u);
    EXPECT_EQ(m.from, at);
    EXPECT_EQ(m.to, at + ((size + kHuge - 1) & ~(kHuge - 1)));
    EXPECT_TRUE(m.advised);
  }
}

TEST(HugePages, AMovedPageBufferKeepsItsBytesAndFreesThemOnce) {
  for (const std::size_t size : {std::size_t{4096}, PageBuffer::kHugeFrom}) {
    SCOPED_TRACE(size);
    PageBuffer first(size);
    first.bytes()[0] = std::byte{7};
    std::byte* const data = first.bytes().data();
    PageBuffer second(std::move(first));
    EXPECT_TRUE(first.bytes().empty());
    EXPECT_EQ(second.bytes().data(), data);
    PageBuffer third(16);
    third = std::move(second);
    EXPECT_EQ(third.bytes().data(), data);
    EXPECT_EQ(third.bytes()[0], std::byte{7});
  }
}

}  // namespace
}  // namespace vellmar_platform
