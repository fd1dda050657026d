import { memo, useCallback, useLayoutEffect, useMemo, useRef, useState, type CSSProperties } from "react";
import type { Inspection } from "../../App";
import {
  findingChip,
  headerBox,
  verdict,
  withEligible,
  withIndex,
  type ReportIndex,
  type Selection,
} from "../../lib/archive";
import { columnCells } from "../../lib/columns";
import { entryLayout, HEAD_ROW, offsetsOf, PLAIN_ROW, rowHeight, rowWindow, type CellWidths } from "../../lib/entryLayout";
import { baseName, sizeText } from "../../lib/text";
import type { EntryReport } from "../../lib/types";
import { ArchiveGlyph } from "./ArchiveGlyph";

interface InspectionDetailProps {
  inspection: Inspection;
  index: ReportIndex;
  busy: boolean;
  selection: Selection;
  onSelection(update: (selection: Selection) => Selection): void;
  flaggedOnly: boolean;
  onFlaggedOnly(on: boolean): void;
  shownRows: number;
  onShowMore(): void;
  extractionOpen: boolean;
  onExtract(): void;
  archiveWaiting: boolean;
  onCancelUpload(): void;
  onReviewDestination(): void;
}

// Rows are drawn only near the view, as in the file panes; the rest of the list is held open at
// the heights its rows would have, so it scrolls as one list and nothing moves when rows come in.
const MARGIN = 600; // pixels drawn above and below the view
const ASSUMED_VIEW = 900; // until the table has been measured

// The report of one inspection. Counts, the filter and the header box work on the whole report;
// only the first pages of rows are listed, so 100,000 entries stay responsive. The entry table is
// the one scroll area of the entries; the count above it and the actions below it stay in view.
export function InspectionDetail(props: InspectionDetailProps) {
  const { inspection, index, busy, selection, onSelection, flaggedOnly } = props;
  const report = inspection.report;
  const count = index.rowCount(flaggedOnly);
  const shown = useMemo(() => index.firstRows(flaggedOnly, props.shownRows), [index, flaggedOnly, props.shownRows]);
  const header = useMemo(() => headerBox(index, flaggedOnly, selection), [index, flaggedOnly, selection]);
  const remaining = count - shown.length;
  const look = verdict(report);
  const sizeCells = columnCells().size;

  // The table's width and the font's cells decide how the rows wrap, and so the height each row
  // stands in at.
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
      const next = cellWidths(element);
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
    const heights = shown.map((i) => rowHeight(report.entries[i]!, layout));
    // The last row has no rule below it.
    if (heights.length > 0) heights[heights.length - 1]! -= 1;
    return offsetsOf(heights);
  }, [shown, layout, report]);
  const [first, last] = rowWindow(offsets, scrollTop, viewHeight > 0 ? viewHeight : ASSUMED_VIEW, MARGIN);
  // The table takes what the column has left, from four lines of rows up to all of its rows (or
  // 52 % of the window); only below four lines does the heading above it give way instead.
  const full = HEAD_ROW + offsets[shown.length]! + 2;
  const tableStyle: Record<string, string | number> =
    count === 0
      ? { flex: "none" }
      : { "--table-full": `${full}px`, "--table-least": `${Math.min(full, HEAD_ROW + 4 * PLAIN_ROW + 2)}px` };
  tableStyle["--size-cells"] = sizeCells;

  // Another inspection or filter starts at the top of the list; a further page does not.
  useLayoutEffect(() => {
    if (table.current) table.current.scrollTop = 0;
    setScrollTop(0);
  }, [index, flaggedOnly]);

  const toggle = useCallback(
    (index: number, tick: boolean) => onSelection((current) => withIndex(current, index, tick)),
    [onSelection],
  );

  return (
    <>
      <div className="detail-top">
        <div className="archive-heading">
          <ArchiveGlyph size={40} />
          <div>
            <h2 className="wrap-anywhere">{baseName(inspection.path)}</h2>
            <p>
              {report.format} · {sizeText(report.totalBytes)} unpacked · {report.entries.length} entries
            </p>
          </div>
        </div>

        <div className={`verdict ${look.look}`}>
          <strong>{look.title}</strong>
          <p>{look.text}</p>
        </div>

        {report.sha256 !== "" && (
          <details className="checksum">
            <summary>SHA-256 fingerprint</summary>
            <code>{report.sha256}</code>
          </details>
        )}
      </div>

      <div className="filterbar">
        <div className="segments">
          <button type="button" aria-pressed={!flaggedOnly} onClick={() => props.onFlaggedOnly(false)}>
            {`All · ${report.entries.length}`}
          </button>
          <button type="button" aria-pressed={flaggedOnly} onClick={() => props.onFlaggedOnly(true)}>
            {`Flagged · ${index.flaggedCount}`}
          </button>
        </div>
        <span className="small">{selection.size} selected</span>
      </div>

      <div
        className="entry-table"
        role="table"
        aria-rowcount={shown.length + 1}
        ref={table}
        onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
        style={tableStyle as CSSProperties}
      >
        <div role="rowgroup" className="entry-head">
          <div role="row" className="entry-row" aria-rowindex={1}>
            <div role="columnheader">
              <input
                type="checkbox"
                aria-label="Select all eligible entries in this view"
                disabled={header.empty || busy}
                checked={header.checked}
                onChange={(e) => {
                  const tick = e.target.checked;
                  onSelection((current) => withEligible(current, index.eligibleIndices(flaggedOnly), tick));
                }}
              />
            </div>
            <div role="columnheader">Path</div>
            <div role="columnheader">Size</div>
            <div role="columnheader">Check</div>
          </div>
        </div>
        <div
          role="rowgroup"
          className="entry-rows"
          style={{ paddingTop: offsets[first], paddingBottom: offsets[shown.length]! - offsets[last]! }}
        >
          {shown.slice(first, last).map((i, n) => (
            <EntryRow
              key={i}
              index={i}
              position={first + n + 2}
              last={first + n === shown.length - 1}
              entry={report.entries[i]!}
              blocked={index.blocked(i)}
              selected={selection.has(i)}
              busy={busy}
              onToggle={toggle}
            />
          ))}
        </div>
        {count === 0 && (
          <p className="entry-empty">{flaggedOnly ? "No flagged entries." : "No archive entries."}</p>
        )}
      </div>
      {/* One line for the next page and the extract action, so the table keeps their room. */}
      {(remaining > 0 || !props.extractionOpen) && (
        <div className="table-foot">
          {remaining > 0 && (
            <button type="button" className="more" onClick={props.onShowMore}>
              Show more entries ({remaining} remaining)
            </button>
          )}
          {!props.extractionOpen && (
            <div className="actionbar">
              <button type="button" className="primary" disabled={busy || selection.size === 0} onClick={props.onExtract}>
                Extract {selection.size} selected…
              </button>
            </div>
          )}
        </div>
      )}

      {props.archiveWaiting && (
        <div className="review-action">
          <div>
            <strong>Send this inspected archive?</strong>
            <p>The original archive will be transferred, including any flagged entries.</p>
          </div>
          <div className="review-buttons">
            <button type="button" disabled={busy} onClick={props.onCancelUpload}>
              Cancel upload
            </button>
            <button type="button" className="primary" disabled={busy} onClick={props.onReviewDestination}>
              Review destination
            </button>
          </div>
        </div>
      )}
    </>
  );
}

