// Records from the core are decoded here, where they enter the interface, so that the rest of it
// can trust the enumerations the protocol table names. A value outside an enumeration is read as
// the enumeration's own "not known" member or as its safe side where there is one; otherwise the
// answer is refused, which the caller reports like any failed command.
import type * as P from "./protocol";

// Each enumeration as a record over its generated union: tsc fails when the table gains or loses a member.
const ENTRY_KINDS: Record<P.EntryKind, true> = { file: true, directory: true, symlink: true };
const HOST_KEY_TYPES: Record<P.HostKeyType, true> = {
  Unknown: true,
  Rsa: true,
  Dss: true,
  Ecdsa256: true,
  Ecdsa384: true,
  Ecdsa521: true,
  Ed25519: true,
};
const DIRECTIONS: Record<P.TransferDirection, true> = { upload: true, download: true };
const PHASES: Record<P.TransferPhase, true> = { preparing: true, checking: true, transferring: true, verifying: true };
const SEVERITIES: Record<P.Severity, true> = { danger: true, warning: true };
const FINDING_CODES: Record<P.FindingCode, true> = {
  "special-entry": true,
  executable: true,
  "absolute-path": true,
  "path-traversal": true,
  "link-entry": true,
  "display-control": true,
  backslash: true,
  "reserved-name": true,
  "invalid-name": true,
  "ambiguous-name": true,
  "colon-name": true,
  "null-byte": true,
  encrypted: true,
  "unsupported-compression": true,
  "compression-ratio": true,
  "entry-limit": true,
  "duplicate-path": true,
  "empty-path": true,
};
const ENTRY_TYPES: Record<P.EntryType, true> = { file: true, directory: true, symlink: true, hardlink: true, special: true };
const FORMATS: Record<P.ArchiveFormat, true> = { ZIP: true, TAR: true, "TAR.GZ": true };

export class UnexpectedAnswer extends Error {
  constructor(what: string, value: unknown) {
    super(`Unexpected answer from the core: ${what} ${JSON.stringify(value) ?? String(value)}`);
    this.name = "UnexpectedAnswer";
  }
}

function isMember<T extends string>(values: Record<T, true>, value: unknown): value is T {
  return typeof value === "string" && Object.hasOwn(values, value);
}

function member<T extends string>(values: Record<T, true>, value: unknown, what: string, fallback?: T): T {
  if (isMember(values, value)) return value;
  if (fallback !== undefined) return fallback;
  throw new UnexpectedAnswer(what, value);
}

function object(value: unknown, what: string): Record<string, unknown> {
  if (typeof value !== "object" || value === null || Array.isArray(value)) throw new UnexpectedAnswer(what, value);
  return value as Record<string, unknown>;
}

function list(value: unknown, what: string): unknown[] {
  if (!Array.isArray(value)) throw new UnexpectedAnswer(what, value);
  return value;
}

// The members this module does not check travel as the core wrote them.
function as<T>(record: Record<string, unknown>, fixed: Partial<T>): T {
  return { ...record, ...fixed } as T;
}

export function decodeFileEntries(value: unknown): P.FileEntry[] {
  return list(value, "listing").map((item) => {
    const entry = object(item, "entry");
    return as<P.FileEntry>(entry, { kind: member(ENTRY_KINDS, entry.kind, "entry kind") });
  });
}

export function decodeHostIdentity(value: unknown): P.HostIdentity {
  const identity = object(value, "host identity");
  return as<P.HostIdentity>(identity, { keyType: member(HOST_KEY_TYPES, identity.keyType, "host key type", "Unknown") });
}

// An unknown severity blocks its entry, as a danger does.
function decodeFinding(value: unknown): P.Finding {
  const finding = object(value, "finding");
  return as<P.Finding>(finding, {
    severity: member(SEVERITIES, finding.severity, "severity", "danger"),
    code: member(FINDING_CODES, finding.code, "finding code"),
  });
}

export function decodeReviewedArchive(value: unknown): P.ReviewedArchive {
  const archive = object(value, "archive review");
  const entries = list(archive.entries, "review entries").map((item) => {
    const entry = object(item, "review entry");
    return {
      ...entry,
      entryType: member(ENTRY_TYPES, entry.entryType, "entry type"),
      findings: list(entry.findings, "findings").map(decodeFinding),
    };
  });
  return as<P.ReviewedArchive>(archive, {
    format: member(FORMATS, archive.format, "archive format"),
    entries: entries as P.ReviewedArchive["entries"],
  });
}

export function decodeReceipt(value: unknown): P.TransferReceipt {
  const receipt = object(value, "transfer receipt");
  return as<P.TransferReceipt>(receipt, { direction: member(DIRECTIONS, receipt.direction, "transfer direction") });
}

// Events have no caller to report to: a payload that cannot be read is dropped. An unknown phase
// shows as the job's own status, as before the first bytes.
export function decodeProgress(value: unknown): P.TransferProgress | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const progress = value as Record<string, unknown>;
  return as<P.TransferProgress>(progress, { phase: member(PHASES, progress.phase, "phase", "preparing") });
}
