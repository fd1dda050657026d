#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <memory>

#include "vellmar_core/report.hpp"
#include "vellmar_lib/updates/file_activity.hpp"
#include "vellmar_platform/result.hpp"
#include "vellmar_sftp/records.hpp"
#include "vellmar_sftp/transfer/engine.hpp"
#include "vellmar_shell/app_handle.hpp"

// The commands that write files: each holds the file-activity gate for its whole run; transfers
// and discards also name the checkpoint folder, and transfers report progress as events.
namespace vellmar_lib {

// The one gate registered with the application, for every hold a command takes on it.
vellmar_platform::Result<std::shared_ptr<updates::FileActivity>> file_activity(const vellmar_shell::AppHandle& app);

vellmar_platform::Result<vellmar_sftp::TransferReceipt> run_transfer(vellmar_shell::AppHandle& app,
                                                                     const vellmar_sftp::SftpProfile& profile,
                                                                     vellmar_sftp::transfer::TransferRequest request);

vellmar_platform::Result<void> discard_transfer(vellmar_shell::AppHandle& app,
                                                const std::optional<vellmar_sftp::SftpProfile>& profile,
                                                std::string_view transfer_id);

vellmar_platform::Result<vellmar_core::ArchiveOperation> create_zip(vellmar_shell::AppHandle& app,
                                                                    const std::vector<std::string>& sources,
                                                                    std::string_view destination);

vellmar_platform::Result<vellmar_core::ArchiveOperation> extract_archive(
    vellmar_shell::AppHandle& app, std::string_view path, std::string_view destination,
    const std::optional<std::vector<std::uint64_t>>& selected_indices,
    const std::optional<std::string>& reviewed_sha256);

// The callback handed to the transfer engine: every progress report becomes one event to all
// listeners; a failed emission is ignored and never stops the transfer.
vellmar_sftp::transfer::ProgressCallback progress_callback(vellmar_shell::AppHandle& app);

}  // namespace vellmar_lib
