// The application shell's bridge object, injected into the page by a document-start script before
// any of the page's own scripts run. Its presence alone tells the interface that it runs inside
// the installed program.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellBridge {
  // Resolves with the command's JSON result; rejects with its error text (a string), unchanged.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Subscribes to an event by name, from any source; resolves to the function that ends it.
  listen<T = unknown>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => Promise<void>>;
}

// The shell's own services, reached through invoke. The program's twelve commands have plain names.
export const SHELL_COMMANDS = {
  version: "plugin:app|version", // no arguments -> the version text
  open: "plugin:dialog|open", // { options: OpenOptions } -> null | string | string[]
  save: "plugin:dialog|save", // { options: SaveOptions } -> null | string
  message: "plugin:dialog|message", // { message, title?, kind? } -> null
} as const;

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  title?: string;
}

export interface SaveOptions {
  defaultPath?: string;
  filters?: DialogFilter[];
  title?: string;
}

// The web view's drag-and-drop, delivered as events to listeners of these names.
export const DRAG_EVENTS = {
  enter: "vellmar://drag-enter", // { paths: string[], position: { x, y } }
  over: "vellmar://drag-over", // { position: { x, y } }
  drop: "vellmar://drag-drop", // { paths: string[] (absolute), position: { x, y } }
  leave: "vellmar://drag-leave", // null
} as const;

export const PROGRESS_EVENT = "vellmar-transfer-progress";

declare global {
  interface Window {
    __VELLMAR__?: ShellBridge;
  }
}

export function shellBridge(): ShellBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__VELLMAR__;
}

export function insideShell(): boolean {
  return shellBridge() !== undefined;
}
