import { useCallback, useEffect, useRef, useState } from "react";
import { command, failureText } from "../lib/commands";
import { insideShell } from "../lib/shell";
import { INITIAL_UPDATE_STATE, type UpdateState } from "../lib/updates";

export interface Updates extends UpdateState {
  check(): void;
  install(): Promise<void>;
}

export function useUpdates(): Updates {
  const [state, setState] = useState<UpdateState>(INITIAL_UPDATE_STATE);
  const inFlight = useRef(false);
  const available = useRef<string | null>(null);
  available.current = state.available;

  const check = useCallback(() => {
    if (!insideShell() || inFlight.current) return;
    inFlight.current = true;
    setState((s) => ({ ...s, checking: true, error: "" }));
    command("check_desktop_update").then(
      (version) => {
        inFlight.current = false;
        setState((s) => ({ ...s, checking: false, available: version ?? null, succeeded: true }));
      },
      (failure: unknown) => {
        inFlight.current = false;
        setState((s) => ({ ...s, checking: false, available: null, error: failureText(failure) }));
      },
    );
  }, []);

  const install = useCallback(async () => {
    const version = available.current;
    if (version === null || inFlight.current) return;
    inFlight.current = true;
    setState((s) => ({ ...s, installing: true, error: "" }));
    try {
      await command("install_desktop_update", { version });
    } catch (failure) {
      setState((s) => ({ ...s, error: failureText(failure) }));
    } finally {
      inFlight.current = false;
      setState((s) => ({ ...s, installing: false }));
    }
  }, []);

  useEffect(() => {
    check();
  }, [check]);

  return { ...state, check, install };
}
