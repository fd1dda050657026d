import { useCallback, useState } from "react";
import { createRunner, type Runner } from "./runner";
import { errorStatus, notice, type StatusMessage } from "./status";
import { useLatest } from "./useLatest";

export interface Operations {
  // The running operation's label, "" when none runs.
  operation: string;
  busy: boolean;
  status: StatusMessage | null;
  runner: Runner;
  start(label: string, work: () => Promise<unknown> | unknown): void;
  report(failure: unknown): void;
  notify(message: string): void;
  dismiss(): void;
}

// The single labelled operation of the window and the message it leaves behind.
export function useOperations(): Operations {
  const [operation, setOperation] = useState("");
  const [busy, setBusy] = useState(false);
  const [status, setStatus] = useState<StatusMessage | null>(null);
  const report = useCallback((failure: unknown) => setStatus(errorStatus(failure)), []);
  const notify = useCallback((message: string) => setStatus(notice(message)), []);
  const dismiss = useCallback(() => setStatus(null), []);
  const hooks = useLatest({
    begin(label: string) {
      setOperation(label);
      setBusy(true);
      setStatus(null);
    },
    fail: report,
    end() {
      setOperation("");
      setBusy(false);
    },
  });
  const [runner] = useState(() => createRunner(() => hooks.current));
  const start = useCallback(
    (label: string, work: () => Promise<unknown> | unknown) => {
      void runner.start(label, work);
    },
    [runner],
  );
  return { operation, busy, status, runner, start, report, notify, dismiss };
}
