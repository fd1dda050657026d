import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import type { Inspection } from "../../App";
import { Modal } from "../../components/Modal";
import { NO_SELECTION, proposedDestination, ReportIndex, withSources, type Selection } from "../../lib/archive";
import { command } from "../../lib/commands";
import { routeDrop } from "../../lib/drops";
import { pickFiles, pickFolder, pickSave, subscribeDrops } from "../../lib/platform";
import { insideShell } from "../../lib/shell";
import { baseName, visibleText } from "../../lib/text";
import { ArchiveGlyph } from "./ArchiveGlyph";
import { CreatePage } from "./CreatePage";
import { InspectionDetail } from "./InspectionDetail";

export interface ArchivesViewProps {
  // The Archives view is current and no frame dialog is open.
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

type Mode = "Inspect" | "Create";

// The workspace is created once and only hidden, so its mode, selection and source list survive
// switching views.
export function ArchivesView(props: ArchivesViewProps) {
  const { inspection, busy, start, notify } = props;
  const [mode, setMode] = useState<Mode>("Inspect");
  const [selection, setSelection] = useState<Selection>(NO_SELECTION);
  const [flaggedOnly, setFlaggedOnly] = useState(false);
  const [shownRows, setShownRows] = useState(150);
  const [sources, setSources] = useState<string[]>([]);
  const [proposed, setProposed] = useState("");

  // Resets that follow what the root hands over, applied in the same render so that nothing of
  // the previous archive is ever drawn against the new one.
  const [seenInspection, setSeenInspection] = useState(inspection);
  if (seenInspection !== inspection) {
    setSeenInspection(inspection);
    setMode("Inspect");
    setSelection(NO_SELECTION);
    setFlaggedOnly(false);
    setShownRows(150);
    setProposed("");
  }
  const [seenSources, setSeenSources] = useState(props.createSources);
  if (seenSources !== props.createSources) {
    setSeenSources(props.createSources);
    if (props.createSources.length > 0) {
      setSources([...props.createSources]);
      setMode("Create");
    }
  }
  const [seenWaiting, setSeenWaiting] = useState(props.archiveWaiting);
  if (seenWaiting !== props.archiveWaiting) {
    setSeenWaiting(props.archiveWaiting);
    if (props.archiveWaiting) setMode("Inspect");
  }

  const reportIndex = useMemo(() => (inspection ? new ReportIndex(inspection.report.entries) : null), [inspection]);

  // The drop handler reads the state of the moment of the drop.
  const live = useRef({ props, mode, proposed });
  live.current = { props, mode, proposed };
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
        mode: now.mode,
      });
      if (route.kind === "add-sources") setSources((list) => withSources(list, route.paths));
      else if (route.kind === "inspect") now.props.openArchive(route.path);
      else if (route.kind === "notice") now.props.notify(route.message);
    });
  }, []);

  const chooseDestination = useCallback(() => {
    if (!inspection) return;
    start("Choosing destination", async () => {
      const folder = await pickFolder();
      if (!folder) return;
      setProposed(proposedDestination(folder, inspection.path));
    });
  }, [inspection, start]);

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
      setProposed("");
      notify(`Extracted ${done.entries} entries to ${done.destination}`);
    });
  };

  const addFiles = () =>
    start("Choosing files", async () => {
      const paths = await pickFiles();
      if (paths.length > 0) setSources((list) => withSources(list, paths));
    });
  const addFolder = () =>
    start("Choosing folder", async () => {
      const folder = await pickFolder();
      if (folder) setSources((list) => withSources(list, [folder]));
    });
  const createZip = () => {
    const list = sources;
    start("Creating ZIP", async () => {
      const destination = await pickSave();
      if (!destination) return;
      await command("create_zip", { sources: list, destination });
      notify(`Created ${destination}`);
      setSources([]);
    });
  };

  return (
    <section className="archives">
      <div className="subbar">
        <div className="segments">
          <button type="button" aria-pressed={mode === "Inspect"} onClick={() => setMode("Inspect")}>
            Inspect
          </button>
          <button
            type="button"
            aria-pressed={mode === "Create"}
            disabled={props.archiveWaiting}
            onClick={() => setMode("Create")}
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
            {props.recentArchives.map((path) => (
              <button
                key={path}
                type="button"
                className={path === inspection?.path ? "shelf-item current" : "shelf-item"}
                title={visibleText(path)}
                disabled={busy}
                onClick={() => props.openArchive(path)}
              >
                <span className="mini-archive" aria-hidden="true" />
                <span className="shelf-name">{visibleText(baseName(path))}</span>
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
                onSelection={setSelection}
                flaggedOnly={flaggedOnly}
                onFlaggedOnly={(on) => {
                  setFlaggedOnly(on);
                  setShownRows(150);
                }}
                shownRows={shownRows}
                onShowMore={() => setShownRows((n) => n + 150)}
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
          onRemove={(path) => setSources((list) => list.filter((p) => p !== path))}
          onCreate={createZip}
        />
      )}
      {proposed !== "" && inspection && (
        <Modal
          title={`Extract ${selection.size} selected entries?`}
          onClose={() => {
            if (!live.current.props.busy) setProposed("");
          }}
        >
          <div className="modal-body">
            <div className="fingerprint">
              <span className="caption">New destination folder</span>
              <code>{visibleText(proposed)}</code>
            </div>
            <p>Only the selected entries are written. Existing destination folders are preserved.</p>
          </div>
          <footer className="modal-foot">
            <button type="button" disabled={busy} onClick={() => setProposed("")}>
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
