#include "vellmar_sftp/transfer/staging.hpp"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>
#include <vector>

#include "transfer/paths.hpp"
#include "transfer/remote_file.hpp"
#include "vellmar_platform/digest.hpp"
#include "vellmar_platform/local_path.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/temp_files.hpp"
#include "vellmar_platform/text.hpp"
#include "vellmar_sftp/remote_ops.hpp"

namespace vellmar_sftp::transfer {

using vellmar_platform::check_local_path;
using vellmar_platform::fail;
using vellmar_platform::last_os_error_text;
using vellmar_platform::propagate;
using vellmar_platform::UniqueFd;

namespace {

constexpr std::int32_t kNoSuchFile = 2;
constexpr std::uint64_t kReportInterval = 150'000'000;  // ns

class LocalFile final : public Stage {
 public:
  explicit LocalFile(UniqueFd fd) : fd_(std::move(fd)) {}

  Result<std::size_t> read(std::span<std::byte> buffer) override { return vellmar_platform::read_some(fd_.get(), buffer); }
  Result<void> seek(std::uint64_t position) override { return vellmar_platform::seek_to(fd_.get(), position); }
  Result<void> write_all(std::span<const std::byte> data) override { return vellmar_platform::write_all(fd_.get(), data); }
  Result<std::optional<bool>> sync() override {
    if (auto synced = vellmar_platform::sync_to_device(fd_.get()); !synced) return propagate(synced);
    return std::optional<bool>();
  }
  Result<void> close() override {
    fd_.reset();
    return {};
  }

 private:
  UniqueFd fd_;
};

class RemoteReader final : public SeekableReader {
 public:
  RemoteReader(ConnectedSession& session, SftpHandle handle, std::uint64_t length) : file_(session, std::move(handle)) {
    file_.set_length(length);
  }
  Result<std::size_t> read(std::span<std::byte> buffer) override { return file_.read(buffer); }
  Result<void> seek(std::uint64_t position) override { return file_.seek(position); }

 private:
  RemoteFile file_;
};

// Opens a remote file; the open failure as the SSH error text.
Result<SftpHandle> open_remote(ConnectedSession& session, std::string_view path, unsigned long flags, long mode) {
  auto sftp = session.open_sftp();
  if (!sftp) return fail(sftp.error().text());
  if (auto usable = check_remote_path(path); !usable) return fail(usable.error().text());
  SftpHandle handle = session.adopt(session.bounded([&] {
    return libssh2_sftp_open_ex(*sftp, path.data(), static_cast<unsigned int>(path.size()), flags, mode,
                                LIBSSH2_SFTP_OPENFILE);
  }));
  if (!handle) return fail(session.sftp_open_error().text());
  return handle;
}

}  // namespace

class Stage::Local final : public Stage {
 public:
  explicit Local(UniqueFd fd) : file_(std::move(fd)) {}
  Result<std::size_t> read(std::span<std::byte> b) override { return file_.read(b); }
  Result<void> seek(std::uint64_t p) override { return file_.seek(p); }
  Result<void> write_all(std::span<const std::byte> d) override { return file_.write_all(d); }
  Result<std::optional<bool>> sync() override { return file_.sync(); }
  Result<void> close() override { return file_.close(); }

 private:
  LocalFile file_;
};

class Stage::Remote final : public Stage {
 public:
  Remote(ConnectedSession& session, SftpHandle handle, std::uint64_t length)
      : session_(session), file_(session, std::move(handle)) {
    file_.set_length(length);
  }
  Result<std::size_t> read(std::span<std::byte> b) override { return file_.read(b); }
  Result<void> seek(std::uint64_t p) override { return file_.seek(p); }
  Result<void> write_all(std::span<const std::byte> d) override { return file_.write_all(d); }
  Result<std::optional<bool>> sync() override {
    if (auto flushed = file_.flush(); !flushed) return propagate(flushed);
    auto outcome = remote_fsync_result(remote_fsync(session_, file_.handle()));
    if (!outcome) return propagate(outcome);
    return std::optional<bool>(*outcome);
  }
  Result<void> close() override { return file_.close(); }

