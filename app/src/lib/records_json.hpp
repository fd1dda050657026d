#pragma once
#include <string>
#include <vector>

#include "vellmar_core/report.hpp"
#include "vellmar_sftp/records.hpp"

// The JSON texts of the core's records as the commands answer them; the one place that knows how
// each record is written.
namespace vellmar_lib::records_json {

std::string text(const std::string& value);
std::string of(const vellmar_sftp::HostIdentity& identity);
std::string of(const std::vector<vellmar_sftp::FileEntry>& listing);
std::string of(const vellmar_sftp::TransferReceipt& receipt);
std::string of(const vellmar_core::ReviewedArchive& reviewed);
std::string of(const vellmar_core::ArchiveOperation& operation);

}  // namespace vellmar_lib::records_json
