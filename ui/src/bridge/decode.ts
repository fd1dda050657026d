// Records from the core are decoded here, where they enter the interface, so that the rest of it
// can trust the enumerations the protocol table names. A value outside an enumeration is read as
// the enumeration's own "not known" member or as its safe side where there is one; otherwise the
// answer is refused, which the caller reports like any failed command.
import * as P from "./protocol";

type EnumName = keyof typeof P.ENUMS;
type EnumValue<E extends EnumName> = (typeof P.ENUMS)[E][number];

export class UnexpectedAnswer extends Error {
  constructor(what: string, value: unknown) {
    super(`Unexpected answer from the core: ${what} ${JSON.stringify(value) ?? String(value)}`);
    this.name = "UnexpectedAnswer";
  }
}

// A value of the enumeration as the table lists it.
function member<E extends EnumName>(name: E, value: unknown, what: string, fallback?: EnumValue<E>): EnumValue<E> {
  const values: readonly string[] = P.ENUMS[name];
  if (typeof value === "string" && values.includes(value)) return value as EnumValue<E>;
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
    return as<P.FileEntry>(entry, { kind: member("EntryKind", entry.kind, "entry kind") });
  });
}

export function decodeHostIdentity(value: unknown): P.HostIdentity {
  const identity = object(value, "host identity");
  return as<P.HostIdentity>(identity, { keyType: member("HostKeyType", identity.keyType, "host key type", "Unknown") });
}

// An unknown severity blocks its entry, as a danger does.
function decodeFinding(value: unknown): P.Finding {
  const finding = object(value, "finding");
  return as<P.Finding>(finding, {
    severity: member("Severity", finding.severity, "severity", "danger"),
    code: member("FindingCode", finding.code, "finding code"),
  });
}

export function decodeReviewedArchive(value: unknown): P.ReviewedArchive {
  const archive = object(value, "archive review");
  const entries = list(archive.entries, "review entries").map((item) => {
    const entry = object(item, "review entry");
    return {
      ...entry,
      entryType: member("EntryType", entry.entryType, "entry type"),
      findings: list(entry.findings, "findings").map(decodeFinding),
    };
  });
  return as<P.ReviewedArchive>(archive, {
    format: member("ArchiveFormat", archive.format, "archive format"),
    entries: entries as P.ReviewedArchive["entries"],
  });
}

export function decodeReceipt(value: unknown): P.TransferReceipt {
  const receipt = object(value, "transfer receipt");
  return as<P.TransferReceipt>(receipt, { direction: member("TransferDirection", receipt.direction, "transfer direction") });
}

// Events have no caller to report to: a payload that cannot be read is dropped. An unknown phase
// shows as the job's own status, as before the first bytes.
export function decodeProgress(value: unknown): P.TransferProgress | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const progress = value as Record<string, unknown>;
  return as<P.TransferProgress>(progress, { phase: member("TransferPhase", progress.phase, "phase", "preparing") });
}

type Results = typeof P.DECODED_RESULTS;
type Payloads = typeof P.DECODED_PAYLOADS;

// Each result and payload that carries an enumeration has its decoder here, under the type the table
// gives it: the types fail to check while one is missing or decodes into another type. A payload
// decoder gives null for a payload to drop.
export const DECODERS: {
  readonly [C in keyof Results as Results[C]]: (answer: unknown) => P.Commands[C]["result"];
} & {
  readonly [E in keyof Payloads as Payloads[E]]: (payload: unknown) => P.Events[E] | null;
} = {
  HostIdentity: decodeHostIdentity,
  "FileEntry[]": decodeFileEntries,
  TransferReceipt: decodeReceipt,
  ReviewedArchive: decodeReviewedArchive,
  TransferProgress: decodeProgress,
};

type Decoder = (value: unknown) => unknown;

// The decoder of a command's result; none where the result carries no enumeration.
export function resultDecoder(command: keyof P.Commands): Decoder | undefined {
  const type = (P.DECODED_RESULTS as Partial<Record<keyof P.Commands, keyof typeof DECODERS>>)[command];
  return type && DECODERS[type];
}

// The decoder of an event's payload; none where the payload carries no enumeration.
export function payloadDecoder(event: keyof P.Events): Decoder | undefined {
  const type = (P.DECODED_PAYLOADS as Partial<Record<keyof P.Events, keyof typeof DECODERS>>)[event];
  return type && DECODERS[type];
}
