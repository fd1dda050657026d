#pragma once
#include <string>

#include "vellmar_core/archive_format.hpp"
#include "vellmar_core/report.hpp"
#include "vellmar_sftp/records.hpp"
#include "vellmar_sftp/transfer/staging.hpp"
#include "vellmar_shell/protocol.hpp"

// The program's part of the bridge: its twelve commands, the progress event and the records they
// carry, in the shell's protocol language. The dispatcher reads every call's arguments from here,
// and the interface's types are generated from here and from the shell's part.
namespace vellmar_lib::protocol {

using namespace vellmar_shell::protocol;

// Each enumeration's values are the list its writer spells them from.
using EntryKind = Enum<"EntryKind", vellmar_sftp::kFileKindTexts>;
using HostKeyType = Enum<"HostKeyType", vellmar_sftp::kHostKeyTypeTexts>;
using TransferDirection = Enum<"TransferDirection", vellmar_sftp::kTransferDirectionTexts>;
using TransferPhase = Enum<"TransferPhase", vellmar_sftp::transfer::kTransferPhaseTexts>;
using Severity = Enum<"Severity", vellmar_core::kSeverityTexts>;
using FindingCode = Enum<"FindingCode", vellmar_core::kFindingCodeTexts>;
using EntryType = Enum<"EntryType", vellmar_core::kEntryTypeTexts>;
using ArchiveFormat = Enum<"ArchiveFormat", vellmar_core::kArchiveFormatTexts>;

// The connection settings of remote commands; its reader is vellmar_sftp::decode_profile, which
// also takes the array of the seven values in this order.
using SftpProfile = Record<"SftpProfile", Key<"host", Text>, Key<"port", Unsigned>, Key<"username", Text>,
                           Key<"expectedFingerprint", Text>, OmittableKey<"password", Text>,
                           OmittableKey<"privateKeyPath", Text>, OmittableKey<"keyPassphrase", Text>>;
struct Profile {
  using Value = vellmar_sftp::SftpProfile;
  static std::string ts() { return std::string(SftpProfile::name); }
  static Result<Value> read(const json& v) { return vellmar_sftp::decode_profile(v); }
};

using HostIdentity = Record<"HostIdentity", Key<"host", Text>, Key<"port", Unsigned>, Key<"keyType", HostKeyType>,
                            Key<"fingerprint", Text>, Key<"pinned", Boolean>>;
using FileEntry = Record<"FileEntry", Key<"name", Text>, Key<"path", Text>, Key<"kind", EntryKind>,
                         Key<"size", Unsigned>, NullableKey<"modified", Unsigned>>;
using TransferReceipt =
    Record<"TransferReceipt", Key<"direction", TransferDirection>, Key<"source", Text>, Key<"destination", Text>,
           Key<"bytes", Unsigned>, Key<"hostFingerprint", Text>, OmittableKey<"remoteFsync", Boolean>,
           Key<"resumedBytes", Unsigned>>;
using TransferProgress = Record<"TransferProgress", Key<"transferId", Text>, Key<"bytes", Unsigned>,
                                Key<"total", Unsigned>, Key<"resumedBytes", Unsigned>, Key<"phase", TransferPhase>>;
using Finding = Record<"Finding", Key<"severity", Severity>, Key<"code", FindingCode>, Key<"message", Text>>;
using EntryReport = Record<"EntryReport", Key<"name", Text>, Key<"entryType", EntryType>, Key<"size", Unsigned>,
                           NullableKey<"compressedSize", Unsigned>, Key<"findings", List<Finding>>>;
using ReviewedArchive = Record<"ReviewedArchive", Key<"format", ArchiveFormat>, Key<"entries", List<EntryReport>>,
                               Key<"unsafeEntries", Unsigned>, Key<"warningEntries", Unsigned>,
                               Key<"totalBytes", Unsigned>, Key<"sha256", Text>>;
using ArchiveOperation =
    Record<"ArchiveOperation", Key<"destination", Text>, Key<"entries", Unsigned>, Key<"bytes", Unsigned>>;

// Keys in decode order. local_home answers on the main thread, where calls arrive; every other
// command in a task of its own.
using LocalHome = Command<"local_home", Args<>, Text, Runs::Inline>;
using ProbeHostKey = Command<"probe_host_key", Args<Key<"profile", Profile>>, HostIdentity>;
using ListLocal = Command<"list_local", Args<Key<"path", Text>>, List<FileEntry>>;
using ListRemote = Command<"list_remote", Args<Key<"profile", Profile>, Key<"path", Text>>, List<FileEntry>>;
using UploadFile =
    Command<"upload_file",
            Args<Key<"profile", Profile>, Key<"localPath", Text>, Key<"remotePath", Text>, Key<"overwrite", Boolean>,
                 OptionalKey<"reviewedSha256", Text>, OptionalKey<"transferId", Text>>,
            TransferReceipt>;
// A download reads no reviewedSha256: a key of that name is ignored like any other extra key.
using DownloadFile = Command<"download_file",
                             Args<Key<"profile", Profile>, Key<"remotePath", Text>, Key<"localPath", Text>,
                                  Key<"overwrite", Boolean>, OptionalKey<"transferId", Text>>,
                             TransferReceipt>;
using DiscardTransfer =
    Command<"discard_transfer", Args<OptionalKey<"profile", Profile>, Key<"transferId", Text>>, Null>;
using InspectArchive = Command<"inspect_archive", Args<Key<"path", Text>>, ReviewedArchive>;
using CreateZip = Command<"create_zip", Args<Key<"sources", List<Text>>, Key<"destination", Text>>, ArchiveOperation>;
using ExtractArchive = Command<"extract_archive",
                               Args<Key<"path", Text>, Key<"destination", Text>,
                                    OptionalKey<"selectedIndices", List<Unsigned>>, OptionalKey<"reviewedSha256", Text>>,
                               ArchiveOperation>;
// The offered version, or null when nothing newer is offered.
using CheckDesktopUpdate = Command<"check_desktop_update", Args<>, OneOf<Text, Null>>;
// On success the application restarts before any answer.
using InstallDesktopUpdate = Command<"install_desktop_update", Args<Key<"version", Text>>, Null>;

using Commands = Types<LocalHome, ProbeHostKey, ListLocal, ListRemote, UploadFile, DownloadFile, DiscardTransfer,
                       InspectArchive, CreateZip, ExtractArchive, CheckDesktopUpdate, InstallDesktopUpdate>;

// Each TransferProgress of a running transfer, to every listener.
using TransferProgressEvent = Event<"transferProgress", "vellmar-transfer-progress", TransferProgress>;

using Events = Types<TransferProgressEvent>;

// The enums and records of the program's part, in the order the interface's types define them.
using Records = Types<EntryKind, HostKeyType, TransferDirection, TransferPhase, Severity, FindingCode, EntryType,
                      ArchiveFormat, SftpProfile, HostIdentity, FileEntry, TransferReceipt, TransferProgress, Finding,
                      EntryReport, ReviewedArchive, ArchiveOperation>;

}  // namespace vellmar_lib::protocol
