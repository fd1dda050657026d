// The application shell's bridge object, injected into the page before any script runs.
// Only its presence tells the interface that it runs inside the installed program.

export interface ShellEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export interface ShellBridge {
  // Rejects with the error text (a string) exactly as the core or the shell gave it.
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  // Resolves to the function that ends the subscription.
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
