#pragma once

namespace vellmar_platform {

// The archive formats that are read: ZIP, TAR and gzip-compressed TAR.
enum class ArchiveFormat { Zip, Tar, TarGz };

}  // namespace vellmar_platform
