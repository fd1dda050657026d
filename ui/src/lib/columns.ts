// How wide the size and date columns must be so that their texts show whole, in character cells
// of the monospace font. Taken from the widest text the locale can produce rather than from the
// rows at hand, so the columns do not shift while a pane scrolls or filters.
import { dateText, sizeText } from "./text";

// East Asian wide letters (年, 월 and the like) take two cells in a monospace font.
const WIDE = /[\u1100-\u115f\u2e80-\ua4cf\uac00-\ud7a3\uf900-\ufaff\ufe30-\ufe4f\uff00-\uff60\uffe0-\uffe6]/u;

export function cells(text: string): number {
  let n = 0;
  for (const ch of text) n += WIDE.test(ch) ? 2 : 1;
  return n;
}

export interface ColumnCells {
  size: number;
  date: number;
}

const widest = new Map<string, ColumnCells>();

export function columnCells(locale?: string | string[]): ColumnCells {
  const key = locale === undefined ? "" : String(locale);
  let found = widest.get(key);
  if (!found) {
    // Below 1024 of a unit the value has at most four digits and one fraction digit.
    const sizes = [1023, ...[1, 2, 3, 4].map((e) => 1023.9 * 1024 ** e)].map((n) => sizeText(n, locale));
    // A two-digit day in every month; noon, so that no time zone moves it to another day.
    const dates = Array.from({ length: 12 }, (_, m) => dateText(Date.UTC(2024, m, 28, 12) / 1000, locale));
    found = { size: Math.max(...sizes.map(cells)), date: Math.max(...dates.map(cells)) };
    widest.set(key, found);
  }
  return found;
}
