/*
 * Builds ZIP, TAR and gzip byte fixtures field by field, and gives tests helpers for shell
 * commands and in-memory files. Every multi-byte integer goes through put16, put32 and put64, so
 * all ZIP fields are little-endian. build_zip writes local entries into the output while it
 * gathers central records in a second buffer, then appends that buffer and the end records. TAR
 * pieces are 512-byte blocks from tar_header, padded by tar_entry; tar_pax and tar_long_name wrap
 * special records in ordinary entries. memory_file and inspect_bytes hand bytes to inspect_file
 * without a file on disk.
 */
#include "archive_bytes.hpp"

#include <array>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <zlib.h>

namespace review_test {

// Writes the low byte first and keeps only the low 16 bits of v, so put16(out, 0x1234) appends
// 0x34 then 0x12.
void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
// Low half first, which keeps the whole value little-endian.
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}
void put64(std::string& out, std::uint64_t v) {
  put32(out, static_cast<std::uint32_t>(v));
  put32(out, static_cast<std::uint32_t>(v >> 32));
}
// Uses zlib's crc32 with a zero seed, so an empty view gives 0.
std::uint32_t crc32_of(std::string_view bytes) {
  return static_cast<std::uint32_t>(::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
}

// Both disk numbers are zero, and count is written twice, once for this disk and once in total.
// The comment length is cut to 16 bits by put16.
std::string zip_end_record(std::uint16_t count, std::uint32_t size, std::uint32_t offset, std::string_view comment) {
  std::string out;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, count);
  put16(out, count);
  put32(out, size);
  put32(out, offset);
  put16(out, static_cast<std::uint32_t>(comment.size()));
  out += comment;
  return out;
}

// The field data is one version byte plus a four-byte CRC plus the name, hence 5 + size. Passing
// crc lets a test announce a CRC that does not match raw_name.
std::string unicode_path_extra(std::string_view utf8_name, std::string_view raw_name, std::optional<std::uint32_t> crc) {
  std::string out;
  put16(out, 0x7075);
  put16(out, static_cast<std::uint32_t>(5 + utf8_name.size()));
  out += '\x01';
  put32(out, crc.value_or(crc32_of(raw_name)));
  out += utf8_name;
  return out;
}

