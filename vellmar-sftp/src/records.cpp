/*
 * Turns JSON into an SftpProfile, and turns listings, host identities and transfer receipts into
 * JSON text. A profile may arrive as an object keyed by name or as a positional array of exactly
 * seven values. Both shapes decode each value through decode_field, chosen by its index in kKeys,
 * so the order of kKeys must match Field. The first four fields are required, and the last three
 * accept null. Host key type numbers from libssh2 become names by indexing kHostKeyTypeTexts
 * directly.
 */
#include "vellmar_sftp/records.hpp"

#include <libssh2.h>

#include <array>
#include <string_view>

#include "vellmar_platform/json_text.hpp"
#include "vellmar_platform/json_writer.hpp"

namespace vellmar_sftp {
namespace {

namespace jt = vellmar_platform::json_text;
using nlohmann::json;
using vellmar_platform::fail;
using vellmar_platform::propagate;

// Type name used in the error when the value is neither an object nor an array.
constexpr std::string_view kStruct = "struct SftpProfile";

enum class Field { Host, Port, Username, ExpectedFingerprint, Password, PrivateKeyPath, KeyPassphrase };

// Position i names Field value i and array element i. host, port, username and expectedFingerprint
// come first because the required-field check covers only indices 0 to 3.
constexpr std::array<std::string_view, 7> kKeys = {
    "host", "port", "username", "expectedFingerprint", "password", "privateKeyPath", "keyPassphrase"};

Result<std::string> decode_text(const json& v) {
  if (!v.is_string()) return fail(jt::invalid_type(v, "a string"));
  return v.get<std::string>();
}

// A JSON null gives an empty optional; any other non-string fails as a type error.
Result<std::optional<std::string>> decode_optional_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto text = decode_text(v);
  if (!text) return propagate(text);
  return std::optional<std::string>(std::move(*text));
}

// Accepts a JSON integer from 0 to 65535, signed or unsigned. For example, 22 gives 22, while
// 70000 and -1 fail as invalid values, and 22.5 or "22" fail as the wrong type.
Result<std::uint16_t> decode_u16(const json& v) {
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    if (n > 65535) return fail(jt::invalid_value_integer(std::to_string(n), "u16"));
    return static_cast<std::uint16_t>(n);
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    if (n < 0 || n > 65535) return fail(jt::invalid_value_integer(std::to_string(n), "u16"));
    return static_cast<std::uint16_t>(n);
  }
  return fail(jt::invalid_type(v, "u16"));
}

// Decodes one field's value into the profile.
Result<void> decode_field(Field field, const json& v, SftpProfile& out) {
  // Both helpers write to the target only after decoding succeeds, so a failed field leaves the
  // profile's earlier value in place.
  auto set_text = [&](std::string& target) -> Result<void> {
    auto t = decode_text(v);
    if (!t) return propagate(t);
    target = std::move(*t);
    return {};
  };
  auto set_optional = [&](std::optional<std::string>& target) -> Result<void> {
    auto t = decode_optional_text(v);
    if (!t) return propagate(t);
    target = std::move(*t);
    return {};
  };
  switch (field) {
    case Field::Host: return set_text(out.host);
    case Field::Port: {
      auto p = decode_u16(v);
      if (!p) return propagate(p);
      out.port = *p;
      return {};
    }
    case Field::Username: return set_text(out.username);
    case Field::ExpectedFingerprint: return set_text(out.expected_fingerprint);
    case Field::Password: return set_optional(out.password);
    case Field::PrivateKeyPath: return set_optional(out.private_key_path);
    case Field::KeyPassphrase: return set_optional(out.key_passphrase);
  }
  return {};
}

Result<SftpProfile> decode_object(const json& object) {
  SftpProfile out;
  // One flag per kKeys entry records which fields were given, for the required-field check below.
  std::array<bool, 7> seen{};
  // The parsed object already holds its keys in ascending byte order, one value per key, so a
  // repeated key can never be seen here: the reader kept only its last value.
  for (const auto& [key, value] : object.items()) {
    // Keys that match no entry in kKeys are ignored.
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key != kKeys[i]) continue;
      if (seen[i]) return fail(jt::duplicate_field(kKeys[i]));
      seen[i] = true;
      if (auto r = decode_field(static_cast<Field>(i), value, out); !r) return propagate(r);
    }
  }
  // Only the first four keys are required; optional keys that are absent keep SftpProfile's
  // defaults.
  for (std::size_t i = 0; i < 4; ++i) {
    if (!seen[i]) return fail(jt::missing_field(kKeys[i]));
  }
  return out;
}

