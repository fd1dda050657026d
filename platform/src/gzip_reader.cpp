#include "vellmar_platform/gzip_reader.hpp"

#include <climits>
#include <string>
#include <vector>
#include <zlib.h>

namespace vellmar_platform {

struct GzipReader::State {
  ByteReader& input;
  z_stream zs{};
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kInputBufferSize);
  bool input_ended = false;
  bool member_ended = false;
  bool failed = false;
  std::string error;

  explicit State(ByteReader& in) : input(in) {
    // 16 + MAX_WBITS: a gzip wrapper only, with its CRC-32 and length checked by zlib.
    if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
      failed = true;
      error = "invalid gzip data: decoder could not start";
    }
  }
  ~State() { inflateEnd(&zs); }
};

GzipReader::GzipReader(ByteReader& input) : state_(std::make_unique<State>(input)) {}
GzipReader::~GzipReader() = default;
GzipReader::GzipReader(GzipReader&&) noexcept = default;
GzipReader& GzipReader::operator=(GzipReader&&) noexcept = default;

Result<std::size_t> GzipReader::read(std::span<std::byte> out) {
  State& s = *state_;
  if (s.failed) return fail(s.error);
  if (out.empty() || s.member_ended) return 0;
  const std::size_t want = std::min<std::size_t>(out.size(), UINT_MAX);
  s.zs.next_out = reinterpret_cast<Bytef*>(out.data());
  s.zs.avail_out = static_cast<uInt>(want);
  for (;;) {
    if (s.zs.avail_in == 0 && !s.input_ended) {
      auto got = s.input.read(std::as_writable_bytes(std::span(s.buffer)));
      if (!got) {
        s.failed = true;
        s.error = got.error();
        return fail(s.error);
      }
      if (*got == 0) {
        s.input_ended = true;
      } else {
        s.zs.next_in = s.buffer.data();
        s.zs.avail_in = static_cast<uInt>(*got);
      }
    }
    const int rc = inflate(&s.zs, Z_NO_FLUSH);
    const std::size_t produced = want - s.zs.avail_out;
    if (rc == Z_STREAM_END) {
      s.member_ended = true;
      return produced;
    }
    if (rc == Z_OK || rc == Z_BUF_ERROR) {
      if (produced > 0) return produced;
      if (s.input_ended && s.zs.avail_in == 0) {
        s.failed = true;
        s.error = "invalid gzip data: unexpected end of stream";
        return fail(s.error);
      }
      continue;
    }
    s.failed = true;
    s.error = std::string("invalid gzip data: ") + (s.zs.msg != nullptr ? s.zs.msg : "corrupt stream");
    return fail(s.error);
  }
}

}  // namespace vellmar_platform
