import { useCallback, useEffect, useMemo, useState } from "react";
import { command } from "../bridge/commands";
import { subscribeDrops } from "../bridge/events";
import { pickFiles, pickFolder, pickSave } from "../bridge/platform";
import { insideShell } from "../bridge/shell";
import { Modal } from "../components/Modal";
import { baseName, visibleName, visiblePath } from "../lib/text";
import { useLatest } from "../lib/useLatest";
import { NO_SELECTION, proposedDestination, ReportIndex, type Selection } from "./archive";
import { routeDrop } from "./drops";
import type { Inspection } from "./inspection";
import type { Archives } from "./useArchives";
import { ArchiveGlyph } from "./ArchiveGlyph";
import { CreatePage } from "./CreatePage";
import { InspectionDetail } from "./InspectionDetail";

export interface ArchivesViewProps {
  // The Archives view is current and no frame dialog is open.
  visible: boolean;
  archives: Archives;
  openArchive(path?: string): void;
  busy: boolean;
  start(label: string, work: () => Promise<unknown> | unknown): void;
  archiveWaiting: boolean;
  onReviewDestination(): void;
  onCancelUpload(): void;
  notify(message: string): void;
}

// What is chosen in one review; it belongs to the inspection it was chosen in, so a new
// inspection is never drawn with anything of the previous one.
interface Review {
  of: Inspection | null;
  selection: Selection;
  flaggedOnly: boolean;
  shownRows: number;
  proposed: string;
}

const freshReview = (of: Inspection | null): Review => ({
  of,
  selection: NO_SELECTION,
  flaggedOnly: false,
  shownRows: 150,
  proposed: "",
});