 private:
  ConnectedSession& session_;
  RemoteFile file_;
};

std::unique_ptr<SeekableReader> local_reader(UniqueFd fd) {
  return std::make_unique<vellmar_platform::FdReader>(std::move(fd));
}

Result<std::unique_ptr<SeekableReader>> open_remote_reader(ConnectedSession& session, std::string_view path,
                                                           std::uint64_t length) {
  auto handle = open_remote(session, path, LIBSSH2_FXF_READ, 0);
  if (!handle) return propagate(handle);
  return std::unique_ptr<SeekableReader>(std::make_unique<RemoteReader>(session, std::move(*handle), length));
}

std::string_view phase_text(TransferPhase phase) {
  return vellmar_platform::enum_text(kTransferPhaseTexts, phase, TransferPhase::Preparing);
}

std::uint64_t steady_now_ns() {
  return static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
          .count());
}

Result<HashOutcome> hash_reader(SeekableReader& reader, std::uint64_t limit) {
  // This thread reads (libssh2 wants one thread per session), the pipe's thread hashes the
  // buffer read before. Remote reads give what one 2 MiB libssh2 call brought; the buffers take
  // that whole.
  vellmar_platform::Sha256Pipe sha(kRemoteBuffer, 4);
  std::uint64_t total = 0;
  for (;;) {
    const std::span<std::byte> buffer = sha.buffer();
    auto n = reader.read(buffer);
    if (!n) return propagate(n);
    if (*n == 0) break;
    total += *n;
    if (total > limit) return fail("File changed or exceeded the expected length");
    sha.submit(*n);
  }
  auto digest = sha.finish();
  if (!digest) return propagate(digest);
  return HashOutcome{total, vellmar_platform::hex_lower(*digest)};
}

Result<std::optional<std::uint64_t>> regular_local(std::string_view path) {
  if (auto usable = check_local_path(path); !usable) return propagate(usable);
  const std::string p(path);
  struct stat st{};
  if (::lstat(p.c_str(), &st) != 0) {
    if (errno == ENOENT) return std::optional<std::uint64_t>();
    return fail(last_os_error_text());
  }
  if (!S_ISREG(st.st_mode)) return fail("Expected a regular local file");
  return std::optional<std::uint64_t>(static_cast<std::uint64_t>(st.st_size));
}

Result<std::optional<std::uint64_t>> regular_remote(ConnectedSession& session, std::string_view path) {
  auto sftp = session.open_sftp();
  if (!sftp) return fail(sftp.error().text());
  if (auto usable = check_remote_path(path); !usable) return fail(usable.error().text());
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  const int rc = session.bounded([&] {
    return libssh2_sftp_stat_ex(*sftp, path.data(), static_cast<unsigned int>(path.size()), LIBSSH2_SFTP_LSTAT,
                                &attrs);
  });
  if (rc != 0) {
    const SshError error = session.sftp_error(rc);
    if (error.is_sftp(kNoSuchFile)) return std::optional<std::uint64_t>();
    return fail(error.text());
  }
  if (!(attrs.flags & LIBSSH2_SFTP_ATTR_PERMISSIONS) || !LIBSSH2_SFTP_S_ISREG(attrs.permissions)) {
    return fail("Expected a regular remote file");
  }
  if (!(attrs.flags & LIBSSH2_SFTP_ATTR_SIZE)) return fail("Server omitted file size");
  return std::optional<std::uint64_t>(attrs.filesize);
}

