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

// Octal text (surrounding spaces and NULs allowed) or the GNU base-256 form. A field of only NULs
// or spaces is 0 where `blank_is_zero`, as every other archiver reads a size field.
std::optional<std::uint64_t> numeric(const std::array<unsigned char, 512>& b, std::size_t at, std::size_t len,
                                     bool blank_is_zero = false) {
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
  if (text.empty()) return blank_is_zero ? std::optional<std::uint64_t>(0) : std::nullopt;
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

// A PAX number: one to twenty decimal digits within 64 bits, nothing else.
std::optional<std::uint64_t> pax_number(std::string_view text) {
  if (text.empty() || text.size() > 20) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (v > (UINT64_MAX - digit) / 10) return std::nullopt;
    v = v * 10 + digit;
  }
  return v;
}

std::uint64_t padding_of(std::uint64_t size) { return (kBlock - size % kBlock) % kBlock; }

}  // namespace

bool TarHeader::is_ustar() const { return std::memcmp(bytes.data() + 257, "ustar\0" "00", 8) == 0; }
bool TarHeader::is_gnu() const { return std::memcmp(bytes.data() + 257, "ustar  \0", 8) == 0; }
std::string_view TarHeader::name_field() const { return field(bytes, 0, 100); }
std::string_view TarHeader::prefix_field() const { return is_ustar() ? field(bytes, 345, 155) : std::string_view(); }
std::string_view TarHeader::link_name_field() const { return field(bytes, 157, 100); }
std::optional<std::uint64_t> TarHeader::size_field() const { return numeric(bytes, 124, 12, true); }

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

Result<void> TarReader::read_pax(std::uint64_t size, PaxRecords& out) {
  RecordCursor cur(input_, size);
  // Records are "<length> <key>=<value>\n", the length counting the whole record. A malformed
  // record ends the parsing; the rest of the header is read past. A key given twice takes its
  // last value, as GNU tar, bsdtar and Python's tarfile all do; an empty value unsets it.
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
    // Every GNU.sparse record marks the packed form of a sparse file (formats 0.0, 0.1 and 1.0).
    const bool sparse_key = have_equals && key.starts_with("GNU.sparse.");
    out.sparse = out.sparse || sparse_key;
    std::optional<std::string>* text_slot = nullptr;
    std::optional<std::uint64_t>* number_slot = nullptr;
    if (have_equals && key == "path") text_slot = &out.path;
    if (have_equals && key == "linkpath") text_slot = &out.link_path;
    if (sparse_key && key == "GNU.sparse.name") text_slot = &out.sparse_name;
    if (have_equals && key == "size") number_slot = &out.size;
    if (sparse_key && (key == "GNU.sparse.realsize" || key == "GNU.sparse.size")) number_slot = &out.sparse_size;
    if (text_slot) {
      if (value_len > kMaxNameBytes) return fail(fmt::format("PAX {} record exceeds {} bytes", key, kMaxNameBytes));
      std::string value;
      auto r = cur.take(value_len, &value);
      if (!r) return propagate(r);
      if (value.empty()) {
        text_slot->reset();
      } else {
        *text_slot = std::move(value);
      }
      auto r2 = cur.take(1, nullptr);
      if (!r2) return propagate(r2);
    } else if (number_slot) {
      const bool is_size = number_slot == &out.size;
      // The size decides where the next header starts: a value that other readers could take
      // another way refuses the archive. The sparse file's real size is only reported.
      if (value_len > 20) {
        if (is_size) return fail("PAX size record is not a decimal number");
        number_slot->reset();
        auto r = cur.take(body, nullptr);
        if (!r) return propagate(r);
        continue;
      }
      std::string value;
      auto r = cur.take(value_len + 1, &value);
      if (!r) return propagate(r);
      value.pop_back();
      *number_slot = pax_number(value);
      if (is_size && !*number_slot) return fail("PAX size record is not a decimal number");
    } else {
      auto r = cur.take(body, nullptr);
      if (!r) return propagate(r);
    }
  }
  return cur.take(cur.unread(), nullptr);
}

Result<bool> TarReader::next() {
  if (done_) return false;
  auto skipped = pass_over(data_left_);
  if (skipped) skipped = pass_over(padding_left_);
  data_left_ = padding_left_ = 0;
  if (!skipped) {
    done_ = true;
    return propagate(skipped);
  }
  std::optional<std::string> long_name, long_link;
  PaxRecords pax;
  bool have_pax = false;
  auto stop = [&](std::string text) -> Result<bool> {
    done_ = true;
    return fail(std::move(text));
  };
  TarHeader header;
  std::uint64_t header_size = 0;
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
    header_size = *size;
    const char flag = header.type_flag();
    // Extension records are taken whatever the header's magic, as GNU tar, bsdtar and Python's
    // tarfile take them; "X" is the Solaris name of "x".
    if (flag == 'L' || flag == 'K') {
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
    if (flag == 'x' || flag == 'X') {
      if (have_pax) return stop("two pax extensions entries describing the same member");
      have_pax = true;
      auto r = read_pax(*size, pax);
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
  } else if (pax.sparse_name) {
    e.path = std::move(*pax.sparse_name);
  } else if (pax.path) {
    e.path = std::move(*pax.path);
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
  } else if (pax.link_path) {
    e.link_path = std::move(*pax.link_path);
  } else {
    e.link_path.assign(header.link_name_field());
  }
  // A PAX size stands for the header's in every respect. Links, devices, folders and FIFOs carry
  // no data whatever their size says: the block after them is the next header. Archivers agree on
  // that only for the size field of a hard link or a folder; any other size on these types GNU tar
  // or bsdtar reads as data, and would find headers inside what this reading takes for file data.
  // A GNU volume label is the reverse: bsdtar passes over its size, where the others read data.
  const std::uint64_t stored = pax.size.value_or(header_size);
  const bool carries_data = e.type_flag < '1' || e.type_flag > '6';
  if (stored != 0 && (e.type_flag == 'V' || (!carries_data && (pax.size || (e.type_flag != '1' && e.type_flag != '5'))))) {
    return stop("TAR entry without data has a size that other archivers read as data");
  }
  e.data_size = carries_data ? stored : 0;
  e.size = stored;
  e.sparse = e.type_flag == 'S' || pax.sparse;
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
  } else if (pax.sparse) {
    e.size = pax.sparse_size;
  }
  data_left_ = e.data_size;
  padding_left_ = padding_of(e.data_size);
  if (e.type_flag == 'g') {
    // GNU tar and Python's tarfile apply a global path, link, size or sparse record to every later
    // entry, bsdtar ignores it: those entries would be written under names or lengths that no
    // single reading shows.
    PaxRecords global;
    auto r = read_pax(data_left_, global);
    if (!r) return stop(std::move(r.error()));
    data_left_ = 0;
    if (global.path || global.link_path || global.size || global.sparse) {
      return stop("PAX global header sets a path, link or size for the entries after it");
    }
  }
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
