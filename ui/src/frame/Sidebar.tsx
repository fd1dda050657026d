import mark from "../assets/vellmar-mark.svg";
import type { ViewName } from "./rules";
import type { Bookmark } from "../lib/storage";
import type { SftpProfile } from "../bridge/records";
import { visibleName, visiblePath } from "../lib/text";

export interface Places {
  homePath: string;
  bookmarks: Bookmark[];
  onHome(): void;
  onBookmark(bookmark: Bookmark): void;
  onAddFolder(): void;
}

export interface SidebarProps {
  view: ViewName;
  onView(view: ViewName): void;
  device: string;
  version: string;
  profile: SftpProfile;
  connected: boolean;
  busy: boolean;
  transferActive: boolean;
  unfinished: number;
  updateAvailable: boolean;
  places: Places;
  onConnect(): void;
}

const NAVIGATION: ViewName[] = ["Files", "Connections", "Archives", "Transfers"];

export function Sidebar(props: SidebarProps) {
  const current = (name: ViewName) => (props.view === name ? ("page" as const) : undefined);
  return (
    <aside className="sidebar">
      <div className="brand">
        <span className="brand-tile">
          <img src={mark} alt="" width={25} height={25} />
        </span>
        <span className="brand-text">
          <strong>Vellmar</strong>
          <span className="small">{props.device}</span>
        </span>
      </div>

      <nav className="nav" aria-label="Workspaces">
        {NAVIGATION.map((name) => (
          <button key={name} type="button" className="nav-item" aria-current={current(name)} onClick={() => props.onView(name)}>
            <span className="nav-label">{name}</span>
            {name === "Transfers" && props.unfinished > 0 && <span className="badge">{props.unfinished}</span>}
          </button>
        ))}
      </nav>

      <section className="group" aria-label="Places">
        <h3 className="group-head">Places</h3>
        {props.places.homePath !== "" && (
          <button type="button" className="nav-item" onClick={props.places.onHome}>
            <span className="nav-label">Home folder</span>
          </button>
        )}
        {props.places.bookmarks.map((bookmark) => (
          <button
            key={bookmark.id}
            type="button"
            className="nav-item"
            title={visiblePath(bookmark.path)}
            onClick={() => props.places.onBookmark(bookmark)}
          >
            <span className="nav-label name-text">{visibleName(bookmark.label)}</span>
          </button>
        ))}
        <button type="button" className="link group-link" disabled={props.busy} onClick={props.places.onAddFolder}>
          + Add a folder
        </button>
      </section>

      <section className="group" aria-label="Servers">
        <h3 className="group-head">Servers</h3>
        {props.profile.host !== "" && (
          <button
            type="button"
            className="nav-item server-item"
            title={props.profile.host}
            onClick={() => props.onView("Connections")}
          >
            <span className={props.connected ? "dot on" : "dot"} aria-hidden="true" />
            <span className="nav-label">{props.profile.host}</span>
          </button>
        )}
        <button
          type="button"
          className="link group-link"
          disabled={props.busy || props.transferActive}
          onClick={props.onConnect}
        >
          + Connect to a server
        </button>
      </section>

      <div className="sidebar-foot">
        <button type="button" className="nav-item" aria-current={current("Settings")} onClick={() => props.onView("Settings")}>
          <span className="nav-label">Settings</span>
          {props.updateAvailable && <span className="badge">Update available</span>}
        </button>
        <div className="account">
          <span className="avatar" aria-hidden="true" />
          <span className="account-text">
            <strong>No account</strong>
            <span className="small">Vellmar Free</span>
          </span>
        </div>
        <div className="workspace-line small">
          <span>Local workspace</span>
          <span className="mono">{props.version}</span>
        </div>
      </div>
    </aside>
  );
}
