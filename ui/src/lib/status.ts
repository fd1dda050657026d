import { failureText } from "../bridge/commands";

export interface StatusMessage {
  message: string;
  error: boolean;
}

export function notice(message: string): StatusMessage {
  return { message, error: false };
}

export function errorStatus(failure: unknown): StatusMessage {
  return { message: failureText(failure), error: true };
}

// The Log footer shows the running operation first, then the message, else "Ready".
export function logLine(label: string, status: StatusMessage | null): string {
  if (label !== "") return label;
  return status?.message ?? "Ready";
}

export function alertText(status: StatusMessage | null): string | null {
  return status?.error ? status.message : null;
}
