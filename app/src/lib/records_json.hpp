#pragma once
#include <optional>
#include <string>
#include <vector>

#include "vellmar_core/report.hpp"
#include "vellmar_lib/protocol.hpp"
#include "vellmar_sftp/records.hpp"
#include "vellmar_sftp/transfer/engine.hpp"

// The JSON texts of the core's records as the commands answer them; the one place that knows how
// each record is written, and which of the protocol's types it is written as.
namespace vellmar_lib::records_json {

// A path answered as text: bytes that are not UTF-8 in the reversible form of
// vellmar_platform::json_paths, where other texts have them replaced.
struct PathText {
  std::string bytes;
};

std::string of(const std::string& value);
std::string of(const PathText& path);
std::string of(const std::optional<std::string>& value);
std::string of(const vellmar_sftp::HostIdentity& identity);
std::string of(const std::vector<vellmar_sftp::FileEntry>& listing);
std::string of(const vellmar_sftp::TransferReceipt& receipt);
std::string of(const vellmar_sftp::transfer::TransferProgress& progress);
std::string of(const vellmar_core::ReviewedArchive& reviewed);
std::string of(const vellmar_core::ArchiveOperation& operation);

// The protocol type a C++ value is written as.
template <class T>
struct WrittenAs;
template <class T>
using written_as = typename WrittenAs<T>::type;

template <>
struct WrittenAs<void> {
  using type = protocol::Null;
};
template <>
struct WrittenAs<std::string> {
  using type = protocol::Text;
};
template <>
struct WrittenAs<PathText> {
  using type = protocol::Text;
};
template <>
struct WrittenAs<std::optional<std::string>> {
  using type = protocol::OneOf<protocol::Text, protocol::Null>;
};
template <>
struct WrittenAs<vellmar_sftp::HostIdentity> {
  using type = protocol::HostIdentity;
};
template <>
struct WrittenAs<std::vector<vellmar_sftp::FileEntry>> {
  using type = protocol::List<protocol::FileEntry>;
};
template <>
struct WrittenAs<vellmar_sftp::TransferReceipt> {
  using type = protocol::TransferReceipt;
};
template <>
struct WrittenAs<vellmar_sftp::transfer::TransferProgress> {
  using type = protocol::TransferProgress;
};
template <>
struct WrittenAs<vellmar_core::ReviewedArchive> {
  using type = protocol::ReviewedArchive;
};
template <>
struct WrittenAs<vellmar_core::ArchiveOperation> {
  using type = protocol::ArchiveOperation;
};

}  // namespace vellmar_lib::records_json
