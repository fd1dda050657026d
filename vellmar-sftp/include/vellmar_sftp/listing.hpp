#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_platform/result.hpp"
#include "vellmar_sftp/records.hpp"

// The two folder listings of the browser: one remote folder over a fresh authenticated session,
// one local folder. Both answer rows in display order, directories first; neither recurses,
// hides dot files or keeps anything between calls.
namespace vellmar_sftp {

// Lists one folder on the server. The path goes to the server unchanged ("." is the login
// folder). Every entry is kept, whatever its type; "." and ".." are dropped. Sorted with
// directories first, then by name with only ASCII letters folded, ties in the server's order.
Result<std::vector<FileEntry>> list_remote(const SftpProfile& profile, std::string_view path);

// Lists one local folder (symbolic links followed for the folder itself, not for entries).
// FIFOs, sockets and devices are left out; entries that vanish or cannot be looked at during
// the read are skipped. Sorted with directories first, then by the full Unicode lower-case
// form of the name in code point order, ties in the system's order.
Result<std::vector<FileEntry>> list_local(std::string_view path);

// The two sort keys' name parts: ASCII letters folded (remote) and the full Unicode lower-case
// mapping of the root locale (local), both as UTF-8.
std::string ascii_folded(std::string_view name);
std::string unicode_lower(std::string_view name);

}  // namespace vellmar_sftp
