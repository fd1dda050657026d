import { shellBridge } from "./shell";

export const OUTSIDE_SHELL_TEXT = "Open the installed Vellmar app to work with local files and SFTP servers.";

// Members without a value are left out of the JSON the bridge sends.
function withoutEmpty(args: Record<string, unknown>): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  for (const [key, value] of Object.entries(args)) {
    if (value !== undefined) out[key] = value;
  }
  return out;
}

// Every command of the interface goes through here.
export async function command<T>(name: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = shellBridge();
  if (!bridge) throw new Error(OUTSIDE_SHELL_TEXT);
  return (await bridge.invoke(name, withoutEmpty(args))) as T;
}

// The text of a failure: an error object's message, else the value as plain text.
export function failureText(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  return String(failure);
}
