// The two panes: what the Files view receives, the shared filter, the pending transfer and bookmarks.
import type { Bookmark } from "../lib/storage";
import { baseName, isArchiveName, joinPath } from "../lib/text";
import { targetOf, type FileEntry, type SftpProfile } from "../bridge/records";
import type { PendingTransfer } from "../transfers/queue";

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

export function passesFilter(entry: FileEntry, search: string, showHidden: boolean): boolean {
  if (!showHidden && entry.name.startsWith(".")) return false;
  return entry.name.toLowerCase().includes(search.toLowerCase());
}

export interface KeyedRow {
  entry: FileEntry;
  key: string;
}

// Every row with a key of its own. A server may list one name twice, so paths repeat; rows that
// share a key are mixed up when the next folder is drawn, and one of them stays on as a ghost.
export function keyedRows(entries: FileEntry[]): KeyedRow[] {
  const seen = new Map<string, number>();
  return entries.map((entry) => {
    const count = seen.get(entry.path) ?? 0;
    seen.set(entry.path, count + 1);
    return { entry, key: `${count}:${entry.path}` };
  });
}

export function itemCountText(count: number): string {
  return count === 1 ? "1 item" : `${count} items`;
}

export function emptyListText(search: string, folderShown: boolean): string {
  if (search !== "") return "No matching items.";
  return folderShown ? "This folder has no visible items." : "Open a folder to browse local files.";
}

export function paneHeading(remote: boolean, path: string, connected: boolean): string {
  const fallback = remote ? "Remote files" : "Local files";
  if (remote && !connected) return fallback;
  if (path === "") return fallback;
  if (remote && path === ".") return "Server home";
  return baseName(path);
}

export interface PendingInputs {
  direction: "upload" | "download";
  selection: FileEntry | null;
  connected: boolean;
  localFolder: string;
  remoteFolder: string;
  profile: SftpProfile;
}

// An entry's exact name: the last component of its path, which both listings join with "/".
// Its bytes that are not UTF-8 stay lone surrogates there, while `name` shows each as U+FFFD:
// a path joined from `name` would be another file's, or a new file under another name.
export function exactName(entry: FileEntry): string {
  return entry.path.slice(entry.path.lastIndexOf("/") + 1);
}

// The record a move button forms, or null when it cannot form one.
export function formPending(input: PendingInputs): PendingTransfer | null {
  const entry = input.selection;
  if (!entry || entry.kind !== "file" || !input.connected) return null;
  const upload = input.direction === "upload";
  const name = exactName(entry);
  return {
    direction: input.direction,
    localPath: upload ? entry.path : joinPath(input.localFolder, name),
    remotePath: upload ? joinPath(input.remoteFolder, name) : entry.path,
    size: entry.size,
    target: targetOf(input.profile),
  };
}

export function needsInspection(pending: PendingTransfer): boolean {
  return pending.direction === "upload" && isArchiveName(baseName(pending.localPath));
}

// Compared as JSON texts of the four members in their fixed order.
export function targetMatches(pending: PendingTransfer, profile: SftpProfile): boolean {
  const pick = (t: { host: unknown; port: unknown; username: unknown; expectedFingerprint: unknown }) =>
    JSON.stringify([t.host, t.port, t.username, t.expectedFingerprint]);
  return pick(pending.target) === pick(profile);
}

export function uploadEnabled(busy: boolean, connected: boolean, selection: FileEntry | null): boolean {
  return !busy && connected && selection?.kind === "file";
}

export function downloadEnabled(
  busy: boolean,
  connected: boolean,
  localFolder: string,
  selection: FileEntry | null,
): boolean {
  return !busy && localFolder !== "" && connected && selection?.kind === "file";
}

export function addBookmark(list: Bookmark[], path: string, id: string): Bookmark[] {
  return [...list.filter((b) => b.path !== path), { id, label: baseName(path), path }];
}

export function removeBookmark(list: Bookmark[], id: string): Bookmark[] {
  return list.filter((b) => b.id !== id);
}
