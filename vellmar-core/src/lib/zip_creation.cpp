#include "vellmar_core/zip_creation.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <fmt/format.h>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>

#include "archive_paths.hpp"
#include "vellmar_platform/byte_reader.hpp"
#include "vellmar_platform/crc32.hpp"
#include "vellmar_platform/environment.hpp"
#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/local_path.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/temp_files.hpp"
#include "vellmar_platform/text.hpp"
#include "vellmar_platform/zip_writer.hpp"

namespace vellmar_core {

using detail::PathParts;
using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::last_os_error_text;
using vellmar_platform::os_error_text;
using vellmar_platform::Result;
using vellmar_platform::UniqueFd;
using vellmar_platform::ZipFileEncoder;
using vellmar_platform::ZipWriter;

namespace {

// Files are deflated on worker threads, each into memory, and written in walk order by the
// calling thread, so the entries come in the same order as a one-by-one pass would give them. Every
// file is compressed in pieces of the same size, each on its own (see ZipFileEncoder), so the bytes
// do not depend on the number of workers: a file of at most one piece is one whole-buffer
// compression by the worker that took it; the pieces of a larger file are compressed by all
// workers, while the worker that took it reads it, keeps a bounded number of pieces in flight,
// helps compress them and streams them out in order once the file's turn comes.
constexpr std::size_t kHeldLimit = 48u << 20;      // compressed bytes held by all waiting files
constexpr std::size_t kWalkAhead = 1024;           // entries walked ahead of the writer
constexpr unsigned kMaxWorkers = 8;

enum class Kind { Folder, File, Failure };
enum class State { Queued, Running, Done, Failed, WantsStream, Streaming, Streamed };

struct Job {
  Kind kind = Kind::File;
  std::string name;  // archive name; a folder's ends with "/"
  std::string path;  // the file to read
  std::string error;
  State state = State::Queued;
  std::vector<unsigned char> data;
  std::uint64_t size = 0;
  std::uint32_t crc32 = 0;
};
using JobPtr = std::shared_ptr<Job>;

// Pieces and their buffers are used again for the next pieces: fresh megabytes would be page
// faults to fill.
struct Piece {
  std::unique_ptr<std::byte[]> input;
  std::size_t size = 0;
  std::unique_ptr<unsigned char[]> output;
  std::size_t output_size = 0;
  bool last = false;
  bool done = false;
  std::string error;
};
using PiecePtr = std::shared_ptr<Piece>;

std::shared_ptr<Job> failure_job(std::string text) {
  auto job = std::make_shared<Job>();
  job->kind = Kind::Failure;
  job->error = std::move(text);
  return job;
}

std::string archive_name(std::string_view raw) { return vellmar_platform::lossy_utf8(raw); }

struct DirCloser {
  void operator()(DIR* dir) const { ::closedir(dir); }
};

Result<std::vector<std::string>> folder_items(const std::string& path) {
  std::unique_ptr<DIR, DirCloser> dir(::opendir(path.c_str()));
  if (!dir) return fail(last_os_error_text());
  std::vector<std::string> names;
  for (;;) {
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (e == nullptr) {
      if (errno != 0) return fail(last_os_error_text());
      break;
    }
    const std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  // std::string compares as unsigned bytes, a prefix first.
  std::sort(names.begin(), names.end());
  return names;
}

// The depth-first walk over all sources; yields the entries in archive order.
class Walker {
 public:
  explicit Walker(const std::vector<std::string>& sources) : sources_(sources) {}

  bool done() const { return done_ && ready_.empty(); }

  // The next entry, or null when the item yields none (a FIFO) or the walk is over.
  JobPtr next() {
    if (!ready_.empty()) {
      JobPtr job = ready_.front();
      ready_.pop_front();
      return job;
    }
    if (done_) return nullptr;
    if (!stack_.empty()) {
      Frame& f = stack_.back();
      if (f.index == f.items.size()) {
        stack_.pop_back();
        return nullptr;
      }
      const std::string& item = f.items[f.index++];
      const std::string path = detail::join_path(f.path, item);
      const std::string name = f.name.empty() ? item : f.name + "/" + item;
      return visit(path, name);
    }
    if (next_source_ < sources_.size()) {
      const std::string& source = sources_[next_source_++];
      const PathParts parts = PathParts::of(source);
      // A source is named relative to its parent folder, so its name is its last part; the root
      // has no parent and gives its items their own names.
      const std::string name = parts.parts.empty() ? std::string() : parts.parts.back();
      return visit(source, name);
    }
    done_ = true;
    return nullptr;
  }

 private:
  struct Frame {
    std::string path;
    std::string name;
    std::vector<std::string> items;
    std::size_t index = 0;
  };

  JobPtr stop_with(std::string text) {
    done_ = true;
    stack_.clear();
    return failure_job(std::move(text));
  }

  JobPtr visit(const std::string& path, const std::string& raw_name) {
    struct stat st {};
    if (auto usable = vellmar_platform::check_local_path(path); !usable) return stop_with(std::move(usable.error()));
    if (::lstat(path.c_str(), &st) != 0) return stop_with(last_os_error_text());
    if (S_ISLNK(st.st_mode)) return stop_with(fmt::format("refusing to archive symbolic link {}", path));
    // On this system a backslash is part of a name, but ZIP readers take it for a separator: a file
    // "f\" would come back as an empty folder, a folder "a\b" as two levels. Nothing can keep it.
    if (raw_name.find('\\') != std::string::npos) {
      return stop_with(fmt::format("refusing to archive name with backslash {}", path));
    }
    const std::string name = archive_name(raw_name);
    if (!name.empty() && !names_.insert(name).second) {
      return stop_with(fmt::format("duplicate archive path refused: {}", name));
    }
    if (S_ISDIR(st.st_mode)) {
      JobPtr folder;
      if (!name.empty()) {
        folder = std::make_shared<Job>();
        folder->kind = Kind::Folder;
        folder->name = name + "/";
      }
      auto items = folder_items(path);
      if (!items) {
        JobPtr failure = stop_with(std::move(items.error()));
        if (!folder) return failure;
        ready_.push_back(failure);
        return folder;
      }
      stack_.push_back(Frame{path, raw_name, std::move(*items), 0});
      return folder;
    }
    if (S_ISREG(st.st_mode)) {
      auto job = std::make_shared<Job>();
      job->kind = Kind::File;
      job->name = name;
      job->path = path;
      return job;
    }
    // FIFOs, sockets and devices are left out; their names stay taken.
    return nullptr;
  }

  const std::vector<std::string>& sources_;
  std::size_t next_source_ = 0;
  std::vector<Frame> stack_;
  std::unordered_set<std::string> names_;
  std::deque<JobPtr> ready_;
  bool done_ = false;
};

class Packer {
 public:
  Packer(ZipWriter& writer, const PackingSettings& settings) : writer_(writer), settings_(settings) {}
  ~Packer() { stop_workers(); }

  Result<void> run(Walker& walker, std::uint64_t& entries, std::uint64_t& bytes) {
    auto started = start_workers();
    if (!started) return propagate(started);
    std::deque<JobPtr> window;
    for (;;) {
      while (!walker.done() && window.size() < kWalkAhead && held() < kHeldLimit) {
        JobPtr job = walker.next();
        if (!job) continue;
        if (job->kind == Kind::File) {
          std::lock_guard lock(mutex_);
          queue_.push_back(job);
          wake_.notify_all();
        }
        window.push_back(std::move(job));
      }
      if (window.empty()) return {};

      JobPtr head = window.front();
      if (head->kind == Kind::Folder) {
        auto r = writer_.add_directory(head->name);
        if (!r) return propagate(r);
        ++entries;
        window.pop_front();
        continue;
      }
      if (head->kind == Kind::Failure) return fail(head->error);

      std::unique_lock lock(mutex_);
      if (head_ != head.get()) {
        head_ = head.get();
        wake_.notify_all();
      }
      const bool can_walk = !walker.done() && window.size() < kWalkAhead && held_ < kHeldLimit;
      auto settled = [&] {
        return head->state == State::Done || head->state == State::Failed ||
               head->state == State::WantsStream || head->state == State::Streamed;
      };
      if (!settled()) {
        if (can_walk) continue;
        wake_.wait(lock, settled);
      }
      if (head->state == State::Failed) return fail(head->error);
      if (head->state == State::WantsStream) {
        // The worker writes this entry itself; the writer is not touched here meanwhile.
        head->state = State::Streaming;
        wake_.notify_all();
        wake_.wait(lock, [&] { return head->state == State::Streamed || head->state == State::Failed; });
        if (head->state == State::Failed) return fail(head->error);
      }
      if (head->state == State::Done) {
        lock.unlock();
        auto r = writer_.add_file(head->name, head->data, head->crc32, head->size);
        if (!r) return propagate(r);
        lock.lock();
        held_ -= head->data.size();
        wake_.notify_all();
      }
      lock.unlock();
      ++entries;
      bytes += head->size;
      window.pop_front();
    }
  }

 private:
  std::size_t held() {
    std::lock_guard lock(mutex_);
    return held_;
  }

  Result<void> start_workers() {
    const unsigned n = settings_.workers != 0 ? settings_.workers
                                              : std::clamp(vellmar_platform::usable_cores(), 1u, kMaxWorkers);
    in_flight_limit_ = 2 * n;
    try {
      for (unsigned i = 0; i < n; ++i) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error& e) {
      if (workers_.empty()) return fail(os_error_text(e.code().value()));
    }
    return {};
  }

  void stop_workers() {
    {
      std::lock_guard lock(mutex_);
      stop_ = true;
      wake_.notify_all();
    }
    for (auto& t : workers_) t.join();
    workers_.clear();
  }

  void work() {
    ZipFileEncoder encoder;
    // The first piece of each file this worker takes, and its compressed form.
    std::unique_ptr<std::byte[]> first;
    std::unique_ptr<unsigned char[]> first_out;
    for (;;) {
      JobPtr job;
      PiecePtr piece;
      {
        std::unique_lock lock(mutex_);
        // While the finished files waiting for their turn hold too much, only the file to be
        // written next is started.
        wake_.wait(lock, [&] {
          return stop_ || !pieces_.empty() ||
                 (!queue_.empty() && (held_ < kHeldLimit || queue_.front().get() == head_));
        });
        if (stop_) return;
        // Pieces first: a file cut into pieces is being written out, or soon will be.
        if (!pieces_.empty()) {
          piece = pieces_.front();
          pieces_.pop_front();
        } else {
          job = queue_.front();
          queue_.pop_front();
          job->state = State::Running;
        }
      }
      if (piece) {
        compress_piece(*piece, encoder);
        continue;
      }
      if (!first) {
        first = std::make_unique_for_overwrite<std::byte[]>(settings_.piece_size);
        first_out = std::make_unique_for_overwrite<unsigned char[]>(output_bound());
      }
      compress(*job, {first.get(), settings_.piece_size}, {first_out.get(), output_bound()}, encoder);
    }
  }

  std::size_t output_bound() const { return ZipFileEncoder::piece_bound(settings_.piece_size); }

  void compress_piece(Piece& piece, ZipFileEncoder& encoder) {
    auto n = encoder.write_piece({piece.input.get(), piece.size}, piece.last, {piece.output.get(), output_bound()});
    std::lock_guard lock(mutex_);
    if (n) {
      piece.output_size = *n;
    } else {
      piece.error = std::move(n.error());
    }
    piece.done = true;
    wake_.notify_all();
  }

  PiecePtr new_piece() {
    {
      std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        PiecePtr piece = std::move(spare_.back());
        spare_.pop_back();
        return piece;
      }
    }
    auto piece = std::make_shared<Piece>();
    piece->input = std::make_unique_for_overwrite<std::byte[]>(settings_.piece_size);
    piece->output = std::make_unique_for_overwrite<unsigned char[]>(output_bound());
    return piece;
  }

  void recycle(PiecePtr piece) {
    piece->size = 0;
    piece->output_size = 0;
    piece->last = false;
    piece->done = false;
    piece->error.clear();
    std::lock_guard lock(mutex_);
    if (spare_.size() < in_flight_limit_) spare_.push_back(std::move(piece));
  }

  Result<PiecePtr> read_piece(vellmar_platform::FdReader& reader) {
    PiecePtr piece = new_piece();
    auto got = vellmar_platform::read_full(reader, {piece->input.get(), settings_.piece_size});
    if (!got) return propagate(got);
    piece->size = *got;
    return piece;
  }

  void compress(Job& job, std::span<std::byte> first, std::span<unsigned char> first_out, ZipFileEncoder& encoder) {
    // O_NONBLOCK: an item that became a FIFO since the walk must not hang the open.
    UniqueFd fd(::open(job.path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return settle(job, State::Failed, last_os_error_text());
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return settle(job, State::Failed, last_os_error_text());
    if (!S_ISREG(st.st_mode)) {
      return settle(job, State::Failed, fmt::format("source changed while it was archived: {}", job.path));
    }
    vellmar_platform::FdReader reader(fd.get());
    auto got = vellmar_platform::read_full(reader, first);
    if (!got) return settle(job, State::Failed, std::move(got.error()));
    if (*got == first.size()) {
      // A full piece may be followed by more: read ahead to learn whether it is the only one.
      auto next = read_piece(reader);
      if (!next) return settle(job, State::Failed, std::move(next.error()));
      if ((*next)->size != 0) {
        PiecePtr current = new_piece();
        std::copy(first.begin(), first.end(), current->input.get());
        current->size = first.size();
        return compress_in_pieces(job, reader, std::move(current), std::move(*next), encoder);
      }
      recycle(std::move(*next));
    }
    const std::span<const std::byte> data = first.first(*got);
    auto n = encoder.write_piece(data, true, first_out);
    if (!n) return settle(job, State::Failed, std::move(n.error()));
    job.data.assign(first_out.begin(), first_out.begin() + static_cast<std::ptrdiff_t>(*n));
    job.size = data.size();
    job.crc32 = vellmar_platform::crc32_update(0, data);
    settle(job, State::Done);
  }

  // Waits for the worker that streams `job` to get its turn; false when the packer stops.
  bool wait_for_turn(Job& job) {
    std::unique_lock lock(mutex_);
    job.state = State::WantsStream;
    wake_.notify_all();
    wake_.wait(lock, [&] { return stop_ || job.state == State::Streaming; });
    return !stop_;
  }

  // `current` and `next` are the file's first two pieces.
  void compress_in_pieces(Job& job, vellmar_platform::FdReader& reader, PiecePtr current, PiecePtr next,
                          ZipFileEncoder& encoder) {
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
    std::deque<PiecePtr> flight;
    bool streaming = false;
    // Writes the oldest piece once it is compressed, compressing waiting pieces meanwhile.
    auto write_oldest = [&]() -> Result<bool> {
      PiecePtr oldest = flight.front();
      flight.pop_front();
      {
        std::unique_lock lock(mutex_);
        while (!oldest->done) {
          if (stop_) return false;
          if (pieces_.empty()) {
            wake_.wait(lock);
            continue;
          }
          PiecePtr other = pieces_.front();
          pieces_.pop_front();
          lock.unlock();
          compress_piece(*other, encoder);
          lock.lock();
        }
      }
      if (!oldest->error.empty()) return fail(oldest->error);
      if (!streaming) {
        if (!wait_for_turn(job)) return false;
        auto r = writer_.begin_file(job.name);
        if (!r) return propagate(r);
        streaming = true;
      }
      auto r = writer_.write_compressed({oldest->output.get(), oldest->output_size});
      if (!r) return propagate(r);
      recycle(std::move(oldest));
      return true;
    };

    for (;;) {
      crc = vellmar_platform::crc32_update(crc, current->input.get(), current->size);
      size += current->size;
      if (size > ZipFileEncoder::kMaxEntryBytes) {
        return settle(job, State::Failed, std::string(vellmar_platform::kLargeFileText));
      }
      current->last = !next;
      {
        std::lock_guard lock(mutex_);
        if (stop_) return;
        pieces_.push_back(current);
        flight.push_back(current);
        wake_.notify_all();
      }
      while (!flight.empty() && (flight.size() >= in_flight_limit_ || !next)) {
        auto written = write_oldest();
        if (!written) return settle(job, State::Failed, std::move(written.error()));
        if (!*written) return;
      }
      if (!next) break;
      current = std::move(next);
      if (current->size == settings_.piece_size) {
        // A full piece may be followed by more: read ahead to learn whether it is the last.
        auto more = read_piece(reader);
        if (!more) return settle(job, State::Failed, std::move(more.error()));
        if ((*more)->size != 0) next = std::move(*more);
      }
    }
    auto r = writer_.end_file(crc, size);
    if (!r) return settle(job, State::Failed, std::move(r.error()));
    job.size = size;
    settle(job, State::Streamed);
  }

  void settle(Job& job, State state, std::string error = {}) {
    std::lock_guard lock(mutex_);
    job.error = std::move(error);
    if (state == State::Done) held_ += job.data.size();
    if (state == State::Failed) std::vector<unsigned char>().swap(job.data);
    job.state = state;
    wake_.notify_all();
  }

  ZipWriter& writer_;
  const PackingSettings settings_;
  std::size_t in_flight_limit_ = 2;  // pieces of one file read and not yet written
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<JobPtr> queue_;
  std::deque<PiecePtr> pieces_;
  std::vector<PiecePtr> spare_;
  std::size_t held_ = 0;
  const Job* head_ = nullptr;  // the file to be written next
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

Result<std::string> canonical(const std::string& path) {
  if (auto usable = vellmar_platform::check_local_path(path); !usable) return propagate(usable);
  char* resolved = ::realpath(path.c_str(), nullptr);
  if (resolved == nullptr) return fail(last_os_error_text());
  std::string out = resolved;
  std::free(resolved);
  return out;
}

// Component by component: /a/bc does not lie inside /a/b.
bool lies_inside(const std::string& path, const std::string& folder) {
  if (folder == "/") return path.size() > 1 && path.front() == '/';
  return path.size() > folder.size() && path.compare(0, folder.size(), folder) == 0 && path[folder.size()] == '/';
}

}  // namespace

Result<ArchiveOperation> create_zip(const std::vector<std::string>& sources, std::string_view destination) {
  return create_zip(sources, destination, PackingSettings{});
}

Result<ArchiveOperation> create_zip(const std::vector<std::string>& sources, std::string_view destination_text,
                                    const PackingSettings& settings) {
  if (sources.empty()) return fail("choose at least one file or folder");
  const std::string destination(destination_text);

  if (auto usable = vellmar_platform::check_local_path(destination); !usable) return propagate(usable);
  struct stat st {};
  if (::stat(destination.c_str(), &st) == 0) {
    return fail("destination already exists");
  }

  const PathParts dest_parts = PathParts::of(destination);
  const auto file_name = dest_parts.file_name();
  if (!file_name) return fail("choose a destination ZIP file");
  const std::string parent = dest_parts.parent()->text();
  auto made = detail::create_folders(parent);
  if (!made) return propagate(made);
  auto folder = canonical(parent);
  if (!folder) return propagate(folder);
  const std::string dest_path = detail::join_path(*folder, *file_name);

  for (const std::string& source : sources) {
    auto resolved = canonical(source);
    if (!resolved) return fail(fmt::format("could not read source {}: {}", source, resolved.error()));
    struct stat sst {};
    const bool is_folder = ::stat(resolved->c_str(), &sst) == 0 && S_ISDIR(sst.st_mode);
    if (dest_path == *resolved || (is_folder && lies_inside(dest_path, *resolved))) {
      return fail(fmt::format("destination cannot be inside selected source {}", source));
    }
  }

  auto temp = vellmar_platform::TempFile::create_in(*folder);
  if (!temp) return propagate(temp);

  ArchiveOperation result;
  result.destination = dest_path;
  {
    ZipWriter writer(temp->fd());
    Walker walker(sources);
    {
      Packer packer(writer, settings);
      auto packed = packer.run(walker, result.entries, result.bytes);
      if (!packed) return propagate(packed);
    }
    auto finished = writer.finish();
    if (!finished) return propagate(finished);
  }
  auto synced = temp->sync();
  if (!synced) return propagate(synced);
  auto published = temp->persist_no_replace(dest_path);
  if (!published) return propagate(published);
  return result;
}

}  // namespace vellmar_core
