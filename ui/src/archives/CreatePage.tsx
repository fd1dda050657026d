import { baseName, visibleName, visiblePath } from "../lib/text";

interface CreatePageProps {
  sources: string[];
  busy: boolean;
  onAddFiles(): void;
  onAddFolder(): void;
  onRemove(path: string): void;
  onCreate(): void;
}

export function CreatePage({ sources, busy, onAddFiles, onAddFolder, onRemove, onCreate }: CreatePageProps) {
  return (
    <div className="create-page">
      <div className="split-head">
        <div>
          <h2>New archive</h2>
          <p>ZIP · {sources.length} sources</p>
        </div>
        <div className="row-controls">
          <button type="button" disabled={busy} onClick={onAddFiles}>
            Add files
          </button>
          <button type="button" disabled={busy} onClick={onAddFolder}>
            Add folder
          </button>
        </div>
      </div>
      {sources.length > 0 ? (
        <ul className="source-list">
          {sources.map((path) => (
            <li key={path}>
              <span className="source-path wrap-anywhere name-wrap" title={visiblePath(path)}>
                {visiblePath(path)}
              </span>
              <button type="button" aria-label={`Remove ${visibleName(baseName(path))}`} disabled={busy} onClick={() => onRemove(path)}>
                Remove
              </button>
            </li>
          ))}
        </ul>
      ) : (
        <p className="drop-note">Add or drop files and folders from this device to build your ZIP.</p>
      )}
      <div className="actionbar">
        <button type="button" className="primary" disabled={busy || sources.length === 0} onClick={onCreate}>
          Create ZIP…
        </button>
      </div>
    </div>
  );
}
