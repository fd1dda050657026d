// The archive workspace's rules that need no component: the recent list, the report's derived
// rows, the selection with its header box, the proposed extraction folder and the source list.
import { baseName, joinPath } from "../lib/text";
import type { EntryReport, ReviewedArchive } from "../bridge/records";

export const RECENT_LIMIT = 16;
export const PAGE_ROWS = 150;

// Most recent first, without repeats.
export function withRecent(list: readonly string[], path: string): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, RECENT_LIMIT);
}

export function isBlocked(entry: EntryReport): boolean {
  return entry.findings.some((finding) => finding.severity === "danger");
}

const HAS_FINDINGS = 1;
const BLOCKED = 2;

// What the workspace derives from one report, computed in one pass when the report arrives, so
// that paging, the filter switches and the header box do not walk 100,000 entries again.
export class ReportIndex {
  readonly total: number;
  readonly flaggedCount: number;
  private readonly flags: Uint8Array;
  private readonly flagged: Int32Array;
  private readonly eligibleCounts: [number, number];
  private readonly eligibleLists: [number[] | null, number[] | null] = [null, null];

  constructor(entries: readonly EntryReport[]) {
    this.total = entries.length;
    this.flags = new Uint8Array(entries.length);
    let flaggedCount = 0;
    let eligibleAll = 0;
    let eligibleFlagged = 0;
    for (let i = 0; i < entries.length; i++) {
      const entry = entries[i]!;
      const blocked = isBlocked(entry);
      const flagged = entry.findings.length > 0;
      this.flags[i] = (flagged ? HAS_FINDINGS : 0) | (blocked ? BLOCKED : 0);
      if (flagged) flaggedCount++;
      if (!blocked) {
        eligibleAll++;
        if (flagged) eligibleFlagged++;
      }
    }
    this.flaggedCount = flaggedCount;
    this.flagged = new Int32Array(flaggedCount);
    for (let i = 0, n = 0; i < entries.length; i++) if (this.flags[i]! & HAS_FINDINGS) this.flagged[n++] = i;
    this.eligibleCounts = [eligibleAll, eligibleFlagged];
  }

  // Filtered rows: every entry, or only those with at least one finding, in archive order.
  rowCount(flaggedOnly: boolean): number {
    return flaggedOnly ? this.flaggedCount : this.total;
  }

  // The entry indices of the first `count` filtered rows.
  firstRows(flaggedOnly: boolean, count: number): number[] {
    const n = Math.min(count, this.rowCount(flaggedOnly));
    const out = new Array<number>(n);
    for (let i = 0; i < n; i++) out[i] = flaggedOnly ? this.flagged[i]! : i;
    return out;
  }

  blocked(index: number): boolean {
    return ((this.flags[index] ?? 0) & BLOCKED) !== 0;
  }

  // Eligible: in the filter and not blocked, shown yet or not.
  eligible(index: number, flaggedOnly: boolean): boolean {
    const flags = this.flags[index];
    if (flags === undefined || flags & BLOCKED) return false;
    return !flaggedOnly || (flags & HAS_FINDINGS) !== 0;
  }

  eligibleCount(flaggedOnly: boolean): number {
    return this.eligibleCounts[flaggedOnly ? 1 : 0];
  }

  // Every eligible index of the filter in archive order, made when first asked for.
  eligibleIndices(flaggedOnly: boolean): number[] {
    const slot = flaggedOnly ? 1 : 0;
    let list = this.eligibleLists[slot];
    if (!list) {
      list = [];
      for (let i = 0; i < this.total; i++) if (this.eligible(i, flaggedOnly)) list.push(i);
      this.eligibleLists[slot] = list;
    }
    return list;
  }
}

// The selection keeps the order in which indices were added; a Set iterates in insertion order.
export type Selection = ReadonlySet<number>;

export const NO_SELECTION: Selection = new Set();

