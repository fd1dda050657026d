#include "vellmar_core/extraction.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_set>
#include <fmt/format.h>

#include "archive_paths.hpp"
#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/archive_listing.hpp"
#include "vellmar_core/entry_rules.hpp"
#include "vellmar_core/review_copy.hpp"
#include "vellmar_platform/environment.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/local_path.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/temp_files.hpp"

namespace vellmar_core {

using vellmar_platform::ByteReader;
using vellmar_platform::fail;
using vellmar_platform::last_os_error_text;
using vellmar_platform::os_error_text;
using vellmar_platform::propagate;
using vellmar_platform::Result;
using vellmar_platform::UniqueFd;
using vellmar_platform::write_all;

namespace {

constexpr std::size_t kCopyBuffer = 256 * 1024;
constexpr std::size_t kHoleBlock = 4096;
constexpr unsigned kMaxWorkers = 8;
constexpr std::uint64_t kSpreadFrom = 32;  // fewer chosen entries are written by this thread

std::string quoted_literal(std::string_view name) {
  return vellmar_platform::json_text::quoted(name);
}

std::string unsafe_path(std::string_view name) { return "unsafe archive path " + quoted_literal(name); }

bool all_zero(const std::byte* p, std::size_t n) {
  static const std::byte zeros[kHoleBlock] = {};
  for (std::size_t i = 0; i < n; i += kHoleBlock) {
    if (std::memcmp(p + i, zeros, std::min(kHoleBlock, n - i)) != 0) return false;
  }
  return true;
}

// Writes entries below the content folder. Every folder is entered with O_NOFOLLOW, so nothing
// placed into the staging folder meanwhile can lead a write outside of it; the last folder used is
// kept open, because neighbouring entries mostly share it.
class EntryWriter {
 public:
  static Result<EntryWriter> open(const std::string& content_folder) {
    UniqueFd fd(::open(content_folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd) return fail(last_os_error_text());
    return EntryWriter(std::move(fd));
  }

  Result<std::uint64_t> write(ByteReader& data, const EntryReport& report, std::uint64_t running_total) {
    auto parts = prepare(report, running_total);
    if (!parts) return propagate(parts);
    if (report.entry_type == EntryType::Directory) return 0;
    return write_file(*parts, data, report);
  }

  // Everything of an entry but its file: the name rules, the limits and its folders. Answers the
  // parts of its path.
  Result<std::vector<std::string>> prepare(const EntryReport& report, std::uint64_t running_total) {
    auto relative = ensure_safe_relative(report.name, report.entry_type);
    if (!relative) return propagate(relative);
    if (report.blocked()) return fail(fmt::format("Blocked entry: {}", report.name));
    std::vector<std::string> parts = detail::PathParts::of(*relative).parts;

    if (report.entry_type == EntryType::Directory) {
      auto folder = folder_fd(parts, parts.size());
      if (!folder) return propagate(folder);
      return parts;
    }

    const std::uint64_t left = running_total >= kExtractionTotalLimit ? 0 : kExtractionTotalLimit - running_total;
    if (report.size > kExtractionEntryLimit || report.size > left) {
      return fail("Entry cannot be extracted within resource limits");
    }
    auto parent = folder_fd(parts, parts.size() - 1);
    if (!parent) return propagate(parent);
    // A file that another thread will create is taken now, as creating it would take it.
    if (planned_files_ != nullptr && !planned_files_->insert(*relative).second) return fail(os_error_text(EEXIST));
    return parts;
  }

  // Creates the file of a prepared entry and copies its data.
  Result<std::uint64_t> write_file(const std::vector<std::string>& parts, ByteReader& data, const EntryReport& report) {
    auto parent = folder_fd(parts, parts.size() - 1);
    if (!parent) return propagate(parent);
    UniqueFd file(::openat(*parent, parts.back().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (!file) return fail(last_os_error_text());

    // One byte more than recorded is asked for, so that longer data shows.
    const std::uint64_t limit = report.size + 1;
    std::uint64_t copied = 0;
    bool trailing_hole = false;
    while (copied < limit) {
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(buffer_.size(), limit - copied));
      auto got = data.read({buffer_.data(), want});
      if (!got) return propagate(got);
      if (*got == 0) break;
      const std::size_t n = *got;
      // Runs of zeros become holes: the same bytes, without writing them to the disk.
      if (n >= kHoleBlock && all_zero(buffer_.data(), n)) {
        if (::lseek(file.get(), static_cast<off_t>(n), SEEK_CUR) < 0) return fail(last_os_error_text());
        trailing_hole = true;
      } else {
        auto w = write_all(file.get(), buffer_.data(), n);
        if (!w) return propagate(w);
        trailing_hole = false;
      }
      copied += n;
    }
    if (copied != report.size) return fail(fmt::format("Entry size differs from the archive record: {}", report.name));
    if (trailing_hole && ::ftruncate(file.get(), static_cast<off_t>(copied)) != 0) return fail(last_os_error_text());
    return report.size;
  }

  // Files prepared here are created elsewhere later: folders and files are checked against this
  // set, so that they meet each other as they would if each file were created when prepared.
  void plan_files_in(std::unordered_set<std::string>& planned) { planned_files_ = &planned; }

 private:
  explicit EntryWriter(UniqueFd root) : root_(std::move(root)), buffer_(kCopyBuffer) {}

  // The folder made of the first `count` parts, created with its missing parents (0777).
  Result<int> folder_fd(const std::vector<std::string>& parts, std::size_t count) {
    if (count == 0) return root_.get();
    std::string key;
    for (std::size_t i = 0; i < count; ++i) {
      key += parts[i];
      key += '/';
    }
    if (cached_ && key == cached_key_) return cached_.get();
    int at = root_.get();
    UniqueFd current;
    std::string path;
    for (std::size_t i = 0; i < count; ++i) {
      const char* part = parts[i].c_str();
      if (i > 0) path += '/';
      path += parts[i];
      // A planned file stands where this folder would go: creating it fails as below.
      if (planned_files_ != nullptr && planned_files_->contains(path)) return fail(os_error_text(EEXIST));
      int made_error = 0;
      if (::mkdirat(at, part, 0777) != 0) made_error = errno;
      if (made_error != 0 && made_error != EEXIST) return fail(os_error_text(made_error));
      UniqueFd next(::openat(at, part, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (!next) {
        const int err = errno;
        // Something that is not a folder stands in the way: report it as the creation did.
        return fail(os_error_text(made_error == EEXIST && (err == ENOTDIR || err == ELOOP) ? EEXIST : err));
      }
      current = std::move(next);
      at = current.get();
    }
    cached_ = std::move(current);
    cached_key_ = std::move(key);
    return cached_.get();
  }

  UniqueFd root_;
  UniqueFd cached_;
  std::string cached_key_;
  std::vector<std::byte> buffer_;
  std::unordered_set<std::string>* planned_files_ = nullptr;
};

// The first failure in archive order, of the entries a walk has reached so far.
class FirstFailure {
 public:
  void add(std::size_t index, std::string text) {
    std::lock_guard lock(mutex_);
    if (index < index_) {
      index_ = index;
      text_ = std::move(text);
      before_.store(index, std::memory_order_relaxed);
    }
  }
  // Whether an entry at `index` can still matter: no failure before it.
  bool matters(std::size_t index) const { return index < before_.load(std::memory_order_relaxed); }
  std::optional<std::string> text() const {
    std::lock_guard lock(mutex_);
    if (index_ == SIZE_MAX) return std::nullopt;
    return text_;
  }

 private:
  mutable std::mutex mutex_;
  std::size_t index_ = SIZE_MAX;
  std::string text_;
  std::atomic<std::size_t> before_{SIZE_MAX};
};

Result<void> write_chosen(int copy_fd, ArchiveFormat format, const ArchiveReport& report,
                          const std::vector<bool>& chosen, EntryWriter& writer, std::uint64_t& total) {
  auto walk = review_walk(copy_fd, format);
  if (!walk) return propagate(walk);
  const std::size_t count = report.entries.size();
  for (;;) {
    auto more = walk->next();
    if (!more) return propagate(more);
    if (!*more) return {};
    const std::size_t index = walk->index();
    if (index >= count || !chosen[index]) continue;
    auto data = walk->data();
    if (!data) return propagate(data);
    auto written = writer.write(**data, report.entries[index], total);
    if (!written) return propagate(written);
    total += *written;
  }
}

// The same walk for a ZIP, with the files written by workers: this thread checks each entry and
// makes its folders in archive order, the workers create the files and copy their data. Of all
// failures the one of the earliest entry is reported, which is the one the walk above stops at:
// every entry before it is checked and written the same way, and whatever comes after it is
// thrown away with the staging folder.
Result<void> write_chosen_on_workers(int copy_fd, const ArchiveReport& report, const std::vector<bool>& chosen,
                                     EntryWriter& writer, const std::string& content, unsigned workers,
                                     std::uint64_t& total) {
  struct Task {
    std::size_t index;
    std::vector<std::string> parts;
    std::unique_ptr<ByteReader> data;
  };
  constexpr std::size_t kQueued = 128;  // entries checked and not yet written
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Task> tasks;
  bool walked = false;
  FirstFailure failure;

  auto work = [&] {
    auto own = EntryWriter::open(content);
    for (;;) {
      Task task;
      {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return walked || !tasks.empty(); });
        if (tasks.empty()) return;
        task = std::move(tasks.front());
        tasks.pop_front();
        wake.notify_all();
      }
      if (!failure.matters(task.index)) continue;
      if (!own) {
        failure.add(task.index, own.error());
        continue;
      }
      auto written = own->write_file(task.parts, *task.data, report.entries[task.index]);
      if (!written) failure.add(task.index, std::move(written.error()));
    }
  };
  std::vector<std::thread> threads;
  auto finish = [&] {
    {
      std::lock_guard lock(mutex);
      walked = true;
      wake.notify_all();
    }
    for (auto& t : threads) t.join();
  };
  try {
    for (unsigned i = 0; i < workers; ++i) threads.emplace_back(work);
  } catch (const std::system_error& e) {
    finish();
    return fail(os_error_text(e.code().value()));
  }

  std::unordered_set<std::string> planned;
  writer.plan_files_in(planned);
  auto walk_all = [&]() -> void {
    auto walk = review_walk(copy_fd, ArchiveFormat::Zip);
    if (!walk) return failure.add(0, std::move(walk.error()));
    const std::size_t count = report.entries.size();
    for (;;) {
      auto more = walk->next();
      // Where the walk itself fails, every entry handed out so far comes first.
      if (!more) return failure.add(SIZE_MAX - 1, std::move(more.error()));
      if (!*more) return;
      const std::size_t index = walk->index();
      if (index >= count || !chosen[index]) continue;
      if (!failure.matters(index)) return;
      auto data = walk->take_data();
      if (!data) return failure.add(index, std::move(data.error()));
      const EntryReport& entry = report.entries[index];
      auto parts = writer.prepare(entry, total);
      if (!parts) return failure.add(index, std::move(parts.error()));
      if (entry.entry_type == EntryType::Directory) continue;
      total += entry.size;
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return tasks.size() < kQueued; });
      tasks.push_back(Task{index, std::move(*parts), std::move(*data)});
      wake.notify_all();
    }
  };
  walk_all();
  finish();
  if (auto text = failure.text()) return fail(std::move(*text));
  return {};
}

}  // namespace

Result<std::string> ensure_safe_relative(std::string_view name, EntryType type) {
  const auto findings = analyse_path(name, type);
  if (std::any_of(findings.begin(), findings.end(), [](const Finding& f) { return f.severity == Severity::Danger; })) {
    return fail(unsafe_path(name));
  }
  std::string normal(name);
  std::replace(normal.begin(), normal.end(), '\\', '/');
  if (normal.empty()) return fail("empty archive path");
  const detail::PathParts parts = detail::PathParts::of(normal);
  if (parts.absolute) return fail(unsafe_path(name));
  std::string relative;
  for (const std::string& part : parts.parts) {
    if (part == ".") continue;
    if (part == "..") return fail(unsafe_path(name));
    if (!relative.empty()) relative += '/';
    relative += part;
  }
  if (relative.empty()) return fail("empty archive path");
  return relative;
}

Result<void> publish_directory(const std::string& from, const std::string& to) {
  return vellmar_platform::rename_no_replace(from, to);
}

Result<std::uint64_t> write_entry(ByteReader& data, const EntryReport& report, const std::string& content_folder,
                                  std::uint64_t running_total) {
  auto writer = EntryWriter::open(content_folder);
  if (!writer) return propagate(writer);
  return writer->write(data, report, running_total);
}

Result<ArchiveOperation> extract_reviewed(std::string_view archive_path, std::string_view destination,
                                          const std::optional<std::vector<std::uint64_t>>& selection,
                                          const std::optional<std::string>& reviewed_sha256) {
  return extract_reviewed(archive_path, destination, selection, reviewed_sha256, 0);
}

Result<ArchiveOperation> extract_reviewed(std::string_view archive_path, std::string_view destination_text,
                                          const std::optional<std::vector<std::uint64_t>>& selection,
                                          const std::optional<std::string>& reviewed_sha256, unsigned workers) {
  if (selection && !reviewed_sha256) return fail("Inspect and review the archive before selecting entries.");

  const std::string destination(destination_text);
  if (auto usable = vellmar_platform::check_local_path(destination); !usable) return propagate(usable);
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0) {
    return fail("destination already exists; extraction never merges or overwrites");
  }
  if (errno != ENOENT) return fail(last_os_error_text());

