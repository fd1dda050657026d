import { useEffect, useRef, useState, type FormEvent } from "react";
import { Modal } from "../components/Modal";
import { command, failureText } from "../lib/commands";
import {
  formFrom,
  formValid,
  initialMethod,
  keyChanged,
  portFromField,
  probeProfile,
  savedPin,
  wireProfile,
  type ConnectForm,
  type SignInMethod,
} from "../lib/connect";
import { pickFile } from "../lib/platform";
import { visibleText } from "../lib/text";
import type { FileEntry, HostIdentity, SftpProfile } from "../lib/types";

export interface ConnectDialogProps {
  saved: SftpProfile;
  onClose(): void;
  onConnected(profile: SftpProfile, entries: FileEntry[]): void;
  onMismatch(): void;
}

const METHODS: { value: SignInMethod; label: string }[] = [
  { value: "agent", label: "SSH agent" },
  { value: "key", label: "Private key file" },
  { value: "password", label: "Password" },
];

// Probe the host key without credentials, let the user trust it, and only then sign in.
export function ConnectDialog({ saved, onClose, onConnected, onMismatch }: ConnectDialogProps) {
  const [form, setForm] = useState<ConnectForm>(() => formFrom(saved));
  const [portText, setPortText] = useState(() => (saved.port === 0 ? "" : String(saved.port)));
  const [method, setMethod] = useState<SignInMethod>(() => initialMethod(saved));
  const [probe, setProbe] = useState<HostIdentity | null>(null);
  const [pin, setPin] = useState("");
  const [reviewed, setReviewed] = useState(false);
  const [confirmed, setConfirmed] = useState(false);
  const [connecting, setConnecting] = useState(false);
  const [error, setError] = useState("");
  const busy = useRef(false);
  const trustHeading = useRef<HTMLHeadingElement>(null);

  const trust = probe !== null;
  const changed = keyChanged(probe, pin);

  useEffect(() => {
    if (probe) trustHeading.current?.focus();
  }, [probe]);

  const close = () => {
    if (!busy.current) onClose();
  };

  const update = (patch: Partial<ConnectForm>) => setForm((f) => ({ ...f, ...patch }));

  const connect = async (fingerprint: string) => {
    const wire = wireProfile(form, method, fingerprint);
    const entries = await command("list_remote", { profile: wire, path: "." });
    onConnected(wire, entries);
  };

  const submit = async (event: FormEvent) => {
    event.preventDefault();
    if (busy.current) return;
    if (trust && ((changed && !reviewed) || !confirmed)) return;
    if (!trust && !formValid(form)) return;
    busy.current = true;
    setConnecting(true);
    setError("");
    try {
      if (trust) {
        await connect(probe.fingerprint);
        return;
      }
      const expected = savedPin(form, saved);
      const identity = await command("probe_host_key", { profile: probeProfile(form, expected) });
      if (expected !== "" && expected === identity.fingerprint) {
        await connect(expected);
        return;
      }
      // A changed key: leave the old connection before the user decides anything.
      if (expected !== "") onMismatch();
      setPin(expected);
      setProbe(identity);
    } catch (failure) {
      setError(failureText(failure));
    } finally {
      busy.current = false;
      setConnecting(false);
    }
  };

  const browseKey = async () => {
    try {
      const path = await pickFile(false);
      if (path) update({ privateKeyPath: path });
    } catch (failure) {
      setError(failureText(failure));
    }
  };

  const title = !trust ? "Connect to a server" : changed ? "Server host key changed" : "Verify this server";
  const submitLabel = connecting
    ? "Connecting…"
    : !trust
      ? "Connect"
      : changed
        ? "Replace key and connect"
        : "Trust and connect";
  const submitDisabled = connecting || !formValid(form) || (trust && !confirmed);
  // The field must hold the exact path, so a path that a field would show disguised is also
  // spelled out beneath it.
  const keyPath = form.privateKeyPath ?? "";
  const keyShown = visibleText(keyPath);

  return (
    <Modal title={title} onClose={close} className="connect-dialog">
      <form className="modal-form" onSubmit={submit}>
        <div className="modal-body">
          {!trust ? (
            <>
              <label className="field">
                <span>Host</span>
                <input
                  type="text"
                  data-initial-focus
                  autoCapitalize="off"
                  autoCorrect="off"
                  spellCheck={false}
                  required
                  placeholder="sftp.example.com"
                  value={form.host}
                  onChange={(e) => update({ host: e.target.value })}
                />
              </label>
              <div className="field-row">
                <label className="field">
                  <span>Username</span>
                  <input
                    type="text"
                    autoCapitalize="off"
                    spellCheck={false}
                    required
                    value={form.username}
                    onChange={(e) => update({ username: e.target.value })}
                  />
                </label>
                <label className="field port-field">
                  <span>Port</span>
                  <input
                    type="number"
                    min={1}
                    max={65535}
                    required
                    value={portText}
                    onChange={(e) => {
                      setPortText(e.target.value);
                      update({ port: portFromField(e.target.value) });
                    }}
                  />
                </label>
              </div>
              <div className="field" role="group" aria-labelledby="sign-in-label">
                <span id="sign-in-label">Sign in with</span>
                <div className="segments method-choice">
                  {METHODS.map((m) => (
                    <button key={m.value} type="button" aria-pressed={method === m.value} onClick={() => setMethod(m.value)}>
                      {m.label}
                    </button>
                  ))}
                </div>
              </div>
              {method === "password" && (
                <label className="field">
                  <span>Session password</span>
                  <input
                    type="password"
                    autoComplete="off"
                    value={form.password ?? ""}
                    onChange={(e) => update({ password: e.target.value })}
                  />
                </label>
              )}
              {method === "key" && (
                <>
                  <div className="field">
                    <label htmlFor="key-file">Key file</label>
                    <div className="key-row">
                      <input
                        id="key-file"
                        type="text"
                        required
                        spellCheck={false}
                        autoCapitalize="off"
                        value={keyPath}
                        aria-describedby={keyShown !== keyPath ? "key-file-shown" : undefined}
                        onChange={(e) => update({ privateKeyPath: e.target.value })}
                      />
                      <button type="button" onClick={browseKey}>
                        Browse for key…
                      </button>
                    </div>
                    {keyShown !== keyPath && (
                      <span id="key-file-shown" className="key-shown mono wrap-anywhere">
                        {keyShown}
                      </span>
                    )}
                  </div>
                  <label className="field">
                    <span>Key passphrase, if required</span>
                    <input
                      type="password"
                      autoComplete="off"
                      value={form.keyPassphrase ?? ""}
                      onChange={(e) => update({ keyPassphrase: e.target.value })}
                    />
                  </label>
                </>
              )}
              <p className="note">
                Vellmar checks the host key before sending your credentials. Passwords and key passphrases stay in this
                session.
              </p>
            </>
          ) : (
            <div className="trust">
              <h3 ref={trustHeading} tabIndex={-1} className="trust-host">
                {probe.host}:{probe.port}
              </h3>
              <p>
                {changed
                  ? "The fingerprint differs from the saved key. Verify the change with the server administrator before replacing it."
                  : "Compare this fingerprint with one supplied independently by your server administrator."}
              </p>
              {changed && (
                <div className="fingerprint">
                  <span className="caption">Saved fingerprint</span>
                  <code>{pin}</code>
                </div>
              )}
              <div className="fingerprint">
                <span className="caption">{probe.keyType} · Offered fingerprint</span>
                <code>{probe.fingerprint}</code>
              </div>
              {(!changed || reviewed) && (
                <label className="check">
                  <input
                    type="checkbox"
                    checked={confirmed}
                    disabled={connecting}
                    onChange={(e) => setConfirmed(e.target.checked)}
                  />
                  <span>I verified this fingerprint.</span>
                </label>
              )}
            </div>
          )}
          {error !== "" && (
            <p className="inline-error" role="alert">
              {visibleText(error)}
            </p>
          )}
        </div>
        <footer className="modal-foot">
          <button type="button" disabled={connecting} onClick={close}>
            {trust ? "Don’t connect" : "Cancel"}
          </button>
          {trust && changed && !reviewed ? (
            <button type="button" onClick={() => setReviewed(true)}>
              Review replacement
            </button>
          ) : (
            <button type="submit" className="primary" disabled={submitDisabled}>
              {submitLabel}
            </button>
          )}
        </footer>
      </form>
    </Modal>
  );
}