// Ticked when there is an eligible index and every one is selected. Counted from the selection,
// which is small unless the header box itself filled it.
export function headerBox(index: ReportIndex, flaggedOnly: boolean, selection: Selection): { checked: boolean; empty: boolean } {
  const eligible = index.eligibleCount(flaggedOnly);
  if (eligible === 0) return { checked: false, empty: true };
  if (selection.size < eligible) return { checked: false, empty: false };
  let selected = 0;
  for (const i of selection) if (index.eligible(i, flaggedOnly)) selected++;
  return { checked: selected === eligible, empty: false };
}

// Ticking adds the eligible indices that are missing, in their order; unticking takes them out.
// Indices outside the filter are not touched either way.
export function withEligible(selection: Selection, eligible: readonly number[], tick: boolean): Selection {
  const next = new Set(selection);
  for (const index of eligible) {
    if (tick) next.add(index);
    else next.delete(index);
  }
  return next;
}

export function withIndex(selection: Selection, index: number, tick: boolean): Selection {
  if (selection.has(index) === tick) return selection;
  const next = new Set(selection);
  if (tick) next.add(index);
  else next.delete(index);
  return next;
}

const ARCHIVE_SUFFIX = /(\.tar\.gz|\.zip|\.tar|\.tgz)$/i;
const EXTRACTED = "-extracted";
// The longest file name, in bytes, that Linux file systems take.
const NAME_MAX = 255;

// The bytes one character of a path takes in its file name: UTF-8, and one for a byte that is
// not UTF-8, which a path carries as a lone surrogate U+DC80 to U+DCFF.
function nameBytes(character: string): number {
  const code = character.codePointAt(0)!;
  if (code < 0x80 || (code >= 0xdc80 && code <= 0xdcff)) return 1;
  if (code < 0x800) return 2;
  return code > 0xffff ? 4 : 3;
}

// The text cut after its last whole character that keeps it within the byte count.
function withinBytes(text: string, limit: number): string {
  let used = 0;
  let end = 0;
  for (const character of text) {
    used += nameBytes(character);
    if (used > limit) return text.slice(0, end);
    end += character.length;
  }
  return text;
}

// The folder an extraction proposes: the archive's name without one archive suffix, then
// "-extracted", inside the chosen folder. A stem too long for that name to be created is cut.
export function extractionStem(archivePath: string): string {
  const stem = baseName(archivePath).replace(ARCHIVE_SUFFIX, "");
  return stem === "" ? "archive" : stem;
}

export function proposedDestination(folder: string, archivePath: string): string {
  const stem = withinBytes(extractionStem(archivePath), NAME_MAX - EXTRACTED.length);
  return joinPath(folder, `${stem}${EXTRACTED}`);
}

export type VerdictLook = "held" | "caution" | "clear";

export const CONTENT_NOTE = "Vellmar checked the archive structure. This check cannot determine whether files contain malware.";

export function verdict(report: Pick<ReviewedArchive, "unsafeEntries" | "warningEntries">): {
  look: VerdictLook;
  title: string;
  text: string;
} {
  if (report.unsafeEntries > 0)
    return {
      look: "held",
      title: `${report.unsafeEntries} blocked · Review archive entries`,
      text: "Blocked entries cannot be extracted. Warning entries remain available for review.",
    };
  if (report.warningEntries > 0) return { look: "caution", title: "Review flagged entries", text: CONTENT_NOTE };
  return { look: "clear", title: "No structural warnings found", text: CONTENT_NOTE };
}

export function findingChip(entry: EntryReport): { look: "blocked" | "warn"; text: string; tooltip: string } | null {
  if (entry.findings.length === 0) return null;
  const messages = entry.findings.map((finding) => finding.message).join(" · ");
  const blocked = isBlocked(entry);
  return { look: blocked ? "blocked" : "warn", text: `${blocked ? "Blocked" : "Review"} · ${messages}`, tooltip: messages };
}

// New paths go to the end in their order; a path already listed is not added again.
export function withSources(list: readonly string[], paths: readonly string[]): string[] {
  const seen = new Set(list);
  const out = [...list];
  for (const path of paths) {
    if (seen.has(path)) continue;
    seen.add(path);
    out.push(path);
  }
  return out;
}
