import { describe, expect, it } from "vitest";
import { entryLayout, offsetsOf, pathLines, PLAIN_ROW, rowHeight, rowWindow, wordLines } from "./entryLayout";
import type { EntryReport } from "./types";

const entry = (name: string, messages: string[] = []): EntryReport => ({
  name,
  entryType: "file",
  size: 1,
  compressedSize: 1,
  findings: messages.map((message) => ({ severity: "warning", code: "executable", message })),
});

describe("lines of a wrapped text", () => {
  it.each([
    ["abc", 10, 1],
    ["a".repeat(10), 10, 1],
    ["a".repeat(11), 10, 2],
    ["a".repeat(31), 10, 4],
    ["年".repeat(5), 10, 1],
    ["年".repeat(6), 10, 2],
  ])("a path of %j in %d cells takes %d lines", (name, perLine, lines) => {
    expect(pathLines(name, perLine)).toBe(lines);
  });

  it.each([
    ["one two", 7, 1],
    ["one two", 6, 2],
    ["one two three", 9, 2],
    ["Review · Executable or script; review before opening", 21, 3],
    // A word longer than a line starts on a line of its own and is broken inside.
    ["a bbbbbbbbbbbbbbbbbbbbbbbbb c", 10, 4],
    ["aaaaaaaaaa", 10, 1],
    ["aaaaaaaaaaa", 10, 2],
  ])("%j in %d cells takes %d lines", (text, perLine, lines) => {
    expect(wordLines(text, perLine)).toBe(lines);
  });
});

describe("row heights", () => {
  // 578 px wide, cells of 8 and 7 px, sizes of up to ten cells: a 32-cell path and 20-cell chips.
  const layout = entryLayout(578, 10, { row: 8, chip: 7 })!;

  it("works out the columns from the table's width and the font's cells", () => {
    expect(layout).toEqual({ pathCells: 32, chipCells: 20 });
    expect(entryLayout(0, 10, { row: 8, chip: 7 })).toBeNull();
    expect(entryLayout(578, 10, null)).toBeNull();
  });

  it.each([
    ["a one-line row", entry("data/a.txt"), PLAIN_ROW],
    ["a path of two lines", entry("d/".repeat(16) + "x"), 2 * 18 + 13],
    ["a chip of three lines", entry("run.sh", ["Executable or script; review before opening"]), 3 * 18 + 4 + 13],
    ["the taller of path and chip", entry("p".repeat(32 * 5), ["Executable or script"]), 5 * 18 + 13],
  ])("%s", (_n, row, height) => {
    expect(rowHeight(row, layout)).toBe(height);
  });

  it("is one line until the table is measured", () => {
    expect(rowHeight(entry("p".repeat(400)), null)).toBe(PLAIN_ROW);
  });
});

describe("the rows drawn", () => {
  const offsets = offsetsOf([31, 31, 67, 31, 31, 31, 31, 31, 31, 30]);

  it("adds the heights up", () => {
    expect([...offsets]).toEqual([0, 31, 62, 129, 160, 191, 222, 253, 284, 315, 345]);
  });

  it.each([
    [0, 60, 0, [0, 2]],
    [0, 62, 0, [0, 3]],
    [100, 40, 0, [2, 4]],
    [100, 40, 60, [1, 6]],
    [300, 200, 0, [8, 10]],
    [0, 1000, 500, [0, 10]],
  ])("from %d for %d with %d more: rows %j", (top, height, margin, window) => {
    expect(rowWindow(offsets, top, height, margin)).toEqual(window);
  });

  it("draws nothing of an empty list", () => {
    expect(rowWindow(offsetsOf([]), 0, 500, 100)).toEqual([0, 0]);
  });
});
