// The application shell's bridge object, injected into the page by a document-start script before
// any of the page's own scripts run. Its presence alone tells the interface that it runs inside
// the installed program. The names of the shell's commands and of the events, and what they carry,
// are the protocol table's (../bridge/protocol).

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
