#pragma once
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "vellmar_platform/fd.hpp"
#include "vellmar_platform/result.hpp"
#include "vellmar_sftp/records.hpp"

namespace vellmar_sftp::transfer {

using vellmar_platform::Result;

using vellmar_sftp::TransferDirection;

// What a checkpoint is bound to; a resume must match every field.
struct Binding {
  TransferDirection direction = TransferDirection::Upload;
  std::string local;
  std::string remote;
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string pin;
  bool overwrite = false;

  bool operator==(const Binding&) const = default;
};

// One unfinished transfer: its binding, the name of its staging file and the source it copies.
struct Journal {
  Binding binding;
  std::string partial_id;
  std::string digest;
  std::uint64_t bytes = 0;
  bool publishing = false;

  bool operator==(const Journal&) const = default;

  // The staging file: ".vellmar-{partial_id}.partial" beside the local destination (download) or
  // in the remote destination's folder (upload). "Invalid transfer ID" for a bad partial_id.
  Result<std::string> stage() const;
};

// The canonical (hyphenated lower-case) text of a transfer ID, or "Invalid transfer ID".
Result<std::string> uuid_text(std::string_view id);

// The checkpoint file's compact JSON form, and its reader (errors end with " at line L column C").
std::string encode_journal(const Journal& journal);
Result<Journal> decode_journal(std::string_view text);

// The locked checkpoint of one transfer ID for the length of one transfer or discard.
class Store {
 public:
  // Validates the ID, creates the folder, and takes the ID's lock shard without waiting.
  static Result<Store> acquire(const std::filesystem::path& folder, std::string_view transfer_id);

  // None when there is no checkpoint file.
  Result<std::optional<Journal>> load() const;
  // Replaces the checkpoint whole: a flushed temporary file renamed into place.
  Result<void> save(const Journal& journal) const;
  // Removes the checkpoint file; a file that is already gone is an error.
  Result<void> clear() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  Store(std::filesystem::path path, vellmar_platform::UniqueFd lock)
      : path_(std::move(path)), lock_(std::move(lock)) {}

  std::filesystem::path path_;
  vellmar_platform::UniqueFd lock_;
};

inline constexpr std::string_view kInvalidTransferId = "Invalid transfer ID";
inline constexpr std::string_view kCheckpointBusy =
    "Another transfer is updating this checkpoint. Try again.";

}  // namespace vellmar_sftp::transfer
