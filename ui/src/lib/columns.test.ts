import { describe, expect, it } from "vitest";
import { cells, columnCells } from "./columns";
import { dateText, sizeText } from "./text";

describe("widths of the size and date columns", () => {
  it.each([
    ["abc", 3],
    ["Sep 28, 2024", 12],
    ["2024年9月28日", 13],
    ["2024. 9. 28.", 12],
    ["—", 1],
  ])("%j takes %d cells", (text, n) => {
    expect(cells(text)).toBe(n);
  });

  // Byte counts around every unit's edges, and a year of days, each text within the width.
  const counts = [0, 9, 1023, 1024, 1536, 10_239, 1_048_575, 1_048_576, 5 * 1024 ** 3, 1023.94 * 1024 ** 4, 1024 ** 5];
  const days = Array.from({ length: 366 }, (_, d) => Date.UTC(2024, 0, 1 + d, 12) / 1000);

  it.each(["en-US", "en-GB", "de-DE", "fr-FR", "pl-PL", "ja-JP", "ko-KR", "ar-EG"])(
    "every size and date text of %s fits its column",
    (locale) => {
      const widths = columnCells(locale);
      for (const n of counts) expect(cells(sizeText(n, locale)), sizeText(n, locale)).toBeLessThanOrEqual(widths.size);
      for (const t of days) expect(cells(dateText(t, locale)), dateText(t, locale)).toBeLessThanOrEqual(widths.date);
    },
  );

  it("is the widest text, not a guess", () => {
    expect(columnCells("en-US")).toEqual({ size: "1,023.9 KB".length, date: "Sep 28, 2024".length });
    expect(columnCells("de-DE").date).toBe(cells(dateText(Date.UTC(2024, 8, 28, 12) / 1000, "de-DE")));
  });
});
