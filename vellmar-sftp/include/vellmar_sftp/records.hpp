#pragma once
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_platform/enum_texts.hpp"
#include "vellmar_platform/result.hpp"

// The records that the SFTP layer exchanges with the rest of the system, and their JSON forms.
namespace vellmar_sftp {

using vellmar_platform::Result;

// Connection settings of one remote command. Values are kept exactly as received; trimming
// happens where they are used. The three optional fields serve only to authenticate.
struct SftpProfile {
  std::string host;
  std::uint16_t port = 0;
  std::string username;
  std::string expected_fingerprint;
  std::optional<std::string> password;
  std::optional<std::string> private_key_path;
  std::optional<std::string> key_passphrase;
};

// Decodes the object form (keys matched exactly, other keys ignored) or the array form of the
// seven values in field order. Yields the first decoding failure's text.
Result<SftpProfile> decode_profile(const nlohmann::json& value);

// The answer of a host-key probe.
struct HostIdentity {
  std::string host;  // as received, not trimmed
  std::uint16_t port = 0;
  std::string key_type;
  std::string fingerprint;
  bool pinned = false;
};

enum class FileKind { File, Directory, Symlink };
inline constexpr auto kFileKindTexts = std::to_array<std::string_view>({"file", "directory", "symlink"});
static_assert(vellmar_platform::texts_cover(kFileKindTexts, FileKind::Symlink));
std::string_view kind_text(FileKind kind);

// One listing row, local or remote.
struct FileEntry {
  std::string name;  // for display: bytes that are not UTF-8 replaced by U+FFFD
  std::string path;  // the exact bytes a later request names the entry by
  FileKind kind = FileKind::File;
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // Unix seconds; null when unknown
};

enum class TransferDirection : std::uint8_t { Upload = 0, Download = 1 };
inline constexpr auto kTransferDirectionTexts = std::to_array<std::string_view>({"upload", "download"});
static_assert(vellmar_platform::texts_cover(kTransferDirectionTexts, TransferDirection::Download));
std::string_view direction_text(TransferDirection direction);

// The answer of a finished upload or download.
struct TransferReceipt {
  TransferDirection direction = TransferDirection::Upload;
  std::string source;
  std::string destination;
  std::uint64_t bytes = 0;
  std::string host_fingerprint;
  std::optional<bool> remote_fsync;  // left out of the JSON when absent
  std::uint64_t resumed_bytes = 0;
};

// The compact JSON texts of the command bridge, keys in the records' documented order. Paths
// (a row's path, a receipt's source and destination) are written in the reversible form of
// vellmar_platform::json_paths, so that a request can name the same bytes again; other texts
// that are not UTF-8 have their bad bytes replaced.
std::string to_json_text(const HostIdentity& identity);
std::string to_json_text(const FileEntry& entry);
std::string to_json_text(const TransferReceipt& receipt);
// A listing: the array of its rows, in their order.
std::string to_json_text(const std::vector<FileEntry>& listing);

// The names of host-key types, by the type number libssh2 reports; 0 and numbers past the list
// are "Unknown".
inline constexpr auto kHostKeyTypeTexts =
    std::to_array<std::string_view>({"Unknown", "Rsa", "Dss", "Ecdsa256", "Ecdsa384", "Ecdsa521", "Ed25519"});
std::string key_type_name(int libssh2_hostkey_type);

}  // namespace vellmar_sftp
