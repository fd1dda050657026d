/*
 * Produces the JSON text of each answer: plain strings and paths are written here with the
 * platform JsonWriter, an absent optional text becomes the literal null, and each core record is
 * written by its own library's to_json_text.
 */
#include "records_json.hpp"

#include "vellmar_platform/json_writer.hpp"
#include "vellmar_sftp/listing.hpp"

namespace vellmar_lib::records_json {

std::string of(const std::string& value) {
  vellmar_platform::JsonWriter w;
  w.value(value);
  return w.take();
}
// w.path keeps bytes that are not UTF-8 in a reversible form where value() would replace them, so
// a path the page sends back names the same file.
std::string of(const PathText& path) {
  vellmar_platform::JsonWriter w;
  w.path(path.bytes);
  return w.take();
}
std::string of(const std::optional<std::string>& value) { return value ? of(*value) : std::string("null"); }
std::string of(const vellmar_sftp::HostIdentity& identity) { return vellmar_sftp::to_json_text(identity); }
std::string of(const std::vector<vellmar_sftp::FileEntry>& listing) { return vellmar_sftp::to_json_text(listing); }
std::string of(const vellmar_sftp::TransferReceipt& receipt) { return vellmar_sftp::to_json_text(receipt); }
std::string of(const vellmar_sftp::transfer::TransferProgress& progress) {
  return vellmar_sftp::transfer::to_json_text(progress);
}
std::string of(const vellmar_core::ReviewedArchive& reviewed) { return vellmar_core::to_json_text(reviewed); }
std::string of(const vellmar_core::ArchiveOperation& operation) { return vellmar_core::to_json_text(operation); }

}  // namespace vellmar_lib::records_json
