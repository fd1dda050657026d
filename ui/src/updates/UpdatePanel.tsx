import { useState } from "react";
import { Modal } from "../components/Modal";
import { PENDING_WORK_TEXT, updateControls, updateStatusText } from "./updates";
import type { Updates } from "./useUpdates";

interface UpdatePanelProps {
  updates: Updates;
  inShell: boolean;
  // An operation runs or a transfer job is queued or running.
  busy: boolean;
}

// The state lives with the root; only the confirmation belongs to this view and goes with it.
export function UpdatePanel({ updates, inShell, busy }: UpdatePanelProps) {
  const [confirming, setConfirming] = useState(false);
  const controls = updateControls(updates, inShell, busy);
  const version = updates.available;

  const install = async () => {
    await updates.install();
    setConfirming(false);
  };

  return (
    <div className="settings-row update-row">
      <div className="settings-text">
        <h3>Updates</h3>
        <p role="status">{updateStatusText(updates, inShell)}</p>
        {controls.pendingWorkNote && <p className="small">{PENDING_WORK_TEXT}</p>}
      </div>
      <div className="row-controls">
        <button type="button" disabled={controls.checkDisabled} onClick={updates.check}>
          Check for updates
        </button>
        {controls.installShown && (
          <button type="button" className="primary" disabled={controls.installDisabled} onClick={() => setConfirming(true)}>
            Install update
          </button>
        )}
      </div>
      {confirming && version !== null && (
        <Modal
          title={`Install Vellmar ${version}?`}
          onClose={() => {
            if (!updates.installing) setConfirming(false);
          }}
        >
          <div className="modal-body">
            <p>
              Vellmar will verify the signed update, install it and restart. Your preferences and saved locations will be
              kept.
            </p>
            {updates.installing && <p role="status">Verifying and installing…</p>}
          </div>
          <footer className="modal-foot">
            <button type="button" disabled={controls.laterDisabled} onClick={() => setConfirming(false)}>
              Later
            </button>
            <button type="button" className="primary" disabled={controls.confirmDisabled} onClick={() => void install()}>
              Install and restart
            </button>
          </footer>
        </Modal>
      )}
    </div>
  );
}
