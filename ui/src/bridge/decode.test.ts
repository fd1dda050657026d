import { describe, expect, it } from "vitest";
import { decodeFileEntries, decodeHostIdentity, decodeProgress, decodeReceipt, decodeReviewedArchive } from "./decode";

const file = { name: "a", path: "/a", kind: "file", size: 1, modified: null };
const identity = { host: "h", port: 22, keyType: "Ed25519", fingerprint: "SHA256:x", pinned: true };
const finding = { severity: "warning", code: "executable", message: "m" };
const entry = { name: "a", entryType: "file", size: 1, compressedSize: 1, findings: [finding] };
const archive = { format: "TAR.GZ", entries: [entry], unsafeEntries: 0, warningEntries: 1, totalBytes: 1, sha256: "ab" };
const receipt = { direction: "download", source: "s", destination: "d", bytes: 1, hostFingerprint: "f", resumedBytes: 0 };
const progress = { transferId: "t", bytes: 1, total: 2, resumedBytes: 0, phase: "verifying" };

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
