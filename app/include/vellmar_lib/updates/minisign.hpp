#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

using MinisignKeyId = std::array<std::uint8_t, 8>;

struct MinisignPublicKey {
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 32> key{};  // Ed25519 public key
};

struct MinisignSignature {
  bool prehashed = true;  // "ED": over the BLAKE2b-512 of the data; "Ed" (legacy): over the data
  MinisignKeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string untrusted_comment;  // without its "untrusted comment: " prefix
  std::string trusted_comment;    // without its "trusted comment: " prefix
  std::array<std::uint8_t, 64> global_signature{};  // over signature + trusted comment
};

// The text of a minisign public-key file (comment line, then the key line).
vellmar_platform::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view file_text);
// The text of a minisign signature file (four lines).
vellmar_platform::Result<MinisignSignature> parse_minisign_signature(std::string_view file_text);

// Standard Base64 (padding optional) to bytes.
vellmar_platform::Result<std::string> decode_base64(std::string_view text);

// Checks the signature over `data` with `key`: key ids equal, the Ed25519 signature (of the
// BLAKE2b-512 pre-hash or, for the legacy form, of the data itself), and the global signature
// over the signature and the trusted comment.
vellmar_platform::Result<void> verify_minisign(const MinisignPublicKey& key,
                                               const MinisignSignature& signature,
                                               std::string_view data);

// The signed-version rule: the trusted comment's first TAB-separated piece beginning with
// "version:" must name `version` (compared as semantic versions when both parse, otherwise as
// bytes). Without such a piece it fails when `require_signed_version` is set.
vellmar_platform::Result<void> check_signed_version(std::string_view trusted_comment,
                                                    std::string_view version,
                                                    bool require_signed_version = true);

// The whole verification of an update artifact: `public_key_base64` is Base64 of a public-key
// file (the updater setting), `signature_base64` Base64 of a signature file (the manifest's
// signature text); then verify_minisign and check_signed_version.
vellmar_platform::Result<void> verify_update_signature(std::string_view public_key_base64,
                                                       std::string_view signature_base64,
                                                       std::string_view data,
                                                       std::string_view version,
                                                       bool require_signed_version = true);

}  // namespace vellmar_lib::updates
