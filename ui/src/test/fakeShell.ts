import { vi } from "vitest";
import type { Commands, Events, ShellCommands } from "../bridge/protocol";
import type { ShellEvent } from "../lib/shell";
import type { EntryKind } from "../lib/types";

// The program's and the shell's commands, as the protocol table has them.
type AllCommands = Commands & ShellCommands;
type Name = keyof AllCommands;

// Each command answers through its handler: a value, a promise, or a thrown text.
export type Handlers = {
  [K in Name]?: (args: AllCommands[K]["args"]) => AllCommands[K]["result"] | Promise<AllCommands[K]["result"]>;
};

export interface FakeShell {
  invoke: ReturnType<typeof vi.fn>;
  calls<K extends Name>(name: K): AllCommands[K]["args"][];
  // Tests of what a handler reads may leave members of a payload out.
  emit<E extends keyof Events>(event: E, payload: Partial<Events[E]>): void;
}

// A stand-in for the application shell's bridge in component tests.
export function installShell(handlers: Handlers): FakeShell {
  const listeners = new Map<string, Set<(e: ShellEvent) => void>>();
  const invoke = vi.fn(async (name: string, args: Record<string, unknown> = {}) => {
    const handler = handlers[name as Name] as ((args: unknown) => unknown) | undefined;
    if (!handler) throw `Command ${name} not found`;
    return handler(args);
  });
  window.__VELLMAR__ = {
    invoke,
    listen: (async (event: string, handler: (e: ShellEvent) => void) => {
      const set = listeners.get(event) ?? new Set();
      set.add(handler);
      listeners.set(event, set);
      return async () => void set.delete(handler);
    }) as never,
  };
  return {
    invoke,
    calls: (name) => invoke.mock.calls.filter((c) => c[0] === name).map((c) => c[1] ?? {}),
    emit: (event, payload) => listeners.get(event)?.forEach((h) => h({ event, id: 1, payload })),
  };
}

// A promise with its resolve and reject at hand, for answers that must arrive late.
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const FINGERPRINT = "SHA256:" + "A".repeat(43);
export const OTHER_FINGERPRINT = "SHA256:" + "B".repeat(43);

export function entry(name: string, kind: EntryKind = "file", folder = "/home/me", size = 10) {
  return { name, path: `${folder.replace(/\/$/, "")}/${name}`, kind, size, modified: 1_700_000_000 };
}
