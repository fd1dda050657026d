import { useEffect, useId, useRef, type ReactNode } from "react";
import { useLatest } from "../lib/useLatest";

export interface ModalProps {
  title: string;
  children: ReactNode;
  onClose: () => void;
  className?: string;
}

// A modal dialog element: opened the moment it is shown, focus moved in and given back,
// and Escape routed to the dialog's own close action instead of closing it outright.
export function Modal({ title, children, onClose, className }: ModalProps) {
  const ref = useRef<HTMLDialogElement>(null);
  const headingRef = useRef<HTMLHeadingElement>(null);
  const closeRef = useLatest(onClose);
  const titleId = useId();

  useEffect(() => {
    const dialog = ref.current;
    if (!dialog) return;
    const previous = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    if (!dialog.open) dialog.showModal();
    const initial = dialog.querySelector<HTMLElement>("[data-initial-focus]") ?? headingRef.current;
    initial?.focus();
    const cancel = (event: Event) => {
      event.preventDefault();
      closeRef.current();
    };
    dialog.addEventListener("cancel", cancel);
    return () => {
      dialog.removeEventListener("cancel", cancel);
      if (dialog.open) dialog.close();
      if (previous?.isConnected) previous.focus();
    };
  }, []);

  return (
    <dialog ref={ref} className={className ? `modal ${className}` : "modal"} aria-labelledby={titleId}>
      <div className="modal-head">
        <h2 id={titleId} ref={headingRef} tabIndex={-1}>
          {title}
        </h2>
        <button type="button" className="icon modal-close" aria-label="Close dialog" onClick={() => closeRef.current()}>
          ×
        </button>
      </div>
      {children}
    </dialog>
  );
}
