/*
 * Keeps one transfer's checkpoint journal as a JSON file in a folder, guarded by a lock file.
 * Store::acquire must come first: it puts the ID into canonical form, creates the folder and holds
 * an exclusive lock for as long as the Store lives. load reports a missing file as no checkpoint,
 * save replaces the file through a synced temporary file, and clear deletes it. stage() names
 * where a journal's partial data is kept.
 */
#include "vellmar_sftp/transfer/checkpoint.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <system_error>
#include <unistd.h>

#include "transfer/paths.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/temp_files.hpp"
#include "vellmar_platform/uuid.hpp"

namespace vellmar_sftp::transfer {

using vellmar_platform::fail;
using vellmar_platform::os_error_text;
using vellmar_platform::UniqueFd;

// All file names are built from the hyphenated form, so every accepted spelling of one ID leads to
// the same files.
Result<std::string> uuid_text(std::string_view id) {
  auto bytes = vellmar_platform::parse_uuid(id);
  if (!bytes) return fail(std::string(kInvalidTransferId));
  return vellmar_platform::uuid_hyphenated(*bytes);
}

Result<std::string> Journal::stage() const {
  auto id = uuid_text(partial_id);
  if (!id) return propagate(id);
  const std::string name = ".vellmar-" + *id + ".partial";
  // For a download the partial sits next to the local destination. For an upload it sits in the
  // remote path's folder: "dir/a.txt" gives "dir/.vellmar-<id>.partial", and a bare "a.txt" gives
  // the bare name.
  if (binding.direction == TransferDirection::Download) {
    return with_file_name(binding.local, name);
  }
  const auto slash = binding.remote.rfind('/');
  if (slash == std::string::npos) return name;
  return binding.remote.substr(0, slash) + "/" + name;
}

Result<Store> Store::acquire(const std::filesystem::path& folder, std::string_view transfer_id) {
  auto id = uuid_text(transfer_id);
  if (!id) return propagate(id);
  if (!folder.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return fail(os_error_text(ec.value()));
  }
  // IDs that share their first two characters share one lock file, so holding it covers all of
  // them while this Store lives.
  const auto lock_path = folder / ("checkpoint-" + id->substr(0, 2) + ".lock");
  UniqueFd lock(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!lock) return fail(vellmar_platform::last_os_error_text());
  // Tried once: a held shard means another run owns this checkpoint right now.
  if (::flock(lock.get(), LOCK_EX | LOCK_NB) != 0) return fail(std::string(kCheckpointBusy));
  return Store(folder / (*id + ".json"), std::move(lock));
}

Result<std::optional<Journal>> Store::load() const {
  UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) {
    // errno is read right after open fails. Only a missing file counts as no checkpoint; any other
    // failure, and any decode failure, is an error.
    if (errno == ENOENT) return std::optional<Journal>();
    return fail(vellmar_platform::last_os_error_text());
  }
  auto text = vellmar_platform::read_to_end(fd.get());
  if (!text) return vellmar_platform::propagate(text);
  auto journal = decode_journal(*text);
  if (!journal) return propagate(journal);
  return std::optional<Journal>(std::move(*journal));
}

Result<void> Store::save(const Journal& journal) const {
  if (path_.filename().empty()) return fail("Missing transfer directory");
  auto folder = path_.parent_path();
  // The temporary file is created in the checkpoint's own folder, with "." standing for a bare
  // file name.
  if (folder.empty()) folder = ".";
  auto tmp = vellmar_platform::TempFile::create_in(folder);
  if (!tmp) return propagate(tmp);
  // On every failure below the temporary file goes with `tmp`; the old checkpoint stays.
  const std::string text = encode_journal(journal);
  if (auto written = vellmar_platform::write_all(tmp->fd(), text.data(), text.size()); !written) {
    return vellmar_platform::propagate(written);
  }
  // The data reach disk before the file takes the checkpoint's name, so a crash leaves either the
  // old journal or the complete new one.
  if (auto synced = tmp->sync(); !synced) return propagate(synced);
  if (auto moved = tmp->persist(path_); !moved) {
    return fail("failed to persist temporary file: " + moved.error());
  }
  return {};
}

Result<void> Store::clear() const {
  // Unlike load, an absent checkpoint file is reported as an error here.
  if (::unlink(path_.c_str()) != 0) return fail(vellmar_platform::last_os_error_text());
  return {};
}

}  // namespace vellmar_sftp::transfer
