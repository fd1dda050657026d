#include "vellmar_core/archive_listing.hpp"

#include <cerrno>
#include <cmath>
#include <fmt/format.h>
#include <limits>
#include <unistd.h>

#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/entry_rules.hpp"
#include "vellmar_platform/gzip_reader.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/tar_reader.hpp"
#include "vellmar_platform/text.hpp"
#include "vellmar_platform/zip_reader.hpp"

namespace vellmar_core {

using vellmar_platform::fail;
using vellmar_platform::last_os_error_text;
using vellmar_platform::Result;

namespace {

std::uint16_t le16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] | (p[1] << 8)); }
std::uint32_t le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}
std::uint64_t le64(const unsigned char* p) {
  return static_cast<std::uint64_t>(le32(p)) | (static_cast<std::uint64_t>(le32(p + 4)) << 32);
}

// Reads exactly len bytes at the current position; fewer left gives "failed to fill whole buffer".
Result<void> read_exact(int fd, unsigned char* out, std::size_t len) {
  std::size_t done = 0;
  while (done < len) {
    const ssize_t n = ::read(fd, out + done, len - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(last_os_error_text());
    }
    if (n == 0) return fail("failed to fill whole buffer");
    done += static_cast<std::size_t>(n);
  }
  return {};
}

EntryType zip_entry_type(const vellmar_platform::ZipEntryInfo& info, std::string_view name) {
  const std::uint32_t kind = info.unix_mode().value_or(0) & 0xF000;
  switch (kind) {
    case 0x0000:
    case 0x4000:
    case 0x8000:
      return (!name.empty() && (name.back() == '/' || name.back() == '\\')) ? EntryType::directory : EntryType::file;
    case 0xA000:
      return EntryType::symlink;
    default:
      return EntryType::special;
  }
}

Result<ArchiveReport> list_zip(int fd) {
  auto count = zip_entry_count(fd);
  if (!count) return fail(std::move(count.error()));
  auto reader = vellmar_platform::ZipReader::open(fd);
  if (!reader) return fail(std::move(reader.error()));
  if (reader->size() != *count) {
    return fail("ZIP contains duplicate names or inconsistent entry counts. Its contents cannot be reviewed unambiguously.");
  }
  std::vector<EntryReport> entries;
  entries.reserve(reader->size());
  for (std::size_t i = 0; i < reader->size(); ++i) {
    if (auto raw = reader->open_raw(i); !raw) return fail(std::move(raw.error()));
    const auto& info = reader->entry(i);
    EntryReport e;
    e.name.assign(reader->name(i));
    e.entry_type = zip_entry_type(info, e.name);
    e.findings = analyse_path(e.name, e.entry_type);
    if (info.encrypted()) e.findings.push_back(make_finding(FindingCode::encrypted));
    if (info.method != 0 && info.method != 8) e.findings.push_back(make_finding(FindingCode::unsupported_compression));
    const std::uint64_t u = info.uncompressed_size, c = info.compressed_size;
    const double ratio = c > 0 ? static_cast<double>(u) / static_cast<double>(c)
                               : (u > 0 ? std::numeric_limits<double>::infinity() : 1.0);
    if (ratio > compression_ratio_threshold) {
      e.findings.push_back(make_finding(FindingCode::compression_ratio, ratio_text(ratio)));
    }
    e.size = u;
    e.compressed_size = c;
    entries.push_back(std::move(e));
  }
  return finish_report(format_zip, std::move(entries));
}

EntryType tar_entry_type(char flag) {
  switch (flag) {
    case '0':
    case '\0': return EntryType::file;
    case '1': return EntryType::hardlink;
    case '2': return EntryType::symlink;
    case '5': return EntryType::directory;
    default: return EntryType::special;
  }
}

