// The shell's own services: version query, open and save panels, event subscriptions.
// These do not go through the command wrapper.
import { EVENTS, SHELL_COMMANDS, type DialogFilter, type Events, type ShellCommands } from "../bridge/protocol";
import { shellBridge, type ShellEvent } from "./shell";
import type { TransferProgress } from "./types";

async function shellCommand<K extends keyof ShellCommands>(
  name: K,
  args: ShellCommands[K]["args"],
): Promise<ShellCommands[K]["result"]> {
  const bridge = shellBridge();
  if (!bridge) throw new Error("outside the application shell");
  return (await bridge.invoke(name, args)) as ShellCommands[K]["result"];
}

export async function appVersion(): Promise<string> {
  return String(await shellCommand(SHELL_COMMANDS.appVersion, {}));
}

async function openPanel(options: { multiple: boolean; directory: boolean; filters?: DialogFilter[] }) {
  return shellCommand(SHELL_COMMANDS.dialogOpen, { options });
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
  const options = { defaultPath: "archive.zip", filters: [{ name: "ZIP archive", extensions: ["zip"] }] };
  const answer = await shellCommand(SHELL_COMMANDS.dialogSave, { options });
  return answer ?? null;
}

// Subscribes and returns the function that ends the subscription, also when the caller is gone
// before the subscription is established. A subscription that cannot be made is ignored.
export function subscribe<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): () => void {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  let ended = false;
  let stop: (() => unknown) | null = null;
  bridge
    .listen<Events[E]>(event, (e: ShellEvent<Events[E]>) => {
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
  return subscribe(EVENTS.transferProgress, handler);
}

export function subscribeDrops(handler: (paths: string[]) => void): () => void {
  return subscribe(EVENTS.dragDrop, (payload) => handler(payload?.paths ?? []));
}
