// The shell's own services: version query, open and save panels. These do not go through the
// command wrapper.
import { SHELL_COMMANDS, type DialogFilter, type ShellCommands } from "./protocol";
import { shellBridge } from "./shell";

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
