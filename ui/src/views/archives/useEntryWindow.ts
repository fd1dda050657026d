import { useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type UIEvent } from "react";
import { columnCells } from "../../lib/columns";
import { entryLayout, HEAD_ROW, measureCells, offsetsOf, PLAIN_ROW, rowHeight, rowWindow, type CellWidths } from "../../lib/entryLayout";
import type { EntryReport } from "../../lib/types";

// Rows are drawn only near the view, as in the file panes; the rest of the list is held open at
// the heights its rows will have, so it scrolls as one list and nothing moves when rows come in.
const MARGIN = 600; // pixels drawn above and below the view
const ASSUMED_VIEW = 900; // until the table has been measured

// The entry table's rows to draw, `shown` being the listed entries' indices. The list starts at
// its top again whenever a value in `restart` changes.
export function useEntryWindow(entries: readonly EntryReport[], shown: readonly number[], restart: unknown[], empty: boolean) {
  const sizeCells = columnCells().size;
  // The table's width and the font's cells decide how the rows wrap, and so their heights.
  const table = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(0);
  const [viewHeight, setViewHeight] = useState(0);
  const [scrollTop, setScrollTop] = useState(0);
  const [cell, setCell] = useState<CellWidths | null>(null);
  useLayoutEffect(() => {
    const element = table.current;
    if (!element) return;
    const measure = () => {
      setWidth(element.clientWidth);
      setViewHeight(element.clientHeight);
      const next = measureCells(element);
      setCell((now) => (now && next && now.row === next.row && now.chip === next.chip ? now : next));
    };
    measure();
    let gone = false;
    void document.fonts?.ready.then(() => gone || measure());
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => {
      gone = true;
      observer.disconnect();
    };
  }, []);

  const layout = useMemo(() => entryLayout(width, sizeCells, cell), [width, sizeCells, cell]);
  const offsets = useMemo(() => {
    const heights = shown.map((i) => rowHeight(entries[i]!, layout));
    // The last row has no rule below it.
    if (heights.length > 0) heights[heights.length - 1]! -= 1;
    return offsetsOf(heights);
  }, [shown, layout, entries]);
  const drawn = rowWindow(offsets, scrollTop, viewHeight > 0 ? viewHeight : ASSUMED_VIEW, MARGIN);

  useLayoutEffect(() => {
    if (table.current) table.current.scrollTop = 0;
    setScrollTop(0);
  }, restart);

  // The table takes what the column has left, from four lines of rows up to all of its rows (or
  // 52 % of the window); only below four lines does the heading above it give way instead.
  const full = HEAD_ROW + offsets[shown.length]! + 2;
  const sizing: Record<string, string | number> = empty
    ? { flex: "none" }
    : { "--table-full": `${full}px`, "--table-least": `${Math.min(full, HEAD_ROW + 4 * PLAIN_ROW + 2)}px` };
  const tableStyle = { ...sizing, "--size-cells": sizeCells } as CSSProperties;
  const heldOpen = { paddingTop: offsets[drawn[0]], paddingBottom: offsets[shown.length]! - offsets[drawn[1]]! };

  return {
    table,
    onScroll: (event: UIEvent<HTMLDivElement>) => setScrollTop(event.currentTarget.scrollTop),
    drawn,
    tableStyle,
    heldOpen,
  };
}