Result<ArchiveReport> list_tar(vellmar_platform::ByteReader& stream, std::string_view format) {
  vellmar_platform::TarReader tar(stream);
  std::vector<EntryReport> entries;
  entries.reserve(1024);
  for (;;) {
    auto item = tar.next();
    if (item && !*item) break;
    if (entries.size() >= listing_entry_limit) return fail(fmt::format("archive contains more than {} entries", listing_entry_limit));
    if (!item) return fail(std::move(item.error()));
    const auto& t = tar.entry();
    EntryReport e;
    e.name = vellmar_platform::lossy_utf8(t.path);
    e.entry_type = tar_entry_type(t.type_flag);
    e.size = t.size.value_or(0);
    e.findings = analyse_path(e.name, e.entry_type);
    entries.push_back(std::move(e));
  }
  return finish_report(format, std::move(entries));
}

}  // namespace

std::string ratio_text(double ratio) {
  if (std::isinf(ratio)) return "inf";
  return fmt::format("{:.0f}", std::nearbyint(ratio));
}

Result<std::size_t> TarReadLimit::read(std::span<std::byte> buffer) {
  if (buffer.empty()) return 0;
  if (remaining_ == 0) return fail("TAR exceeds the unpacked review limit");
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), remaining_));
  auto got = decoder_.read(buffer.first(want));
  if (!got) return got;
  remaining_ -= *got;
  return got;
}

Result<std::uint64_t> zip_entry_count(int fd) {
  const off_t end = ::lseek(fd, 0, SEEK_END);
  if (end < 0) return fail(last_os_error_text());
  const auto L = static_cast<std::uint64_t>(end);
  const std::size_t T = static_cast<std::size_t>(std::min<std::uint64_t>(L, zip_tail_bytes));
  if (::lseek(fd, static_cast<off_t>(L - T), SEEK_SET) < 0) return fail(last_os_error_text());
  std::vector<unsigned char> tail(T);
  if (auto r = read_exact(fd, tail.data(), T); !r) return fail(std::move(r.error()));

  std::optional<std::size_t> found;
  for (std::size_t p = T >= 22 ? T - 22 + 1 : 0; p-- > 0;) {
    if (le32(&tail[p]) == 0x06054b50 && p + 22 + le16(&tail[p + 20]) == T) {
      found = p;
      break;
    }
  }
  if (!found) return fail("ZIP directory footer or comment is incomplete");
  const std::size_t p = *found;
  std::uint64_t n = le16(&tail[p + 10]);
  std::uint64_t s = le32(&tail[p + 12]);
  if (p >= 20 && le32(&tail[p - 20]) == 0x07064b50) {
    const std::uint64_t at = le64(&tail[p - 20 + 8]);
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) ||
        ::lseek(fd, static_cast<off_t>(at), SEEK_SET) < 0) {
      return fail(last_os_error_text());
    }
    unsigned char z[56] = {};
    if (auto r = read_exact(fd, z, sizeof z); !r) return fail(std::move(r.error()));
    if (le32(z) != 0x06064b50) return fail("Invalid ZIP64 directory location");
    n = le64(z + 32);
    s = le64(z + 40);
  } else if (s == 0xFFFFFFFFull) {
    return fail("Missing ZIP64 directory locator");
  }
  if (s > L || n > listing_entry_limit || s > zip_directory_limit) {
    return fail("ZIP central directory exceeds the local inspection limits");
  }
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(last_os_error_text());
  return n;
}

Result<ArchiveReport> inspect_file(int fd, std::string_view format) {
  if (::lseek(fd, 0, SEEK_SET) != 0) return fail(last_os_error_text());
  if (format == format_zip) return list_zip(fd);
  if (format == format_tar) {
    vellmar_platform::FdReader file(fd);
    vellmar_platform::BufferedReader buffered(file);
    return list_tar(buffered, format_tar);
  }
  if (format == format_tar_gz) {
    vellmar_platform::FdReader file(fd);
    vellmar_platform::GzipReader gzip(file);
    TarReadLimit limited(gzip);
    vellmar_platform::BufferedReader buffered(limited);
    return list_tar(buffered, format_tar_gz);
  }
  return fail("Unsupported archive format");
}

}  // namespace vellmar_core
