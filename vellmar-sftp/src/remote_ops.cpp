/*
 * Remote file operations used around an upload, each on an established ConnectedSession. They
 * cover a preflight that the destination path is free, a flush of an open remote file, and the
 * final rename from a staging path to the destination. Each call opens or reuses the session's
 * SFTP channel, checks paths with check_remote_path before sending them, and runs the libssh2 call
 * through session.bounded. SFTP status codes separate expected outcomes, such as a missing file or
 * an unsupported flush, from real failures.
 */
#include "vellmar_sftp/remote_ops.hpp"

#include <fmt/format.h>
#include <libssh2.h>
#include <libssh2_sftp.h>

#include "vellmar_platform/text.hpp"

namespace vellmar_sftp {
namespace {

using vellmar_platform::fail;

// SFTP status numbers for "no such file" and "operation unsupported".
constexpr std::int32_t kNoSuchFile = 2;
constexpr std::int32_t kOpUnsupported = 8;
// Flags requested only when the caller allows replacing an existing destination.
constexpr long kRenameReplace =
    LIBSSH2_SFTP_RENAME_OVERWRITE | LIBSSH2_SFTP_RENAME_ATOMIC | LIBSSH2_SFTP_RENAME_NATIVE;

}  // namespace

Result<void> remote_destination_absent(ConnectedSession& session, std::string_view remote_path) {
  auto sftp = session.open_sftp();
  if (!sftp) return fail(fmt::format("remote destination preflight failed: {}", sftp.error().text()));
  if (auto usable = check_remote_path(remote_path); !usable) {
    return fail(fmt::format("remote destination preflight failed: {}", usable.error().text()));
  }
  LIBSSH2_SFTP_ATTRIBUTES attrs{};
  const int rc = session.bounded([&] {
    // LSTAT examines the path itself, not the target of a link.
    return libssh2_sftp_stat_ex(*sftp, remote_path.data(), static_cast<unsigned int>(remote_path.size()),
                                LIBSSH2_SFTP_LSTAT, &attrs);
  });
  // Anything at all, a link that points nowhere included, is in the way.
  if (rc == 0) return fail("remote destination exists; choose overwrite explicitly");
  const SshError error = session.sftp_error(rc);
  // Only "no such file" counts as absent; permission errors and all others fail the preflight
  // rather than being taken as a free path.
  if (error.is_sftp(kNoSuchFile)) return {};
  return fail(fmt::format("remote destination preflight failed: {}", error.text()));
}

// Returns the raw SshError so remote_fsync_result can pick out the "unsupported" status.
SshResult<void> remote_fsync(ConnectedSession& session, LIBSSH2_SFTP_HANDLE* handle) {
  const int rc = session.bounded([&] { return libssh2_sftp_fsync(handle); });
  if (rc != 0) return std::unexpected(session.sftp_error(rc));
  return {};
}

// Gives true when the server flushed, false when it does not support fsync, and an error for any
// other failure.
Result<bool> remote_fsync_result(const SshResult<void>& outcome) {
  if (outcome) return true;
  // The server does not flush; the transfer goes on without it.
  if (outcome.error().is_sftp(kOpUnsupported)) return false;
  return fail(fmt::format("remote fsync failed: {}", outcome.error().text()));
}

Result<void> finalize_remote_upload(ConnectedSession& session, std::string_view staging_path,
                                    std::string_view destination_path, bool overwrite) {
  auto sftp = session.open_sftp();
  if (!sftp) return fail(fmt::format("remote finalize refused: {}", sftp.error().text()));
  // Both paths are checked before any request is sent, so a bad destination never moves the staged
  // file.
  for (std::string_view path : {staging_path, destination_path}) {
    if (auto usable = check_remote_path(path); !usable) {
      return fail(fmt::format("remote finalize refused: {}", usable.error().text()));
    }
  }
  // Without overwrite the flags are zero, so none of the replace flags is requested.
  const int rc = session.bounded([&] {
    return libssh2_sftp_rename_ex(*sftp, staging_path.data(), static_cast<unsigned int>(staging_path.size()),
                                  destination_path.data(), static_cast<unsigned int>(destination_path.size()),
                                  overwrite ? kRenameReplace : 0);
  });
  if (rc != 0) return fail(fmt::format("remote finalize refused: {}", session.sftp_error(rc).text()));
  return {};
}

}  // namespace vellmar_sftp
