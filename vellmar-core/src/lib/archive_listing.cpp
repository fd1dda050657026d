/*
 * Turns a review copy into an ArchiveReport for ZIP, TAR or TAR.GZ. inspect_file rewinds the
 * descriptor and hands it to list_zip or list_tar. Both step through the walk from review_walk and
 * build one EntryReport per entry with its type, size and analyse_path findings. They then pass
 * the list to finish_report for the archive-wide findings and counters. ZIP listing first checks
 * the end records with zip_entry_count; TAR listing is bounded by the entry limit and by the
 * walk's unpacked budget.
 */
#include "vellmar_core/archive_listing.hpp"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <limits>

#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/entry_rules.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/huge_pages.hpp"
#include "vellmar_platform/text.hpp"

namespace vellmar_core {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::Result;

namespace {

// Only the file-type bits of the Unix mode count, and an entry without a mode counts as type 0.
// For regular, folder and absent types a trailing slash or backslash decides: mode 0x41ED with
// name "a" is a File, and mode 0x81A4 with name "a/" is a Directory. 0xA000 is a symlink, and any
// other type is Special.
EntryType zip_entry_type(const vellmar_platform::ZipEntryInfo& info, std::string_view name) {
  const std::uint32_t kind = info.unix_mode().value_or(0) & 0xF000;
  switch (kind) {
    case 0x0000:
    case 0x4000:
    case 0x8000:
      return (!name.empty() && (name.back() == '/' || name.back() == '\\')) ? EntryType::Directory : EntryType::File;
    case 0xA000:
      return EntryType::Symlink;
    default:
      return EntryType::Special;
  }
}

Result<ArchiveReport> list_zip(int fd) {
  auto count = zip_entry_count(fd);
  if (!count) return propagate(count);
  auto walk = review_walk(fd, ArchiveFormat::Zip);
  if (!walk) return propagate(walk);
  const vellmar_platform::ZipReader& reader = *walk->zip();
  // The announced count and the reader's entries must agree exactly: 3 announced against 2 read
  // fails the whole listing rather than reviewing either set.
  if (reader.size() != *count) {
    return fail("ZIP contains duplicate names or inconsistent entry counts. Its contents cannot be reviewed unambiguously.");
  }
  std::vector<EntryReport> entries;
  // One reservation at the announced count is enough, because zip_entry_count already capped that
  // count at kListingEntryLimit.
  entries.reserve(reader.size());
  vellmar_platform::prefer_huge_pages(entries.data(), entries.capacity() * sizeof(EntryReport));
  for (;;) {
    auto more = walk->next();
    if (!more) return propagate(more);
    if (!*more) break;
    const std::size_t i = walk->index();
    const auto& info = reader.entry(i);
    EntryReport& e = entries.emplace_back();
    e.name.assign(reader.name(i));
    e.entry_type = zip_entry_type(info, e.name);
    e.findings = analyse_path(e.name, e.entry_type);
    if (info.encrypted()) e.findings.push_back(make_finding(FindingCode::Encrypted));
    // Only methods 0 and 8 (stored and deflate) escape this finding.
    if (info.method != 0 && info.method != 8) e.findings.push_back(make_finding(FindingCode::UnsupportedCompression));
    const std::uint64_t u = info.uncompressed_size, c = info.compressed_size;
    // With no packed bytes, the ratio is infinity when anything unpacks and 1 when nothing does.
    // For example, 1,000,000 over 4,000 is 250, which is above 200 and adds a finding with "250";
    // a ratio of exactly 200 adds none.
    const double ratio = c > 0 ? static_cast<double>(u) / static_cast<double>(c)
                               : (u > 0 ? std::numeric_limits<double>::infinity() : 1.0);
    if (ratio > kCompressionRatioThreshold) {
      e.findings.push_back(make_finding(FindingCode::CompressionRatio, ratio_text(ratio)));
    }
    e.size = u;
    e.compressed_size = c;
  }
  return finish_report(ArchiveFormat::Zip, std::move(entries));
}

EntryType tar_entry_type(char flag) {
  switch (flag) {
    case '0':
    case '\0': return EntryType::File;
    case '1': return EntryType::Hardlink;
    case '2': return EntryType::Symlink;
    case '5': return EntryType::Directory;
    default: return EntryType::Special;
  }
}

Result<ArchiveReport> list_tar(int fd, ArchiveFormat format) {
  auto walk = review_walk(fd, format);
  if (!walk) return propagate(walk);
  // How many entries there are shows only at the end of the walk, so the list grows as it is
  // written: in steps of eight times, which move few entries (and those without copying their
  // texts), each large step on huge pages, so that a small archive's review takes little memory
  // and a large one's few page faults.
  static_assert(std::is_nothrow_move_constructible_v<EntryReport>);
  std::vector<EntryReport> entries;
  auto grow = [&entries] {
    // Capacities step from 256 to 2,048 to 16,384 and then to 100,000, where the limit caps
    // 131,072.
    entries.reserve(std::min<std::size_t>(kListingEntryLimit, std::max<std::size_t>(256, entries.capacity() * 8)));
    vellmar_platform::prefer_huge_pages(entries.data(), entries.capacity() * sizeof(EntryReport));
  };
  for (;;) {
    auto item = walk->next();
    // A clean end is tested before the limit, so an archive of exactly 100,000 entries still
    // lists.
    if (item && !*item) break;
    // Counted before the item is looked at: a further entry and a further error end alike.
    if (entries.size() >= kListingEntryLimit) return fail(fmt::format("archive contains more than {} entries", kListingEntryLimit));
    if (!item) return propagate(item);
    const auto& t = *walk->tar_entry();
    if (entries.size() == entries.capacity()) grow();
    EntryReport& e = entries.emplace_back();
    e.name = vellmar_platform::lossy_utf8(t.path);
    // A sparse file's data is its packed form, never to be written as the file.
    e.entry_type = t.sparse ? EntryType::Special : tar_entry_type(t.type_flag);
    e.size = t.size.value_or(0);
    e.findings = analyse_path(e.name, e.entry_type);
  }
  return finish_report(format, std::move(entries));
}

}  // namespace

// nearbyint rounds in the current mode, which by default is nearest-even, so 250.5 gives "250" and
// 251.5 gives "252".
std::string ratio_text(double ratio) {
  if (std::isinf(ratio)) return "inf";
  return fmt::format("{:.0f}", std::nearbyint(ratio));
}

Result<std::uint64_t> zip_entry_count(int fd) {
  auto found = vellmar_platform::find_zip_end_record(fd);
  if (!found) return propagate(found);
  if (!*found) return fail("ZIP directory footer or comment is incomplete");
  const vellmar_platform::ZipEndRecord& end = **found;
  std::uint64_t n = end.entries;
  std::uint64_t s = end.directory_size;
  // With a ZIP64 locator, the ZIP64 record's count and size replace the classic ones. Without a
  // locator, a classic size of 0xFFFFFFFF marks a ZIP64 value that cannot be found.
  if (end.zip64_end_offset) {
    auto z64 = vellmar_platform::read_zip64_end_record(fd, *end.zip64_end_offset);
    if (!z64) return propagate(z64);
    if (!*z64) return fail("Invalid ZIP64 directory location");
    n = (*z64)->entries;
    s = (*z64)->directory_size;
  } else if (s == 0xFFFFFFFFull) {
    return fail("Missing ZIP64 directory locator");
  }
  // The directory must fit within the file, hold at most 100,000 entries and take at most 64 MiB.
  if (s > end.file_length || n > kListingEntryLimit || s > kZipDirectoryLimit) {
    return fail("ZIP central directory exceeds the local inspection limits");
  }
  if (auto start = vellmar_platform::seek_to(fd, 0); !start) return propagate(start);
  return n;
}

Result<vellmar_platform::ArchiveWalk> review_walk(int fd, ArchiveFormat format) {
  return vellmar_platform::ArchiveWalk::open(fd, format, {kUnpackedBudget, kUnpackedLimitText});
}

Result<ArchiveReport> inspect_file(int fd, ArchiveFormat format) {
  // Rewinds first, so a descriptor left at any position is listed from its start.
  if (auto start = vellmar_platform::seek_to(fd, 0); !start) return propagate(start);
  if (format == ArchiveFormat::Zip) return list_zip(fd);
  return list_tar(fd, format);
}

Result<ArchiveReport> inspect_file(int fd, std::string_view format) {
  // The text must match format_text exactly, with case: "zip" or "TGZ" fails.
  for (ArchiveFormat known : {ArchiveFormat::Zip, ArchiveFormat::Tar, ArchiveFormat::TarGz}) {
    if (format == format_text(known)) return inspect_file(fd, known);
  }
  return fail("Unsupported archive format");
}

}  // namespace vellmar_core