std::string data_descriptor(std::string_view data, bool signature) {
  std::string out;
  if (signature) put32(out, 0x08074b50);
  put32(out, crc32_of(data));
  put32(out, static_cast<std::uint32_t>(data.size()));
  put32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

// An item's offset is the output size before its local header, so layout.prefix is counted in
// every offset. An item with local_entry false writes nothing here, so it takes the offset of
// whatever follows unless local_offset is given.
std::string build_zip(const std::vector<ZipItem>& items, const ZipLayout& layout) {
  std::string out = layout.prefix, central;
  std::uint64_t entries = 0;
  for (const auto& it : items) {
    const std::uint64_t offset = it.local_offset.value_or(out.size());
    const std::uint64_t u = it.uncompressed.value_or(it.data.size());
    const std::uint64_t c = it.compressed.value_or(it.data.size());
    const std::uint32_t crc = crc32_of(it.data);
    std::string zip64;
    // The 16-byte ZIP64 body holds the uncompressed size, then the compressed size.
    if (it.zip64_sizes) {
      put16(zip64, 0x0001);
      put16(zip64, 16);
      put64(zip64, u);
      put64(zip64, c);
    }
    if (it.local_entry) {
      const std::string& local_name = it.local_name.value_or(it.name);
      // In the local header the ZIP64 field comes before local_extra, while in the central record
      // it comes after central_extra.
      const std::string local_extra = zip64 + it.local_extra;
      put32(out, 0x04034b50);
      put16(out, 20);
      put16(out, it.local_flags.value_or(it.flags));
      put16(out, it.local_method.value_or(it.method));
      put16(out, 0);
      put16(out, 0x0021);
      // The CRC is always that of data as given, whatever the method, because data is taken as the
      // stored bytes.
      put32(out, it.local_crc.value_or(crc));
      // local_size overrides both sizes. Without ZIP64, larger values are cut to 32 bits.
      put32(out, it.zip64_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(it.local_size.value_or(c)));
      put32(out, it.zip64_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(it.local_size.value_or(u)));
      put16(out, static_cast<std::uint32_t>(local_name.size()));
      put16(out, static_cast<std::uint32_t>(local_extra.size()));
      out += local_name;
      out += local_extra;
      out += it.data;
      out += it.after_data;
    }
    // Only items with a central record count toward the announced entry count.
    if (!it.in_directory) continue;
    ++entries;

    const std::string extra = it.central_extra + zip64;
    put32(central, 0x02014b50);
    put16(central, it.version_made_by);
    put16(central, 20);
    put16(central, it.flags);
    put16(central, it.method);
    put16(central, 0);
    put16(central, 0x0021);
    put32(central, crc);
    put32(central, it.zip64_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(c));
    put32(central, it.zip64_sizes ? 0xFFFFFFFF : static_cast<std::uint32_t>(u));
    put16(central, static_cast<std::uint32_t>(it.name.size()));
    put16(central, static_cast<std::uint32_t>(extra.size()));
    put16(central, 0);
    put16(central, 0);
    put16(central, 0);
    put32(central, it.external);
    put32(central, static_cast<std::uint32_t>(offset));
    central += it.name;
    central += extra;
  }
  // The padding is added before the size is taken, so by default the announced directory size
  // includes it.
  central += layout.directory_padding;
  const std::uint64_t dir_offset = out.size();
  out += central;
  const std::uint64_t count = layout.count.value_or(entries);
  const std::uint64_t size = layout.directory_size.value_or(central.size());
  // The ZIP64 record size of 44 excludes the signature and the size field. The locator then points
  // back at the record's offset z64, and the classic end record carries the all-ones markers.
  if (layout.zip64_end) {
    const std::uint64_t z64 = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 0x031E);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, size);
    put64(out, dir_offset);
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, z64);
    put32(out, 1);
    out += zip_end_record(0xFFFF, 0xFFFFFFFF, 0xFFFFFFFF, layout.comment);
  } else {
    // count is cut to 16 bits here, so a count of 65536 is announced as 0.
    out += zip_end_record(static_cast<std::uint16_t>(count), static_cast<std::uint32_t>(size),
                          static_cast<std::uint32_t>(dir_offset), layout.comment);
  }
  out += layout.trailing;
  return out;
}

TarHeaderFields tar_fields(std::string name, char type, std::uint64_t size, TarMagic magic) {
  TarHeaderFields s;
  s.name = std::move(name);
  s.type = type;
  s.size = size;
  s.magic = magic;
  return s;
}

std::string tar_header(const TarHeaderFields& s) {
  // The block is zero-filled, so unset fields and the bytes after short values stay NUL.
  std::array<char, 512> h{};
  // Copies at most len bytes and adds no terminator, so a 100-byte name fills its field with no
  // NUL.
  auto place = [&](std::size_t at, std::size_t len, std::string_view v) {
    std::memcpy(h.data() + at, v.data(), std::min(len, v.size()));
  };
  place(0, 100, s.name);
  place(100, 8, "0000644");
  place(108, 8, "0001750");
  place(116, 8, "0001750");
  if (s.raw_size_field) {
    place(124, 12, *s.raw_size_field);
  } else if (s.base256_size) {
    h[124] = static_cast<char>(0x80);
    for (int i = 0; i < 8; ++i) h[135 - i] = static_cast<char>((s.size >> (8 * i)) & 0xFF);
  } else {
    char buf[16];
    // Gives 11 octal digits plus a NUL. For example, size 5 gives "00000000005".
    std::snprintf(buf, sizeof buf, "%011llo", static_cast<unsigned long long>(s.size));
    place(124, 12, buf);
  }
  place(136, 12, "14707346740");
  h[156] = s.type;
  place(157, 100, s.link);
  switch (s.magic) {
    case TarMagic::Ustar: place(257, 8, std::string_view("ustar\0" "00", 8)); break;
    case TarMagic::Gnu: place(257, 8, std::string_view("ustar  \0", 8)); break;
    case TarMagic::V7: break;
  }
  if (s.magic == TarMagic::Ustar) place(345, 155, s.prefix);
  // The checksum is summed with its own field set to spaces. It is written as six octal digits and
  // a NUL, which leaves the eighth byte a space.
  std::memset(h.data() + 148, ' ', 8);
  unsigned sum = 0;
  for (char c : h) sum += static_cast<unsigned char>(c);
  // Adding one makes the stored sum differ from the header's real sum.
  if (s.corrupt_checksum) sum += 1;
  char buf[16];
  std::snprintf(buf, sizeof buf, "%06o", sum);
  std::memcpy(h.data() + 148, buf, 7);
  return std::string(h.data(), h.size());
}

