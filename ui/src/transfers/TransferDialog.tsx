import { Modal } from "../components/Modal";
import type { PendingTransfer } from "./queue";
import { sizeText, visiblePath } from "../lib/text";
import { InlineName } from "../components/InlineName";

interface TransferDialogProps {
  pending: PendingTransfer;
  onCancel(): void;
  onQueue(): void;
}

export function TransferDialog({ pending, onCancel, onQueue }: TransferDialogProps) {
  const upload = pending.direction === "upload";
  const remote = (
    <>
      <InlineName text={pending.target.host} /> · <InlineName text={pending.remotePath} />
    </>
  );
  return (
    <Modal title={upload ? "Upload this file?" : "Download this file?"} onClose={onCancel}>
      <div className="modal-body">
        <dl className="terms">
          <dt>From</dt>
          <dd className="mono wrap-anywhere name-wrap">{upload ? visiblePath(pending.localPath) : remote}</dd>
          <dt>To</dt>
          <dd className="mono wrap-anywhere name-wrap">{upload ? remote : visiblePath(pending.localPath)}</dd>
          <dt>File size</dt>
          <dd>{sizeText(pending.size)}</dd>
        </dl>
        <p>
          Vellmar keeps existing destination files.
          {pending.reviewedSha256 !== undefined && " The transfer verifies the archive against your inspection."}
        </p>
      </div>
      <footer className="modal-foot">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="primary" data-initial-focus onClick={onQueue}>
          Add to queue
        </button>
      </footer>
    </Modal>
  );
}
