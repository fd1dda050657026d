import { memo, useLayoutEffect, useMemo, useRef, useState, type CSSProperties, type KeyboardEvent } from "react";
import { FolderGlyph, KindGlyph } from "../components/Glyphs";
import { emptyListText, itemCountText, keyedRows, paneHeading, passesFilter, type KeyedRow } from "./browse";
import { columnCells } from "../lib/columns";
import { dateText, parentPath, sizeText, visibleName, visiblePath } from "../lib/text";
import { revealOnFocus, revealRow } from "../lib/reveal";
import type { FileEntry } from "../bridge/records";

export interface FilePaneProps {
  remote: boolean;
  path: string;
  entries: FileEntry[];
  selected: FileEntry | null;
  onSelect(entry: FileEntry): void;
  onOpen(entry: FileEntry): void;
  onRead(which: "parent" | "refresh"): void;
  onChoose?: () => void;
  busy: boolean;
  filter: string;
  showHidden: boolean;
  connected?: boolean;
  onConnect?: () => void;
}

// Rows have one fixed height, so only the rows in view (and a margin) are drawn: a folder of
// ten thousand entries opens and filters as fast as a small one.
export const ROW_HEIGHT = 30;
const OVERSCAN = 12;
const ASSUMED_VIEWPORT = 900;
const ROW = "tr";
const HEADER = "thead th";
const revealFocused = revealOnFocus(ROW, HEADER);

// The selected row, when drawn, whole in view below the header.
function revealSelected(list: HTMLElement) {
  const row = list.querySelector(`${ROW}.selected`);
  if (row) revealRow(list, row, list.querySelector(HEADER));
}

function FilePaneView(props: FilePaneProps) {
  const { remote, path, selected, busy } = props;
  const side = remote ? "remote" : "local";
  const label = remote ? "Remote files" : "Local files";
  const connected = !remote || props.connected === true;
  const keyed = useMemo(() => keyedRows(props.entries), [props.entries]);
  const rows = useMemo(
    () => keyed.filter((row) => passesFilter(row.entry, props.filter, props.showHidden)),
    [keyed, props.filter, props.showHidden],
  );
  const parent = parentPath(path, remote);

  return (
    <section className="file-pane" aria-label={label}>
      <div className="pane-title">
        <div className="pane-title-text">
          <span className="pane-kicker">{remote ? "REMOTE · SFTP" : "LOCAL · THIS DEVICE"}</span>
          <h2 className="ellipsis name-text">{visibleName(paneHeading(remote, path, connected))}</h2>
        </div>
        {connected && (
          <div className="pane-buttons">
            <button
              type="button"
              className="icon"
              title="Parent folder"
              aria-label={remote ? "Parent remote folder" : "Parent local folder"}
              disabled={busy || parent === null}
              onClick={() => props.onRead("parent")}
            >
              ↑
            </button>
            <button
              type="button"
              className="icon"
              title="Refresh"
              aria-label={remote ? "Refresh remote files" : "Refresh local files"}
              disabled={busy || path === ""}
              onClick={() => props.onRead("refresh")}
            >
              ↻
            </button>
            {!remote && (
              <button type="button" disabled={busy} onClick={props.onChoose}>
                Choose folder
              </button>
            )}
          </div>
        )}
      </div>
      {!connected ? (
        <div className="pane-placeholder">
          <FolderGlyph size={34} />
          <h3>No server connected</h3>
          <p>Use Quick Connect to open files on your server.</p>
          <button type="button" disabled={busy} onClick={props.onConnect}>
            Connect to a server
          </button>
        </div>
      ) : (
        <>
          <div className="path mono ellipsis name-text" title={visiblePath(path)}>
            {path === "" ? "Choose a local folder" : visiblePath(path)}
          </div>
          <FileTable
            side={side}
            rows={rows}
            selected={selected}
            onSelect={props.onSelect}
            onOpen={props.onOpen}
            empty={emptyListText(props.filter, path !== "")}
          />
          <footer className="pane-footer">
            <span>{itemCountText(rows.length)}</span>
            {selected?.kind === "directory" && (
              <button type="button" disabled={busy} onClick={() => props.onOpen(selected)}>
                Open folder
              </button>
            )}
          </footer>
        </>
      )}
    </section>
  );
}