std::string tar_entry(const TarHeaderFields& fields, std::string_view data) {
  std::string out = tar_header(fields);
  out += data;
  // Example: 5 data bytes get 507 NULs, 512 get none and 0 get none.
  out.append((512 - data.size() % 512) % 512, '\0');
  return out;
}

std::string tar_pax(const std::vector<std::pair<std::string, std::string>>& records, char type, TarMagic magic) {
  std::string body;
  for (const auto& [k, v] : records) {
    const std::size_t base = k.size() + v.size() + 3;  // " " "=" "\n"
    // The length counts its own digits, so it grows until they agree. Example: with key "path" and
    // value "a", base is 8, and len 9 has one digit, so the record is "9 path=a\n", which is nine
    // bytes.
    std::size_t len = base + 1;
    while (std::to_string(len).size() + base != len) ++len;
    body += std::to_string(len) + " " + k + "=" + v + "\n";
  }
  return tar_entry(tar_fields("PaxHeaders/x", type, body.size(), magic), body);
}

std::string tar_long_name(std::string_view name, char type, TarMagic magic) {
  std::string data(name);
  // The trailing NUL is part of the entry data and is counted in its size.
  data += '\0';
  return tar_entry(tar_fields("././@LongLink", type, data.size(), magic), data);
}

std::string tar_end() { return std::string(1024, '\0'); }

std::string gzip_bytes(std::string_view data) {
  z_stream zs{};
  // Uses level 1, and windowBits 16 + MAX_WBITS selects the gzip wrapper and trailer.
  deflateInit2(&zs, 1, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  // The buffer is sized from deflateBound, so one Z_FINISH call can finish the stream. It is then
  // trimmed to total_out.
  std::string out(deflateBound(&zs, data.size()) + 64, '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

std::string shell_quote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    // Closes the quote, adds an escaped quote and reopens it, so it's becomes 'it'\''s'.
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  // getline drops each '\n', and a final newline yields no empty last line.
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

std::string run_ok(const std::string& command) {
  std::string output;
  // stderr is merged in, so a failing command's messages show in the test output.
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) {
    ADD_FAILURE() << "cannot run " << command;
    return output;
  }
  char buf[4096];
  std::size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) output.append(buf, n);
  const int status = ::pclose(p);
  // A command killed by a signal also fails this check.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command << "\n" << output;
  return output;
}

}  // namespace review_test

#include <sys/mman.h>
#include <unistd.h>

#include "vellmar_core/archive_listing.hpp"

namespace review_test {

vellmar_platform::UniqueFd memory_file(std::string_view bytes) {
  // MFD_CLOEXEC keeps the descriptor out of child processes started by tests.
  vellmar_platform::UniqueFd fd(::memfd_create("review-test", MFD_CLOEXEC));
  EXPECT_TRUE(fd.valid());
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd.get(), bytes.data() + done, bytes.size() - done);
    // Short writes are resumed, and zero or error ends the loop with a test failure.
    if (n <= 0) {
      ADD_FAILURE() << "memfd write";
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  ::lseek(fd.get(), 0, SEEK_SET);
  return fd;
}

vellmar_platform::Result<vellmar_core::ArchiveReport> inspect_bytes(std::string_view bytes, std::string_view format) {
  // The descriptor is local, so it stays open for the whole inspect_file call.
  auto fd = memory_file(bytes);
  return vellmar_core::inspect_file(fd.get(), format);
}

std::vector<std::string> codes_of(const vellmar_core::EntryReport& entry) {
  std::vector<std::string> out;
  // Keeps the order of the findings.
  for (const auto& f : entry.findings) out.emplace_back(vellmar_core::code_text(f.code));
  return out;
}

}  // namespace review_test
