import type { SftpProfile } from "../bridge/records";

interface ConnectionsViewProps {
  profile: SftpProfile;
  connected: boolean;
  busy: boolean;
  transferActive: boolean;
  onConnect(): void;
  onDisconnect(): void;
  onForget(): void;
}

export function ConnectionsView(props: ConnectionsViewProps) {
  const { profile, connected, transferActive } = props;
  const hasHost = profile.host !== "";
  return (
    <section className="content-page connections">
      <div className="split-head">
        <div>
          <h1>Connections</h1>
          <p>Saved servers and verified host keys.</p>
        </div>
        <button type="button" className="primary" disabled={props.busy || transferActive} onClick={props.onConnect}>
          {hasHost ? "Edit connection" : "Add a server"}
        </button>
      </div>
      {hasHost ? (
        <article className="connection-row">
          <span className="server-icon" aria-hidden="true">
            S
          </span>
          <div className="connection-body">
            <h2>{profile.host}</h2>
            <p className="mono small">
              {profile.username}@{profile.host}:{profile.port}
            </p>
            <p className={connected ? "state on" : "state"}>{connected ? "Connected" : "Disconnected"}</p>
            {profile.expectedFingerprint !== "" && (
              <p className="mono small wrap-anywhere pinned">{profile.expectedFingerprint}</p>
            )}
          </div>
          <div className="connection-actions">
            {connected ? (
              <button type="button" disabled={transferActive} onClick={props.onDisconnect}>
                Disconnect
              </button>
            ) : (
              <button type="button" onClick={props.onConnect}>
                Connect
              </button>
            )}
            <button type="button" disabled={transferActive} onClick={props.onForget}>
              Forget server
            </button>
          </div>
        </article>
      ) : (
        <p className="empty-note">
          Add a server to browse its files. Vellmar asks you to verify its fingerprint before connecting.
        </p>
      )}
    </section>
  );
}
