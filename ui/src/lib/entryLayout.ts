// The height each row of the archive's entry table will have, worked out from its texts before
// it is drawn. Only the rows near the view are drawn; the others are stood in for at these
// heights, so the list's length is right from the start and rows do not move as they come in.
//
// The numbers are those of the entry table's stylesheet (archives.css): keep them together.
import { findingChip } from "./archive";
import { cells } from "./columns";
import { visibleText } from "./text";
import type { EntryReport } from "./types";

const LINE = 18;
const CELL_PADDING = 12; // 6px above and below
const SIDE_PADDING = 16; // 8px at each side
const CHIP_PADDING_X = 16;
const CHIP_PADDING_Y = 4;
const BOX_COLUMN = 34;
const ROW_BORDER = 1;

export const PLAIN_ROW = LINE + CELL_PADDING + ROW_BORDER;
export const HEAD_ROW = 31;

export interface EntryLayout {
  pathCells: number; // per line of the path column
  chipCells: number; // per line of a finding chip
}

// How wide one cell of the monospace font is, as drawn (the engine may round it to whole
// pixels), in the rows' texts and in the chips.
export interface CellWidths {
  row: number;
  chip: number;
}

// Cells of the rows' and the chips' font, measured on forty of each in the table itself.
export function measureCells(table: HTMLElement): CellWidths | null {
  const probe = document.createElement("div");
  probe.className = "entry-row cell-probe";
  probe.setAttribute("aria-hidden", "true");
  probe.innerHTML = `<span>${"0".repeat(40)}</span><span class="finding">${"0".repeat(40)}</span>`;
  table.append(probe);
  const [row, chip] = [...probe.children].map((span) => span.getBoundingClientRect().width);
  probe.remove();
  return row && chip ? { row: row / 40, chip: (chip - CHIP_PADDING_X) / 40 } : null;
}

// The columns at a table width: the box column, the path, the size (wide enough for the widest
// size text, 16 % at least) and the check column at 30 %.
export function entryLayout(width: number, sizeCells: number, cell: CellWidths | null): EntryLayout | null {
  if (width <= 0 || !cell || cell.row <= 0 || cell.chip <= 0) return null;
  const size = Math.max(0.16 * width, sizeCells * cell.row + 18);
  const check = 0.3 * width;
  const path = width - BOX_COLUMN - size - check - SIDE_PADDING;
  const chip = check - SIDE_PADDING - CHIP_PADDING_X;
  return {
    pathCells: Math.max(1, Math.floor(path / cell.row + 0.01)),
    chipCells: Math.max(1, Math.floor(chip / cell.chip + 0.01)),
  };
}

// Lines of a path broken at any character.
export function pathLines(name: string, perLine: number): number {
  return Math.max(1, Math.ceil(cells(name) / perLine));
}

// Lines of a text broken at its blanks, and inside a word only where the word is longer than a line.
export function wordLines(text: string, perLine: number): number {
  let lines = 1;
  let used = 0;
  for (const word of text.split(" ")) {
    let width = cells(word);
    if (used > 0 && used + 1 + width <= perLine) {
      used += 1 + width;
      continue;
    }
    if (used > 0) lines++;
    while (width > perLine) {
      lines++;
      width -= perLine;
    }
    used = width;
  }
  return lines;
}

export function rowHeight(entry: EntryReport, layout: EntryLayout | null): number {
  if (!layout) return PLAIN_ROW;
  // Measured as drawn: names and chips are shown in their visible form.
  const path = pathLines(visibleText(entry.name), layout.pathCells) * LINE;
  const chip = findingChip(entry);
  const check = chip ? wordLines(visibleText(chip.text), layout.chipCells) * LINE + CHIP_PADDING_Y : LINE;
  return Math.max(path, check) + CELL_PADDING + ROW_BORDER;
}

// Where each row starts, and where the last one ends: offsets[i] is the top of row i.
export function offsetsOf(heights: readonly number[]): Float64Array {
  const offsets = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) offsets[i + 1] = offsets[i]! + heights[i]!;
  return offsets;
}

// The rows to draw for a view from `top` of `height` pixels, with `margin` pixels more on both
// sides: [first, last).
export function rowWindow(offsets: Float64Array, top: number, height: number, margin: number): [number, number] {
  const count = offsets.length - 1;
  // The row under a point: the last whose top is at or above it.
  const under = (y: number) => {
    let low = 0;
    let high = count;
    while (low < high) {
      const mid = (low + high + 1) >> 1;
      if (offsets[mid]! <= y) low = mid;
      else high = mid - 1;
    }
    return Math.min(low, Math.max(0, count - 1));
  };
  if (count === 0) return [0, 0];
  return [under(top - margin), under(top + height + margin) + 1];
}
