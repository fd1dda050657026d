import type { FileEntry } from "../../lib/types";

export interface PaneState {
  path: string;
  entries: FileEntry[];
  selected: FileEntry | null;
}

// What the Files view receives from the root: both panes' state and every action.
export interface Browse {
  busy: boolean;
  connected: boolean;
  search: string;
  showHidden: boolean;
  local: PaneState;
  remote: PaneState;
  onSelectLocal(entry: FileEntry): void;
  onSelectRemote(entry: FileEntry): void;
  onOpenLocal(entry: FileEntry): void;
  onOpenRemote(entry: FileEntry): void;
  onReadLocal(which: "parent" | "refresh"): void;
  onReadRemote(which: "parent" | "refresh"): void;
  onChooseLocal(): void;
  onConnect(): void;
  onUpload(): void;
  onDownload(): void;
  onInspect(entry: FileEntry): void;
  onAddToArchive(entry: FileEntry): void;
}

export function browseProps(browse: Browse): Browse {
  return browse;
}
