#include "vellmar_platform/gzip_reader.hpp"

#include <isa-l/igzip_lib.h>

#include <algorithm>
#include <climits>
#include <string>
#include <vector>

#include "vellmar_platform/crc32.hpp"

namespace vellmar_platform {

namespace {

constexpr unsigned kFlagHeaderCrc = 0x02;
constexpr unsigned kFlagExtra = 0x04;
constexpr unsigned kFlagName = 0x08;
constexpr unsigned kFlagComment = 0x10;
constexpr unsigned kFlagReserved = 0xE0;
constexpr unsigned char kZipLocalHeader[4] = {'P', 'K', 3, 4};

std::string invalid(std::string_view detail) { return "invalid gzip data: " + std::string(detail); }

}  // namespace

// The header is parsed here (with the texts zlib gives for the same faults), the deflate data
// decoded by ISA-L, which also keeps the CRC-32 of what it writes, and the trailer's CRC-32 and
// length compared here, member after member.
struct GzipReader::State {
  enum class Stage { Header, Data, Trailer, Between, Ended };

  ByteReader& input;
  inflate_state inflater{};
  std::vector<unsigned char> buffer = std::vector<unsigned char>(kInputBufferSize);
  std::size_t pos = 0;  // unread bytes of buffer are [pos, len)
  std::size_t len = 0;
  bool input_ended = false;
  Stage stage = Stage::Header;
  std::uint32_t length = 0;  // unpacked bytes modulo 2^32, as the trailer holds them
  std::string error;

  explicit State(ByteReader& in) : input(in) {}

  Result<std::size_t> broken(std::string text) {
    error = std::move(text);
    return fail(error);
  }

  // Refills the buffer once it is used up; false at the end of the input.
  Result<bool> fill() {
    if (pos < len) return true;
    if (input_ended) return false;
    auto got = input.read(std::as_writable_bytes(std::span(buffer)));
    if (!got) return propagate(got);
    pos = 0;
    len = *got;
    if (len == 0) input_ended = true;
    return len > 0;
  }

  // The next `out.size()` input bytes, or false when the input ends first.
  Result<bool> take(std::span<unsigned char> out, std::uint32_t* header_crc = nullptr) {
    for (std::size_t done = 0; done < out.size();) {
      auto more = fill();
      if (!more) return propagate(more);
      if (!*more) return false;
      const std::size_t n = std::min(out.size() - done, len - pos);
      std::copy_n(buffer.data() + pos, n, out.data() + done);
      if (header_crc != nullptr) *header_crc = crc32_update(*header_crc, buffer.data() + pos, n);
      pos += n;
      done += n;
    }
    return true;
  }

  // Skips a zero-terminated field of the header.
  Result<bool> skip_text(std::uint32_t& header_crc) {
    for (;;) {
      unsigned char c = 0;
      auto got = take(std::span(&c, 1), &header_crc);
      if (!got || !*got) return got;
      if (c == 0) return true;
    }
  }

  // Field by field in the order zlib reads them, so that a header cut short or wrong fails with
  // the same text.
  Result<void> read_header() {
    isal_inflate_init(&inflater);
    // The CRC-32 of the output, with neither header nor trailer read by ISA-L: both are checked
    // here, with zlib's texts.
    inflater.crc_flag = ISAL_GZIP_NO_HDR;
    length = 0;
    std::uint32_t header_crc = 0;
    auto field = [&](std::span<unsigned char> bytes) -> Result<void> {
      auto got = take(bytes, &header_crc);
      if (!got) return propagate(got);
      if (!*got) return fail(invalid("unexpected end of stream"));
      return {};
    };
    unsigned char magic[2], method_flags[2], time_extra_os[6];
    if (auto r = field(magic); !r) return r;
    if (magic[0] != 0x1f || magic[1] != 0x8b) return fail(invalid("incorrect header check"));
    if (auto r = field(method_flags); !r) return r;
    if (method_flags[0] != 8) return fail(invalid("unknown compression method"));
    const unsigned flags = method_flags[1];
    if (flags & kFlagReserved) return fail(invalid("unknown header flags set"));
    if (auto r = field(time_extra_os); !r) return r;
    if (flags & kFlagExtra) {
      unsigned char size[2];
      if (auto r = field(size); !r) return r;
      std::vector<unsigned char> extra(size[0] | (size[1] << 8));
      if (auto r = field(extra); !r) return r;
    }
    for (unsigned text : {kFlagName, kFlagComment}) {
      if (!(flags & text)) continue;
      auto got = skip_text(header_crc);
      if (!got) return propagate(got);
      if (!*got) return fail(invalid("unexpected end of stream"));
    }
    if (flags & kFlagHeaderCrc) {
      const std::uint32_t expected = header_crc & 0xFFFF;
      unsigned char check[2];
      if (auto r = field(check); !r) return r;
      if (static_cast<std::uint32_t>(check[0] | (check[1] << 8)) != expected) return fail(invalid("header crc mismatch"));
    }
    return {};
  }

