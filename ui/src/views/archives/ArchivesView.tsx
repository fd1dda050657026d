import type { Inspection } from "../../App";
import { baseName, sizeText } from "../../lib/text";

export interface ArchivesViewProps {
  visible: boolean;
  inspection: Inspection | null;
  recentArchives: string[];
  openArchive(path?: string): void;
  busy: boolean;
  start(label: string, work: () => Promise<unknown> | unknown): void;
  archiveWaiting: boolean;
  onReviewDestination(): void;
  onCancelUpload(): void;
  createSources: string[];
  notify(message: string): void;
}

// The archive workspace: the inspection's summary and the waiting upload for now.
export function ArchivesView(props: ArchivesViewProps) {
  const { inspection, busy } = props;
  return (
    <section className="archives">
      {inspection ? (
        <div className="archive-detail">
          <div className="archive-heading">
            <h2 className="wrap-anywhere">{baseName(inspection.path)}</h2>
            <p>
              {inspection.report.format} · {sizeText(inspection.report.totalBytes)} unpacked ·{" "}
              {inspection.report.entries.length} entries
            </p>
          </div>
          {props.archiveWaiting && (
            <div className="review-action">
              <strong>Send this inspected archive?</strong>
              <p>The original archive will be transferred, including any flagged entries.</p>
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
        </div>
      ) : (
        <div className="empty major-empty">
          <h2>Inspect an archive</h2>
          <p>Open a local ZIP or TAR to check paths, links and sizes before extracting.</p>
          <button type="button" className="primary" disabled={busy} onClick={() => props.openArchive()}>
            Open an archive
          </button>
        </div>
      )}
    </section>
  );
}
