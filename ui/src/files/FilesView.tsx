import { downloadEnabled, uploadEnabled } from "./browse";
import type { TransferJob } from "../transfers/queue";
import { isArchiveName, visibleName } from "../lib/text";
import type { TransferProgress } from "../bridge/records";
import { JobList } from "../transfers/JobList";
import type { Browse } from "./browse";
import { FilePane } from "./FilePane";

interface FilesViewProps {
  browse: Browse;
  jobs: TransferJob[];
  progress: TransferProgress | null;
  onTransfers(): void;
}

export function FilesView({ browse, jobs, progress, onTransfers }: FilesViewProps) {
  const { busy, connected, local, remote } = browse;
  const selected = local.selected;
  return (
    <section className="files-view">
      <div className="panes">
        <FilePane
          remote={false}
          path={local.path}
          entries={local.entries}
          selected={local.selected}
          onSelect={browse.onSelectLocal}
          onOpen={browse.onOpenLocal}
          onRead={browse.onReadLocal}
          onChoose={browse.onChooseLocal}
          busy={busy}
          filter={browse.search}
          showHidden={browse.showHidden}
        />
        <div className="move-buttons">
          <button
            type="button"
            className="icon"
            title="Upload selected local file"
            aria-label="Upload selected local file"
            disabled={!uploadEnabled(busy, connected, local.selected)}
            onClick={browse.onUpload}
          >
            →
          </button>
          <button
            type="button"
            className="icon"
            title="Download selected remote file"
            aria-label="Download selected remote file"
            disabled={!downloadEnabled(busy, connected, local.path, remote.selected)}
            onClick={browse.onDownload}
          >
            ←
          </button>
        </div>
        <FilePane
          remote
          path={remote.path}
          entries={remote.entries}
          selected={remote.selected}
          onSelect={browse.onSelectRemote}
          onOpen={browse.onOpenRemote}
          onRead={browse.onReadRemote}
          busy={busy}
          filter={browse.search}
          showHidden={browse.showHidden}
          connected={connected}
          onConnect={browse.onConnect}
        />
      </div>
      {selected && (
        <div className="selected-strip">
          <span className="ellipsis name-text selected-name">{visibleName(selected.name)}</span>
          <div className="selected-actions">
            {selected.kind === "file" && isArchiveName(selected.name) && (
              <button type="button" disabled={busy} onClick={() => browse.onInspect(selected)}>
                Inspect archive
              </button>
            )}
            <button type="button" disabled={busy} onClick={() => browse.onAddToArchive(selected)}>
              Add to archive
            </button>
          </div>
        </div>
      )}
      <section className="queue-dock" aria-label="Queue">
        <div className="queue-head">
          <h3>Queue</h3>
          <button type="button" className="link" onClick={onTransfers}>
            Open transfers →
          </button>
        </div>
        <JobList jobs={jobs.slice(-2)} progress={progress} />
      </section>
    </section>
  );
}
