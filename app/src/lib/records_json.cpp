#include "records_json.hpp"

#include "vellmar_platform/json_text.hpp"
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
// Written directly: large folders answer with many rows, and the tree of the general encoder
// costs more than the rows themselves. Byte for byte what to_json(listing).dump() gives.
std::string of(const std::vector<vellmar_sftp::FileEntry>& listing) {
  std::string out;
  out.reserve(64 + listing.size() * 96);
  out += '[';
  for (const auto& entry : listing) {
    if (out.size() > 1) out += ',';
    out += R"({"name":)";
    vellmar_platform::json_text::append_json_string(out, entry.name);
    out += R"(,"path":)";
    vellmar_platform::json_text::append_json_string(out, entry.path);
    out += R"(,"kind":)";
    vellmar_platform::json_text::append_json_string(out, entry.kind);
    out += R"(,"size":)";
    out += std::to_string(entry.size);
    out += R"(,"modified":)";
    out += entry.modified ? std::to_string(*entry.modified) : std::string("null");
    out += '}';
  }
  out += ']';
  return out;
}
std::string of(const vellmar_sftp::TransferReceipt& receipt) { return dump(vellmar_sftp::to_json(receipt)); }
std::string of(const vellmar_core::ReviewedArchive& reviewed) { return vellmar_core::to_json_text(reviewed); }
std::string of(const vellmar_core::ArchiveOperation& operation) { return dump(vellmar_core::to_json(operation)); }

}  // namespace vellmar_lib::records_json
