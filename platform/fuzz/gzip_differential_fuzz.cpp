// Decodes the input as a gzip stream with the gzip decoder and with zlib, and requires that both
// accept it with the same bytes or both refuse it. One difference is allowed: zlib refuses a
// dynamic block whose code lengths do not form a complete prefix code before decoding anything
// with it, while ISA-L decodes such a block as long as no unassigned code occurs; what it then
// produces is still held to the trailer's CRC-32 and length. The first byte chooses how many bytes each read
// of the input and of the output may move, so that partial reads on both sides are covered.
// zlib is driven member after member by the decoder's rule for what follows a member: a ZIP local
// header right after it refuses the stream, then zero bytes are skipped, a byte 0x1f begins another
// member, the end of the input or any other byte ends the stream.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "vellmar_platform/gzip_reader.hpp"

using namespace vellmar_platform;

namespace {

// Decoding stops after this much output on either side.
constexpr std::size_t kOutputCap = 8u << 20;

void require(bool ok) {
  if (!ok) std::abort();
}

class ChunkedReader final : public ByteReader {
 public:
  ChunkedReader(const std::uint8_t* data, std::size_t size, std::size_t chunk) : data_(data), size_(size), chunk_(chunk) {}
  Result<std::size_t> read(std::span<std::byte> buffer) override {
    const std::size_t n = std::min({buffer.size(), size_ - pos_, chunk_});
    std::copy_n(data_ + pos_, n, reinterpret_cast<std::uint8_t*>(buffer.data()));
    pos_ += n;
    return n;
  }

 private:
  const std::uint8_t* data_;
  std::size_t size_, pos_ = 0, chunk_;
};

struct Outcome {
  bool accepted = false;
  bool capped = false;
  std::string bytes;
  std::string error;
};

bool refused_code_set(const std::string& zlib_error) {
  for (const char* text : {"invalid code lengths set", "invalid literal/lengths set", "invalid distances set",
                           "invalid code -- missing end-of-block"}) {
    if (zlib_error == text) return true;
  }
  return false;
}

Outcome with_zlib(const std::uint8_t* data, std::size_t size) {
  Outcome o;
  z_stream z{};
  require(inflateInit2(&z, 16 + MAX_WBITS) == Z_OK);
  z.next_in = const_cast<Bytef*>(data);
  z.avail_in = static_cast<uInt>(size);
  unsigned char out[16384];
  for (;;) {
    z.next_out = out;
    z.avail_out = sizeof out;
    const int rc = inflate(&z, Z_NO_FLUSH);
    o.bytes.append(reinterpret_cast<char*>(out), sizeof out - z.avail_out);
    if (rc == Z_STREAM_END) {
      if (z.avail_in >= 4 && std::equal(z.next_in, z.next_in + 4, "PK\x03\x04")) break;
      while (z.avail_in > 0 && *z.next_in == 0) {
        ++z.next_in;
        --z.avail_in;
      }
      if (z.avail_in == 0 || *z.next_in != 0x1f) {
        o.accepted = true;
        break;
      }
      require(inflateReset(&z) == Z_OK);
      continue;
    }
    if (o.bytes.size() >= kOutputCap) {
      o.capped = true;
      break;
    }
    if (rc != Z_OK || (z.avail_in == 0 && z.avail_out != 0)) {
      if (z.msg != nullptr) o.error = z.msg;
      break;
    }
  }
  inflateEnd(&z);
  return o;
}

Outcome with_decoder(const std::uint8_t* data, std::size_t size, std::size_t in_chunk, std::size_t out_chunk) {
  Outcome o;
  ChunkedReader input(data, size, in_chunk);
  GzipReader gzip(input);
  std::string buffer(out_chunk, '\0');
  for (;;) {
    auto got = gzip.read(std::as_writable_bytes(std::span(buffer)));
    if (!got) break;
    if (*got == 0) {
      o.accepted = true;
      break;
    }
    o.bytes.append(buffer.data(), *got);
    if (o.bytes.size() >= kOutputCap) {
      o.capped = true;
      break;
    }
  }
  return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  const std::size_t in_chunk = (mode & 0x0F) == 0 ? SIZE_MAX : (mode & 0x0F) * 7 - 6;
  const std::size_t out_chunk = (mode >> 4) == 0 ? 65536 : (mode >> 4) * 97;
  const Outcome theirs = with_zlib(data, size);
  const Outcome ours = with_decoder(data, size, in_chunk, out_chunk);
  if (theirs.capped || ours.capped) {
    // Past the cap the other side may still refuse; what both produced must agree.
    const std::size_t n = std::min(theirs.bytes.size(), ours.bytes.size());
    require(theirs.bytes.compare(0, n, ours.bytes, 0, n) == 0);
    return 0;
  }
  if (ours.accepted && !theirs.accepted && refused_code_set(theirs.error)) return 0;
  require(theirs.accepted == ours.accepted);
  if (ours.accepted) require(theirs.bytes == ours.bytes);
  return 0;
}
