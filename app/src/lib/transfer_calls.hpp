#pragma once
#include <optional>
#include <string>

#include "vellmar_sftp/records.hpp"
#include "vellmar_sftp/transfer/engine.hpp"

namespace vellmar_lib {

// The arguments of upload_file and download_file, in their decode order, as the profile and the
// request handed to the transfer. The texts go on as received.
struct TransferCall {
  vellmar_sftp::SftpProfile profile;
  vellmar_sftp::transfer::TransferRequest request;
};
TransferCall upload_call(vellmar_sftp::SftpProfile profile, std::string local_path, std::string remote_path, bool overwrite,
                         std::optional<std::string> reviewed_sha256, std::optional<std::string> transfer_id);
// A download never carries a reviewed digest.
TransferCall download_call(vellmar_sftp::SftpProfile profile, std::string remote_path, std::string local_path,
                           bool overwrite, std::optional<std::string> transfer_id);

}  // namespace vellmar_lib
