/*
 * Turns one command's JSON arguments into typed values, with every failure already worded for the
 * caller. Args looks up each key in the payload, the private required and optional templates share
 * that lookup and the error wrapping, and the small decoders in the anonymous namespace check each
 * value's JSON type. upload_call and download_call read the transfer keys in a fixed order, so the
 * first bad key is the one reported, and build the request the transfer runs.
 */
#include "args.hpp"

#include <fmt/format.h>

#include "vellmar_platform/json_text.hpp"

namespace vellmar_lib {

namespace {

using nlohmann::json;
using vellmar_platform::fail;
using vellmar_platform::Result;
namespace jt = vellmar_platform::json_text;

Result<std::string> as_text(const json& v) {
  if (!v.is_string()) return fail(jt::invalid_type(v, "a string"));
  return v.get<std::string>();
}

Result<bool> as_boolean(const json& v) {
  if (!v.is_boolean()) return fail(jt::invalid_type(v, "a boolean"));
  return v.get<bool>();
}

Result<std::vector<std::string>> as_texts(const json& v) {
  if (!v.is_array()) return fail(jt::invalid_type(v, "a sequence"));
  std::vector<std::string> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    auto t = as_text(item);
    if (!t) return fail(t.error());
    out.push_back(std::move(*t));
  }
  return out;
}

// Accepts only whole numbers that fit u64: [0, 7] gives {0, 7}; [2, -1] stops at -1 with an
// invalid-value error naming "-1"; 1.5 or "3" fails as the wrong type.
Result<std::vector<std::uint64_t>> as_indices(const json& v) {
  if (!v.is_array()) return fail(jt::invalid_type(v, "a sequence"));
  std::vector<std::uint64_t> out;
  out.reserve(v.size());
  for (const auto& item : v) {
    // Tested before the signed branch because nlohmann reports unsigned numbers as integers too,
    // and a value above the int64 range would not read back correctly as std::int64_t.
    if (item.is_number_unsigned()) {
      out.push_back(item.get<std::uint64_t>());
    } else if (item.is_number_integer() && item.get<std::int64_t>() >= 0) {
      out.push_back(static_cast<std::uint64_t>(item.get<std::int64_t>()));
    } else if (item.is_number_integer()) {
      return fail(jt::invalid_value_integer(std::to_string(item.get<std::int64_t>()), "u64"));
    } else {
      return fail(jt::invalid_type(item, "u64"));
    }
  }
  return out;
}

Result<vellmar_sftp::SftpProfile> as_profile(const json& v) { return vellmar_sftp::decode_profile(v); }

}  // namespace

// Every error the caller sees has this shape, e.g. key "localPath" of command upload_file gives
// "invalid args `localPath` for command `upload_file`: " followed by the cause.
std::string Args::failure(std::string_view key, std::string_view cause) const {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command_, cause);
}

std::string Args::bytes_failure(std::string_view key) const {
  return failure(key,
                 fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command_, key));
}

template <class T, class Decode>
Result<T> Args::required(std::string_view key, Decode decode) const {
  // A raw byte payload has no keys, so any key read fails here before a lookup is tried.
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) return fail(bytes_failure(key));
  const json& args = std::get<json>(payload_);
  const auto found = args.is_object() ? args.find(key) : args.end();
  // A payload that is not a JSON object is treated the same as one that lacks the key.
  if (!args.is_object() || found == args.end()) {
    return fail(failure(key, fmt::format("command {} missing required key {}", command_, key)));
  }
  auto value = decode(*found);
  // Decoder errors are wrapped once here, so the decoders return only the bare cause.
  if (!value) return fail(failure(key, value.error()));
  return std::move(*value);
}

template <class T, class Decode>
Result<std::optional<T>> Args::optional(std::string_view key, Decode decode) const {
  if (std::holds_alternative<std::vector<std::uint8_t>>(payload_)) return fail(bytes_failure(key));
  const json& args = std::get<json>(payload_);
  // Unlike required, a non-object payload or a key that is absent or null gives an empty optional;
  // only a present, non-null value of the wrong type fails.
  if (!args.is_object()) return std::optional<T>();
  const auto found = args.find(key);
  if (found == args.end() || found->is_null()) return std::optional<T>();
  auto value = decode(*found);
  if (!value) return fail(failure(key, value.error()));
  return std::optional<T>(std::move(*value));
}

Result<std::string> Args::text(std::string_view key) const { return required<std::string>(key, as_text); }
Result<std::optional<std::string>> Args::optional_text(std::string_view key) const {
  return optional<std::string>(key, as_text);
}
Result<bool> Args::boolean(std::string_view key) const { return required<bool>(key, as_boolean); }
Result<std::vector<std::string>> Args::texts(std::string_view key) const {
  return required<std::vector<std::string>>(key, as_texts);
}
Result<std::optional<std::vector<std::uint64_t>>> Args::optional_indices(std::string_view key) const {
  return optional<std::vector<std::uint64_t>>(key, as_indices);
}
Result<vellmar_sftp::SftpProfile> Args::profile(std::string_view key) const {
  return required<vellmar_sftp::SftpProfile>(key, as_profile);
}
Result<std::optional<vellmar_sftp::SftpProfile>> Args::optional_profile(std::string_view key) const {
  return optional<vellmar_sftp::SftpProfile>(key, as_profile);
}

// Keys are read in this order and the first failure ends the call, so with both profile and
// localPath bad only the profile error is returned.
Result<TransferCall> upload_call(const Args& args) {
  auto profile = args.profile("profile");
  if (!profile) return fail(std::move(profile.error()));
  auto local = args.text("localPath");
  if (!local) return fail(std::move(local.error()));
  auto remote = args.text("remotePath");
  if (!remote) return fail(std::move(remote.error()));
  auto overwrite = args.boolean("overwrite");
  if (!overwrite) return fail(std::move(overwrite.error()));
  auto reviewed = args.optional_text("reviewedSha256");
  if (!reviewed) return fail(std::move(reviewed.error()));
  auto id = args.optional_text("transferId");
  if (!id) return fail(std::move(id.error()));
  return TransferCall{std::move(*profile),
                      {std::move(*local), std::move(*remote), std::move(*reviewed), std::move(*id),
                       vellmar_sftp::transfer::TransferDirection::Upload, *overwrite}};
}

// reviewedSha256 is never read here, so a malformed value under that key cannot fail a download.
Result<TransferCall> download_call(const Args& args) {
  auto profile = args.profile("profile");
  if (!profile) return fail(std::move(profile.error()));
  auto remote = args.text("remotePath");
  if (!remote) return fail(std::move(remote.error()));
  auto local = args.text("localPath");
  if (!local) return fail(std::move(local.error()));
  auto overwrite = args.boolean("overwrite");
  if (!overwrite) return fail(std::move(overwrite.error()));
  auto id = args.optional_text("transferId");
  if (!id) return fail(std::move(id.error()));
  // A download never carries a reviewed digest, whatever the arguments hold.
  return TransferCall{std::move(*profile),
                      {std::move(*local), std::move(*remote), std::nullopt, std::move(*id),
                       vellmar_sftp::transfer::TransferDirection::Download, *overwrite}};
}

}  // namespace vellmar_lib
