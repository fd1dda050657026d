import { describe, expect, it } from "vitest";
import {
  extractionStem,
  findingChip,
  headerBox,
  NO_SELECTION,
  proposedDestination,
  ReportIndex,
  verdict,
  withEligible,
  withIndex,
  withRecent,
  withSources,
} from "./archive";
import type { EntryReport, Finding } from "../bridge/records";
import { baseName } from "../lib/text";

const danger: Finding = { severity: "danger", code: "path-traversal", message: "Path escapes the extraction folder" };
const warning: Finding = { severity: "warning", code: "executable", message: "Executable or script; review before opening" };
const entry = (name: string, findings: EntryReport["findings"] = []): EntryReport => ({
  name,
  entryType: "file",
  size: 1,
  compressedSize: 1,
  findings,
});

// 0 clean, 1 blocked, 2 warned, 3 clean, 4 blocked and warned, 5 warned
const entries = [
  entry("a"),
  entry("../b", [danger]),
  entry("c.sh", [warning]),
  entry("d"),
  entry("../e.sh", [warning, danger]),
  entry("f.exe", [warning]),
];

describe("recent archives", () => {
  it("puts the newest first, moves a repeat to the top and keeps 16", () => {
    let list: string[] = [];
    for (let i = 1; i <= 16; i++) list = withRecent(list, `/a/${i}.zip`);
    expect(list).toHaveLength(16);
    expect(list[0]).toBe("/a/16.zip");
    expect(list[15]).toBe("/a/1.zip");

    const seventeenth = withRecent(list, "/a/17.zip");
    expect(seventeenth).toHaveLength(16);
    expect(seventeenth[0]).toBe("/a/17.zip");
    expect(seventeenth).not.toContain("/a/1.zip");

    const repeat = withRecent(list, "/a/5.zip");
    expect(repeat).toHaveLength(16);
    expect(repeat[0]).toBe("/a/5.zip");
    expect(repeat.filter((p) => p === "/a/5.zip")).toHaveLength(1);
    expect(repeat).toContain("/a/1.zip");
  });
});

describe("rows, filter and eligibility", () => {
  const index = new ReportIndex(entries);

  it.each([
    [false, [0, 1, 2, 3, 4, 5], [0, 2, 3, 5]],
    [true, [1, 2, 4, 5], [2, 5]],
  ])("flagged only %s shows %j, of which %j are eligible", (flaggedOnly, shown, eligible) => {
    expect(index.rowCount(flaggedOnly)).toBe(shown.length);
    expect(index.firstRows(flaggedOnly, 150)).toEqual(shown);
    expect(index.firstRows(flaggedOnly, 2)).toEqual(shown.slice(0, 2));
    expect(index.eligibleIndices(flaggedOnly)).toEqual(eligible);
    expect(index.eligibleCount(flaggedOnly)).toBe(eligible.length);
    for (let i = 0; i < entries.length; i++) expect(index.eligible(i, flaggedOnly)).toBe(eligible.includes(i));
  });

  it("knows the blocked entries and counts every entry with a finding as flagged", () => {
    expect(entries.map((_, i) => index.blocked(i))).toEqual([false, true, false, false, true, false]);
    expect(index.flaggedCount).toBe(4);
    expect(index.eligible(99, false)).toBe(false);
    const empty = new ReportIndex([]);
    expect([empty.flaggedCount, empty.rowCount(false), empty.firstRows(false, 150)]).toEqual([0, 0, []]);
  });
});

describe("selection and the header box", () => {
  const index = new ReportIndex(entries);

  it.each([
    ["no eligible index", [entry("../x", [danger])], false, [], { checked: false, empty: true }],
    ["nothing selected", entries, false, [], { checked: false, empty: false }],
    ["some selected", entries, false, [2, 0], { checked: false, empty: false }],
    ["as many selected as eligible, one of them blocked", entries, false, [0, 1, 2, 3], { checked: false, empty: false }],
    ["all eligible selected, others too", entries, false, [9, 5, 3, 2, 0], { checked: true, empty: false }],
    ["all eligible of the flagged view selected", entries, true, [5, 2, 0], { checked: true, empty: false }],
    ["the flagged view with a clean entry selected only", entries, true, [0, 3], { checked: false, empty: false }],
  ])("%s", (_n, list, flaggedOnly, selected, expected) => {
    expect(headerBox(new ReportIndex(list), flaggedOnly, new Set(selected))).toEqual(expected);
  });

  it("ticking in the flagged view adds the eligible flagged entries in order and leaves others alone", () => {
    const flaggedEligible = index.eligibleIndices(true);
    const start = new Set([3, 5]);
    const ticked = withEligible(start, flaggedEligible, true);
    expect([...ticked]).toEqual([3, 5, 2]);
    expect(ticked.has(1) || ticked.has(4)).toBe(false);
    expect(headerBox(index, true, ticked).checked).toBe(true);
    expect(headerBox(index, false, ticked).checked).toBe(false);

    const unticked = withEligible(ticked, flaggedEligible, false);
    expect([...unticked]).toEqual([3]);
    expect([...start]).toEqual([3, 5]);
  });

  it("single boxes add in the order of ticking and take out again", () => {
    let selection = withIndex(NO_SELECTION, 5, true);
    selection = withIndex(selection, 0, true);
    selection = withIndex(selection, 2, true);
    expect([...selection]).toEqual([5, 0, 2]);
    expect(withIndex(selection, 0, true)).toBe(selection);
    expect([...withIndex(selection, 0, false)]).toEqual([5, 2]);
    expect(NO_SELECTION.size).toBe(0);
  });
});

