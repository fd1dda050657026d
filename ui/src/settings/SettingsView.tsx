import figtreeLicense from "@fontsource-variable/figtree/LICENSE?raw";
import jetbrainsMonoLicense from "@fontsource-variable/jetbrains-mono/LICENSE?raw";
import { UpdatePanel } from "../updates/UpdatePanel";
import type { Updates } from "../updates/useUpdates";
import type { Bookmark } from "../lib/storage";
import { visibleName, visiblePath } from "../lib/text";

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

const THEMES = ["system", "light", "dark"] as const;

export function SettingsView(props: SettingsViewProps) {
  return (
    <section className="content-page settings">
      <h1>Settings</h1>
      <UpdatePanel updates={props.updates} inShell={props.inShell} busy={props.installBlocked} />
      <div className="settings-row">
        <div className="settings-text">
          <h3>Appearance</h3>
          <p>System follows your computer’s light or dark appearance.</p>
        </div>
        <div className="segments">
          {THEMES.map((theme) => (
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
        <div className="settings-text">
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
        <div className="settings-text">
          <h3>Local folders</h3>
          <p>Bookmark a folder, including one synced by a cloud provider on this device.</p>
        </div>
        {/* Left enabled while an operation runs: the runner drops the request then. */}
        <button type="button" onClick={props.onAddFolder}>
          Add folder
        </button>
      </div>
      {props.bookmarks.map((bookmark) => (
        <div key={bookmark.id} className="bookmark">
          <div>
            <strong className="wrap-anywhere name-wrap">{visibleName(bookmark.label)}</strong>
            <span className="mono small wrap-anywhere name-wrap">{visiblePath(bookmark.path)}</span>
          </div>
          <button type="button" onClick={() => props.onRemoveBookmark(bookmark.id)}>
            Remove
          </button>
        </div>
      ))}
      <div className="settings-row">
        <div className="settings-text">
          <h3>Vellmar Free</h3>
          <p>Local archives and direct SFTP, without a Halvorne account.</p>
        </div>
        {props.version !== "" && <span className="mono version">{props.version}</span>}
      </div>
      <details className="font-licenses">
        <summary>Font licenses</summary>
        <h3>Figtree</h3>
        <pre>{figtreeLicense}</pre>
        <h3>JetBrains Mono</h3>
        <pre>{jetbrainsMonoLicense}</pre>
      </details>
    </section>
  );
}