  auto format = format_of(archive_path);
  if (!format) return propagate(format);
  std::optional<std::string_view> expected;
  if (reviewed_sha256) expected = *reviewed_sha256;
  auto copy = snapshot_archive(archive_path, expected);
  if (!copy) return propagate(copy);
  auto report = inspect_file(copy->file.get(), *format);
  if (!report) return propagate(report);

  const std::size_t count = report->entries.size();
  std::vector<bool> chosen(count, selection ? false : true);
  std::uint64_t chosen_count = count;
  if (selection) {
    if (selection->empty()) return fail("Select at least one entry to extract.");
    std::vector<std::uint64_t> indices = *selection;
    std::sort(indices.begin(), indices.end());
    indices.erase(std::unique(indices.begin(), indices.end()), indices.end());
    for (std::uint64_t index : indices) {
      if (index >= count) return fail("Selection is outside the reviewed archive.");
      if (report->entries[index].blocked()) {
        return fail(fmt::format("Blocked entry cannot be extracted: {}", report->entries[index].name));
      }
      chosen[index] = true;
    }
    chosen_count = indices.size();
  } else {
    for (const auto& entry : report->entries) {
      if (entry.blocked()) return fail(fmt::format("Blocked entry cannot be extracted: {}", entry.name));
    }
  }

