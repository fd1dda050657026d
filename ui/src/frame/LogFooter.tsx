import { logLine, type StatusMessage } from "../lib/status";
import { visibleText } from "../lib/text";

export function LogFooter({ operation, status }: { operation: string; status: StatusMessage | null }) {
  return (
    <footer className="log" role="status">
      <span className="log-head">Log</span>
      <span className="log-line">{visibleText(logLine(operation, status))}</span>
      <span className="log-tag">Kept on this device</span>
    </footer>
  );
}
