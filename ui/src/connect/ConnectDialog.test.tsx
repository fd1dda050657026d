import { act, fireEvent, render, screen, waitFor } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { deferred, FINGERPRINT, installShell, OTHER_FINGERPRINT } from "../test/fakeShell";
import type { FileEntry, HostIdentity, SftpProfile } from "../lib/types";
import { ConnectDialog } from "./ConnectDialog";

const EMPTY: SftpProfile = { host: "", port: 22, username: "", expectedFingerprint: "" };
const identity = (fingerprint: string, host = "files.example.org", port = 22): HostIdentity => ({
  host,
  port,
  keyType: "Ed25519",
  fingerprint,
  pinned: false,
});

function setup(saved: SftpProfile = EMPTY, probe: HostIdentity = identity(FINGERPRINT)) {
  const shell = installShell({
    probe_host_key: () => probe,
    list_remote: () => [],
  });
  const props = { onClose: vi.fn(), onConnected: vi.fn(), onMismatch: vi.fn() };
  render(<ConnectDialog saved={saved} {...props} />);
  return { shell, ...props, user: userEvent.setup() };
}

async function fill(user: ReturnType<typeof userEvent.setup>, host = "files.example.org", username = "me") {
  await user.clear(screen.getByLabelText("Host"));
  await user.type(screen.getByLabelText("Host"), host);
  await user.clear(screen.getByLabelText("Username"));
  await user.type(screen.getByLabelText("Username"), username);
}

describe("connect dialog form", () => {
  it("opens on the form with the host focused and port 22", () => {
    setup();
    expect(screen.getByRole("heading", { level: 2, name: "Connect to a server" })).toBeInTheDocument();
    expect(screen.getByLabelText("Host")).toHaveFocus();
    expect(screen.getByLabelText("Port")).toHaveValue(22);
    expect(screen.getByRole("button", { name: "SSH agent" })).toHaveAttribute("aria-pressed", "true");
  });

  it.each([
    ["", false],
    ["0", false],
    ["70000", false],
    ["22.5", false],
    ["1", true],
    ["65535", true],
  ])("port %j leaves Connect enabled: %s", async (port, enabled) => {
    const { user } = setup();
    await fill(user);
    fireEvent.change(screen.getByLabelText("Port"), { target: { value: port } });
    const connect = screen.getByRole("button", { name: "Connect" });
    if (enabled) expect(connect).toBeEnabled();
    else expect(connect).toBeDisabled();
  });

  it.each([
    ["  ", "me"],
    ["host", " "],
  ])("host %j and username %j keep Connect disabled", async (host, username) => {
    const { user } = setup();
    await fill(user, host, username);
    expect(screen.getByRole("button", { name: "Connect" })).toBeDisabled();
  });

  it("shows the fields of the chosen method only", async () => {
    const { user } = setup();
    expect(screen.queryByLabelText("Session password")).toBeNull();
    await user.click(screen.getByRole("button", { name: "Password" }));
    expect(screen.getByLabelText("Session password")).toHaveAttribute("type", "password");
    await user.click(screen.getByRole("button", { name: "Private key file" }));
    expect(screen.queryByLabelText("Session password")).toBeNull();
    expect(screen.getByLabelText("Key file")).toBeRequired();
    expect(screen.getByLabelText("Key passphrase, if required")).toHaveAttribute("type", "password");
  });
});

