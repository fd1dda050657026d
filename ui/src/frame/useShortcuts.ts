import { useEffect } from "react";
import { useLatest } from "../lib/useLatest";
import { decideShortcut, type KeyState } from "./keys";

export interface ShortcutActions {
  // Read at the moment of the key.
  state(): KeyState;
  connect(): void;
  find(): void;
}

// One key-down listener for the window.
export function useShortcuts(actions: ShortcutActions) {
  const latest = useLatest(actions);
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = latest.current;
      const decision = decideShortcut(event, now.state());
      if (decision === "ignore") return;
      event.preventDefault();
      if (decision === "connect") now.connect();
      if (decision === "find") now.find();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [latest]);
}
