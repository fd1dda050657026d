// Generated from the bridge's protocol tables (shell/include/vellmar_shell/shell_protocol.hpp and
// app/include/vellmar_lib/protocol.hpp) by vellmar_protocol_ts; do not edit. The suite fails while
// this file and the tables differ: `cmake --build BUILD --target vellmar_protocol_ts_write` writes it.

// The values of each enumeration, in the table's order.
export const ENUMS = {
  EntryKind: ["file", "directory", "symlink"],
  HostKeyType: ["Unknown", "Rsa", "Dss", "Ecdsa256", "Ecdsa384", "Ecdsa521", "Ed25519"],
  TransferDirection: ["upload", "download"],
  TransferPhase: ["preparing", "checking", "transferring", "verifying"],
  Severity: ["danger", "warning"],
  FindingCode: [
    "special-entry",
    "executable",
    "absolute-path",
    "path-traversal",
    "link-entry",
    "display-control",
    "backslash",
    "reserved-name",
    "invalid-name",
    "ambiguous-name",
    "colon-name",
    "null-byte",
    "encrypted",
    "unsupported-compression",
    "compression-ratio",
    "entry-limit",
    "duplicate-path",
    "empty-path",
  ],
  EntryType: ["file", "directory", "symlink", "hardlink", "special"],
  ArchiveFormat: ["ZIP", "TAR", "TAR.GZ"],
} as const;

export type EntryKind = (typeof ENUMS.EntryKind)[number];

export type HostKeyType = (typeof ENUMS.HostKeyType)[number];

export type TransferDirection = (typeof ENUMS.TransferDirection)[number];

export type TransferPhase = (typeof ENUMS.TransferPhase)[number];

export type Severity = (typeof ENUMS.Severity)[number];

export type FindingCode = (typeof ENUMS.FindingCode)[number];

export type EntryType = (typeof ENUMS.EntryType)[number];

export type ArchiveFormat = (typeof ENUMS.ArchiveFormat)[number];

export interface SftpProfile {
  host: string;
  port: number;
  username: string;
  expectedFingerprint: string;
  password?: string;
  privateKeyPath?: string;
  keyPassphrase?: string;
}

export interface HostIdentity {
  host: string;
  port: number;
  keyType: HostKeyType;
  fingerprint: string;
  pinned: boolean;
}

export interface FileEntry {
  name: string;
  path: string;
  kind: EntryKind;
  size: number;
  modified: number | null;
}

export interface TransferReceipt {
  direction: TransferDirection;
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
  phase: TransferPhase;
}

export interface Finding {
  severity: Severity;
  code: FindingCode;
  message: string;
}

export interface EntryReport {
  name: string;
  entryType: EntryType;
  size: number;
  compressedSize: number | null;
  findings: Finding[];
}

export interface ReviewedArchive {
  format: ArchiveFormat;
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

export interface DialogFilter {
  name?: string;
  extensions?: string[];
}

export interface OpenOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export interface SaveOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

export interface DragPosition {
  x: number;
  y: number;
}

export interface DragEnter {
  paths: string[];
  position: DragPosition;
}

export interface DragOver {
  position: DragPosition;
}

export interface DragDrop {
  paths: string[];
  position: DragPosition;
}

// Where the records carry an enumeration: the interface decodes these where they enter.
export const ENUM_KEYS = {
  HostIdentity: { keyType: "HostKeyType" },
  FileEntry: { kind: "EntryKind" },
  TransferReceipt: { direction: "TransferDirection" },
  TransferProgress: { phase: "TransferPhase" },
  Finding: { severity: "Severity", code: "FindingCode" },
  EntryReport: { entryType: "EntryType", findings: "Finding[]" },
  ReviewedArchive: { format: "ArchiveFormat", entries: "EntryReport[]" },
} as const;

// The program's commands: arguments in decode order, and the result.
export interface Commands {
  local_home: {
    args: Record<string, never>;
    result: string;
  };
  probe_host_key: {
    args: { profile: SftpProfile };
    result: HostIdentity;
  };
  list_local: {
    args: { path: string };
    result: FileEntry[];
  };
  list_remote: {
    args: { profile: SftpProfile; path: string };
    result: FileEntry[];
  };
  upload_file: {
    args: {
      profile: SftpProfile;
      localPath: string;
      remotePath: string;
      overwrite: boolean;
      reviewedSha256?: string | null;
      transferId?: string | null;
    };
    result: TransferReceipt;
  };
  download_file: {
    args: {
      profile: SftpProfile;
      remotePath: string;
      localPath: string;
      overwrite: boolean;
      transferId?: string | null;
    };
    result: TransferReceipt;
  };
  discard_transfer: {
    args: { profile?: SftpProfile | null; transferId: string };
    result: null;
  };
  inspect_archive: {
    args: { path: string };
    result: ReviewedArchive;
  };
  create_zip: {
    args: { sources: string[]; destination: string };
    result: ArchiveOperation;
  };
  extract_archive: {
    args: {
      path: string;
      destination: string;
      selectedIndices?: number[] | null;
      reviewedSha256?: string | null;
    };
    result: ArchiveOperation;
  };
  check_desktop_update: {
    args: Record<string, never>;
    result: string | null;
  };
  install_desktop_update: {
    args: { version: string };
    result: null;
  };
}

// The shell's own commands.
export interface ShellCommands {
  "plugin:app|version": {
    args: Record<string, never>;
    result: string;
  };
  "plugin:app|name": {
    args: Record<string, never>;
    result: string;
  };
  "plugin:event|listen": {
    args: { event: string; handler: number };
    result: number;
  };
  "plugin:event|unlisten": {
    args: { event: string; eventId: number };
    result: null;
  };
  "plugin:dialog|open": {
    args: { options?: OpenOptions };
    result: null | string | string[];
  };
  "plugin:dialog|save": {
    args: { options?: SaveOptions };
    result: null | string;
  };
  "plugin:dialog|message": {
    args: { message?: string; title?: string; kind?: string };
    result: null;
  };
}

export const SHELL_COMMANDS = {
  appVersion: "plugin:app|version",
  appName: "plugin:app|name",
  eventListen: "plugin:event|listen",
  eventUnlisten: "plugin:event|unlisten",
  dialogOpen: "plugin:dialog|open",
  dialogSave: "plugin:dialog|save",
  dialogMessage: "plugin:dialog|message",
} as const;

// Events by name, with their payload.
export interface Events {
  "vellmar-transfer-progress": TransferProgress;
  "vellmar://drag-enter": DragEnter;
  "vellmar://drag-over": DragOver;
  "vellmar://drag-drop": DragDrop;
  "vellmar://drag-leave": null;
}

export const EVENTS = {
  transferProgress: "vellmar-transfer-progress",
  dragEnter: "vellmar://drag-enter",
  dragOver: "vellmar://drag-over",
  dragDrop: "vellmar://drag-drop",
  dragLeave: "vellmar://drag-leave",
} as const;

// The commands whose result carries an enumeration, and the events whose payload does.
export const DECODED_RESULTS = {
  probe_host_key: "HostIdentity",
  list_local: "FileEntry[]",
  list_remote: "FileEntry[]",
  upload_file: "TransferReceipt",
  download_file: "TransferReceipt",
  inspect_archive: "ReviewedArchive",
} as const;

export const DECODED_PAYLOADS = {
  "vellmar-transfer-progress": "TransferProgress",
} as const;
