import { Modal } from "../components/Modal";
import { ArchiveGlyph } from "../archives/ArchiveGlyph";

interface WelcomeDialogProps {
  onClose(): void;
  onOpenArchive(): void;
  onConnect(): void;
}

// First start: every way out records the welcome flag (the caller's onClose does).
export function WelcomeDialog({ onClose, onOpenArchive, onConnect }: WelcomeDialogProps) {
  return (
    <Modal title="What would you like to do first?" onClose={onClose} className="welcome">
      <div className="modal-body">
        <p>Vellmar Free works without an account. Inspect an archive here or connect directly to your server.</p>
        <div className="welcome-choices">
          <button type="button" className="choice accent" data-initial-focus aria-label="Open an archive" onClick={onOpenArchive}>
            <ArchiveGlyph size={36} />
            <strong>Open an archive</strong>
            <span className="small">Check its contents before extracting.</span>
          </button>
          <button type="button" className="choice" aria-label="Connect to a server" onClick={onConnect}>
            <span className="server-icon" aria-hidden="true">
              S
            </span>
            <strong>Connect to a server</strong>
            <span className="small">Browse and transfer files over SFTP.</span>
          </button>
        </div>
      </div>
      <footer className="modal-foot">
        <button type="button" onClick={onClose}>
          Browse local files
        </button>
      </footer>
    </Modal>
  );
}
