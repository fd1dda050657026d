// The update panel's state, shared by the sidebar badge and Settings, and what it shows.
import type { TransferJob } from "../transfers/queue";

export interface UpdateState {
  available: string | null;
  checking: boolean;
  installing: boolean;
  succeeded: boolean;
  error: string;
}

export const INITIAL_UPDATE_STATE: UpdateState = {
  available: null,
  checking: false,
  installing: false,
  succeeded: false,
  error: "",
};

export const OUTSIDE_SHELL_UPDATE_TEXT = "Available in the installed desktop app.";
export const PENDING_WORK_TEXT = "Finish pending file operations before installing.";

// The first line that applies.
export function updateStatusText(state: UpdateState, inShell: boolean): string {
  if (!inShell) return OUTSIDE_SHELL_UPDATE_TEXT;
  if (state.error !== "") return state.error;
  if (state.installing) return "Verifying and installing the update…";
  if (state.checking) return "Checking for updates…";
  if (state.available !== null) return `Vellmar ${state.available} is available.`;
  if (state.succeeded) return "You’re up to date.";
  return "Vellmar checks for updates when it starts.";
}

// File work in flight keeps an install from starting: a labelled operation, or a transfer job
// that runs or waits to run. Failed, interrupted and finished jobs do not count.
export function installBusy(operationRuns: boolean, jobs: readonly TransferJob[]): boolean {
  return operationRuns || jobs.some((job) => job.status === "active" || job.status === "queued");
}

export interface UpdateControls {
  checkDisabled: boolean;
  installShown: boolean;
  installDisabled: boolean;
  pendingWorkNote: boolean;
  confirmDisabled: boolean;
  laterDisabled: boolean;
}

export function updateControls(state: UpdateState, inShell: boolean, busy: boolean): UpdateControls {
  const shown = state.available !== null;
  return {
    checkDisabled: !inShell || state.checking || state.installing,
    installShown: shown,
    installDisabled: busy || state.installing || state.checking,
    pendingWorkNote: shown && busy,
    confirmDisabled: busy || state.installing,
    laterDisabled: state.installing,
  };
}
