/*
 * Tests GzipReader, a decoder that reads from another ByteReader, and crc32_update, both against
 * zlib. member() builds gzip members byte by byte with chosen flags, fields and body; decode()
 * drives the reader through a ChunkedReader with given input and output read sizes; zlib_verdict()
 * reports what zlib's inflate makes of the same bytes. Each expected error text is confirmed as
 * zlib's before the reader is held to it. Cases cover read sizes down to one byte, malformed
 * members, concatenated members and what may follow a member.
 */
#include <gtest/gtest.h>

#include <zlib.h>

#include <cstring>
#include <optional>
#include <random>
#include <string>

#include "fixtures/sample_bytes.hpp"
#include "vellmar_platform/crc32.hpp"
#include "vellmar_platform/gzip_reader.hpp"

using namespace vellmar_platform;
using vellmar_test::raw_deflate;

namespace {

// zlib's CRC-32 started from 0, the reference for crc32_update and for the member's trailer and
// header CRC.
std::uint32_t zlib_crc(std::string_view s) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(s.data()), static_cast<uInt>(s.size())));
}

// Appends v little-endian, lowest byte first, as gzip stores its trailer fields.
void put32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(v >> (8 * i)));
}

// The header of one gzip member; method 8 is deflate, and extra, name and comment are written only
// when their flag is set.
struct Header {
  std::uint8_t method = 8;
  std::uint8_t flags = 0;
  std::string extra, name, comment;
  std::optional<std::uint16_t> header_crc;  // written when FHCRC is set; the right one when empty
};

// A default header with only the flags changed, so a field whose flag is set but whose text is
// left empty is written empty.
Header with_flags(std::uint8_t flags) {
  Header h;
  h.flags = flags;
  return h;
}

