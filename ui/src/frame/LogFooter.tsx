import { logLine, type StatusMessage } from "../lib/status";

export function LogFooter({ operation, status }: { operation: string; status: StatusMessage | null }) {
  return (
    <footer className="log" role="status">
      <span className="log-head">Log</span>
      <span className="log-line">{logLine(operation, status)}</span>
      <span className="log-tag">Kept on this device</span>
    </footer>
  );
}
