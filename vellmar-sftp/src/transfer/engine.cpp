#include "vellmar_sftp/transfer/engine.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits>

#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/review_copy.hpp"
#include "vellmar_platform/json_writer.hpp"
#include "vellmar_platform/local_path.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/text.hpp"
#include "vellmar_platform/uuid.hpp"
#include "vellmar_sftp/auth.hpp"
#include "vellmar_sftp/remote_ops.hpp"

namespace vellmar_sftp::transfer {

using vellmar_platform::fail;
using vellmar_platform::propagate;
using vellmar_platform::trim_white_space;

std::string to_json_text(const TransferProgress& p) {
  vellmar_platform::JsonWriter w;
  w.begin_object()
      .field("transferId", p.transfer_id)
      .field("bytes", p.bytes)
      .field("total", p.total)
      .field("resumedBytes", p.resumed_bytes)
      .field("phase", phase_text(p.phase))
      .end_object();
  return w.take();
}

namespace {

bool valid_remote_path(std::string_view remote) {
  if (vellmar_platform::has_nul(remote)) return false;
  const auto slash = remote.rfind('/');
  const auto last = slash == std::string_view::npos ? remote : remote.substr(slash + 1);
  return !last.empty() && last != "." && last != "..";
}

}  // namespace

Result<std::unique_ptr<SeekableReader>> read_source(const TransferRequest& request, ConnectedSession& session) {
  if (request.direction == TransferDirection::Download) {
    auto found = regular_remote(session, request.remote);
    if (!found) return propagate(found);
    if (!*found) return fail("Remote source was not found");
    // Exactly the size the server reported now, for the hash and for the copy alike.
    return open_remote_reader(session, request.remote, **found);
  }
  auto found = regular_local(request.local);
  if (!found) return propagate(found);
  if (!*found) return fail("Local source was not found");
  if (!request.reviewed_sha256) {
    vellmar_platform::UniqueFd fd(::open(request.local.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(vellmar_platform::last_os_error_text());
    return local_reader(std::move(fd));
  }
  // Only the reviewed bytes go out: a private copy, refused unless it hashes to the review's digest.
  auto copy = vellmar_core::snapshot_archive(request.local, *request.reviewed_sha256);
  if (!copy) return propagate(copy);
  return local_reader(std::move(copy->file));
}

Result<TransferReceipt> transfer_file(const std::filesystem::path& checkpoint_folder, const SftpProfile& profile,
                                      TransferRequest request, const ProgressCallback& on_progress,
                                      const Clock& clock) {
  // The run's ID and its checkpoint lock.
  std::string id;
  if (request.transfer_id) {
    auto canonical = uuid_text(*request.transfer_id);
    if (!canonical) return propagate(canonical);
    id = *canonical;
  } else {
    auto fresh_id = vellmar_platform::random_uuid_v4();
    if (!fresh_id) return propagate(fresh_id);
    id = std::move(*fresh_id);
  }
  auto store = Store::acquire(checkpoint_folder, id);
  if (!store) return propagate(store);

  // Both paths, before any connection.
  if (request.local.empty() || request.local.front() != '/') return fail("Choose an absolute local path");
  if (auto usable = vellmar_platform::check_local_path(request.local); !usable) return propagate(usable);
  if (!valid_remote_path(request.remote)) return fail("Choose a remote file path");

  // An earlier checkpoint must belong to exactly this request.
  const Binding binding{request.direction,
                        request.local,
                        request.remote,
                        std::string(trim_white_space(profile.host)),
                        profile.port,
                        std::string(trim_white_space(profile.username)),
                        std::string(trim_white_space(profile.expected_fingerprint)),
                        request.overwrite};
  auto loaded = store->load();
  if (!loaded) return propagate(loaded);
  std::optional<Journal> earlier = std::move(*loaded);
  if (earlier && earlier->binding != binding) {
    return fail("Resume requires the original server, user, paths and overwrite choice.");
  }
  const bool fresh = !earlier;

  // Archives go out only as the bytes that were reviewed.
  if (request.direction == TransferDirection::Upload && vellmar_core::is_supported_archive(request.local) &&
      !request.reviewed_sha256) {
    return fail("Inspect and review this archive before upload.");
  }

  // The session (pin checked before any credential), then "preparing".
  auto authenticated = authenticated_session(profile);
  if (!authenticated) return propagate(authenticated);
  ConnectedSession& session = authenticated->session;
  if (auto channel = session.sftp_channel(); !channel) return propagate(channel);
  if (auto r = on_progress({id, 0, 0, 0, TransferPhase::Preparing}); !r) return propagate(r);

  // A new transfer that may not replace anything checks the destination first.
  if (fresh && !request.overwrite) {
    if (request.direction == TransferDirection::Download) {
      auto there = regular_local(request.local);
      if (!there) return propagate(there);
      if (*there) return fail("Local destination exists. Choose another name.");
    } else if (auto absent = remote_destination_absent(session, request.remote); !absent) {
      return propagate(absent);
    }
  }

  // The whole source, hashed; the copy reads it again from the start.
  auto source = read_source(request, session);
  if (!source) return propagate(source);
  auto hashed = hash_reader(**source, std::numeric_limits<std::uint64_t>::max());
  if (!hashed) return propagate(hashed);
  if (auto r = (*source)->rewind(); !r) return propagate(r);
  const std::uint64_t size = hashed->length;

  // Bind a new checkpoint, or confirm the source is the one the checkpoint names.
  Journal journal;
  if (fresh) {
    auto partial_id = vellmar_platform::random_uuid_v4();
    if (!partial_id) return propagate(partial_id);
    journal = Journal{binding, std::move(*partial_id), hashed->digest, size, false};
    if (auto saved = store->save(journal); !saved) return propagate(saved);
  } else {
    if (earlier->bytes != size || earlier->digest != hashed->digest) {
      return fail("The original source changed. Discard the partial and start a new transfer.");
    }
    journal = std::move(*earlier);
  }

  // Stage, copy, verify and publish; a one-shot run that fails leaves nothing behind.
  const StageReporter report = [&](std::uint64_t bytes, std::uint64_t resumed, TransferPhase phase) {
    return on_progress({id, bytes, size, resumed, phase});
  };
  auto outcome = execute(*store, journal, **source, session, fresh, report, clock);
  if (!outcome) {
    if (request.transfer_id) return propagate(outcome);
    // A one-shot transfer leaves nothing behind; the checkpoint goes only once its stage is gone.
    auto removed = remove_stage(journal, &session);
    if (removed) removed = store->clear();
    if (!removed) return fail(fmt::format("{}. Cleanup also failed: {}", outcome.error(), removed.error()));
    return propagate(outcome);
  }
  if (auto cleared = store->clear(); !cleared) {
    return fail("Transfer finished. Clearing the local checkpoint failed: " + cleared.error());
  }

  TransferReceipt receipt;
  const bool upload = request.direction == TransferDirection::Upload;
  receipt.direction = request.direction;
  receipt.source = upload ? request.local : request.remote;
  receipt.destination = upload ? request.remote : request.local;
  receipt.bytes = size;
  receipt.host_fingerprint = authenticated->fingerprint;
  receipt.remote_fsync = upload ? outcome->remote_fsync : std::nullopt;
  receipt.resumed_bytes = outcome->resumed_bytes;
  return receipt;
}

}  // namespace vellmar_sftp::transfer
