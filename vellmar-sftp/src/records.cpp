#include "vellmar_sftp/records.hpp"

#include <array>
#include <string_view>

#include "vellmar_platform/json_text.hpp"

namespace vellmar_sftp {
namespace {

namespace jt = vellmar_platform::json_text;
using nlohmann::json;
using vellmar_platform::fail;

constexpr std::string_view kStruct = "struct SftpProfile";

enum class Field { Host, Port, Username, ExpectedFingerprint, Password, PrivateKeyPath, KeyPassphrase };

constexpr std::array<std::string_view, 7> kKeys = {
    "host", "port", "username", "expectedFingerprint", "password", "privateKeyPath", "keyPassphrase"};

Result<std::string> decode_text(const json& v) {
  if (!v.is_string()) return fail(jt::invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<std::optional<std::string>> decode_optional_text(const json& v) {
  if (v.is_null()) return std::optional<std::string>{};
  auto text = decode_text(v);
  if (!text) return fail(text.error());
  return std::optional<std::string>(std::move(*text));
}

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
  auto set_text = [&](std::string& target) -> Result<void> {
    auto t = decode_text(v);
    if (!t) return fail(t.error());
    target = std::move(*t);
    return {};
  };
  auto set_optional = [&](std::optional<std::string>& target) -> Result<void> {
    auto t = decode_optional_text(v);
    if (!t) return fail(t.error());
    target = std::move(*t);
    return {};
  };
  switch (field) {
    case Field::Host: return set_text(out.host);
    case Field::Port: {
      auto p = decode_u16(v);
      if (!p) return fail(p.error());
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
  std::array<bool, 7> seen{};
  // The parsed object already holds its keys in ascending byte order, one value per key, so a
  // repeated key can never be seen here: the reader kept only its last value.
  for (const auto& [key, value] : object.items()) {
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (key != kKeys[i]) continue;
      if (seen[i]) return fail(jt::duplicate_field(kKeys[i]));
      seen[i] = true;
      if (auto r = decode_field(static_cast<Field>(i), value, out); !r) return fail(r.error());
    }
  }
  for (std::size_t i = 0; i < 4; ++i) {
    if (!seen[i]) return fail(jt::missing_field(kKeys[i]));
  }
  return out;
}

Result<SftpProfile> decode_array(const json& array) {
  SftpProfile out;
  const std::size_t count = array.size();
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (i >= count) return fail(jt::invalid_length(count, "struct SftpProfile with 7 elements"));
    if (auto r = decode_field(static_cast<Field>(i), array[i], out); !r) return fail(r.error());
  }
  if (count > kKeys.size()) return fail(jt::invalid_length(count, "fewer elements in array"));
  return out;
}

}  // namespace

Result<SftpProfile> decode_profile(const nlohmann::json& value) {
  if (value.is_object()) return decode_object(value);
  if (value.is_array()) return decode_array(value);
  return fail(jt::invalid_type(value, kStruct));
}

nlohmann::ordered_json to_json(const HostIdentity& identity) {
  nlohmann::ordered_json j;
  j["host"] = identity.host;
  j["port"] = identity.port;
  j["keyType"] = identity.key_type;
  j["fingerprint"] = identity.fingerprint;
  j["pinned"] = identity.pinned;
  return j;
}

nlohmann::ordered_json to_json(const FileEntry& entry) {
  nlohmann::ordered_json j;
  j["name"] = entry.name;
  j["path"] = entry.path;
  j["kind"] = entry.kind;
  j["size"] = entry.size;
  if (entry.modified) {
    j["modified"] = *entry.modified;
  } else {
    j["modified"] = nullptr;
  }
  return j;
}

nlohmann::ordered_json to_json(const TransferReceipt& receipt) {
  nlohmann::ordered_json j;
  j["direction"] = receipt.direction;
  j["source"] = receipt.source;
  j["destination"] = receipt.destination;
  j["bytes"] = receipt.bytes;
  j["hostFingerprint"] = receipt.host_fingerprint;
  if (receipt.remote_fsync) j["remoteFsync"] = *receipt.remote_fsync;
  j["resumedBytes"] = receipt.resumed_bytes;
  return j;
}

// Texts may hold bytes that are not UTF-8 (paths); those are replaced rather than refused.
std::string encode(const HostIdentity& identity) {
  return to_json(identity).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string encode(const FileEntry& entry) {
  return to_json(entry).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}
std::string encode(const TransferReceipt& receipt) {
  return to_json(receipt).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::string key_type_name(int type) {
  switch (type) {
    case 1: return "Rsa";
    case 2: return "Dss";
    case 3: return "Ecdsa256";
    case 4: return "Ecdsa384";
    case 5: return "Ecdsa521";
    case 6: return "Ed25519";
    default: return "Unknown";
  }
}

}  // namespace vellmar_sftp
