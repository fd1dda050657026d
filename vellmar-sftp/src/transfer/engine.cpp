#include "vellmar_sftp/transfer/engine.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <limits>

#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/review_copy.hpp"
#include "vellmar_platform/local_path.hpp"
#include "vellmar_platform/os_error.hpp"
#include "vellmar_platform/text.hpp"
#include "vellmar_platform/uuid.hpp"
#include "vellmar_sftp/auth.hpp"
#include "vellmar_sftp/remote_ops.hpp"

namespace vellmar_sftp::transfer {

using vellmar_platform::fail;
using vellmar_platform::trim_white_space;

nlohmann::ordered_json to_json(const TransferProgress& p) {
  nlohmann::ordered_json j;
  j["transferId"] = p.transfer_id;
  j["bytes"] = p.bytes;
  j["total"] = p.total;
  j["resumedBytes"] = p.resumed_bytes;
  j["phase"] = p.phase;
  return j;
}

std::string encode(const TransferProgress& p) { return to_json(p).dump(); }

namespace {

bool valid_remote_path(std::string_view remote) {
  if (vellmar_platform::has_nul(remote)) return false;
  const auto slash = remote.rfind('/');
  const auto last = slash == std::string_view::npos ? remote : remote.substr(slash + 1);
  return !last.empty() && last != "." && last != "..";
}

}  // namespace

Result<std::unique_ptr<ReadSeek>> read_source(const TransferRequest& request, ConnectedSession& session) {
  if (request.direction == TransferDirection::Download) {
    auto found = regular_remote(session, request.remote);
    if (!found) return fail(found.error());
    if (!*found) return fail("Remote source was not found");
    return open_remote_reader(session, request.remote);
  }
  auto found = regular_local(request.local);
  if (!found) return fail(found.error());
  if (!*found) return fail("Local source was not found");
  if (!request.reviewed_sha256) {
    vellmar_platform::UniqueFd fd(::open(request.local.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) return fail(vellmar_platform::last_os_error_text());
    return local_reader(std::move(fd));
  }
  // Only the reviewed bytes go out: a private copy, refused unless it hashes to the review's digest.
  auto copy = vellmar_core::snapshot_archive(request.local, *request.reviewed_sha256);
  if (!copy) return fail(copy.error());
  return local_reader(std::move(copy->file));
}

Result<TransferReceipt> transfer_file(const std::filesystem::path& checkpoint_folder, const SftpProfile& profile,
                                      TransferRequest request, const ProgressCallback& on_progress,
                                      const Clock& clock) {
  // 1-2. The run's ID and its checkpoint lock.
  std::string id;
  if (request.transfer_id) {
    auto canonical = uuid_text(*request.transfer_id);
    if (!canonical) return fail(canonical.error());
    id = *canonical;
  } else {
    id = vellmar_platform::random_uuid_v4();
  }
  auto store = Store::acquire(checkpoint_folder, id);
  if (!store) return fail(store.error());

  // 3-4. Both paths, before any connection.
  if (request.local.empty() || request.local.front() != '/') return fail("Choose an absolute local path");
  if (auto usable = vellmar_platform::check_local_path(request.local); !usable) return fail(usable.error());
  if (!valid_remote_path(request.remote)) return fail("Choose a remote file path");

  // 5-6. An earlier checkpoint must belong to exactly this request.
  const Binding binding{request.direction,
                        request.local,
                        request.remote,
                        std::string(trim_white_space(profile.host)),
                        profile.port,
                        std::string(trim_white_space(profile.username)),
                        std::string(trim_white_space(profile.expected_fingerprint)),
                        request.overwrite};
  auto loaded = store->load();
  if (!loaded) return fail(loaded.error());
  std::optional<Journal> earlier = std::move(*loaded);
  if (earlier && earlier->binding != binding) {
    return fail("Resume requires the original server, user, paths and overwrite choice.");
  }
  const bool fresh = !earlier;

  // 7. Archives go out only as the bytes that were reviewed.
  if (request.direction == TransferDirection::Upload && vellmar_core::is_supported_archive(request.local) &&
      !request.reviewed_sha256) {
    return fail("Inspect and review this archive before upload.");
  }

  // 8-9. The session (pin checked before any credential), then "preparing".
  auto authenticated = authenticated_session(profile);
  if (!authenticated) return fail(authenticated.error());
  ConnectedSession& session = authenticated->session;
  if (auto channel = session.sftp_channel(); !channel) return fail(channel.error());
  if (auto r = on_progress({id, 0, 0, 0, "preparing"}); !r) return fail(r.error());

  // 10. A new transfer that may not replace anything checks the destination first.
  if (fresh && !request.overwrite) {
    if (request.direction == TransferDirection::Download) {
      auto there = regular_local(request.local);
      if (!there) return fail(there.error());
      if (*there) return fail("Local destination exists. Choose another name.");
    } else if (auto absent = remote_destination_absent(session, request.remote); !absent) {
      return fail(absent.error());
    }
  }

  // 11-12. The whole source, hashed; the copy reads it again from the start.
  auto source = read_source(request, session);
  if (!source) return fail(source.error());
  auto hashed = hash_reader(**source, std::numeric_limits<std::uint64_t>::max());
  if (!hashed) return fail(hashed.error());
  if (auto r = (*source)->rewind(); !r) return fail(r.error());
  const std::uint64_t size = hashed->length;

  // 13. Bind a new checkpoint, or confirm the source is the one the checkpoint names.
  Journal journal;
  if (fresh) {
    journal = Journal{binding, vellmar_platform::random_uuid_v4(), hashed->digest, size, false};
    if (auto saved = store->save(journal); !saved) return fail(saved.error());
  } else {
    if (earlier->bytes != size || earlier->digest != hashed->digest) {
      return fail("The original source changed. Discard the partial and start a new transfer.");
    }
    journal = std::move(*earlier);
  }

  // 14-16.
  const StageReporter report = [&](std::uint64_t bytes, std::uint64_t resumed, std::string_view phase) {
    return on_progress({id, bytes, size, resumed, std::string(phase)});
  };
  auto outcome = execute(*store, journal, **source, session, fresh, report, clock);
  if (!outcome) {
    if (request.transfer_id) return fail(outcome.error());
    // A one-shot transfer leaves nothing behind; the checkpoint goes only once its stage is gone.
    auto removed = remove_stage(journal, &session);
    if (removed) removed = store->clear();
    if (!removed) return fail(fmt::format("{}. Cleanup also failed: {}", outcome.error(), removed.error()));
    return fail(outcome.error());
  }
  if (auto cleared = store->clear(); !cleared) {
    return fail("Transfer finished. Clearing the local checkpoint failed: " + cleared.error());
  }

  TransferReceipt receipt;
  const bool upload = request.direction == TransferDirection::Upload;
  receipt.direction = upload ? "upload" : "download";
  receipt.source = upload ? request.local : request.remote;
  receipt.destination = upload ? request.remote : request.local;
  receipt.bytes = size;
  receipt.host_fingerprint = authenticated->fingerprint;
  receipt.remote_fsync = upload ? outcome->remote_fsync : std::nullopt;
  receipt.resumed_bytes = outcome->resumed_bytes;
  return receipt;
}

}  // namespace vellmar_sftp::transfer