Result<OpenedStage> open_stage(ConnectedSession& session, const Journal& journal, bool fresh) {
  auto path = journal.stage();
  if (!path) return propagate(path);
  if (journal.binding.direction == TransferDirection::Download) {
    auto present = regular_local(*path);
    if (!present) return propagate(present);
    if (fresh && *present) return fail("Local staging name is already in use");
    const int flags = O_RDWR | O_NOFOLLOW | O_CLOEXEC | (*present ? 0 : O_CREAT | O_EXCL);
    UniqueFd fd(::open(path->c_str(), flags, 0600));
    if (!fd) return fail(last_os_error_text());
    struct stat st{};
    if (::fstat(fd.get(), &st) != 0) return fail(last_os_error_text());
    if (!S_ISREG(st.st_mode)) return fail("Local stage is not a regular file");
    return OpenedStage{std::make_unique<Stage::Local>(std::move(fd)), present->value_or(0)};
  }
  auto present = regular_remote(session, *path);
  if (!present) return propagate(present);
  if (fresh && *present) return fail("Remote staging name is already in use");
  const unsigned long flags = *present ? (LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE)
                                       : (LIBSSH2_FXF_READ | LIBSSH2_FXF_WRITE | LIBSSH2_FXF_CREAT | LIBSSH2_FXF_EXCL);
  auto handle = open_remote(session, *path, flags, 0600);
  if (!handle) return fail("Could not open the private remote staging file: " + handle.error());
  const std::uint64_t offset = present->value_or(0);
  return OpenedStage{std::make_unique<Stage::Remote>(session, std::move(*handle), offset), offset};
}

Result<void> verify_prefix(SeekableReader& source, Stage& stage, std::uint64_t length) {
  std::vector<std::byte> a(kChunk), b(kChunk);
  while (length > 0) {
    const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(length, kChunk));
    if (auto r = vellmar_platform::read_exact(source, std::span(a).first(n)); !r) return propagate(r);
    if (auto r = vellmar_platform::read_exact(stage, std::span(b).first(n)); !r) return propagate(r);
    if (std::memcmp(a.data(), b.data(), n) != 0) {
      return fail("Saved partial differs from the source. Discard the partial before starting over.");
    }
    length -= n;
  }
  return {};
}

