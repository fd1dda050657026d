import { memo, useCallback, useMemo } from "react";
import type { Inspection } from "./inspection";
import {
  findingChip,
  headerBox,
  verdict,
  withEligible,
  withIndex,
  type ReportIndex,
  type Selection,
} from "./archive";
import { baseName, sizeText, visibleName, visibleText } from "../lib/text";
import type { EntryReport } from "../bridge/records";
import { ArchiveGlyph } from "./ArchiveGlyph";
import { useEntryWindow } from "./useEntryWindow";
import { revealOnFocus } from "../lib/reveal";

const revealFocused = revealOnFocus('[role="row"]', ".entry-head");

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
  const rows = useEntryWindow(report.entries, shown, [index, flaggedOnly], count === 0);
  const [first, last] = rows.drawn;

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
            <h2 className="wrap-anywhere name-wrap">{visibleName(baseName(inspection.path))}</h2>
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
        ref={rows.table}
        onScroll={rows.onScroll}
        onFocus={revealFocused}
        style={rows.tableStyle}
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
          style={rows.heldOpen}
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
  // The label is the shown name too, so a screen reader hears what the eye sees.
  const name = visibleText(entry.name);
  return (
    <div role="row" className={last ? "entry-row last" : "entry-row"} aria-rowindex={position}>
      <div role="cell">
        <input
          type="checkbox"
          aria-label={`Select ${name}`}
          disabled={blocked || busy}
          checked={selected}
          onChange={(e) => onToggle(index, e.target.checked)}
        />
      </div>
      <div role="cell" className="entry-path" title={name}>
        {name}
      </div>
      <div role="cell" className="entry-size">
        {sizeText(entry.size)}
      </div>
      <div role="cell">
        {chip ? (
          <span className={`finding ${chip.look}`} title={visibleText(chip.tooltip)}>
            {visibleText(chip.text)}
          </span>
        ) : (
          "—"
        )}
      </div>
    </div>
  );
});