describe("proposed destination", () => {
  it.each([
    ["/Users/me/data.tar.gz", "data"],
    ["/x/a.TAR.GZ", "a"],
    ["/x/b.zip.tar", "b.zip"],
    ["/x/c.tgz", "c"],
    ["/x/d.Zip", "d"],
    ["/x/e.tar.gz.zip", "e.tar.gz"],
    ["/x/.zip", "archive"],
    ["/x/.tar.gz", "archive"],
    ["/x/plain", "plain"],
    ["/x/f.gz", "f.gz"],
    ["/x/a\\b.zip", "a\\b"],
    ["/x/C:\\in\\g.zip", "C:\\in\\g"],
  ])("%s gives the stem %s", (path, stem) => {
    expect(extractionStem(path)).toBe(stem);
  });

  it.each([
    ["/Users/me/Desktop", "/Users/me/data.tar.gz", "/Users/me/Desktop/data-extracted"],
    ["/", "/x/a.zip", "/a-extracted"],
    ["/Users/me/Desktop/", "/x/.zip", "/Users/me/Desktop/archive-extracted"],
    ["/home/me/a\\b", "/home/me/a\\b/ar.zip", "/home/me/a\\b/ar-extracted"],
    ["/home/me", "/x/a\\b.zip", "/home/me/a\\b-extracted"],
  ])("%s with %s gives %s", (folder, archive, expected) => {
    expect(proposedDestination(folder, archive)).toBe(expected);
  });

  // The folder's name is cut to the 255 bytes a file name may take, after a whole character; a
  // byte that is not UTF-8 (a lone surrogate in the path) takes one.
  const bytes = (name: string) =>
    [...name].reduce((n, c) => n + (/^[\uDC80-\uDCFF]$/.test(c) ? 1 : new TextEncoder().encode(c).length), 0);
  it.each([
    ["a 245-byte stem stays", "a".repeat(245), "a".repeat(245)],
    ["a 246-byte stem loses its last byte", "a".repeat(246), "a".repeat(245)],
    ["a 255-byte archive name", "b".repeat(251), "b".repeat(245)],
    ["two-byte letters, never half of one", "\u00E9".repeat(123), "\u00E9".repeat(122)],
    ["three-byte letters", `x${"\u20AC".repeat(82)}`, `x${"\u20AC".repeat(81)}`],
    ["a character outside the BMP stays whole", `a${"\u{1F600}".repeat(62)}`, `a${"\u{1F600}".repeat(61)}`],
    ["bytes that are not UTF-8 count one each", "\uDCE9".repeat(300), "\uDCE9".repeat(245)],
  ])("%s", (_case, stem, kept) => {
    const destination = proposedDestination("/home/me", `/x/${stem}.tar.gz`);
    expect(destination).toBe(`/home/me/${kept}-extracted`);
    expect(bytes(baseName(destination))).toBeLessThanOrEqual(255);
  });
});

describe("verdict and finding chips", () => {
  it.each([
    [{ unsafeEntries: 2, warningEntries: 3 }, "held", "2 blocked · Review archive entries", "Blocked entries cannot be extracted."],
    [{ unsafeEntries: 0, warningEntries: 1 }, "caution", "Review flagged entries", "cannot determine whether files contain malware."],
    [{ unsafeEntries: 0, warningEntries: 0 }, "clear", "No structural warnings found", "Vellmar checked the archive structure."],
  ])("%j reads %s", (counts, look, title, text) => {
    const shown = verdict(counts);
    expect(shown.look).toBe(look);
    expect(shown.title).toBe(title);
    expect(shown.text).toContain(text);
  });

  it.each([
    [entries[0]!, null],
    [entries[2]!, { look: "warn", text: `Review · ${warning.message}`, tooltip: warning.message }],
    [
      entries[4]!,
      { look: "blocked", text: `Blocked · ${warning.message} · ${danger.message}`, tooltip: `${warning.message} · ${danger.message}` },
    ],
  ])("%j", (e, chip) => {
    expect(findingChip(e)).toEqual(chip);
  });
});

describe("create sources", () => {
  it("appends new paths in order and skips those already listed", () => {
    expect(withSources(["/a", "/b"], ["/c", "/a", "/c", "/d"])).toEqual(["/a", "/b", "/c", "/d"]);
    expect(withSources([], [])).toEqual([]);
  });
});
