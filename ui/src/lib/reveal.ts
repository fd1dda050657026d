// Keeps a row whole in its scrolling list, below the list's sticky header: the row reached with
// the keyboard, and the selected row when the list gets shorter. Engines differ in how they apply
// scroll padding when they move focus into view, so the lists do this scrolling themselves.
import type { FocusEvent } from "react";

export interface Span {
  top: number;
  bottom: number;
}

// How far to scroll so that `row` lies inside `view` (both measured from the same origin). A row
// taller than the view keeps its top in view.
export function revealShift(row: Span, view: Span): number {
  if (row.top < view.top) return row.top - view.top;
  if (row.bottom > view.bottom) return Math.min(row.bottom - view.bottom, row.top - view.top);
  return 0;
}

// The new scroll offset for a shift. Scroll offsets may be whole pixels while boxes sit at
// fractions of one, so the offset is rounded away from the header or the bottom edge it clears.
export function shiftedScroll(scrollTop: number, shift: number): number {
  if (shift < 0) return Math.max(0, Math.floor(scrollTop + shift));
  if (shift > 0) return Math.ceil(scrollTop + shift);
  return scrollTop;
}

// The part of a scroller's box that its sticky header leaves for rows, in viewport coordinates.
export function rowView(scroller: Element, header: Element | null): Span {
  const top = scroller.getBoundingClientRect().top + scroller.clientTop;
  const below = header ? Math.max(top, header.getBoundingClientRect().bottom) : top;
  return { top: below, bottom: top + scroller.clientHeight };
}

export function revealRow(scroller: Element, row: Element, header: Element | null) {
  const shift = revealShift(row.getBoundingClientRect(), rowView(scroller, header));
  if (shift !== 0) scroller.scrollTop = shiftedScroll(scroller.scrollTop, shift);
}

// A focus handler for a scrolling list with a sticky header: the row around the focused element
// comes whole into view below the header. It runs before the engine's own focus scrolling, which
// then finds the element in view; once more after the frame in case that scrolling moved it anyway.
export function revealOnFocus(rowSelector: string, headerSelector: string) {
  return (event: FocusEvent<HTMLElement>) => {
    const scroller = event.currentTarget;
    const target = event.target;
    const header = scroller.querySelector(headerSelector);
    if (header?.contains(target)) return;
    const row = target.closest(rowSelector);
    if (!row || !scroller.contains(row)) return;
    const reveal = () => {
      if (row.isConnected && document.activeElement === target) revealRow(scroller, row, header);
    };
    reveal();
    requestAnimationFrame(reveal);
  };
}
