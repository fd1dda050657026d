import type { Updates } from "../../queue/useUpdates";
import type { Bookmark } from "../../lib/storage";

interface SettingsViewProps {
  themePreference: string;
  onThemePreference(theme: string): void;
  showHidden: boolean;
  onShowHidden(show: boolean): void;
  bookmarks: Bookmark[];
  onAddFolder(): void;
  onRemoveBookmark(id: string): void;
  version: string;
  updates: Updates;
  inShell: boolean;
  installBlocked: boolean;
}

// Preferences: appearance, hidden files and folder bookmarks for now.
export function SettingsView(props: SettingsViewProps) {
  return (
    <section className="content-page settings">
      <h1>Settings</h1>
      <div className="settings-row">
        <div>
          <h3>Appearance</h3>
          <p>System follows your computer’s light or dark appearance.</p>
        </div>
        <div className="segments">
          {["system", "light", "dark"].map((theme) => (
            <button
              key={theme}
              type="button"
              aria-pressed={props.themePreference === theme}
              onClick={() => props.onThemePreference(theme)}
            >
              {theme}
            </button>
          ))}
        </div>
      </div>
      <div className="settings-row">
        <div>
          <h3>Show hidden files</h3>
          <p>Include dotfiles while browsing local and remote folders.</p>
        </div>
        <input
          type="checkbox"
          aria-label="Show hidden files"
          checked={props.showHidden}
          onChange={(e) => props.onShowHidden(e.target.checked)}
        />
      </div>
      <div className="settings-row">
        <div>
          <h3>Local folders</h3>
          <p>Bookmark a folder, including one synced by a cloud provider on this device.</p>
        </div>
        <button type="button" onClick={props.onAddFolder}>
          Add folder
        </button>
      </div>
      {props.bookmarks.map((bookmark) => (
        <div key={bookmark.id} className="bookmark">
          <div>
            <strong>{bookmark.label}</strong>
            <span className="mono small">{bookmark.path}</span>
          </div>
          <button type="button" onClick={() => props.onRemoveBookmark(bookmark.id)}>
            Remove
          </button>
        </div>
      ))}
      <div className="settings-row">
        <div>
          <h3>Vellmar Free</h3>
          <p>Local archives and direct SFTP, without a Halvorne account.</p>
        </div>
        <span className="mono">{props.version}</span>
      </div>
    </section>
  );
}
