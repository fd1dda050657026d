#pragma once
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "vellmar_sftp/records.hpp"
#include "vellmar_sftp/transfer/checkpoint.hpp"
#include "vellmar_sftp/transfer/staging.hpp"

// One upload or download as a checkpointed, verified and resumable run.
namespace vellmar_sftp::transfer {

struct TransferRequest {
  std::string local;                           // absolute local path
  std::string remote;                          // remote file path
  std::optional<std::string> reviewed_sha256;  // the reviewed archive's digest (uploads)
  std::optional<std::string> transfer_id;      // present: resumable
  TransferDirection direction = TransferDirection::Upload;
  bool overwrite = false;
};

struct TransferProgress {
  std::string transfer_id;
  std::uint64_t bytes = 0;
  std::uint64_t total = 0;
  std::uint64_t resumed_bytes = 0;
  TransferPhase phase = TransferPhase::Preparing;

  bool operator==(const TransferProgress&) const = default;
};

// {"transferId":..,"bytes":..,"total":..,"resumedBytes":..,"phase":..}
std::string to_json_text(const TransferProgress& progress);

using ProgressCallback = std::function<Result<void>(const TransferProgress&)>;

// Runs one transfer. `clock` drives the 150 ms progress rule of the copy loop.
Result<TransferReceipt> transfer_file(const std::filesystem::path& checkpoint_folder, const SftpProfile& profile,
                                      TransferRequest request, const ProgressCallback& on_progress,
                                      const Clock& clock = steady_now_ns);

// The source of the request, at byte 0: the remote file (download), the local file (upload), or
// for an upload with a reviewed digest the review copy bound to that digest.
Result<std::unique_ptr<SeekableReader>> read_source(const TransferRequest& request, ConnectedSession& session);

}  // namespace vellmar_sftp::transfer