// Builds one member: magic, method, flags, four zero time bytes, the extra-flags and OS bytes, the
// optional fields in gzip's order, and then the header CRC, which is the low 16 bits of the CRC-32
// of every header byte before it. The body and the trailer come last. The trailer is always
// computed from data, so a supplied body that does not decode to data gives a member whose trailer
// disagrees with it.
std::string member(std::string_view data, const Header& h = {}, std::string_view body = {}) {
  std::string out = "\x1f\x8b";
  out.push_back(static_cast<char>(h.method));
  out.push_back(static_cast<char>(h.flags));
  out += std::string("\0\0\0\0\0\x03", 6);
  if (h.flags & 0x04) {
    // The extra field's length goes first, low byte first; only the low 16 bits of the size are
    // kept.
    out.push_back(static_cast<char>(h.extra.size()));
    out.push_back(static_cast<char>(h.extra.size() >> 8));
    out += h.extra;
  }
  // Name and comment end with a NUL, so a NUL inside either would end the field early.
  if (h.flags & 0x08) out += h.name + '\0';
  if (h.flags & 0x10) out += h.comment + '\0';
  if (h.flags & 0x02) {
    const std::uint16_t crc = h.header_crc.value_or(static_cast<std::uint16_t>(zlib_crc(out)));
    out.push_back(static_cast<char>(crc));
    out.push_back(static_cast<char>(crc >> 8));
  }
  // An empty body means "deflate data here", so a caller cannot ask for an empty compressed body.
  out += body.empty() ? raw_deflate(data) : std::string(body);
  put32(out, zlib_crc(data));
  put32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

// Hands out at most `chunk` bytes a call, as a pipe or a slow reader would.
class ChunkedReader final : public ByteReader {
 public:
  ChunkedReader(std::string_view bytes, std::size_t chunk) : bytes_(bytes), chunk_(chunk) {}
  // Returns 0 once every byte has been handed out; that is how the end of input shows.
  Result<std::size_t> read(std::span<std::byte> buffer) override {
    // With chunk SIZE_MAX, only the buffer size and the bytes left bound a read.
    const std::size_t n = std::min({buffer.size(), bytes_.size() - pos_, chunk_});
    std::memcpy(buffer.data(), bytes_.data() + pos_, n);
    pos_ += n;
    return n;
  }
  std::size_t consumed() const { return pos_; }

 private:
  std::string_view bytes_;
  std::size_t pos_ = 0, chunk_;
};

// What decode() got: the bytes read before the end or the first failure, and that failure's text.
struct Decoded {
  std::string bytes;
  std::optional<std::string> error;
};

// Reads until a read returns 0 or fails, with out_chunk as the size of every output buffer. After
// a failure it reads once more and expects the same error, so the reader must keep its failed
// state and not resume.
Decoded decode(std::string_view gz, std::size_t in_chunk = SIZE_MAX, std::size_t out_chunk = 65536) {
  ChunkedReader input(gz, in_chunk);
  GzipReader reader(input);
  Decoded d;
  std::string buffer(out_chunk, '\0');
  for (;;) {
    auto got = reader.read(std::as_writable_bytes(std::span(buffer)));
    if (!got) {
      d.error = got.error();
      // A failed decoder keeps failing the same way.
      auto again = reader.read(std::as_writable_bytes(std::span(buffer)));
      EXPECT_FALSE(again);
      if (!again) {
        EXPECT_EQ(again.error(), *d.error);
      }
      return d;
    }
    if (*got == 0) return d;
    d.bytes.append(buffer.data(), *got);
  }
}

// What zlib says about the same bytes: its message, or "unexpected end of stream" when it wants
// more input, or nothing when it accepts them.
std::optional<std::string> zlib_verdict(std::string_view gz) {
  z_stream z{};
  // 16 + MAX_WBITS makes zlib accept only a gzip wrapper and use the largest window.
  EXPECT_EQ(inflateInit2(&z, 16 + MAX_WBITS), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(gz.data()));
  z.avail_in = static_cast<uInt>(gz.size());
  std::string out(1 << 20, '\0');
  std::optional<std::string> verdict;
  for (;;) {
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = inflate(&z, Z_NO_FLUSH);
    // zlib stops at the end of the first member, so bytes after it never reach the verdict.
    if (rc == Z_STREAM_END) break;
    // Z_OK with input left or output full means zlib can go on; any other result, including
    // Z_BUF_ERROR when the input runs out, becomes the verdict.
    if (rc == Z_OK && z.avail_in > 0) continue;
    if (rc == Z_OK && z.avail_out == 0) continue;
    // zlib leaves msg null when it only wants more input, hence the fixed text for that case.
    verdict = "invalid gzip data: " + std::string(z.msg != nullptr ? z.msg : "unexpected end of stream");
    break;
  }
  inflateEnd(&z);
  return verdict;
}

// A fixed seed gives the same roughly 300,000 bytes on every run; lines drawn from 5000 numbers
// repeat, so the text compresses well.
std::string sample_text() {
  std::string s;
  std::mt19937 gen(3);
  while (s.size() < 300000) s += "line " + std::to_string(gen() % 5000) + " of the member\n";
  return s;
}

}  // namespace

TEST(Crc32, AgreesWithZlibAcrossLengthsAndWhenContinued) {
  std::mt19937 gen(1);
  std::string data(70000, '\0');
  for (char& c : data) c = static_cast<char>(gen());
  // Zero and lengths on either side of 16, 64 and 65536.
  for (std::size_t len : {0u, 1u, 3u, 15u, 16u, 17u, 63u, 64u, 255u, 4096u, 65537u, 70000u}) {
    const std::string_view part(data.data(), len);
    EXPECT_EQ(crc32_update(0, part.data(), part.size()), zlib_crc(part)) << len;
    const std::size_t cut = len / 3;
    // Splitting at a third and continuing from the first result must give the CRC of the whole, so
    // crc32_update takes its earlier result as the running value.
    EXPECT_EQ(crc32_update(crc32_update(0, part.data(), cut), part.data() + cut, len - cut), zlib_crc(part)) << len;
  }
  // The standard CRC-32 check value for these nine digits.
  EXPECT_EQ(crc32_update(0, "123456789", 9), 0xCBF43926u);
}

