// The archive workspace's rules that need no component: the recent list, the report's derived
// rows, the selection with its header box, the proposed extraction folder and the source list.
import { baseName, joinPath } from "./text";
import type { EntryReport, ReviewedArchive } from "./types";

export const RECENT_LIMIT = 16;
export const PAGE_ROWS = 150;

// Most recent first, without repeats.
export function withRecent(list: readonly string[], path: string): string[] {
  return [path, ...list.filter((p) => p !== path)].slice(0, RECENT_LIMIT);
}

export function isBlocked(entry: EntryReport): boolean {
  return entry.findings.some((finding) => finding.severity === "danger");
}

export interface Row {
  index: number;
  entry: EntryReport;
}

export function filteredRows(entries: readonly EntryReport[], flaggedOnly: boolean): Row[] {
  const rows: Row[] = [];
  for (let index = 0; index < entries.length; index++) {
    const entry = entries[index]!;
    if (!flaggedOnly || entry.findings.length > 0) rows.push({ index, entry });
  }
  return rows;
}

export function flaggedCount(entries: readonly EntryReport[]): number {
  let count = 0;
  for (const entry of entries) if (entry.findings.length > 0) count++;
  return count;
}

// Every row of the filter that may be extracted, also those not shown yet.
export function eligibleIndices(rows: readonly Row[]): number[] {
  const out: number[] = [];
  for (const row of rows) if (!isBlocked(row.entry)) out.push(row.index);
  return out;
}

// The selection keeps the order in which indices were added; a Set iterates in insertion order.
export type Selection = ReadonlySet<number>;

export const NO_SELECTION: Selection = new Set();

export function headerBox(eligible: readonly number[], selection: Selection): { checked: boolean; empty: boolean } {
  if (eligible.length === 0) return { checked: false, empty: true };
  return { checked: eligible.every((index) => selection.has(index)), empty: false };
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

// The folder an extraction proposes: the archive's name without one archive suffix, then
// "-extracted", inside the chosen folder.
export function extractionStem(archivePath: string): string {
  const stem = baseName(archivePath).replace(ARCHIVE_SUFFIX, "");
  return stem === "" ? "archive" : stem;
}

export function proposedDestination(folder: string, archivePath: string): string {
  return joinPath(folder, `${extractionStem(archivePath)}-extracted`, false);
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
