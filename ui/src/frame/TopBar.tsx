import type { RefObject } from "react";
import { crumbDetail, type CrumbInputs, type ViewName } from "./rules";
import { visibleName } from "../lib/text";

interface TopBarProps {
  view: ViewName;
  detail: CrumbInputs;
  search: string;
  onSearch(text: string): void;
  searchBox: RefObject<HTMLInputElement | null>;
  quickConnectDisabled: boolean;
  onConnect(): void;
}

export function TopBar(props: TopBarProps) {
  return (
    <header className="topbar">
      <div className="crumb">
        <span className="crumb-view">{props.view}</span>
        <span className="crumb-sep">/</span>
        <strong className="crumb-detail">{visibleName(crumbDetail(props.detail))}</strong>
      </div>
      <div className="topbar-actions">
        {props.view === "Files" && (
          <div className="search">
            <input
              ref={props.searchBox}
              type="text"
              placeholder="Find in both panes"
              aria-label="Find in both panes"
              spellCheck={false}
              autoComplete="off"
              value={props.search}
              onChange={(e) => props.onSearch(e.target.value)}
            />
            {props.search !== "" && (
              <button type="button" className="icon search-clear" aria-label="Clear search" onClick={() => props.onSearch("")}>
                ×
              </button>
            )}
          </div>
        )}
        <button type="button" className="primary" disabled={props.quickConnectDisabled} onClick={props.onConnect}>
          Quick Connect
        </button>
      </div>
    </header>
  );
}
