import { memo, useCallback, useMemo } from "react";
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
import { baseName, sizeText, visibleText } from "../../lib/text";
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

// The report of one inspection. Counts, the filter and the header box work on the whole report;
// only the first pages of rows are drawn, so 100,000 entries stay responsive.
export function InspectionDetail(props: InspectionDetailProps) {
  const { inspection, index, busy, selection, onSelection, flaggedOnly } = props;
  const report = inspection.report;
  const count = index.rowCount(flaggedOnly);
  const shown = useMemo(() => index.firstRows(flaggedOnly, props.shownRows), [index, flaggedOnly, props.shownRows]);
  const header = useMemo(() => headerBox(index, flaggedOnly, selection), [index, flaggedOnly, selection]);
  const remaining = count - shown.length;
  const look = verdict(report);

  const toggle = useCallback(
    (index: number, tick: boolean) => onSelection((current) => withIndex(current, index, tick)),
    [onSelection],
  );

  return (
    <>
      <div className="archive-heading">
        <ArchiveGlyph size={40} />
        <div>
          <h2 className="wrap-anywhere">{visibleText(baseName(inspection.path))}</h2>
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

      <div className="entry-table">
        <table>
          <colgroup>
            <col className="col-box" />
            <col />
            <col className="col-size" />
            <col className="col-check" />
          </colgroup>
          <thead>
            <tr>
              <th scope="col">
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
              </th>
              <th scope="col">Path</th>
              <th scope="col">Size</th>
              <th scope="col">Check</th>
            </tr>
          </thead>
          <tbody>
            {shown.map((i) => (
              <EntryRow
                key={i}
                index={i}
                entry={report.entries[i]!}
                blocked={index.blocked(i)}
                selected={selection.has(i)}
                busy={busy}
                onToggle={toggle}
              />
            ))}
          </tbody>
        </table>
        {count === 0 && (
          <p className="entry-empty">{flaggedOnly ? "No flagged entries." : "No archive entries."}</p>
        )}
      </div>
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
  entry: EntryReport;
  blocked: boolean;
  selected: boolean;
  busy: boolean;
  onToggle(index: number, tick: boolean): void;
}

// Rows redraw only when their own tick or the busy state changes.
const EntryRow = memo(function EntryRow({ index, entry, blocked, selected, busy, onToggle }: EntryRowProps) {
  const chip = findingChip(entry);
  // The label is the shown name too, so a screen reader hears what the eye sees.
  const name = visibleText(entry.name);
  return (
    <tr>
      <td>
        <input
          type="checkbox"
          aria-label={`Select ${name}`}
          disabled={blocked || busy}
          checked={selected}
          onChange={(e) => onToggle(index, e.target.checked)}
        />
      </td>
      <td className="entry-path" title={name}>
        {name}
      </td>
      <td className="mono">{sizeText(entry.size)}</td>
      <td>
        {chip ? (
          <span className={`finding ${chip.look}`} title={visibleText(chip.tooltip)}>
            {visibleText(chip.text)}
          </span>
        ) : (
          "—"
        )}
      </td>
    </tr>
  );
});
