#include "vellmar_platform/crc32.hpp"

#include <isa-l/crc.h>


namespace vellmar_platform {

std::uint32_t crc32_update(std::uint32_t crc, std::span<const std::byte> bytes) {
  // ISA-L's folding CRC runs several times faster than zlib's table one; its lengths are 64-bit.
  if (bytes.empty()) return crc;
  return crc32_gzip_refl(crc, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

}  // namespace vellmar_platform