  if (auto start = vellmar_platform::seek_to(copy->file.get(), 0); !start) return propagate(start);

  const auto parent_parts = detail::PathParts::of(destination).parent();
  std::string parent_text = parent_parts ? parent_parts->text() : std::string();
  const std::string parent = parent_text.empty() ? std::string(".") : std::move(parent_text);
  auto made = detail::create_folders(parent);
  if (!made) return propagate(made);

  auto staging = vellmar_platform::TempFolder::create_in(parent);
  if (!staging) return propagate(staging);
  const std::string content = (staging->path() / "content").string();
  if (::mkdir(content.c_str(), 0777) != 0) return fail(last_os_error_text());

  std::uint64_t total = 0;
  {
    auto writer = EntryWriter::open(content);
    if (!writer) return propagate(writer);
    // Creating many files is where the time goes; for a ZIP it is spread over several threads.
    const unsigned cores = workers != 0 ? workers : std::min(vellmar_platform::usable_cores(), kMaxWorkers);
    const bool spread = *format == ArchiveFormat::Zip && cores > 1 && chosen_count >= kSpreadFrom;
    auto written = spread ? write_chosen_on_workers(copy->file.get(), *report, chosen, *writer, content, cores, total)
                          : write_chosen(copy->file.get(), *format, *report, chosen, *writer, total);
    if (!written) return propagate(written);
  }

  auto published = publish_directory(content, destination);
  if (!published) return propagate(published);
  return ArchiveOperation{destination, chosen_count, total};
}

}  // namespace vellmar_core
