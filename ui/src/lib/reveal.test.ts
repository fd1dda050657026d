import { describe, expect, it } from "vitest";
import { revealShift, shiftedScroll } from "./reveal";

describe("keeping a row whole below a list's header", () => {
  // The view is what the header leaves: 150 to 400.
  const view = { top: 150, bottom: 400 };
  it.each([
    ["whole in view", 200, 230, 0],
    ["touching both edges", 150, 400, 0],
    ["half under the header", 137.5, 167.5, -12.5],
    ["wholly under the header", 100, 130, -50],
    ["cut at the bottom", 390, 420, 20],
    ["far below", 900, 930, 530],
    ["taller than the view, below it", 300, 700, 150],
    ["taller than the view, its top under the header", 100, 500, -50],
  ])("a row %s scrolls by %#", (_, top, bottom, shift) => {
    expect(revealShift({ top, bottom }, view)).toBe(shift);
  });

  it.each([
    [100, 0, 100],
    [100, -12.5, 87],
    [100, 12.5, 113],
    [100, 0.2, 101],
    [5, -12.5, 0],
  ])("from %d by %d the list scrolls to %d", (from, shift, to) => {
    expect(shiftedScroll(from, shift)).toBe(to);
  });
});
