#pragma once
#include <filesystem>
#include <string_view>

#include "vellmar_platform/result.hpp"

namespace vellmar_lib::updates {

// Unpacks a gzip-compressed tar artifact into the empty folder `destination`, dropping the first
// path component of every entry (the bundle folder's own name). Regular files, folders and
// symbolic links that stay inside are written; an entry that would leave the folder (an absolute
// or ".." path, a link pointing out, a path through a link) or of any other kind fails the whole
// unpacking.
vellmar_platform::Result<void> unpack_bundle(std::string_view artifact, const std::filesystem::path& destination);

// Replaces the installed application folder with the artifact's bundle: unpacks into a new folder
// beside it, then swaps the two by renames and removes the previous one. On failure the previous
// folder is back at its path, or, if it cannot be put back, kept beside it as
// "<name> (previous version)".
vellmar_platform::Result<void> replace_app_folder(const std::filesystem::path& app_folder, std::string_view artifact);

}  // namespace vellmar_lib::updates
