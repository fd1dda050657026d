import { describe, expect, it } from "vitest";
import {
  DECODERS,
  decodeFileEntries,
  decodeHostIdentity,
  decodeProgress,
  decodeReceipt,
  decodeReviewedArchive,
  UnexpectedAnswer,
} from "./decode";
import * as P from "./protocol";

const file: P.FileEntry = { name: "a", path: "/a", kind: "file", size: 1, modified: null };
const identity: P.HostIdentity = { host: "h", port: 22, keyType: "Ed25519", fingerprint: "SHA256:x", pinned: true };
const finding: P.Finding = { severity: "warning", code: "executable", message: "m" };
const entry: P.EntryReport = { name: "a", entryType: "file", size: 1, compressedSize: 1, findings: [finding] };
const archive: P.ReviewedArchive = {
  format: "TAR.GZ",
  entries: [entry],
  unsafeEntries: 0,
  warningEntries: 1,
  totalBytes: 1,
  sha256: "ab",
};
const receipt: P.TransferReceipt = {
  direction: "download",
  source: "s",
  destination: "d",
  bytes: 1,
  hostFingerprint: "f",
  resumedBytes: 0,
};
const progress: P.TransferProgress = { transferId: "t", bytes: 1, total: 2, resumedBytes: 0, phase: "verifying" };

const withEntry = (over: object) => ({ ...archive, entries: [{ ...entry, ...over }] });
const withFinding = (over: object) => withEntry({ findings: [{ ...finding, ...over }] });
const refused = (text: string) => new RegExp(`^Unexpected answer from the core: ${text}`);

describe("records from the core", () => {
  it.each([
    ["a listing", decodeFileEntries, [file, { ...file, kind: "directory" }, { ...file, kind: "symlink" }]],
    ["a host identity", decodeHostIdentity, identity],
    ["a review", decodeReviewedArchive, archive],
    ["a receipt", decodeReceipt, receipt],
    ["a progress event", decodeProgress, progress],
  ] as const)("%s in the core's enumerations passes unchanged", (_what, decode, value) => {
    expect((decode as (v: unknown) => unknown)(value)).toEqual(value);
  });

  // Where the enumeration has a member for "not known" or a safe side, an unknown value reads as that.
  it.each([
    ["an unknown host key type", decodeHostIdentity, { ...identity, keyType: "Sm2" }, { ...identity, keyType: "Unknown" }],
    ["a missing host key type", decodeHostIdentity, { ...identity, keyType: undefined }, { ...identity, keyType: "Unknown" }],
    ["an unknown severity blocks", decodeReviewedArchive, withFinding({ severity: "notice" }), withFinding({ severity: "danger" })],
    ["a severity in other case blocks", decodeReviewedArchive, withFinding({ severity: "Warning" }), withFinding({ severity: "danger" })],
    ["an unknown phase", decodeProgress, { ...progress, phase: "paused" }, { ...progress, phase: "preparing" }],
  ] as const)("%s", (_what, decode, value, read) => {
    expect((decode as (v: unknown) => unknown)(value)).toEqual(read);
  });

  it.each([
    ["an unknown entry kind", () => decodeFileEntries([file, { ...file, kind: "socket" }]), 'entry kind "socket"'],
    ["an inherited member name", () => decodeFileEntries([{ ...file, kind: "toString" }]), 'entry kind "toString"'],
    ["a listing that is no list", () => decodeFileEntries({ entries: [] }), "listing"],
    ["an entry that is no record", () => decodeFileEntries(["a"]), 'entry "a"'],
    ["a host identity that is null", () => decodeHostIdentity(null), "host identity null"],
    ["an unknown archive format", () => decodeReviewedArchive({ ...archive, format: "RAR" }), 'archive format "RAR"'],
    ["an unknown entry type", () => decodeReviewedArchive(withEntry({ entryType: "fifo" })), 'entry type "fifo"'],
    ["an unknown finding code", () => decodeReviewedArchive(withFinding({ code: "odd" })), 'finding code "odd"'],
    ["findings that are no list", () => decodeReviewedArchive(withEntry({ findings: "none" })), 'findings "none"'],
    ["a review without entries", () => decodeReviewedArchive({ ...archive, entries: undefined }), "review entries"],
    ["an unknown direction", () => decodeReceipt({ ...receipt, direction: "sideways" }), 'transfer direction "sideways"'],
  ])("%s refuses the answer", (_what, decode, text) => {
    expect(decode).toThrow(refused(text));
  });

  it.each([null, "text", [progress], 3])("a progress payload %j that is no record is dropped", (value) => {
    expect(decodeProgress(value)).toBeNull();
  });
});