describe("what the dialog sends", () => {
  it("probes without a user name or secret, then connects with the trusted fingerprint", async () => {
    const { shell, user, onConnected } = setup();
    await fill(user, "  files.example.org ", " me ");
    await user.click(screen.getByRole("button", { name: "Password" }));
    await user.type(screen.getByLabelText("Session password"), " pw ");
    await user.click(screen.getByRole("button", { name: "Connect" }));

    expect(await screen.findByRole("heading", { level: 2, name: "Verify this server" })).toBeInTheDocument();
    expect(shell.calls("probe_host_key")).toEqual([
      { profile: { host: "files.example.org", port: 22, username: "", expectedFingerprint: "" } },
    ]);
    expect(shell.calls("list_remote")).toEqual([]);
    expect(screen.getByRole("heading", { name: "files.example.org:22" })).toHaveFocus();
    expect(screen.getByText("Ed25519 · Offered fingerprint")).toBeInTheDocument();
    expect(screen.getByText(FINGERPRINT)).toBeInTheDocument();

    const trust = screen.getByRole("button", { name: "Trust and connect" });
    expect(trust).toBeDisabled();
    await user.click(screen.getByLabelText("I verified this fingerprint."));
    await user.click(trust);

    await waitFor(() => expect(onConnected).toHaveBeenCalled());
    const wire = { host: "files.example.org", port: 22, username: "me", expectedFingerprint: FINGERPRINT, password: " pw " };
    expect(shell.calls("list_remote")).toEqual([{ profile: wire, path: "." }]);
    expect(onConnected).toHaveBeenCalledWith(wire, []);
  });

  it.each([
    ["agent", {}],
    ["key, passphrase never touched", { privateKeyPath: "~/.ssh/id_ed25519" }],
  ])("method %s sends only its own secrets", async (method, secrets) => {
    const { shell, user } = setup();
    await fill(user);
    // Values typed under another method stay in the form but are not sent.
    await user.click(screen.getByRole("button", { name: "Password" }));
    await user.type(screen.getByLabelText("Session password"), "typed");
    if (method === "agent") await user.click(screen.getByRole("button", { name: "SSH agent" }));
    else {
      await user.click(screen.getByRole("button", { name: "Private key file" }));
      await user.type(screen.getByLabelText("Key file"), "~/.ssh/id_ed25519");
    }
    await user.click(screen.getByRole("button", { name: "Connect" }));
    await user.click(await screen.findByLabelText("I verified this fingerprint."));
    await user.click(screen.getByRole("button", { name: "Trust and connect" }));
    await waitFor(() => expect(shell.calls("list_remote")).toHaveLength(1));
    expect(shell.calls("list_remote")[0]!.profile).toStrictEqual({
      host: "files.example.org",
      port: 22,
      username: "me",
      expectedFingerprint: FINGERPRINT,
      ...secrets,
    });
  });

  it("a saved pin that matches connects at once, with no trust stage", async () => {
    const saved = { host: "Files.Example.ORG", port: 22, username: "old", expectedFingerprint: FINGERPRINT };
    const { shell, user, onConnected, onMismatch } = setup(saved);
    await fill(user, "  files.example.org ", "me");
    await user.click(screen.getByRole("button", { name: "Connect" }));
    await waitFor(() => expect(onConnected).toHaveBeenCalled());
    expect(shell.calls("probe_host_key")[0]!.profile).toMatchObject({ expectedFingerprint: FINGERPRINT });
    expect(onMismatch).not.toHaveBeenCalled();
    expect(screen.queryByText("Verify this server")).toBeNull();
  });

  it("the same host on another port is probed without the pin", async () => {
    const saved = { host: "files.example.org", port: 22, username: "me", expectedFingerprint: FINGERPRINT };
    const { shell, user } = setup(saved, identity(FINGERPRINT, "files.example.org", 2222));
    fireEvent.change(screen.getByLabelText("Port"), { target: { value: "2222" } });
    await user.click(screen.getByRole("button", { name: "Connect" }));
    expect(await screen.findByRole("heading", { level: 2, name: "Verify this server" })).toBeInTheDocument();
    expect(shell.calls("probe_host_key")[0]!.profile).toMatchObject({ port: 2222, expectedFingerprint: "" });
  });
});

