#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

namespace vellmar_platform {

// CRC-32 as gzip and ZIP use it (reflected IEEE polynomial), continued from `crc` (0 to start).
std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> bytes);

inline std::uint32_t crc32_update(std::uint32_t crc, const void* data, std::size_t size) {
  return crc32_update(crc, std::span(static_cast<const std::byte*>(data), size));
}

}  // namespace vellmar_platform
