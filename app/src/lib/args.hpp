#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_platform/result.hpp"
#include "vellmar_sftp/records.hpp"
#include "vellmar_sftp/transfer/engine.hpp"
#include "vellmar_shell/invoke.hpp"

namespace vellmar_lib {

// Reads one command's arguments key by key, in the order the command asks for them. Each failure
// is the whole text the caller answers with: "invalid args `key` for command `name`: cause".
class Args {
 public:
  Args(std::string_view command, const vellmar_shell::InvokePayload& payload) : command_(command), payload_(payload) {}

  vellmar_platform::Result<std::string> text(std::string_view key) const;
  vellmar_platform::Result<std::optional<std::string>> optional_text(std::string_view key) const;
  vellmar_platform::Result<bool> boolean(std::string_view key) const;
  vellmar_platform::Result<std::vector<std::string>> texts(std::string_view key) const;
  vellmar_platform::Result<std::optional<std::vector<std::uint64_t>>> optional_indices(std::string_view key) const;
  vellmar_platform::Result<vellmar_sftp::SftpProfile> profile(std::string_view key) const;
  vellmar_platform::Result<std::optional<vellmar_sftp::SftpProfile>> optional_profile(std::string_view key) const;

 private:
  template <class T, class Decode>
  vellmar_platform::Result<T> required(std::string_view key, Decode decode) const;
  template <class T, class Decode>
  vellmar_platform::Result<std::optional<T>> optional(std::string_view key, Decode decode) const;
  std::string failure(std::string_view key, std::string_view cause) const;
  std::string bytes_failure(std::string_view key) const;

  std::string_view command_;
  const vellmar_shell::InvokePayload& payload_;
};

// The arguments of upload_file and download_file, decoded in their order, as the profile and the
// request handed to the transfer. The texts go on as received.
struct TransferCall {
  vellmar_sftp::SftpProfile profile;
  vellmar_sftp::transfer::TransferRequest request;
};
vellmar_platform::Result<TransferCall> upload_call(const Args& args);
vellmar_platform::Result<TransferCall> download_call(const Args& args);

}  // namespace vellmar_lib
