#include "deflate_end.hpp"

#include <array>
#include <cstring>

namespace vellmar_platform {

namespace {

// Bits in the order DEFLATE packs them: from the lowest bit of each byte up.
class BitReader {
 public:
  explicit BitReader(std::span<const unsigned char> s) : begin_(s.data()), next_(s.data()), end_(s.data() + s.size()) {}

  // At least `n` (at most 56) bits buffered. Past the end the stream reads as zero bits, which
  // position() then counts; false once that is well past the end (a stream cut short, or bytes
  // that are no stream).
  bool need(unsigned n) {
    if (count_ >= n) return true;
    if (end_ - next_ >= 8) {
      // Eight bytes at once (the host is little-endian), counted as the whole bytes that fit; the
      // bits loaded above those are the following bytes', which the next load puts at the same
      // places again.
      std::uint64_t word;
      std::memcpy(&word, next_, sizeof word);
      bits_ |= word << count_;
      next_ += (63 - count_) >> 3;
      count_ |= 56;
      return true;
    }
    while (count_ <= 56) {
      std::uint64_t byte = 0;
      if (next_ < end_) {
        byte = *next_++;
      } else {
        ++past_;
      }
      bits_ |= byte << count_;
      count_ += 8;
    }
    return past_ <= 8;
  }
  std::uint32_t peek(unsigned n) const { return static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  std::uint32_t take(unsigned n) {
    (void)need(n);  // past the end: zero bits, which the walk's position check catches
    const std::uint32_t v = peek(n);
    drop(n);
    return v;
  }
  void align() { drop(count_ & 7); }
  // Moves on by `n` bytes from a byte boundary; false when that passes the end.
  bool skip_bytes(std::size_t n) {
    const std::uint64_t at = position() / 8;
    if (at + n > static_cast<std::uint64_t>(end_ - begin_)) return false;
    next_ = begin_ + at + n;
    bits_ = 0;
    count_ = 0;
    past_ = 0;
    return true;
  }
  std::uint64_t position() const { return static_cast<std::uint64_t>(next_ - begin_ + past_) * 8 - count_; }

 private:
  const unsigned char* begin_;
  const unsigned char* next_;
  const unsigned char* end_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  std::size_t past_ = 0;
};

constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::uint8_t kCodeOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// What the walk learns from the bits of one code: how many bits to drop (the code, with the extra
// bits of a length or distance) and what they were; in a distance code, kLiteral marks a valid one.
// 0 means "no code".
enum Step : std::uint16_t { kLiteral = 1 << 6, kLength = 2 << 6, kEndOfBlock = 3 << 6 };
constexpr unsigned kStepBits = 63;

enum class Use { Symbols, Literals, Distances };

std::uint16_t step_of(Use use, unsigned symbol, unsigned length) {
  if (use == Use::Distances) {
    return symbol < 30 ? static_cast<std::uint16_t>(kLiteral | (length + kDistanceExtra[symbol])) : 0;
  }
  if (symbol < 256) return static_cast<std::uint16_t>(kLiteral | length);
  if (symbol == 256) return static_cast<std::uint16_t>(kEndOfBlock | length);
  if (symbol <= 285) return static_cast<std::uint16_t>(kLength | (length + kLengthExtra[symbol - 257]));
  return 0;
}

// A canonical Huffman code: codes of up to kFastBits bits are found by one table look-up, longer
// ones (rare) code length by code length.
class Huffman {
 public:
  static constexpr unsigned kFastBits = 10;

  // From the code length of each symbol (0: unused); false when the lengths over-subscribe the
  // code space. Incomplete codes are taken: only the codes that occur matter here.
  bool build(const std::uint8_t* lengths, unsigned n, Use use) {
    use_ = use;
    count_.fill(0);
    for (unsigned s = 0; s < n; ++s) ++count_[lengths[s]];
    count_[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= 15; ++len) {
      left = (left << 1) - count_[len];
      if (left < 0) return false;
    }
    std::array<std::uint16_t, 16> next{};
    for (unsigned len = 1; len < 15; ++len) next[len + 1] = static_cast<std::uint16_t>(next[len] + count_[len]);
    for (unsigned s = 0; s < n; ++s) {
      if (lengths[s] != 0) symbols_[next[lengths[s]]++] = static_cast<std::uint16_t>(s);
    }
    fast_.fill(0);
    unsigned code = 0;
    unsigned k = 0;
    for (unsigned len = 1; len <= kFastBits; ++len) {
      for (unsigned i = 0; i < count_[len]; ++i, ++k, ++code) {
        unsigned reversed = 0;
        for (unsigned b = 0; b < len; ++b) reversed |= ((code >> b) & 1) << (len - 1 - b);
        const auto entry = static_cast<std::uint16_t>(symbols_[k] << 4 | len);
        for (unsigned at = reversed; at < fast_.size(); at += 1u << len) fast_[at] = entry;
      }
      code <<= 1;
    }
    if (use != Use::Symbols) {
      for (unsigned i = 0; i < fast_.size(); ++i) {
        const unsigned e = fast_[i];
        steps_[i] = e == 0 ? 0 : step_of(use, e >> 4, e & 15);
        // Two literals whose codes both lie in these bits are skipped at once; text is mostly
        // literals.
        if (use == Use::Literals && e != 0 && (e >> 4) < 256) {
          const unsigned len = e & 15;
          const unsigned e2 = fast_[i >> len];
          if (e2 != 0 && (e2 >> 4) < 256 && (e2 & 15) <= kFastBits - len) {
            steps_[i] = static_cast<std::uint16_t>(kLiteral | (len + (e2 & 15)));
          }
        }
      }
    }
    return true;
  }