// Cells of the rows' and the chips' font, measured on forty of them in the table itself.
function cellWidths(table: HTMLElement): CellWidths | null {
  const probe = document.createElement("div");
  probe.className = "entry-row cell-probe";
  probe.setAttribute("aria-hidden", "true");
  probe.innerHTML = `<span>${"0".repeat(40)}</span><span class="finding">${"0".repeat(40)}</span>`;
  table.append(probe);
  const [row, chip] = [...probe.children].map((span) => span.getBoundingClientRect().width / 40);
  probe.remove();
  return row && chip ? { row, chip: chip - 16 / 40 } : null;
}

interface EntryRowProps {
  index: number;
  position: number;
  last: boolean;
  entry: EntryReport;
  blocked: boolean;
  selected: boolean;
  busy: boolean;
  onToggle(index: number, tick: boolean): void;
}

// Rows redraw only when their own tick or the busy state changes. Each carries its place in the
// whole list, which assistive technology announces while only some rows are drawn.
const EntryRow = memo(function EntryRow({ index, position, last, entry, blocked, selected, busy, onToggle }: EntryRowProps) {
  const chip = findingChip(entry);
  return (
    <div role="row" className={last ? "entry-row last" : "entry-row"} aria-rowindex={position}>
      <div role="cell">
        <input
          type="checkbox"
          aria-label={`Select ${entry.name}`}
          disabled={blocked || busy}
          checked={selected}
          onChange={(e) => onToggle(index, e.target.checked)}
        />
      </div>
      <div role="cell" className="entry-path" title={entry.name}>
        {entry.name}
      </div>
      <div role="cell" className="entry-size">
        {sizeText(entry.size)}
      </div>
      <div role="cell">
        {chip ? (
          <span className={`finding ${chip.look}`} title={chip.tooltip}>
            {chip.text}
          </span>
        ) : (
          "—"
        )}
      </div>
    </div>
  );
});
