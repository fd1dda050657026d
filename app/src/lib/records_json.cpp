#include "records_json.hpp"

#include "vellmar_sftp/listing.hpp"

namespace vellmar_lib::records_json {

namespace {
template <class J>
std::string dump(const J& value) {
  return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
}  // namespace

std::string text(const std::string& value) { return dump(nlohmann::json(value)); }
std::string of(const vellmar_sftp::HostIdentity& identity) { return dump(vellmar_sftp::to_json(identity)); }
std::string of(const std::vector<vellmar_sftp::FileEntry>& listing) { return dump(vellmar_sftp::to_json(listing)); }
std::string of(const vellmar_sftp::TransferReceipt& receipt) { return dump(vellmar_sftp::to_json(receipt)); }
std::string of(const vellmar_core::ReviewedArchive& reviewed) { return vellmar_core::to_json_text(reviewed); }
std::string of(const vellmar_core::ArchiveOperation& operation) { return dump(vellmar_core::to_json(operation)); }

}  // namespace vellmar_lib::records_json
