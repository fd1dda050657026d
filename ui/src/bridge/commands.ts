import { resultDecoder } from "./decode";
import type { Commands } from "./protocol";
import { shellBridge } from "./shell";

export const OUTSIDE_SHELL_TEXT = "Open the installed Vellmar app to work with local files and SFTP servers.";

export type CommandName = keyof Commands;
export type CommandArgs<K extends CommandName> = Commands[K]["args"];
export type CommandResult<K extends CommandName> = Commands[K]["result"];

// Members without a value are left out of the JSON the bridge sends.
function withoutEmpty(args: object): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

// Every command of the interface goes through here. Commands without keys may leave the arguments out.
export async function command<K extends CommandName>(
  name: K,
  ...args: {} extends CommandArgs<K> ? [args?: CommandArgs<K>] : [args: CommandArgs<K>]
): Promise<CommandResult<K>> {
  const bridge = shellBridge();
  if (!bridge) throw new Error(OUTSIDE_SHELL_TEXT);
  const answer = await bridge.invoke(name, withoutEmpty(args[0] ?? {}));
  // The answers that carry the core's enumerations are decoded; the others are plain texts, numbers or null.
  const decode = resultDecoder(name);
  return (decode ? decode(answer) : answer) as CommandResult<K>;
}

// The text of a failure: an error object's message, else the value as plain text.
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
