#pragma once
#include <filesystem>
#include <optional>
#include <string_view>

#include "vellmar_sftp/records.hpp"
#include "vellmar_sftp/transfer/checkpoint.hpp"

namespace vellmar_sftp::transfer {

// Gives up an unfinished transfer: removes its staging file (on the server for an upload, which
// needs a profile of the same verified server), then its checkpoint. No checkpoint: nothing to do.
Result<void> discard_transfer(const std::filesystem::path& checkpoint_folder,
                              const std::optional<SftpProfile>& profile, std::string_view transfer_id);

}  // namespace vellmar_sftp::transfer
