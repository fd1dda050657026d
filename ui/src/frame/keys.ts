// The window's two shortcuts, decided without touching the page.
export interface KeyInput {
  key: string;
  ctrlKey: boolean;
  metaKey: boolean;
}

export interface KeyState {
  dialogOpen: boolean;
  busy: boolean;
  transferActive: boolean;
}

// "ignore": leave the key alone; "block": prevent the default and do nothing else.
export type KeyDecision = "ignore" | "block" | "connect" | "find";

export function decideShortcut(key: KeyInput, state: KeyState): KeyDecision {
  if (state.dialogOpen || state.busy || !(key.ctrlKey || key.metaKey)) return "ignore";
  const lower = key.key.toLowerCase();
  if (lower === "k") return state.transferActive ? "block" : "connect";
  if (lower === "f") return "find";
  return "ignore";
}