  // The next symbol, or -1 when the bits are no code of this one. Needs 15 bits buffered.
  int decode(BitReader& bits) const {
    const std::uint16_t entry = fast_[bits.peek(kFastBits)];
    if (entry != 0) {
      bits.drop(entry & 15);
      return entry >> 4;
    }
    unsigned length = 0;
    const int symbol = decode_long(bits.peek(15), length);
    if (symbol >= 0) bits.drop(length);
    return symbol;
  }

  // The step of the next code (see Step), without dropping its bits. Needs 15 bits buffered.
  std::uint16_t step(const BitReader& bits) const {
    const std::uint16_t s = steps_[bits.peek(kFastBits)];
    if (s != 0) return s;
    unsigned length = 0;
    const int symbol = decode_long(bits.peek(15), length);
    return symbol < 0 ? 0 : step_of(use_, static_cast<unsigned>(symbol), length);
  }

 private:
  // Code length by code length, from the first 15 bits.
  int decode_long(std::uint32_t v, unsigned& length) const {
    int code = 0;
    int first = 0;
    int index = 0;
    for (unsigned len = 1; len <= 15; ++len) {
      code |= static_cast<int>((v >> (len - 1)) & 1);
      const int count = count_[len];
      if (code - count < first) {
        length = len;
        return symbols_[static_cast<std::size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

  Use use_ = Use::Symbols;
  std::array<std::uint16_t, 1u << kFastBits> fast_{};   // symbol << 4 | length; 0: a longer code or none
  std::array<std::uint16_t, 1u << kFastBits> steps_{};  // for literal and distance codes
  std::array<std::uint16_t, 16> count_{};
  std::array<std::uint16_t, 288> symbols_{};  // in code order
};

const Huffman& fixed_literals() {
  static const Huffman code = [] {
    std::uint8_t lengths[288];
    for (unsigned s = 0; s < 288; ++s) lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    Huffman h;
    h.build(lengths, 288, Use::Literals);
    return h;
  }();
  return code;
}

const Huffman& fixed_distances() {
  static const Huffman code = [] {
    std::uint8_t lengths[30];
    std::memset(lengths, 5, sizeof lengths);
    Huffman h;
    h.build(lengths, 30, Use::Distances);
    return h;
  }();
  return code;
}

// The codes of one block up to its end-of-block code, with their extra bits.
bool walk_symbols(BitReader& bits, const Huffman& literals, const Huffman& distances) {
  for (;;) {
    // A length code with its extra bits, then a distance code with its extra bits.
    if (!bits.need(15 + 5 + 15 + 13)) return false;
    const std::uint16_t step = literals.step(bits);
    if (step == 0) return false;
    bits.drop(step & kStepBits);
    if ((step & ~kStepBits) == kLiteral) continue;
    if ((step & ~kStepBits) == kEndOfBlock) return true;
    const std::uint16_t distance = distances.step(bits);
    if (distance == 0) return false;
    bits.drop(distance & kStepBits);
  }
}

bool read_codes(BitReader& bits, Huffman& literals, Huffman& distances) {
  const unsigned nlen = bits.take(5) + 257;
  const unsigned ndist = bits.take(5) + 1;
  const unsigned ncode = bits.take(4) + 4;
  if (nlen > 286 || ndist > 30) return false;
  std::uint8_t code_lengths[19] = {};
  for (unsigned i = 0; i < ncode; ++i) code_lengths[kCodeOrder[i]] = static_cast<std::uint8_t>(bits.take(3));
  Huffman code;
  if (!code.build(code_lengths, 19, Use::Symbols)) return false;

  std::uint8_t lengths[286 + 30] = {};
  unsigned at = 0;
  while (at < nlen + ndist) {
    if (!bits.need(15 + 7)) return false;
    const int symbol = code.decode(bits);
    if (symbol < 0) return false;
    if (symbol < 16) {
      lengths[at++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    std::uint8_t value = 0;
    unsigned repeat = 0;
    if (symbol == 16) {
      if (at == 0) return false;
      value = lengths[at - 1];
      repeat = 3 + bits.take(2);
    } else if (symbol == 17) {
      repeat = 3 + bits.take(3);
    } else {
      repeat = 11 + bits.take(7);
    }
    if (at + repeat > nlen + ndist) return false;
    while (repeat-- > 0) lengths[at++] = value;
  }
  if (lengths[256] == 0) return false;
  return literals.build(lengths, nlen, Use::Literals) && distances.build(lengths + nlen, ndist, Use::Distances);
}

}  // namespace

std::optional<DeflateEnd> find_deflate_end(std::span<const unsigned char> stream) {
  BitReader bits(stream);
  Huffman literals;
  Huffman distances;
  const std::uint64_t limit = static_cast<std::uint64_t>(stream.size()) * 8;
  for (;;) {
    const std::uint64_t header = bits.position();
    const bool last = bits.take(1) != 0;
    const std::uint32_t type = bits.take(2);
    bool ok = false;
    if (type == 0) {
      bits.align();
      const std::uint32_t len = bits.take(16);
      const std::uint32_t nlen = bits.take(16);
      ok = len == (~nlen & 0xFFFF) && bits.skip_bytes(len);
    } else if (type == 1) {
      ok = walk_symbols(bits, fixed_literals(), fixed_distances());
    } else if (type == 2) {
      ok = read_codes(bits, literals, distances) && walk_symbols(bits, literals, distances);
    }
    if (!ok || bits.position() > limit) return std::nullopt;
    if (last) return DeflateEnd{header, bits.position()};
  }
}

}  // namespace vellmar_platform