// Once shown, the workspace stays mounted and is only hidden, so its scroll positions survive
// switching views; what outlives it is in the archives hook.
export function ArchivesView(props: ArchivesViewProps) {
  const { archives, busy, start, notify } = props;
  const { inspection, mode, sources } = archives;
  const [stored, setStored] = useState(() => freshReview(inspection));
  const review = stored.of === inspection ? stored : freshReview(inspection);
  const { selection, flaggedOnly, shownRows, proposed } = review;
  const change = useCallback(
    (edit: (r: Review) => Partial<Review>) =>
      setStored((s) => {
        const current = s.of === inspection ? s : freshReview(inspection);
        return { ...current, ...edit(current) };
      }),
    [inspection],
  );

  const onSelection = useCallback(
    (update: (selection: Selection) => Selection) => change((r) => ({ selection: update(r.selection) })),
    [change],
  );

  const reportIndex = useMemo(() => (inspection ? new ReportIndex(inspection.report.entries) : null), [inspection]);

  // The drop handler reads the state of the moment of the drop.
  const live = useLatest({ props, proposed });
  useEffect(() => {
    if (!insideShell()) return;
    return subscribeDrops((paths) => {
      const now = live.current;
      const route = routeDrop(paths, {
        archivesShown: now.props.visible,
        dialogOpen: false,
        busy: now.props.busy,
        extractionOpen: now.proposed !== "",
        archiveWaiting: now.props.archiveWaiting,
        mode: now.props.archives.mode,
      });
      if (route.kind === "add-sources") now.props.archives.addSources(route.paths);
      else if (route.kind === "inspect") now.props.openArchive(route.path);
      else if (route.kind === "notice") now.props.notify(route.message);
    });
  }, [live]);

  const chooseDestination = useCallback(() => {
    if (!inspection) return;
    start("Choosing destination", async () => {
      const folder = await pickFolder();
      if (!folder) return;
      change(() => ({ proposed: proposedDestination(folder, inspection.path) }));
    });
  }, [change, inspection, start]);

  const extract = () => {
    if (!inspection || proposed === "") return;
    const destination = proposed;
    const selectedIndices = [...selection];
    start("Extracting selection", async () => {
      const done = await command("extract_archive", {
        path: inspection.path,
        destination,
        selectedIndices,
        reviewedSha256: inspection.report.sha256,
      });
      change(() => ({ proposed: "" }));
      notify(`Extracted ${done.entries} entries to ${visiblePath(done.destination)}`);
    });
  };

  const addFiles = () =>
    start("Choosing files", async () => {
      const paths = await pickFiles();
      if (paths.length > 0) archives.addSources(paths);
    });
  const addFolder = () =>
    start("Choosing folder", async () => {
      const folder = await pickFolder();
      if (folder) archives.addSources([folder]);
    });
  const createZip = () => {
    const list = sources;
    start("Creating ZIP", async () => {
      const destination = await pickSave();
      if (!destination) return;
      await command("create_zip", { sources: list, destination });
      notify(`Created ${visiblePath(destination)}`);
      archives.clearSources();
    });
  };

  return (
    <section className="archives">
      <div className="subbar">
        <div className="segments">
          <button type="button" aria-pressed={mode === "Inspect"} onClick={() => archives.setMode("Inspect")}>
            Inspect
          </button>
          <button
            type="button"
            aria-pressed={mode === "Create"}
            disabled={props.archiveWaiting}
            onClick={() => archives.setMode("Create")}
          >
            Create
          </button>
        </div>
        <p className="subbar-note">
          {mode === "Inspect" ? "Look inside an archive before it goes anywhere." : "Create a ZIP from local files and folders."}
        </p>
      </div>
      {mode === "Inspect" ? (
        <div className="archive-layout">
          <aside className="archive-shelf">
            <div className="split-head">
              <h2>Archives</h2>
              <button type="button" disabled={busy} onClick={() => props.openArchive()}>
                Open archive…
              </button>
            </div>
            <p className="drop-note">
              Choose or drop a ZIP, TAR or TAR.GZ from your computer. Its contents are inspected locally.
            </p>
            {archives.recentArchives.map((path) => (
              <button
                key={path}
                type="button"
                className={path === inspection?.path ? "shelf-item current" : "shelf-item"}
                title={visiblePath(path)}
                disabled={busy}
                onClick={() => props.openArchive(path)}
              >
                <span className="mini-archive" aria-hidden="true" />
                <span className="shelf-name name-text">{visibleName(baseName(path))}</span>
              </button>
            ))}
          </aside>
          <div className="archive-detail">
            {inspection && reportIndex ? (
              <InspectionDetail
                inspection={inspection}
                index={reportIndex}
                busy={busy}
                selection={selection}
                onSelection={onSelection}
                flaggedOnly={flaggedOnly}
                onFlaggedOnly={(on) => change(() => ({ flaggedOnly: on, shownRows: 150 }))}
                shownRows={shownRows}
                onShowMore={() => change((r) => ({ shownRows: r.shownRows + 150 }))}
                extractionOpen={proposed !== ""}
                onExtract={chooseDestination}
                archiveWaiting={props.archiveWaiting}
                onCancelUpload={props.onCancelUpload}
                onReviewDestination={props.onReviewDestination}
              />
            ) : (
              <div className="empty major-empty">
                <ArchiveGlyph size={64} />
                <h2>Inspect an archive</h2>
                <p>Open a local ZIP or TAR to check paths, links and sizes before extracting.</p>
                <button type="button" className="primary" disabled={busy} onClick={() => props.openArchive()}>
                  Open an archive
                </button>
              </div>
            )}
          </div>
        </div>
      ) : (
        <CreatePage
          sources={sources}
          busy={busy}
          onAddFiles={addFiles}
          onAddFolder={addFolder}
          onRemove={archives.removeSource}
          onCreate={createZip}
        />
      )}
      {proposed !== "" && inspection && (
        <Modal
          title={`Extract ${selection.size} selected entries?`}
          onClose={() => {
            if (!live.current.props.busy) change(() => ({ proposed: "" }));
          }}
        >
          <div className="modal-body">
            <div className="fingerprint">
              <span className="caption">New destination folder</span>
              <code className="name-wrap">{visiblePath(proposed)}</code>
            </div>
            <p>Only the selected entries are written. Existing destination folders are preserved.</p>
          </div>
          <footer className="modal-foot">
            <button type="button" disabled={busy} onClick={() => change(() => ({ proposed: "" }))}>
              Cancel
            </button>
            <button type="button" className="primary" disabled={busy || selection.size === 0} onClick={extract}>
              Extract
            </button>
          </footer>
        </Modal>
      )}
    </section>
  );
}