describe("a changed host key", () => {
  const saved = { host: "files.example.org", port: 22, username: "me", expectedFingerprint: FINGERPRINT, password: "pw" };

  it("disconnects first, then asks for a review before the checkbox and the replacement", async () => {
    const { shell, user, onMismatch, onConnected } = setup(saved, identity(OTHER_FINGERPRINT));
    // Reopening while connected by password fills the method and the field from memory.
    expect(screen.getByRole("button", { name: "Password" })).toHaveAttribute("aria-pressed", "true");
    expect(screen.getByLabelText("Session password")).toHaveValue("pw");
    await user.click(screen.getByRole("button", { name: "Connect" }));

    expect(await screen.findByRole("heading", { level: 2, name: "Server host key changed" })).toBeInTheDocument();
    expect(onMismatch).toHaveBeenCalledTimes(1);
    expect(screen.getByText("Saved fingerprint").nextSibling).toHaveTextContent(FINGERPRINT);
    expect(screen.getByText(OTHER_FINGERPRINT)).toBeInTheDocument();
    expect(screen.queryByLabelText("I verified this fingerprint.")).toBeNull();

    await user.click(screen.getByRole("button", { name: "Review replacement" }));
    const replace = screen.getByRole("button", { name: "Replace key and connect" });
    expect(replace).toBeDisabled();
    await user.click(screen.getByLabelText("I verified this fingerprint."));
    await user.click(replace);
    await waitFor(() => expect(onConnected).toHaveBeenCalled());
    expect(shell.calls("list_remote")[0]!.profile).toMatchObject({ expectedFingerprint: OTHER_FINGERPRINT });
  });

  it("“Don’t connect” closes without connecting", async () => {
    const { shell, user, onClose } = setup(saved, identity(OTHER_FINGERPRINT));
    await user.click(screen.getByRole("button", { name: "Connect" }));
    await user.click(await screen.findByRole("button", { name: "Don’t connect" }));
    expect(onClose).toHaveBeenCalled();
    expect(shell.calls("list_remote")).toEqual([]);
  });
});

describe("failures and the connecting state", () => {
  it("a probe failure shows the core's text inline and keeps the form", async () => {
    const shell = installShell({
      probe_host_key: () => {
        throw "Connection refused (os error 111)";
      },
    });
    const user = userEvent.setup();
    render(<ConnectDialog saved={EMPTY} onClose={vi.fn()} onConnected={vi.fn()} onMismatch={vi.fn()} />);
    await fill(user);
    await user.click(screen.getByRole("button", { name: "Connect" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Connection refused (os error 111)");
    expect(screen.getByLabelText("Host")).toHaveValue("files.example.org");
    expect(shell.calls("probe_host_key")).toHaveLength(1);
  });

  it("a wrong password at the trust stage keeps the stage and what was ticked", async () => {
    const authText = "[Session(-18)] Authentication failed (username/password)";
    installShell({
      probe_host_key: () => identity(FINGERPRINT),
      list_remote: () => {
        throw authText;
      },
    });
    const user = userEvent.setup();
    const onConnected = vi.fn();
    render(<ConnectDialog saved={EMPTY} onClose={vi.fn()} onConnected={onConnected} onMismatch={vi.fn()} />);
    await fill(user);
    await user.click(screen.getByRole("button", { name: "Connect" }));
    await user.click(await screen.findByLabelText("I verified this fingerprint."));
    await user.click(screen.getByRole("button", { name: "Trust and connect" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(authText);
    expect(screen.getByRole("heading", { level: 2, name: "Verify this server" })).toBeInTheDocument();
    expect(screen.getByLabelText("I verified this fingerprint.")).toBeChecked();
    expect(onConnected).not.toHaveBeenCalled();
  });

  it("while connecting, every button, the checkbox and the close action are off", async () => {
    const answer = deferred<FileEntry[]>();
    installShell({ probe_host_key: () => identity(FINGERPRINT), list_remote: () => answer.promise });
    const user = userEvent.setup();
    const onClose = vi.fn();
    render(<ConnectDialog saved={EMPTY} onClose={onClose} onConnected={vi.fn()} onMismatch={vi.fn()} />);
    await fill(user);
    await user.click(screen.getByRole("button", { name: "Connect" }));
    await user.click(await screen.findByLabelText("I verified this fingerprint."));
    await user.click(screen.getByRole("button", { name: "Trust and connect" }));

    expect(await screen.findByRole("button", { name: "Connecting…" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Don’t connect" })).toBeDisabled();
    expect(screen.getByLabelText("I verified this fingerprint.")).toBeDisabled();
    await user.click(screen.getByRole("button", { name: "Close dialog" }));
    fireEvent(screen.getByRole("dialog"), new Event("cancel", { cancelable: true }));
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer.resolve([]));
  });
});