TEST(GzipReader, DecodesWhateverTheReadSizesOnBothSides) {
  const std::string text = sample_text();
  std::mt19937 gen(2);
  std::string noise(40000, '\0');
  for (char& c : noise) c = static_cast<char>(gen());
  struct Case {
    const char* label;
    std::string data;
    Header header;
  } cases[] = {
      {"text", text, {}},
      {"empty", "", {}},
      {"incompressible", noise, {}},
      {"every header field", text.substr(0, 5000), with_flags(0x1e)},
  };
  // Six bytes with a NUL inside, so the reader must skip the extra field by its length and not by
  // looking for a terminator.
  cases[3].header.extra = std::string("ab\x02\0xy", 6);
  cases[3].header.name = "member.txt";
  cases[3].header.comment = "a comment";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // What follows the member is not data.
    const std::string gz = member(c.data, c.header) + "trailing bytes";
    // zlib must accept the member first, so a failure below lies in GzipReader and not in
    // member().
    ASSERT_EQ(zlib_verdict(gz), std::nullopt);
    // Pairs of input chunk size and output buffer size, from whole reads down to one byte on each
    // side, so header fields, deflate blocks and the trailer are split at many places.
    for (auto [in, out] : {std::pair<std::size_t, std::size_t>{SIZE_MAX, 65536}, {1, 1}, {7, 4093}, {32768, 1}, {3, 65536}}) {
      const Decoded d = decode(gz, in, out);
      ASSERT_FALSE(d.error) << in << "/" << out << ": " << *d.error;
      EXPECT_TRUE(d.bytes == c.data) << in << "/" << out;
    }
  }
}