// One of each value that enters decoded, of its generated type, every list in it holding an item,
// so that every enumeration inside it is reached.
const SAMPLES: { [T in keyof typeof DECODERS]: NonNullable<ReturnType<(typeof DECODERS)[T]>> } = {
  HostIdentity: identity,
  "FileEntry[]": [file],
  TransferReceipt: receipt,
  ReviewedArchive: archive,
  TransferProgress: progress,
};

type Path = (string | number)[];
interface Place {
  path: Path;
  enumeration: keyof typeof P.ENUMS;
}

// Every place in `value`, of the table's type `type`, that holds an enumeration.
function places(type: string, value: unknown, path: Path = []): Place[] {
  if (type.endsWith("[]")) {
    const items = value as unknown[];
    expect(items.length, `the sample's list at ${path.join(".") || "the top"}`).toBeGreaterThan(0);
    return items.flatMap((item, i) => places(type.slice(0, -2), item, [...path, i]));
  }
  if (Object.hasOwn(P.ENUMS, type)) return [{ path, enumeration: type as keyof typeof P.ENUMS }];
  expect(Object.hasOwn(P.ENUM_KEYS, type), `${type} carries an enumeration`).toBe(true);
  const record = value as Record<string, unknown>;
  return Object.entries(P.ENUM_KEYS[type as keyof typeof P.ENUM_KEYS]).flatMap(([key, keyType]) =>
    places(keyType, record[key], [...path, key]),
  );
}

function at(value: unknown, path: Path): unknown {
  return path.reduce<unknown>((v, key) => (v as Record<string | number, unknown>)[key], value);
}

function replaced(value: unknown, path: Path, by: unknown): unknown {
  const copy = structuredClone(value);
  const parent = at(copy, path.slice(0, -1)) as Record<string | number, unknown>;
  parent[path.at(-1) as string | number] = by;
  return copy;
}

// Refused, dropped (a payload decoder's null) or read.
function outcome(decode: (value: unknown) => unknown, value: unknown): "refused" | "dropped" | { read: unknown } {
  try {
    const read = decode(value);
    return read === null ? "dropped" : { read };
  } catch (failure) {
    expect(failure).toBeInstanceOf(UnexpectedAnswer);
    return "refused";
  }
}

const entering = [...new Set<string>([...Object.values(P.DECODED_RESULTS), ...Object.values(P.DECODED_PAYLOADS)])];

describe("what the table says carries an enumeration", () => {
  it.each(entering)("%s has a decoder that admits the table's values and no other", (type) => {
    const decode = (DECODERS as Partial<Record<string, (value: unknown) => unknown>>)[type];
    const sample = (SAMPLES as Partial<Record<string, unknown>>)[type];
    if (!decode || sample === undefined) throw new Error(`${type} has no decoder or no sample`);
    const found = places(type, sample);
    expect(found).not.toEqual([]);
    for (const { path, enumeration } of found) {
      const where = `${type} at ${path.join(".")}`;
      for (const value of P.ENUMS[enumeration]) {
        const given = replaced(sample, path, value);
        expect(decode(given), `${where}: ${value}`).toEqual(given);
      }
      // Outside the table: refused, dropped, or read as one of the table's values.
      const result = outcome(decode, replaced(sample, path, "outside-the-table"));
      if (typeof result === "object") expect(P.ENUMS[enumeration], where).toContain(at(result.read, path));
    }
  });
});
