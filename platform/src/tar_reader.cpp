#include "vellmar_platform/tar_reader.hpp"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace vellmar_platform {

namespace {

constexpr std::size_t kBlock = 512;

std::string_view field(const std::array<unsigned char, 512>& b, std::size_t at, std::size_t len) {
  const char* p = reinterpret_cast<const char*>(b.data() + at);
  const void* nul = std::memchr(p, 0, len);
  return {p, nul ? static_cast<std::size_t>(static_cast<const char*>(nul) - p) : len};
}

// Octal text (surrounding spaces and NULs allowed) or the GNU base-256 form.
std::optional<std::uint64_t> numeric(const std::array<unsigned char, 512>& b, std::size_t at, std::size_t len) {
  const unsigned char* p = b.data() + at;
  if (p[0] & 0x80) {
    if (p[0] != 0x80) return std::nullopt;  // negative or malformed
    std::uint64_t v = 0;
    for (std::size_t i = 1; i < len; ++i) {
      if (v >> 56) return std::nullopt;
      v = (v << 8) | p[i];
    }
    return v;
  }
  std::string_view text = field(b, at, len);
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '7') return std::nullopt;
    if (v >> 61) return std::nullopt;
    v = v * 8 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

// The sums of a block's bytes read as unsigned and as signed, computed together: the signed sum
// is the unsigned one less 256 for every byte from 0x80 up.
struct BlockSums {
  std::uint32_t unsigned_sum = 0;
  std::int32_t signed_sum = 0;
  bool zero = true;
};

BlockSums block_sums(const std::array<unsigned char, 512>& b) {
  std::uint32_t sum = 0, high = 0;
  bool zero = true;
#if defined(__SSE2__)
  // Sixteen bytes at a time: psadbw adds eight bytes into each 64-bit half.
  const __m128i none = _mm_setzero_si128(), ones = _mm_set1_epi8(1);
  __m128i sums = none, highs = none, any = none;
  for (std::size_t i = 0; i < kBlock; i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(b.data() + i));
    sums = _mm_add_epi64(sums, _mm_sad_epu8(v, none));
    highs = _mm_add_epi64(highs, _mm_sad_epu8(_mm_and_si128(_mm_srli_epi16(v, 7), ones), none));
    any = _mm_or_si128(any, v);
  }
  auto halves = [](__m128i v) {
    return static_cast<std::uint32_t>(_mm_cvtsi128_si64(v) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(v, v)));
  };
  sum = halves(sums);
  high = halves(highs);
  zero = _mm_movemask_epi8(_mm_cmpeq_epi8(any, none)) == 0xFFFF;
#else
  for (unsigned char c : b) {
    sum += c;
    high += c >> 7;
    zero = zero && c == 0;
  }
#endif
  return {sum, static_cast<std::int32_t>(sum) - 256 * static_cast<std::int32_t>(high), zero};
}

bool checksum_matches(const TarHeader& h, const BlockSums& sums) {
  auto stored = numeric(h.bytes, 148, 8);
  if (!stored) return false;
  // The checksum field itself counts as eight spaces.
  std::int64_t unsigned_sum = sums.unsigned_sum, signed_sum = sums.signed_sum;
  for (std::size_t i = 148; i < 156; ++i) {
    unsigned_sum += ' ' - h.bytes[i];
    signed_sum += ' ' - static_cast<signed char>(h.bytes[i]);
  }
  // Some old writers summed signed bytes; both forms are accepted, as GNU tar does.
  return static_cast<std::int64_t>(*stored) == unsigned_sum || static_cast<std::int64_t>(*stored) == signed_sum;
}

// Sequential reads of at most `left` bytes through a small buffer, for extension records.
class RecordCursor {
 public:
  RecordCursor(ByteReader& in, std::uint64_t left) : in_(in), left_(left) {}

  // The next byte, or -1 at the end of the record.
  Result<int> get() {
    if (pos_ == len_) {
      auto r = refill();
      if (!r) return propagate(r);
      if (len_ == 0) return -1;
    }
    return static_cast<int>(buf_[pos_++]);
  }
  Result<void> take(std::uint64_t n, std::string* out) {
    while (n > 0) {
      if (pos_ == len_) {
        auto r = refill();
        if (!r) return propagate(r);
        if (len_ == 0) return fail("unexpected end of archive in an extension record");
      }
      const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n, len_ - pos_));
      if (out) out->append(reinterpret_cast<const char*>(buf_.data() + pos_), k);
      pos_ += k;
      n -= k;
    }
    return {};
  }
  std::uint64_t unread() const { return left_ + (len_ - pos_); }

 private:
  Result<void> refill() {
    pos_ = len_ = 0;
    if (left_ == 0) return {};
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left_, buf_.size()));
    auto got = in_.read(std::as_writable_bytes(std::span(buf_.data(), want)));
    if (!got) return propagate(got);
    if (*got == 0) return fail("unexpected end of archive in an extension record");
    len_ = *got;
    left_ -= *got;
    return {};
  }

  ByteReader& in_;
  std::uint64_t left_;
  std::array<unsigned char, 4096> buf_{};
  std::size_t pos_ = 0;
  std::size_t len_ = 0;
};