// Element i is decoded as field i. With five elements, fields 0 to 4 are decoded and the sixth
// step fails with length 5. With eight, all seven are decoded before the extra element fails the
// whole decode.
Result<SftpProfile> decode_array(const json& array) {
  SftpProfile out;
  const std::size_t count = array.size();
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (i >= count) return fail(jt::invalid_length(count, "struct SftpProfile with 7 elements"));
    if (auto r = decode_field(static_cast<Field>(i), array[i], out); !r) return propagate(r);
  }
  if (count > kKeys.size()) return fail(jt::invalid_length(count, "fewer elements in array"));
  return out;
}

}  // namespace

// Dispatches on the shape of the JSON value; strings, numbers, booleans and null fail as the wrong
// type.
Result<SftpProfile> decode_profile(const nlohmann::json& value) {
  if (value.is_object()) return decode_object(value);
  if (value.is_array()) return decode_array(value);
  return fail(jt::invalid_type(value, kStruct));
}

std::string_view kind_text(FileKind kind) { return vellmar_platform::enum_text(kFileKindTexts, kind, FileKind::File); }

std::string_view direction_text(TransferDirection direction) {
  return vellmar_platform::enum_text(kTransferDirectionTexts, direction, TransferDirection::Download);
}

namespace {

// The path holds the listing's raw bytes and is written with path_field, while the shown name is
// written with field.
void write_entry(vellmar_platform::JsonWriter& w, const FileEntry& entry) {
  w.begin_object()
      .field("name", entry.name)
      .path_field("path", entry.path)
      .field("kind", kind_text(entry.kind))
      .field("size", entry.size)
      .field("modified", entry.modified)
      .end_object();
}

}  // namespace

std::string to_json_text(const HostIdentity& identity) {
  vellmar_platform::JsonWriter w;
  w.begin_object()
      .field("host", identity.host)
      .field("port", std::uint64_t{identity.port})
      .field("keyType", identity.key_type)
      .field("fingerprint", identity.fingerprint)
      .field("pinned", identity.pinned)
      .end_object();
  return w.take();
}

std::string to_json_text(const FileEntry& entry) {
  vellmar_platform::JsonWriter w;
  write_entry(w, entry);
  return w.take();
}

std::string to_json_text(const std::vector<FileEntry>& listing) {
  vellmar_platform::JsonWriter w;
  // Capacity hint only: two bytes for the brackets plus a guess of 96 per entry, so ten entries
  // reserve 962 bytes. Longer entries simply grow the buffer.
  w.reserve(2 + listing.size() * 96);
  w.begin_array();
  for (const auto& entry : listing) write_entry(w, entry);
  w.end_array();
  return w.take();
}

std::string to_json_text(const TransferReceipt& receipt) {
  vellmar_platform::JsonWriter w;
  w.begin_object()
      .field("direction", direction_text(receipt.direction))
      .path_field("source", receipt.source)
      .path_field("destination", receipt.destination)
      .field("bytes", receipt.bytes)
      .field("hostFingerprint", receipt.host_fingerprint);
  // remoteFsync appears only when the receipt holds a value, and then it sits between
  // hostFingerprint and resumedBytes.
  if (receipt.remote_fsync) w.field("remoteFsync", *receipt.remote_fsync);
  w.field("resumedBytes", receipt.resumed_bytes).end_object();
  return w.take();
}

// Ties the name table to libssh2's numbering. The names sit at indices 1 to 6, matching the type
// constants, and the table has exactly seven slots, so index 0 is free for the fallback.
static_assert(LIBSSH2_HOSTKEY_TYPE_RSA == 1 && LIBSSH2_HOSTKEY_TYPE_DSS == 2 && LIBSSH2_HOSTKEY_TYPE_ECDSA_256 == 3 &&
              LIBSSH2_HOSTKEY_TYPE_ECDSA_384 == 4 && LIBSSH2_HOSTKEY_TYPE_ECDSA_521 == 5 &&
              LIBSSH2_HOSTKEY_TYPE_ED25519 == 6 && kHostKeyTypeTexts.size() == LIBSSH2_HOSTKEY_TYPE_ED25519 + 1,
              "the names stand at libssh2's type numbers");

// Indexes the table by the libssh2 type number: 6 gives entry 6, while 0, negative numbers and
// anything from 7 up give entry 0.
std::string key_type_name(int type) {
  const bool known = type > 0 && static_cast<std::size_t>(type) < kHostKeyTypeTexts.size();
  return std::string(kHostKeyTypeTexts[known ? static_cast<std::size_t>(type) : 0]);
}

}  // namespace vellmar_sftp
