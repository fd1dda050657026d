#pragma once
#include <string>
#include <vector>

#include "vellmar_shell/assets.hpp"

// Generated at build time from the built interface folder, the page bridge and the application icon.
namespace vellmar_lib::embedded {
const vellmar_shell::AssetTable& assets();
const std::vector<std::string>& script_hashes();  // "'sha256-...'" of the entry page's scripts
const vellmar_shell::EmbeddedAsset& bridge_script();  // the page bridge, beside the table
const unsigned char* default_icon_rgba();
int default_icon_size();
}  // namespace vellmar_lib::embedded
