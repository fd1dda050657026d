import { Suspense, type ReactNode, type RefObject } from "react";
import type { StatusMessage } from "../lib/status";
import { AlertStrip } from "./AlertStrip";
import { LogFooter } from "./LogFooter";
import { Sidebar, type SidebarProps } from "./Sidebar";
import { TopBar } from "./TopBar";

export interface FrameProps extends SidebarProps {
  theme: string;
  inspectedPath: string | null;
  search: string;
  onSearch(text: string): void;
  searchBox: RefObject<HTMLInputElement | null>;
  operation: string;
  status: StatusMessage | null;
  onDismiss(): void;
  // Once shown, the archive workspace stays mounted and is only hidden while another view is current.
  archives: ReactNode;
  children: ReactNode;
}

export function Frame(props: FrameProps) {
  return (
    <div className="shell" data-theme={props.theme}>
      <Sidebar {...props} />
      <main className="workspace">
        <TopBar
          view={props.view}
          detail={{
            view: props.view,
            connected: props.connected,
            host: props.profile.host,
            device: props.device,
            inspectedPath: props.inspectedPath,
          }}
          search={props.search}
          onSearch={props.onSearch}
          searchBox={props.searchBox}
          quickConnectDisabled={props.busy || props.transferActive}
          onConnect={props.onConnect}
        />
        <AlertStrip status={props.status} onDismiss={props.onDismiss} />
        <div className="surface">
          {/* Views load on first use; a change of view waits for its code with the previous view shown. */}
          <Suspense fallback={null}>
            <div className="surface-view" hidden={props.view !== "Archives"}>
              {props.archives}
            </div>
            {props.children}
          </Suspense>
        </div>
        <LogFooter operation={props.operation} status={props.status} />
      </main>
    </div>
  );
}
