// Records exchanged with the core, in the JSON forms of the command bridge: generated from the
// protocol table, with the interface's own server target beside them.
import type { SftpProfile } from "../bridge/protocol";

export type {
  ArchiveFormat,
  ArchiveOperation,
  EntryKind,
  EntryReport,
  EntryType,
  FileEntry,
  Finding,
  FindingCode,
  HostIdentity,
  HostKeyType,
  ReviewedArchive,
  Severity,
  SftpProfile,
  TransferDirection,
  TransferPhase,
  TransferProgress,
  TransferReceipt,
} from "../bridge/protocol";

// The four members that identify a server without any secret, in their stored order.
export interface ServerTarget {
  host: string;
  port: number;
  username: string;
  expectedFingerprint: string;
}

export const EMPTY_PROFILE: SftpProfile = { host: "", port: 22, username: "", expectedFingerprint: "" };

export function targetOf(profile: SftpProfile): ServerTarget {
  return {
    host: profile.host,
    port: profile.port,
    username: profile.username,
    expectedFingerprint: profile.expectedFingerprint,
  };
}
