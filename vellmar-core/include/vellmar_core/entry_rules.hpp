#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "vellmar_core/report.hpp"

namespace vellmar_core {

inline constexpr std::uint64_t kEntrySizeLimit = 1073741824ULL;  // 1 GiB passes

// The name rules of one entry, in their fixed order. Never fails; any text is accepted.
std::vector<Finding> analyse_path(std::string_view name, EntryType type);

// The name under which two entries land on the same file once extracted: backslashes read as
// "/", empty and "." parts dropped, joined with "/", full Unicode lower-case (final sigma too).
std::string output_name(std::string_view name);

// Appends the archive-wide findings (entry-limit, duplicate-path, empty-path) and computes the
// counters.
ArchiveReport finish_report(vellmar_platform::ArchiveFormat format, std::vector<EntryReport> entries);

}  // namespace vellmar_core
