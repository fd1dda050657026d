#pragma once
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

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

// One listing row, local or remote.
struct FileEntry {
  std::string name;
  std::string path;
  std::string kind;  // "file", "directory" or "symlink"
  std::uint64_t size = 0;
  std::optional<std::uint64_t> modified;  // Unix seconds; null when unknown
};

// The answer of a finished upload or download.
struct TransferReceipt {
  std::string direction;  // "upload" or "download"
  std::string source;
  std::string destination;
  std::uint64_t bytes = 0;
  std::string host_fingerprint;
  std::optional<bool> remote_fsync;  // left out of the JSON when absent
  std::uint64_t resumed_bytes = 0;
};

// Ordered encodings (keys in the records' documented order); dump() gives the compact text.
nlohmann::ordered_json to_json(const HostIdentity& identity);
nlohmann::ordered_json to_json(const FileEntry& entry);
nlohmann::ordered_json to_json(const TransferReceipt& receipt);

// Compact JSON text of the same encodings.
std::string encode(const HostIdentity& identity);
std::string encode(const FileEntry& entry);
std::string encode(const TransferReceipt& receipt);

// "Unknown", "Rsa", "Dss", "Ecdsa256", "Ecdsa384", "Ecdsa521" or "Ed25519" for the host-key
// type number libssh2 reports.
std::string key_type_name(int libssh2_hostkey_type);

}  // namespace vellmar_sftp
