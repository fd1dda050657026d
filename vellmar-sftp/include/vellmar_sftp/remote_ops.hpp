#pragma once
#include <string_view>

#include "vellmar_sftp/session.hpp"

// The remote operations a transfer performs on the SFTP channel of an authenticated session.
namespace vellmar_sftp {

// Success when nothing (not even a dangling symbolic link) exists at the path: LSTAT answered
// with status 2. The session's SFTP channel is started when it is not yet.
Result<void> remote_destination_absent(ConnectedSession& session, std::string_view remote_path);

// The outcome of libssh2_sftp_fsync on an open remote file, as an SSH error on failure.
SshResult<void> remote_fsync(ConnectedSession& session, LIBSSH2_SFTP_HANDLE* handle);

// true when flushed; false for SFTP status 8 (the server does not flush); otherwise the text.
Result<bool> remote_fsync_result(const SshResult<void>& outcome);

// Renames the staging file onto the destination (flags 7 with overwrite, 0 without).
Result<void> finalize_remote_upload(ConnectedSession& session, std::string_view staging_path,
                                    std::string_view destination_path, bool overwrite);

}  // namespace vellmar_sftp
