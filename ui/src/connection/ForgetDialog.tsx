import { Modal } from "../components/Modal";

export function ForgetDialog({ host, onCancel, onForget }: { host: string; onCancel(): void; onForget(): void }) {
  return (
    <Modal title="Forget this server?" onClose={onCancel}>
      <div className="modal-body">
        <p>Remove the saved profile and trusted fingerprint for {host}. You will need to verify the key again.</p>
      </div>
      <footer className="modal-foot">
        <button type="button" onClick={onCancel}>
          Cancel
        </button>
        <button type="button" className="primary" onClick={onForget}>
          Forget server
        </button>
      </footer>
    </Modal>
  );
}
