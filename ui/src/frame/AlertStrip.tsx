import { alertText, type StatusMessage } from "../lib/status";
import { visibleText } from "../lib/text";

export function AlertStrip({ status, onDismiss }: { status: StatusMessage | null; onDismiss(): void }) {
  const text = alertText(status);
  if (text === null) return null;
  return (
    <div className="alert" role="alert">
      <span className="alert-text">{visibleText(text)}</span>
      <button type="button" className="icon" aria-label="Dismiss error" onClick={onDismiss}>
        ×
      </button>
    </div>
  );
}
