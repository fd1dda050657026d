// The shell's own services: version query, open and save panels, event subscriptions.
// These do not go through the command wrapper.
import { DRAG_EVENTS, PROGRESS_EVENT, SHELL_COMMANDS, shellBridge, type DialogFilter, type ShellEvent } from "./shell";
import type { TransferProgress } from "./types";

export async function appVersion(): Promise<string> {
  const bridge = shellBridge();
  if (!bridge) throw new Error("outside the application shell");
  return String(await bridge.invoke(SHELL_COMMANDS.version, {}));
}

async function openPanel(options: { multiple: boolean; directory: boolean; filters?: DialogFilter[] }) {
  const bridge = shellBridge();
  if (!bridge) throw new Error("outside the application shell");
  return (await bridge.invoke(SHELL_COMMANDS.open, { options })) as string | string[] | null;
}

const ARCHIVE_FILTER: DialogFilter = { name: "ZIP and TAR archives", extensions: ["zip", "tar", "gz", "tgz"] };

function first(answer: string | string[] | null): string | null {
  if (answer === null || answer === undefined) return null;
  if (Array.isArray(answer)) return answer[0] ?? null;
  return answer;
}

export async function pickFile(archive: boolean): Promise<string | null> {
  const options = archive
    ? { multiple: false, directory: false, filters: [ARCHIVE_FILTER] }
    : { multiple: false, directory: false };
  return first(await openPanel(options));
}

export async function pickFiles(): Promise<string[]> {
  const answer = await openPanel({ multiple: true, directory: false });
  if (answer === null || answer === undefined) return [];
  return Array.isArray(answer) ? answer : [answer];
}

export async function pickFolder(): Promise<string | null> {
  return first(await openPanel({ multiple: false, directory: true }));
}

export async function pickSave(): Promise<string | null> {
  const bridge = shellBridge();
  if (!bridge) throw new Error("outside the application shell");
  const options = { defaultPath: "archive.zip", filters: [{ name: "ZIP archive", extensions: ["zip"] }] };
  const answer = (await bridge.invoke(SHELL_COMMANDS.save, { options })) as string | null;
  return answer ?? null;
}

// Subscribes and returns the function that ends the subscription, also when the caller is gone
// before the subscription is established. A subscription that cannot be made is ignored.
export function subscribe<T>(event: string, handler: (payload: T) => void): () => void {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  let ended = false;
  let stop: (() => unknown) | null = null;
  bridge
    .listen<T>(event, (e: ShellEvent<T>) => {
      if (!ended) handler(e.payload);
    })
    .then(
      (unlisten) => {
        if (ended) void Promise.resolve(unlisten()).catch(() => {});
        else stop = unlisten;
      },
      () => {},
    );
  return () => {
    ended = true;
    if (stop) void Promise.resolve(stop()).catch(() => {});
  };
}

export function subscribeProgress(handler: (progress: TransferProgress) => void): () => void {
  return subscribe<TransferProgress>(PROGRESS_EVENT, handler);
}

export function subscribeDrops(handler: (paths: string[]) => void): () => void {
  return subscribe<{ paths?: string[] }>(DRAG_EVENTS.drop, (payload) => handler(payload?.paths ?? []));
}