TEST(GzipReader, RefusesBadMembersWithZlibsTexts) {
  const std::string text = sample_text();
  // good ends with the 8-byte trailer: the CRC-32, then the length.
  const std::string good = member(text);
  // Bytes taken from inside text and used as a preset dictionary for the last case; the reader has
  // no dictionary, so back-references into it reach before the start of the output.
  const std::string dictionary = text.substr(1000, 20000);
  // A member with only the name flag set; cutting it at 12 bytes keeps the 10-byte fixed header
  // and two bytes of "name".
  Header named = with_flags(0x08);
  named.name = "name";
  Header other_method;
  other_method.method = 7;
  // Writes 0x1234 in place of the computed header CRC.
  Header wrong_header_crc = with_flags(0x02);
  wrong_header_crc.header_crc = 0x1234;
  struct Case {
    const char* label;
    std::string gz;
    std::string error;
  } cases[] = {
      {"nothing", "", "invalid gzip data: unexpected end of stream"},
      {"one byte", "\x1f", "invalid gzip data: unexpected end of stream"},
      {"not gzip", "PK\x03\x04 a zip file", "invalid gzip data: incorrect header check"},
      {"cut in the header", good.substr(0, 7), "invalid gzip data: unexpected end of stream"},
      {"cut in the name", member(text, named).substr(0, 12),
       "invalid gzip data: unexpected end of stream"},
      {"other method", member(text, other_method), "invalid gzip data: unknown compression method"},
      {"reserved flag", member(text, with_flags(0x20)), "invalid gzip data: unknown header flags set"},
      {"wrong header CRC", member(text, wrong_header_crc), "invalid gzip data: header crc mismatch"},
      {"cut in the data", good.substr(0, good.size() / 2), "invalid gzip data: unexpected end of stream"},
      {"cut in the trailer", good.substr(0, good.size() - 3), "invalid gzip data: unexpected end of stream"},
      {"wrong CRC", good.substr(0, good.size() - 8) + std::string("\0\0\0\0", 4) + good.substr(good.size() - 4),
       "invalid gzip data: incorrect data check"},
      {"wrong length", good.substr(0, good.size() - 4) + std::string("\1\0\0\0", 4), "invalid gzip data: incorrect length check"},
      {"reaches before the start", member(text.substr(0, 30000), {}, raw_deflate(text.substr(0, 30000), dictionary)),
       "invalid gzip data: invalid distance too far back"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each expected text is first confirmed as zlib's message, so GzipReader is held to zlib's
    // wording.
    EXPECT_EQ(zlib_verdict(c.gz), c.error);
    // Whole, byte-by-byte and five-byte input, so every failure must be found whatever bytes a
    // single read brings.
    for (std::size_t in : {SIZE_MAX, std::size_t{1}, std::size_t{5}}) {
      const Decoded d = decode(c.gz, in);
      ASSERT_TRUE(d.error) << in;
      EXPECT_EQ(*d.error, c.error) << in;
    }
  }
}

// A reader that stops once it has what it wants (a TAR walk at its end marker) must still learn
// that the member's trailer is wrong: the read that brings the last bytes fails.
TEST(GzipReader, ABadTrailerFailsTheReadThatBringsTheLastBytes) {
  const std::string text = sample_text();
  const std::string good = member(text);
  // Zeroes the four CRC bytes, which sit 8 to 4 bytes from the end.
  const std::string bad_crc = good.substr(0, good.size() - 8) + std::string("\0\0\0\0", 4) + good.substr(good.size() - 4);
  // Replaces the four length bytes at the end with 1, which a 300,000-byte text cannot match.
  const std::string bad_length = good.substr(0, good.size() - 4) + std::string("\1\0\0\0", 4);
  for (const auto& [gz, error] : {std::pair{bad_crc, "invalid gzip data: incorrect data check"},
                                  std::pair{bad_length, "invalid gzip data: incorrect length check"}}) {
    for (std::size_t in : {SIZE_MAX, std::size_t{1}, std::size_t{4096}}) {
      ChunkedReader input(gz, in);
      GzipReader reader(input);
      // Room for the whole text and more, so the loop never stops for lack of buffer space.
      std::string buffer(text.size() + 65536, '\0');
      std::size_t total = 0;
      std::optional<std::string> failure;
      // Stops as soon as every decoded byte is in. If every read up to that point succeeds,
      // failure stays empty and the assertion below fails, so the reader must check the trailer
      // before it hands out the last bytes.
      while (total < text.size()) {
        auto got = reader.read(std::as_writable_bytes(std::span(buffer)).subspan(total));
        if (!got) {
          failure = got.error();
          break;
        }
        // A 0 before the text is complete would be an end of stream without the error.
        ASSERT_GT(*got, 0u);
        total += *got;
      }
      ASSERT_TRUE(failure) << in;
      EXPECT_EQ(*failure, error) << in;
    }
  }
}

// Members one after another are one stream, as gzip(1) and zlib's gzread decode them; zero bytes
// between and after members are padding.
TEST(GzipReader, DecodesConcatenatedMembersAsOneStream) {
  const std::string text = sample_text();
  // Parts of 100,000 and 150,000 bytes and the rest, cut where a line need not end.
  const std::string a = text.substr(0, 100000), b = text.substr(100000, 150000), c = text.substr(250000);
  struct Case {
    const char* label;
    std::string gz;
    std::string data;
  } cases[] = {
      {"an empty member first", member("") + member(text), text},
      {"split in two", member(a) + member(b + c), text},
      {"an empty member between", member(a) + member("") + member("") + member(b + c), text},
      {"three, the last with every header field", member(a) + member(b) + member(c, with_flags(0x1e)), text},
      {"zeros between and after", member(a) + std::string(3, '\0') + member(b) + std::string(40000, '\0') + member(c) +
                                      std::string(7, '\0'),
       text},
      {"only empty members", member("") + member(""), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // The same read sizes as the single-member test, so member boundaries also fall inside a read.
    for (auto [in, out] : {std::pair<std::size_t, std::size_t>{SIZE_MAX, 65536}, {1, 1}, {7, 4093}, {32768, 1}, {3, 65536}}) {
      const Decoded d = decode(c.gz, in, out);
      ASSERT_FALSE(d.error) << in << "/" << out << ": " << *d.error;
      // The size shows how far decoding got when the bytes differ.
      EXPECT_TRUE(d.bytes == c.data) << in << "/" << out << ": " << d.bytes.size() << " bytes";
    }
  }
}

// After a member: the end, zero bytes or a byte other than 0x1f end the stream and are not data;
// a 0x1f begins a member that must be whole and valid, and a ZIP local header right after the
// member refuses the stream, so that nothing that gzip(1) would go on decoding (its older formats
// begin with 0x1f too, and it unpacks a ZIP entry found there) is left out unseen.
TEST(GzipReader, WhatFollowsAMember) {
  const std::string text = sample_text();
  // first is the member that is always decoded; the cases vary only what follows it.
  const std::string first = text.substr(0, 120000), rest = text.substr(120000);
  // bad_crc and bad_length damage a later member, so that member's trailer must be checked too.
  const std::string good = member(rest);
  const std::string bad_crc = good.substr(0, good.size() - 8) + std::string("\0\0\0\0", 4) + good.substr(good.size() - 4);
  const std::string bad_length = good.substr(0, good.size() - 4) + std::string("\1\0\0\0", 4);
  Header other_method;
  other_method.method = 7;
  struct Case {
    const char* label;
    std::string after;
    std::optional<std::string> error;  // none: the first member's bytes alone
  } cases[] = {
      {"garbage", "garbage after the member", std::nullopt},
      {"zeros", std::string(100, '\0'), std::nullopt},
      {"zeros then a ZIP local header", std::string(10, '\0') + "PK\x03\x04", std::nullopt},
      {"a ZIP local header", "PK\x03\x04\x14\0\0\0 and the rest of a ZIP", "invalid gzip data: incorrect header check"},
      {"a ZIP local header alone", "PK\x03\x04", "invalid gzip data: incorrect header check"},
      {"the start of one", "PK\x03", std::nullopt},
      {"a ZIP end record", "PK\x05\x06" + std::string(18, '\0'), std::nullopt},
      {"a ZIP local header then a member", "PK\x03\x04" + good, "invalid gzip data: incorrect header check"},
      {"garbage then a member", "XY" + good, std::nullopt},
      {"one byte, not 0x1f", "\x8b", std::nullopt},
      {"a lone 0x1f", "\x1f", "invalid gzip data: unexpected end of stream"},
      {"zeros then a lone 0x1f", std::string("\0\0\x1f", 3), "invalid gzip data: unexpected end of stream"},
      {"a header cut short", good.substr(0, 5), "invalid gzip data: unexpected end of stream"},
      {"a member cut in its data", good.substr(0, good.size() / 2), "invalid gzip data: unexpected end of stream"},
      {"compress(1) data", "\x1f\x9d\x90 lzw", "invalid gzip data: incorrect header check"},
      {"old gzip magic", "\x1f\x9e" + good.substr(2), "invalid gzip data: incorrect header check"},
      {"other method", member(rest, other_method), "invalid gzip data: unknown compression method"},
      {"a wrong CRC", bad_crc, "invalid gzip data: incorrect data check"},
      {"a wrong length", bad_length, "invalid gzip data: incorrect length check"},
      {"a wrong CRC after zeros", std::string(512, '\0') + bad_crc, "invalid gzip data: incorrect data check"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    // Each case appends its bytes right after one valid member.
    const std::string gz = member(first) + c.after;
    // Byte-by-byte and five-byte reads also split the ZIP signature and any member that follows.
    for (auto [in, out] : {std::pair<std::size_t, std::size_t>{SIZE_MAX, 65536}, {1, 1}, {5, 4093}}) {
      const Decoded d = decode(gz, in, out);
      // An error case must fail with exactly zlib's text; the others must end without error,
      // holding first and nothing of what follows it.
      if (c.error) {
        ASSERT_TRUE(d.error) << in << "/" << out;
        EXPECT_EQ(*d.error, *c.error) << in << "/" << out;
      } else {
        ASSERT_FALSE(d.error) << in << "/" << out << ": " << *d.error;
        EXPECT_TRUE(d.bytes == first) << in << "/" << out << ": " << d.bytes.size() << " bytes";
      }
    }
  }
}