interface FileTableProps {
  side: string;
  rows: KeyedRow[];
  selected: FileEntry | null;
  onSelect(entry: FileEntry): void;
  onOpen(entry: FileEntry): void;
  empty: string;
}

function FileTable({ side, rows, selected, onSelect, onOpen, empty }: FileTableProps) {
  const scroller = useRef<HTMLDivElement>(null);
  const [scrollTop, setScrollTop] = useState(0);
  const [viewport, setViewport] = useState(ASSUMED_VIEWPORT);

  const lastHeight = useRef(0);
  useLayoutEffect(() => {
    const element = scroller.current;
    if (!element) return;
    const measure = () => {
      const height = element.clientHeight;
      // The list got shorter (the selected strip came in under the panes): a selected row that
      // was whole in view stays so.
      if (height < lastHeight.current) {
        const row = element.querySelector(`${ROW}.selected`);
        const top = element.getBoundingClientRect().top + element.clientTop;
        if (row && row.getBoundingClientRect().bottom - top <= lastHeight.current) revealSelected(element);
      }
      lastHeight.current = height;
      if (height > 0) setViewport(height);
    };
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const observer = new ResizeObserver(measure);
    observer.observe(element);
    return () => observer.disconnect();
  }, []);

  // A row just picked in the list stays whole in view, also when the strip under the panes
  // comes in with it.
  const selectedPath = selected?.path;
  useLayoutEffect(() => {
    if (scroller.current && selectedPath !== undefined) revealSelected(scroller.current);
  }, [selectedPath]);

  // A new listing or filter starts at the top.
  useLayoutEffect(() => {
    if (scroller.current) scroller.current.scrollTop = 0;
    setScrollTop(0);
  }, [rows]);

  const first = Math.max(0, Math.floor(scrollTop / ROW_HEIGHT) - OVERSCAN);
  const last = Math.min(rows.length, Math.ceil((scrollTop + viewport) / ROW_HEIGHT) + OVERSCAN);
  const shown = rows.slice(first, last);
  const widths = columnCells();

  const onKey = (event: KeyboardEvent, entry: FileEntry) => {
    if (event.key === "Enter" && entry.kind === "directory") {
      event.preventDefault();
      onOpen(entry);
    }
  };

  return (
    <div
      className="file-list"
      ref={scroller}
      onScroll={(e) => setScrollTop(e.currentTarget.scrollTop)}
      onFocus={revealFocused}
    >
      {rows.length === 0 ? (
        <p className="file-empty">{empty}</p>
      ) : (
        <table style={{ "--size-cells": widths.size, "--date-cells": widths.date } as CSSProperties}>
          <colgroup>
            <col className="col-name" />
            <col className="col-size" />
            <col className="col-modified" />
          </colgroup>
          <thead>
            <tr>
              <th scope="col">Name</th>
              <th scope="col">Size</th>
              <th scope="col" className="modified">
                Modified
              </th>
            </tr>
          </thead>
          <tbody>
            {first > 0 && <tr className="spacer" style={{ height: first * ROW_HEIGHT }} aria-hidden="true" />}
            {shown.map(({ entry, key }) => {
              const isSelected = selected?.path === entry.path;
              const name = visibleName(entry.name);
              return (
                <tr
                  key={key}
                  className={isSelected ? "selected" : undefined}
                  data-side={side}
                  onClick={() => onSelect(entry)}
                  onDoubleClick={() => onOpen(entry)}
                >
                  <td>
                    <button
                      type="button"
                      className="file-name"
                      aria-pressed={isSelected}
                      title={name}
                      onKeyDown={(e) => onKey(e, entry)}
                    >
                      <KindGlyph kind={entry.kind} />
                      <span className="ellipsis name-text">{name}</span>
                    </button>
                  </td>
                  <td className="mono">{entry.kind === "directory" ? "—" : sizeText(entry.size)}</td>
                  <td className="mono modified">{dateText(entry.modified)}</td>
                </tr>
              );
            })}
            {last < rows.length && (
              <tr className="spacer" style={{ height: (rows.length - last) * ROW_HEIGHT }} aria-hidden="true" />
            )}
          </tbody>
        </table>
      )}
    </div>
  );
}

export const FilePane = memo(FilePaneView);