std::uint64_t padding_of(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

}  // namespace

bool TarHeader::is_ustar() const { return std::memcmp(bytes.data() + 257, "ustar\0" "00", 8) == 0; }
bool TarHeader::is_gnu() const { return std::memcmp(bytes.data() + 257, "ustar  \0", 8) == 0; }
std::string_view TarHeader::name_field() const { return field(bytes, 0, 100); }
std::string_view TarHeader::prefix_field() const { return is_ustar() ? field(bytes, 345, 155) : std::string_view(); }
std::string_view TarHeader::link_name_field() const { return field(bytes, 157, 100); }
std::optional<std::uint64_t> TarHeader::size_field() const { return numeric(bytes, 124, 12); }

Result<void> TarReader::pass_over(std::uint64_t count) {
  while (count > 0) {
    auto got = input_.skip(count);
    if (!got) return propagate(got);
    if (*got == 0) return fail("unexpected end of archive in entry data");
    count -= *got;
  }
  return {};
}

Result<bool> TarReader::read_header(TarHeader& header) {
  auto got = read_full(input_, std::as_writable_bytes(std::span(header.bytes)));
  if (!got) return propagate(got);
  if (*got == 0) return false;
  if (*got != kBlock) return fail("unexpected end of archive in a header block");
  return true;
}

Result<std::string> TarReader::read_long_name(std::uint64_t size) {
  if (size > kMaxNameBytes) return fail(fmt::format("GNU long name record exceeds {} bytes", kMaxNameBytes));
  std::string out;
  RecordCursor cur(input_, size);
  auto r = cur.take(size, &out);
  if (!r) return propagate(r);
  return out;
}

Result<void> TarReader::read_pax(std::uint64_t size, std::optional<std::string>& path,
                                 std::optional<std::string>& link_path,
                                 std::optional<std::uint64_t>& pax_size) {
  RecordCursor cur(input_, size);
  // Records are "<length> <key>=<value>\n", the length counting the whole record. A malformed
  // record ends the parsing; the rest of the header is read past.
  while (cur.unread() > 0) {
    std::uint64_t length = 0;
    std::uint64_t used = 0;
    bool ok = false;
    for (int digits = 0; digits < 20; ++digits) {
      auto c = cur.get();
      if (!c) return propagate(c);
      ++used;
      if (*c == ' ' && digits > 0) {
        ok = true;
        break;
      }
      if (*c < '0' || *c > '9') break;
      length = length * 10 + static_cast<std::uint64_t>(*c - '0');
    }
    if (!ok || length < used + 3 || length - used > cur.unread()) break;
    std::uint64_t body = length - used;  // key=value\n
    std::string key;
    bool have_equals = false;
    while (body > 1 && key.size() <= 64) {
      auto c = cur.get();
      if (!c) return propagate(c);
      --body;
      if (*c == '=') {
        have_equals = true;
        break;
      }
      key.push_back(static_cast<char>(*c));
    }
    const std::uint64_t value_len = body - 1;
    std::optional<std::string>* slot = nullptr;
    if (have_equals && key == "path" && !path) slot = &path;
    if (have_equals && key == "linkpath" && !link_path) slot = &link_path;
    if (slot) {
      if (value_len > kMaxNameBytes) return fail(fmt::format("PAX {} record exceeds {} bytes", key, kMaxNameBytes));
      std::string value;
      auto r = cur.take(value_len, &value);
      if (!r) return propagate(r);
      *slot = std::move(value);
      auto r2 = cur.take(1, nullptr);
      if (!r2) return propagate(r2);
    } else if (have_equals && key == "size" && !pax_size && value_len <= 20) {
      std::string value;
      auto r = cur.take(value_len + 1, &value);
      if (!r) return propagate(r);
      value.pop_back();
      std::uint64_t v = 0;
      bool digits_only = !value.empty();
      for (char c : value) {
        if (c < '0' || c > '9' || v > (UINT64_MAX - 9) / 10) {
          digits_only = false;
          break;
        }
        v = v * 10 + static_cast<std::uint64_t>(c - '0');
      }
      if (digits_only) pax_size = v;
    } else {
      auto r = cur.take(body, nullptr);
      if (!r) return propagate(r);
    }
  }
  return cur.take(cur.unread(), nullptr);
}