  // Fills `out` as far as the input goes, so that the read bringing the last bytes also reaches
  // the end of the member whenever `out` has room beyond them.
  Result<std::size_t> inflate_some(std::span<std::byte> out) {
    const std::size_t want = std::min<std::size_t>(out.size(), UINT32_MAX);
    inflater.next_out = reinterpret_cast<std::uint8_t*>(out.data());
    inflater.avail_out = static_cast<std::uint32_t>(want);
    auto produced = [&] {
      const std::size_t n = want - inflater.avail_out;
      length += static_cast<std::uint32_t>(n);
      return n;
    };
    for (;;) {
      if (inflater.avail_in == 0) {
        pos = len;
        auto more = fill();
        if (!more) return propagate(more);
        inflater.next_in = buffer.data() + pos;
        inflater.avail_in = static_cast<std::uint32_t>(len - pos);
      }
      const int rc = isal_inflate(&inflater);
      if (rc == ISAL_INVALID_LOOKBACK) return broken(invalid("invalid distance too far back"));
      if (rc == ISAL_INVALID_SYMBOL) return broken(invalid("invalid deflate code"));
      if (rc < 0) return broken(invalid("invalid deflate block"));
      if (inflater.block_state == ISAL_BLOCK_FINISH) {
        // What the decoder read ahead goes back in front of the unread input: the trailer starts
        // there, and nothing after the member is decoded. The bits below a byte boundary are the
        // last deflate byte's padding.
        std::vector<unsigned char> rest;
        inflater.read_in >>= inflater.read_in_length & 7;
        for (int bits = inflater.read_in_length & ~7; bits > 0; bits -= 8) {
          rest.push_back(static_cast<unsigned char>(inflater.read_in));
          inflater.read_in >>= 8;
        }
        rest.insert(rest.end(), inflater.next_in, inflater.next_in + inflater.avail_in);
        std::copy(rest.begin(), rest.end(), buffer.begin());
        pos = 0;
        len = rest.size();
        stage = Stage::Trailer;
        return produced();
      }
      if (inflater.avail_out == 0) return produced();
      if (input_ended && inflater.avail_in == 0) {
        if (inflater.avail_out < want) return produced();
        return broken(invalid("unexpected end of stream"));
      }
    }
  }

  Result<void> check_trailer() {
    unsigned char trailer[8];
    auto got = take(trailer);
    if (!got) return propagate(got);
    if (!*got) return fail(invalid("unexpected end of stream"));
    auto load = [&](int at) {
      return static_cast<std::uint32_t>(trailer[at]) | (static_cast<std::uint32_t>(trailer[at + 1]) << 8) |
             (static_cast<std::uint32_t>(trailer[at + 2]) << 16) | (static_cast<std::uint32_t>(trailer[at + 3]) << 24);
    };
    if (load(0) != inflater.crc) return fail(invalid("incorrect data check"));
    if (load(4) != length) return fail(invalid("incorrect length check"));
    return {};
  }

  // The next `n` input bytes without taking them (n at most the buffer's size); fewer where the
  // input ends first.
  Result<std::size_t> peek(std::size_t n) {
    if (len - pos < n && !input_ended) {
      std::copy(buffer.begin() + static_cast<std::ptrdiff_t>(pos), buffer.begin() + static_cast<std::ptrdiff_t>(len),
                buffer.begin());
      len -= pos;
      pos = 0;
      while (len < n && !input_ended) {
        auto got = input.read(std::as_writable_bytes(std::span(buffer).subspan(len)));
        if (!got) return propagate(got);
        if (*got == 0) input_ended = true;
        len += *got;
      }
    }
    return std::min(n, len - pos);
  }

  // Right after a member, a PKZIP local header is refused: gzip(1) decodes one found there as a
  // ZIP entry, so its contents would unpack with gzip and tar but never be reviewed. Then zero
  // bytes are padding. Then a byte 0x1f begins another member, read with all the checks of the
  // first, so that nothing gzip(1) would decode further (its older formats begin with 0x1f too)
  // is silently left out; the end of the input or any other byte ends the stream, and what
  // follows is not decoded.
  Result<bool> another_member() {
    auto seen = peek(4);
    if (!seen) return propagate(seen);
    if (*seen == 4 && std::equal(buffer.begin() + static_cast<std::ptrdiff_t>(pos),
                                 buffer.begin() + static_cast<std::ptrdiff_t>(pos) + 4, kZipLocalHeader)) {
      return fail(invalid("incorrect header check"));
    }
    for (;;) {
      auto more = fill();
      if (!more) return propagate(more);
      if (!*more) return false;
      while (pos < len && buffer[pos] == 0) ++pos;
      if (pos < len) return buffer[pos] == 0x1f;
    }
  }
};

GzipReader::GzipReader(ByteReader& input) : state_(std::make_unique<State>(input)) {}
GzipReader::~GzipReader() = default;
GzipReader::GzipReader(GzipReader&&) noexcept = default;
GzipReader& GzipReader::operator=(GzipReader&&) noexcept = default;

Result<std::size_t> GzipReader::read(std::span<std::byte> out) {
  State& s = *state_;
  if (!s.error.empty()) return fail(s.error);
  if (out.empty()) return 0;
  // Until some bytes come or the stream ends: an empty member gives none.
  for (;;) {
    if (s.stage == State::Stage::Between) {
      auto another = s.another_member();
      if (!another) return s.broken(another.error());
      s.stage = *another ? State::Stage::Header : State::Stage::Ended;
    }
    if (s.stage == State::Stage::Ended) return 0;
    if (s.stage == State::Stage::Header) {
      auto r = s.read_header();
      if (!r) return s.broken(r.error());
      s.stage = State::Stage::Data;
      s.inflater.next_in = s.buffer.data() + s.pos;
      s.inflater.avail_in = static_cast<std::uint32_t>(s.len - s.pos);
    }
    auto got = s.inflate_some(out);
    if (!got || s.stage == State::Stage::Data) return got;
    // The trailer is checked with the member's last bytes, not on a later read: a reader that
    // stops at the end of what it wants still learns that the member is corrupt.
    auto r = s.check_trailer();
    if (!r) return s.broken(r.error());
    s.stage = State::Stage::Between;
    if (*got > 0) return got;
  }
}

}  // namespace vellmar_platform