Result<std::optional<std::string>> destination_digest(ConnectedSession& session, const Journal& journal) {
  const auto& b = journal.binding;
  std::unique_ptr<SeekableReader> reader;
  if (b.direction == TransferDirection::Download) {
    auto size = regular_local(b.local);
    if (!size) return propagate(size);
    if (!*size || **size != journal.bytes) return std::optional<std::string>();
    UniqueFd fd(::open(b.local.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(last_os_error_text());
    reader = local_reader(std::move(fd));
  } else {
    auto size = regular_remote(session, b.remote);
    if (!size) return propagate(size);
    if (!*size || **size != journal.bytes) return std::optional<std::string>();
    auto opened = open_remote_reader(session, b.remote, journal.bytes);
    if (!opened) return propagate(opened);
    reader = std::move(*opened);
  }
  auto hashed = hash_reader(*reader, journal.bytes);
  if (!hashed) return propagate(hashed);
  return std::optional<std::string>(hashed->digest);
}

Result<void> remove_stage(const Journal& journal, ConnectedSession* session) {
  auto path = journal.stage();
  if (!path) return propagate(path);
  if (journal.binding.direction == TransferDirection::Download) {
    if (auto usable = check_local_path(*path); !usable) return propagate(usable);
    if (::unlink(path->c_str()) != 0 && errno != ENOENT) return fail(last_os_error_text());
    return {};
  }
  if (session == nullptr) return fail(no_other_error().text());
  auto sftp = session->open_sftp();
  if (!sftp) return fail(sftp.error().text());
  if (auto usable = check_remote_path(*path); !usable) return fail(usable.error().text());
  const int rc = session->bounded(
      [&] { return libssh2_sftp_unlink_ex(*sftp, path->data(), static_cast<unsigned int>(path->size())); });
  if (rc != 0) {
    const SshError error = session->sftp_error(rc);
    if (!error.is_sftp(kNoSuchFile)) return fail(error.text());
  }
  return {};
}

Result<ExecuteOutcome> execute(const Store& store, Journal& journal, SeekableReader& source, ConnectedSession& session,
                               bool fresh, const StageReporter& report, const Clock& clock) {
  const Binding& b = journal.binding;
  const bool download = b.direction == TransferDirection::Download;
  const std::uint64_t size = journal.bytes;
  // Every local path below is the destination's or lies beside it.
  if (download) {
    if (auto usable = check_local_path(b.local); !usable) return propagate(usable);
  }

  // A run that stopped after publishing may find the destination already complete.
  if (journal.publishing) {
    auto digest = destination_digest(session, journal);
    if (!digest) return propagate(digest);
    if (*digest && **digest == journal.digest) {
      if (auto removed = remove_stage(journal, &session); !removed) return propagate(removed);
      return ExecuteOutcome{size, std::nullopt};
    }
  }

  // Nothing may be in the way of a destination that is not to be replaced.
  if (!b.overwrite) {
    if (download) {
      struct stat st{};
      if (::lstat(b.local.c_str(), &st) == 0) {
        return fail("Local destination exists. Choose another name.");
      }
    } else if (auto absent = remote_destination_absent(session, b.remote); !absent) {
      return propagate(absent);
    }
  }

  // The local destination's folder.
  if (download) {
    const auto split = split_path(b.local);
    if (!split.parent || !split.name) return fail("Local file needs a parent folder");
    if (!split.parent->empty()) {
      std::error_code ec;
      std::filesystem::create_directories(*split.parent, ec);
      if (ec) return fail(vellmar_platform::os_error_text(ec.value()));
    }
  }

  // Open the stage, and prove that what it already holds is the source's beginning.
  auto opened = open_stage(session, journal, fresh);
  if (!opened) return propagate(opened);
  Stage& stage = *opened->stage;
  const std::uint64_t offset = opened->offset;
  if (offset > size) return fail("Saved partial is larger than its original source file.");
  if (auto r = report(0, offset, TransferPhase::Checking); !r) return propagate(r);
  if (auto r = verify_prefix(source, stage, offset); !r) return propagate(r);
  if (auto r = stage.seek(offset); !r) return propagate(r);
  if (auto r = report(offset, offset, TransferPhase::Transferring); !r) return propagate(r);

  // Copy the rest, one chunk per pass.
  std::vector<std::byte> buffer(kChunk);
  std::uint64_t position = offset;
  std::uint64_t timer = clock();
  bool first = true;
  while (position < size) {
    const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - position, kChunk));
    auto n = source.read(std::span(buffer).first(want));
    if (!n) return propagate(n);
    if (*n == 0) return fail("Source changed or ended before the expected byte count.");
    if (auto w = stage.write_all(std::span(buffer).first(*n)); !w) return propagate(w);
    position += *n;
    const std::uint64_t now = clock();
    if (first || position == size || now - timer >= kReportInterval) {
      if (auto r = report(position, offset, TransferPhase::Transferring); !r) return propagate(r);
      timer = clock();
    }
    first = false;
  }

  // The source must end exactly here.
  std::byte probe[1];
  auto extra = source.read(probe);
  if (!extra) return propagate(extra);
  if (*extra != 0) return fail("Source grew during transfer. The destination was preserved.");

  // Flush, then read every staged byte back and compare its digest with the source's.
  auto synced = stage.sync();
  if (!synced) return propagate(synced);
  if (auto r = stage.rewind(); !r) return propagate(r);
  if (auto r = report(position, offset, TransferPhase::Verifying); !r) return propagate(r);
  auto staged = hash_reader(stage, size);
  if (!staged) return propagate(staged);
  if (staged->length != size || staged->digest != journal.digest) {
    return fail("Staged bytes failed checksum verification; destination was preserved.");
  }

  // Mark publishing before anything is published.
  if (auto r = stage.close(); !r) return propagate(r);
  opened->stage.reset();
  auto stage_path = journal.stage();
  if (!stage_path) return propagate(stage_path);
  journal.publishing = true;
  if (auto saved = store.save(journal); !saved) return propagate(saved);

  // Publish with one link or rename.
  if (download) {
    if (!b.overwrite) {
      if (::linkat(AT_FDCWD, stage_path->c_str(), AT_FDCWD, b.local.c_str(), 0) != 0) {
        return fail("Could not publish the file without overwriting: " + last_os_error_text());
      }
      if (::unlink(stage_path->c_str()) != 0) return fail(last_os_error_text());
    } else if (::rename(stage_path->c_str(), b.local.c_str()) != 0) {
      return fail(last_os_error_text());
    }
  } else if (auto done = finalize_remote_upload(session, *stage_path, b.remote, b.overwrite); !done) {
    return propagate(done);
  }
  return ExecuteOutcome{offset, *synced};
}

}  // namespace vellmar_sftp::transfer
