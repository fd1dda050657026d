import { Modal } from "../components/Modal";
import type { TransferJob } from "./queue";
import { baseName } from "../lib/text";
import { InlineName } from "../components/InlineName";

export function DiscardDialog({ job, onKeep, onRemove }: { job: TransferJob; onKeep(): void; onRemove(): void }) {
  return (
    <Modal title="Remove this transfer?" onClose={onKeep}>
      <div className="modal-body">
        <p>Remove <InlineName text={baseName(job.localPath)} /> from the queue and discard its unfinished copy.</p>
      </div>
      <footer className="modal-foot">
        <button type="button" onClick={onKeep}>
          Keep transfer
        </button>
        <button type="button" className="primary" onClick={onRemove}>
          Remove transfer
        </button>
      </footer>
    </Modal>
  );
}