Result<bool> TarReader::next() {
  if (done_) return false;
  auto skipped = pass_over(data_left_ + padding_left_);
  data_left_ = padding_left_ = 0;
  if (!skipped) {
    done_ = true;
    return propagate(skipped);
  }
  std::optional<std::string> long_name, long_link, pax_path, pax_link;
  std::optional<std::uint64_t> pax_size;
  bool have_pax = false;
  auto stop = [&](std::string text) -> Result<bool> {
    done_ = true;
    return fail(std::move(text));
  };
  TarHeader header;
  for (;;) {
    auto got = read_header(header);
    if (!got) return stop(std::move(got.error()));
    const bool pending = long_name || long_link || have_pax;
    const BlockSums sums = *got ? block_sums(header.bytes) : BlockSums{};
    if (!*got || sums.zero) {
      done_ = true;
      if (pending) return stop("members found describing a future member but no future member found");
      return false;
    }
    if (!checksum_matches(header, sums)) return stop("archive header checksum mismatch");
    auto size = header.size_field();
    if (!size) return stop("archive header size field is not a number");
    const char flag = header.type_flag();
    const bool recognised = header.is_ustar() || header.is_gnu();
    if (recognised && (flag == 'L' || flag == 'K')) {
      auto& slot = flag == 'L' ? long_name : long_link;
      if (slot) return stop(flag == 'L' ? "two long name entries describing the same member"
                                        : "two long link entries describing the same member");
      auto name = read_long_name(*size);
      if (!name) return stop(std::move(name.error()));
      slot = std::move(*name);
      auto pad = pass_over(padding_of(*size));
      if (!pad) return stop(std::move(pad.error()));
      continue;
    }
    if (recognised && flag == 'x') {
      if (have_pax) return stop("two pax extensions entries describing the same member");
      have_pax = true;
      auto r = read_pax(*size, pax_path, pax_link, pax_size);
      if (!r) return stop(std::move(r.error()));
      auto pad = pass_over(padding_of(*size));
      if (!pad) return stop(std::move(pad.error()));
      continue;
    }
    break;
  }

  TarEntry& e = entry_;
  e.header = header;
  e.type_flag = header.type_flag();
  if (long_name) {
    if (!long_name->empty() && long_name->back() == '\0') long_name->pop_back();
    e.path = std::move(*long_name);
  } else if (pax_path) {
    e.path = std::move(*pax_path);
  } else if (!header.prefix_field().empty()) {
    e.path.assign(header.prefix_field());
    e.path += '/';
    e.path += header.name_field();
  } else {
    e.path.assign(header.name_field());
  }
  if (long_link) {
    if (!long_link->empty() && long_link->back() == '\0') long_link->pop_back();
    e.link_path = std::move(*long_link);
  } else if (pax_link) {
    e.link_path = std::move(*pax_link);
  } else {
    e.link_path.assign(header.link_name_field());
  }
  const std::uint64_t size = *header.size_field();
  e.data_size = (size == 0 && pax_size) ? *pax_size : size;
  e.size = size;
  if (e.type_flag == 'S') {
    // GNU sparse: extension blocks with more of the sparse map come before the data.
    if (header.is_gnu()) {
      e.size = numeric(header.bytes, 483, 12);
      bool extended = header.bytes[482] != 0;
      TarHeader ext;
      while (extended) {
        auto got = read_header(ext);
        if (!got) return stop(std::move(got.error()));
        if (!*got) return stop("unexpected end of archive in a sparse header");
        extended = ext.bytes[504] != 0;
      }
    } else {
      e.size = std::nullopt;
    }
  }
  data_left_ = e.data_size;
  padding_left_ = padding_of(e.data_size);
  return true;
}

Result<std::size_t> TarReader::read(std::span<std::byte> buffer) {
  if (buffer.empty() || data_left_ == 0) return 0;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), data_left_));
  auto got = input_.read(buffer.first(want));
  if (!got) return propagate(got);
  if (*got == 0) return fail("unexpected end of archive in entry data");
  data_left_ -= *got;
  return *got;
}

}  // namespace vellmar_platform
