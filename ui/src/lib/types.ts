// Records exchanged with the core, in the JSON forms of the command bridge.

export interface SftpProfile {
  host: string;
  port: number;
  username: string;
  expectedFingerprint: string;
  password?: string;
  privateKeyPath?: string;
  keyPassphrase?: string;
}

// The four members that identify a server without any secret, in their stored order.
export interface ServerTarget {
  host: string;
  port: number;
  username: string;
  expectedFingerprint: string;
}

export interface HostIdentity {
  host: string;
  port: number;
  keyType: string;
  fingerprint: string;
  pinned: boolean;
}

export type EntryKind = "file" | "directory" | "symlink";

export interface FileEntry {
  name: string;
  path: string;
  kind: EntryKind | string;
  size: number;
  modified: number | null;
}

export interface TransferReceipt {
  direction: "upload" | "download";
  source: string;
  destination: string;
  bytes: number;
  hostFingerprint: string;
  remoteFsync?: boolean;
  resumedBytes: number;
}

export interface TransferProgress {
  transferId: string;
  bytes: number;
  total: number;
  resumedBytes: number;
  phase: "preparing" | "checking" | "transferring" | "verifying" | string;
}

export interface Finding {
  severity: "danger" | "warning" | string;
  code: string;
  message: string;
}

export interface EntryReport {
  name: string;
  entryType: string;
  size: number;
  compressedSize: number | null;
  findings: Finding[];
}

export interface ReviewedArchive {
  format: string;
  entries: EntryReport[];
  unsafeEntries: number;
  warningEntries: number;
  totalBytes: number;
  sha256: string;
}

export interface ArchiveOperation {
  destination: string;
  entries: number;
  bytes: number;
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
