import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it, vi } from "vitest";
import { App } from "./App";
import { KEYS } from "./lib/storage";
import type { FileEntry, ReviewedArchive, TransferReceipt } from "./lib/types";
import { deferred, entry, FINGERPRINT, installShell, OTHER_FINGERPRINT, type Handlers } from "./test/fakeShell";

const HOME = "/home/me";
const homeListing = [
  entry("docs", "directory", HOME),
  entry("notes.txt", "file", HOME, 2048),
  entry("bundle.zip", "file", HOME, 4096),
  entry(".profile", "file", HOME),
];
const remoteListing = [entry("srv-data", "directory", "."), entry("report.pdf", "file", ".", 1536)];

function seenWelcome() {
  localStorage.setItem(KEYS.welcome, "1");
}

function core(over: Handlers = {}) {
  return installShell({
    "plugin:app|version": () => "0.3.2",
    local_home: () => HOME,
    list_local: ({ path }) => (path === HOME ? homeListing : []),
    probe_host_key: ({ profile }) => ({
      host: (profile as { host: string }).host,
      port: 22,
      keyType: "Ed25519",
      fingerprint: FINGERPRINT,
      pinned: false,
    }),
    list_remote: () => remoteListing,
    check_desktop_update: () => null,
    ...over,
  });
}

async function start() {
  const user = userEvent.setup();
  render(<App />);
  await screen.findByRole("button", { name: /notes\.txt/ });
  return user;
}

async function connectByPassword(user: ReturnType<typeof userEvent.setup>, password = "s3cret") {
  await user.click(screen.getByRole("button", { name: "Quick Connect" }));
  const dialog = screen.getByRole("dialog");
  await user.type(within(dialog).getByLabelText("Host"), "files.example.org");
  await user.type(within(dialog).getByLabelText("Username"), "me");
  await user.click(within(dialog).getByRole("button", { name: "Password" }));
  await user.type(within(dialog).getByLabelText("Session password"), password);
  await user.click(within(dialog).getByRole("button", { name: "Connect" }));
  await user.click(await within(dialog).findByLabelText("I verified this fingerprint."));
  await user.click(within(dialog).getByRole("button", { name: "Trust and connect" }));
  await screen.findByText("Connected to files.example.org · host key verified");
}

const localPane = () => screen.getByRole("region", { name: "Local files" });
const remotePane = () => screen.getByRole("region", { name: "Remote files" });

describe("frame", () => {
  it("starts on Files with the home listing, the version and Places", async () => {
    seenWelcome();
    const shell = core();
    await start();
    expect(screen.getByRole("button", { name: "Files" })).toHaveAttribute("aria-current", "page");
    expect(screen.getByRole("button", { name: "Home folder" })).toBeInTheDocument();
    expect(await screen.findByText("0.3.2")).toBeInTheDocument();
    expect(shell.calls("list_local")).toEqual([{ path: HOME }]);
    expect(within(localPane()).getByRole("heading", { name: "me" })).toBeInTheDocument();
    expect(screen.getByRole("status", { name: "" })).toHaveTextContent("Ready");
    expect(within(document.querySelector<HTMLElement>(".topbar")!).getByText("This device")).toBeInTheDocument();
  });

  it("shows a failure in the alert strip and the Log footer until dismissed", async () => {
    seenWelcome();
    core({ local_home: () => { throw "Home folder unavailable"; } });
    const user = userEvent.setup();
    render(<App />);
    expect(await screen.findByRole("alert")).toHaveTextContent("Home folder unavailable");
    expect(document.querySelector(".log")).toHaveTextContent("Home folder unavailable");
    await user.click(screen.getByRole("button", { name: "Dismiss error" }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.querySelector(".log")).toHaveTextContent("Ready");
  });

  it("outside the shell, nothing is sent and the panes wait", async () => {
    seenWelcome();
    render(<App />);
    expect(screen.getByText("Open a folder to browse local files.")).toBeInTheDocument();
    expect(screen.getByText("Choose a local folder")).toBeInTheDocument();
  });

  it("counts unfinished stored jobs in the Transfers badge and reloads them interrupted", async () => {
    seenWelcome();
    const target = { host: "h", port: 22, username: "u", expectedFingerprint: FINGERPRINT };
    const job = { direction: "upload", localPath: "/a", remotePath: "./a", size: 1, target, done: 0, resumed: 0 };
    localStorage.setItem(
      KEYS.transfers,
      JSON.stringify([
        { ...job, id: "1", status: "active" },
        { ...job, id: "2", status: "queued" },
        { ...job, id: "3", status: "finished" },
      ]),
    );
    core();
    await start();
    expect(within(screen.getByRole("button", { name: /Transfers/ })).getByText("2")).toBeInTheDocument();
    const stored = JSON.parse(localStorage.getItem(KEYS.transfers)!) as { status: string }[];
    expect(stored.map((j) => j.status)).toEqual(["interrupted", "interrupted", "finished"]);
  });

  it("follows the desktop's dark setting at once and applies an unknown stored theme unchanged", async () => {
    seenWelcome();
    let dark = false;
    const listeners = new Set<() => void>();
    vi.spyOn(window, "matchMedia").mockImplementation(
      (query) =>
        ({
          get matches() {
            return dark;
          },
          media: query,
          addEventListener: (_: string, l: () => void) => listeners.add(l),
          removeEventListener: (_: string, l: () => void) => listeners.delete(l),
        }) as unknown as MediaQueryList,
    );
    const { unmount } = render(<App />);
    expect(document.documentElement.dataset.theme).toBe("light");
    expect(localStorage.getItem(KEYS.theme)).toBe('"system"');
    dark = true;
    act(() => listeners.forEach((l) => l()));
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(document.querySelector(".shell")).toHaveAttribute("data-theme", "dark");
    unmount();

    localStorage.setItem(KEYS.theme, '"sepia"');
    render(<App />);
    expect(document.documentElement.dataset.theme).toBe("sepia");
    vi.restoreAllMocks();
  });
});

describe("welcome dialog", () => {
  it.each([
    ["no flag and no saved server", null, null, true],
    ["an empty flag", "", null, true],
    ["the flag set", "1", null, false],
    ["a saved server", null, '{"host":"h","port":22,"username":"u","expectedFingerprint":""}', false],
  ])("with %s it shows: %s", (_n, flag, profile, shown) => {
    if (flag !== null) localStorage.setItem(KEYS.welcome, flag);
    if (profile !== null) localStorage.setItem(KEYS.profile, profile);
    render(<App />);
    expect(screen.queryByRole("heading", { name: "What would you like to do first?" }) !== null).toBe(shown);
  });

  it("Escape records the flag like any other way of closing", () => {
    render(<App />);
    fireEvent(screen.getByRole("dialog"), new Event("cancel", { cancelable: true }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(localStorage.getItem(KEYS.welcome)).toBe("1");
  });
});

describe("connection", () => {
  it("stores the profile without secrets, lists the server home and keeps secrets in memory only", async () => {
    seenWelcome();
    const shell = core();
    const user = await start();
    await connectByPassword(user);

    expect(localStorage.getItem(KEYS.profile)).toBe(
      JSON.stringify({ host: "files.example.org", port: 22, username: "me", expectedFingerprint: FINGERPRINT }),
    );
    for (const key of Object.values(KEYS)) expect(localStorage.getItem(key) ?? "").not.toContain("s3cret");
    expect(within(remotePane()).getByRole("heading", { name: "Server home" })).toBeInTheDocument();
    expect(within(remotePane()).getByRole("button", { name: /report\.pdf/ })).toBeInTheDocument();
    expect(document.querySelector(".topbar")).toHaveTextContent("Files/files.example.org");

    // Every remote command after it carries the secret of this run.
    await user.click(screen.getByRole("button", { name: "Refresh remote files" }));
    await waitFor(() => expect(shell.calls("list_remote")).toHaveLength(2));
    expect(shell.calls("list_remote")[1]).toEqual({
      profile: { host: "files.example.org", port: 22, username: "me", expectedFingerprint: FINGERPRINT, password: "s3cret" },
      path: ".",
    });
  });

  it("a changed key disconnects before the trust stage and keeps the old pin saved", async () => {
    seenWelcome();
    let offered = FINGERPRINT;
    core({
      probe_host_key: () => ({ host: "files.example.org", port: 22, keyType: "Ed25519", fingerprint: offered, pinned: false }),
    });
    const user = await start();
    await connectByPassword(user);
    offered = OTHER_FINGERPRINT;
    await user.click(screen.getByRole("button", { name: "Quick Connect" }));
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Connect" }));
    expect(await screen.findByRole("heading", { name: "Server host key changed" })).toBeInTheDocument();
    expect(within(remotePane()).getByText("No server connected")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Don’t connect" }));
    expect(JSON.parse(localStorage.getItem(KEYS.profile)!).expectedFingerprint).toBe(FINGERPRINT);

    // After the disconnect the password is gone from memory too.
    await user.click(screen.getByRole("button", { name: "Quick Connect" }));
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Password" }));
    expect(within(screen.getByRole("dialog")).getByLabelText("Session password")).toHaveValue("");
  });

  it("Forget removes the saved server; Quick Connect then opens an empty form", async () => {
    seenWelcome();
    localStorage.setItem(
      KEYS.profile,
      JSON.stringify({ host: "files.example.org", port: 2222, username: "me", expectedFingerprint: FINGERPRINT }),
    );
    core();
    const user = await start();
    await user.click(screen.getByRole("button", { name: "files.example.org" }));
    expect(screen.getByText("me@files.example.org:2222")).toBeInTheDocument();
    expect(screen.getByText("Disconnected")).toBeInTheDocument();
    expect(screen.getByText(FINGERPRINT)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Forget server" }));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent(
      "Remove the saved profile and trusted fingerprint for files.example.org. You will need to verify the key again.",
    );
    await user.click(within(dialog).getByRole("button", { name: "Forget server" }));
    expect(localStorage.getItem(KEYS.profile)).toBeNull();
    expect(screen.getByText(/Add a server to browse its files/)).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Quick Connect" }));
    expect(screen.getByLabelText("Host")).toHaveValue("");
    expect(screen.getByLabelText("Port")).toHaveValue(22);
  });

  it("a remote listing in flight when the connection changes is dropped", async () => {
    seenWelcome();
    const late = deferred<FileEntry[]>();
    let calls = 0;
    core({ list_remote: () => (++calls === 2 ? late.promise : remoteListing) });
    const user = await start();
    await connectByPassword(user);
    await user.dblClick(within(remotePane()).getByRole("button", { name: /srv-data/ }));
    await user.click(screen.getByRole("button", { name: "Connections" }));
    await user.click(screen.getByRole("button", { name: "Disconnect" }));
    // Connecting again while the old listing is still out: the saved pin matches, no trust stage.
    await user.click(screen.getByRole("button", { name: "Connect" }));
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Connect" }));
    await within(remotePane()).findByRole("heading", { name: "Server home" });
    await act(async () => late.resolve([entry("stale.txt", "file", "./srv-data")]));
    expect(screen.queryByText("stale.txt")).toBeNull();
    expect(within(remotePane()).getByRole("heading", { name: "Server home" })).toBeInTheDocument();
    expect(within(remotePane()).getByRole("button", { name: /report\.pdf/ })).toBeInTheDocument();
  });
});

describe("files", () => {
  it("filters both panes by one search and hides dotfiles", async () => {
    seenWelcome();
    core({ list_remote: () => [entry("a.zip", "file", "."), entry("b.ZIP", "file", "."), entry(".c.zip", "file", ".")] });
    const user = await start();
    await connectByPassword(user);
    expect(within(localPane()).getByText("3 items")).toBeInTheDocument();
    await user.type(screen.getByRole("textbox", { name: "Find in both panes" }), "ZIP");
    expect(within(localPane()).getByText("1 item")).toBeInTheDocument();
    expect(within(remotePane()).getByText("2 items")).toBeInTheDocument();
    expect(within(remotePane()).queryByText(".c.zip")).toBeNull();
    await user.type(screen.getByRole("textbox", { name: "Find in both panes" }), "nothing");
    expect(within(localPane()).getByText("No matching items.")).toBeInTheDocument();
    expect(within(localPane()).getByText("0 items")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Clear search" }));
    expect(within(localPane()).getByText("3 items")).toBeInTheDocument();
  });

  it("a search that hides the selected file keeps the selection and the move button", async () => {
    seenWelcome();
    core();
    const user = await start();
    await connectByPassword(user);
    await user.click(within(localPane()).getByRole("button", { name: /notes\.txt/ }));
    expect(within(localPane()).getByRole("button", { name: /notes\.txt/ })).toHaveAttribute("aria-pressed", "true");
    await user.type(screen.getByRole("textbox", { name: "Find in both panes" }), "docs");
    expect(within(localPane()).getByText("1 item")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Upload selected local file" })).toBeEnabled();
    expect(document.querySelector(".selected-strip")).toHaveTextContent("notes.txt");
  });

  it("opens folders by double click and goes up with ↑", async () => {
    seenWelcome();
    const shell = core({
      list_local: ({ path }) => (path === HOME ? homeListing : path === "/home" ? [entry("me", "directory", "/home")] : [entry("a.md", "file", `${HOME}/docs`)]),
    });
    const user = await start();
    await user.dblClick(within(localPane()).getByRole("button", { name: /docs/ }));
    expect(await within(localPane()).findByRole("heading", { name: "docs" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Parent local folder" }));
    expect(await within(localPane()).findByRole("heading", { name: "me" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Parent local folder" }));
    expect(await within(localPane()).findByRole("heading", { name: "home" })).toBeInTheDocument();
    expect(shell.calls("list_local").map((c) => c.path)).toEqual([HOME, `${HOME}/docs`, HOME, "/home"]);
  });

  it("the remote ↑ is disabled at the server home and lists . from ./docs", async () => {
    seenWelcome();
    const shell = core({ list_remote: ({ path }) => (path === "." ? [entry("docs", "directory", ".")] : []) });
    const user = await start();
    await connectByPassword(user);
    expect(screen.getByRole("button", { name: "Parent remote folder" })).toBeDisabled();
    await user.keyboard("{Tab}");
    within(remotePane()).getByRole("button", { name: /docs/ }).focus();
    await user.keyboard("{Enter}");
    expect(await within(remotePane()).findByRole("heading", { name: "docs" })).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Parent remote folder" }));
    await waitFor(() => expect(shell.calls("list_remote").map((c) => c.path)).toEqual([".", "./docs", "."]));
  });

  it("an upload to the server home joins ./ and queues a job without secrets", async () => {
    seenWelcome();
    const upload = deferred<TransferReceipt>();
    const shell = core({ upload_file: () => upload.promise });
    const user = await start();
    await connectByPassword(user);
    await user.click(within(localPane()).getByRole("button", { name: /notes\.txt/ }));
    await user.click(screen.getByRole("button", { name: "Upload selected local file" }));

    const dialog = screen.getByRole("dialog");
    expect(within(dialog).getByRole("heading", { name: "Upload this file?" })).toBeInTheDocument();
    expect(dialog).toHaveTextContent(`From${HOME}/notes.txt`);
    expect(dialog).toHaveTextContent("Tofiles.example.org · ./notes.txt");
    expect(dialog).toHaveTextContent("File size2 KB");
    expect(dialog).toHaveTextContent("Vellmar keeps existing destination files.");
    await user.click(within(dialog).getByRole("button", { name: "Add to queue" }));

    expect(screen.getByRole("button", { name: /^Transfers/ })).toHaveAttribute("aria-current", "page");
    await waitFor(() => expect(shell.calls("upload_file")).toHaveLength(1));
    const sent = shell.calls("upload_file")[0]!;
    const stored = JSON.parse(localStorage.getItem(KEYS.transfers)!) as Record<string, unknown>[];
    expect(sent).toEqual({
      profile: { host: "files.example.org", port: 22, username: "me", expectedFingerprint: FINGERPRINT, password: "s3cret" },
      localPath: `${HOME}/notes.txt`,
      remotePath: "./notes.txt",
      transferId: stored[0]!.id,
      overwrite: false,
    });
    expect(stored[0]).toMatchObject({ status: "active", target: { host: "files.example.org", port: 22, username: "me" } });
    expect(localStorage.getItem(KEYS.transfers)).not.toContain("s3cret");

    await act(async () =>
      upload.resolve({ direction: "upload", source: "", destination: "", bytes: 2048, hostFingerprint: FINGERPRINT, resumedBytes: 0 }),
    );
    expect(await screen.findByText("Upload complete · notes.txt · 2 KB")).toBeInTheDocument();
    await waitFor(() => expect(shell.calls("list_remote")).toHaveLength(2));
  });

  it("a download into the shown local folder joins the entry's name", async () => {
    seenWelcome();
    core();
    const user = await start();
    await connectByPassword(user);
    await user.click(within(remotePane()).getByRole("button", { name: /report\.pdf/ }));
    await user.click(screen.getByRole("button", { name: "Download selected remote file" }));
    const dialog = screen.getByRole("dialog");
    expect(dialog).toHaveTextContent("Fromfiles.example.org · ./report.pdf");
    expect(dialog).toHaveTextContent(`To${HOME}/report.pdf`);
    await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("an archive upload is inspected first; a disconnect meanwhile offers no upload", async () => {
    seenWelcome();
    const review = deferred<ReviewedArchive>();
    const report: ReviewedArchive = { format: "ZIP", entries: [], unsafeEntries: 0, warningEntries: 0, totalBytes: 0, sha256: "ab".repeat(32) };
    const shell = core({ inspect_archive: () => review.promise });
    const user = await start();
    await connectByPassword(user);
    await user.click(within(localPane()).getByRole("button", { name: /bundle\.zip/ }));
    await user.click(screen.getByRole("button", { name: "Upload selected local file" }));
    expect(document.querySelector(".log")).toHaveTextContent("Inspecting before upload");
    expect(screen.getByRole("button", { name: "Quick Connect" })).toBeDisabled();
    // Disconnecting while the inspection runs.
    await user.click(screen.getByRole("button", { name: "Connections" }));
    await user.click(screen.getByRole("button", { name: "Disconnect" }));
    await act(async () => review.resolve(report));
    expect(shell.calls("inspect_archive")).toEqual([{ path: `${HOME}/bundle.zip` }]);
    await user.click(screen.getByRole("button", { name: "Archives" }));
    expect(screen.getByRole("heading", { name: "bundle.zip" })).toBeInTheDocument();
    expect(screen.queryByText("Send this inspected archive?")).toBeNull();
  });

  it("an inspected archive waits, and its transfer carries the review digest", async () => {
    seenWelcome();
    const report: ReviewedArchive = { format: "ZIP", entries: [], unsafeEntries: 0, warningEntries: 0, totalBytes: 0, sha256: "ab".repeat(32) };
    core({ inspect_archive: () => report });
    const user = await start();
    await connectByPassword(user);
    await user.click(within(localPane()).getByRole("button", { name: /bundle\.zip/ }));
    await user.click(screen.getByRole("button", { name: "Upload selected local file" }));
    expect(await screen.findByText("Send this inspected archive?")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Archives" })).toHaveAttribute("aria-current", "page");
    await user.click(screen.getByRole("button", { name: "Review destination" }));
    expect(screen.getByRole("dialog")).toHaveTextContent(
      "Vellmar keeps existing destination files. The transfer verifies the archive against your inspection.",
    );
    // Cancel keeps the waiting archive on offer.
    await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Cancel" }));
    expect(screen.getByText("Send this inspected archive?")).toBeInTheDocument();
  });
});

describe("operations and shortcuts", () => {
  it("two operations started together: only the first runs", async () => {
    seenWelcome();
    const first = deferred<FileEntry[]>();
    const shell = core({ list_local: ({ path }) => (path === HOME && shellCalls() > 1 ? first.promise : homeListing) });
    let count = 0;
    const shellCalls = () => ++count;
    const user = await start();
    const home = screen.getByRole("button", { name: "Home folder" });
    act(() => {
      home.click();
      home.click();
    });
    expect(document.querySelector(".log")).toHaveTextContent("Reading home folder");
    expect(screen.getByRole("button", { name: "+ Add a folder" })).toBeDisabled();
    await act(async () => first.resolve(homeListing));
    expect(shell.calls("list_local")).toHaveLength(2);
    expect(document.querySelector(".log")).toHaveTextContent("Ready");
    void user;
  });

  it.each([
    [{ key: "k", ctrlKey: true }, true],
    [{ key: "K", metaKey: true, shiftKey: true }, true],
    [{ key: "k" }, false],
  ])("%j opens the connect dialog: %s", async (keys, opens) => {
    seenWelcome();
    core();
    await start();
    const event = new KeyboardEvent("keydown", { ...keys, bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(event));
    expect(screen.queryByRole("heading", { name: "Connect to a server" }) !== null).toBe(opens);
    expect(event.defaultPrevented).toBe(opens);
  });

  it("Ctrl+K with a dialog open leaves the key alone; Ctrl+F focuses the search from another view", async () => {
    seenWelcome();
    core();
    const user = await start();
    await user.click(screen.getByRole("button", { name: "Quick Connect" }));
    const again = new KeyboardEvent("keydown", { key: "k", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(again));
    expect(again.defaultPrevented).toBe(false);
    await user.click(screen.getByRole("button", { name: "Cancel" }));

    await user.click(screen.getByRole("button", { name: "Settings" }));
    const find = new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true, cancelable: true });
    act(() => void window.dispatchEvent(find));
    expect(find.defaultPrevented).toBe(true);
    await waitFor(() => expect(screen.getByRole("textbox", { name: "Find in both panes" })).toHaveFocus());
  });
});

describe("places and pickers", () => {
  it("adds a bookmark through the folder picker, stores it and opens it from Places", async () => {
    seenWelcome();
    localStorage.setItem(KEYS.bookmarks, JSON.stringify([{ id: "old", label: "Cloud", path: "/mnt/cloud" }]));
    const shell = core({
      "plugin:dialog|open": () => "/mnt/cloud",
      list_local: ({ path }) => (path === HOME ? homeListing : [entry("synced.txt", "file", "/mnt/cloud")]),
    });
    const user = await start();
    await user.click(screen.getByRole("button", { name: "+ Add a folder" }));
    await waitFor(() => expect(JSON.parse(localStorage.getItem(KEYS.bookmarks)!)[0].id).not.toBe("old"));
    const stored = JSON.parse(localStorage.getItem(KEYS.bookmarks)!) as { id: string; label: string; path: string }[];
    expect(stored).toHaveLength(1);
    expect(stored[0]).toMatchObject({ label: "cloud", path: "/mnt/cloud" });
    expect(stored[0]!.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(shell.calls("plugin:dialog|open")).toEqual([{ options: { multiple: false, directory: true } }]);

    await user.click(screen.getByRole("button", { name: "Connections" }));
    await user.click(screen.getByRole("button", { name: "cloud" }));
    expect(screen.getByRole("button", { name: "Files" })).toHaveAttribute("aria-current", "page");
    expect(await within(localPane()).findByRole("button", { name: /synced\.txt/ })).toBeInTheDocument();
  });

  it("a cancelled folder picker ends quietly and lists nothing", async () => {
    seenWelcome();
    const shell = core({ "plugin:dialog|open": () => null });
    const user = await start();
    await user.click(screen.getByRole("button", { name: "Choose folder" }));
    await waitFor(() => expect(document.querySelector(".log")).toHaveTextContent("Ready"));
    expect(shell.calls("list_local")).toHaveLength(1);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a failed listing keeps the pane as it was and shows the core's text", async () => {
    seenWelcome();
    core({
      list_local: ({ path }) => {
        if (path === HOME) return homeListing;
        throw "[SFTP(3)] permission denied";
      },
    });
    const user = await start();
    await user.dblClick(within(localPane()).getByRole("button", { name: /docs/ }));
    expect(await screen.findByRole("alert")).toHaveTextContent("[SFTP(3)] permission denied");
    expect(within(localPane()).getByRole("heading", { name: "me" })).toBeInTheDocument();
    expect(within(localPane()).getByText("3 items")).toBeInTheDocument();
  });

  it("“Add to archive” hands the selected path to the archive workspace", async () => {
    seenWelcome();
    core();
    const user = await start();
    await user.click(within(localPane()).getByRole("button", { name: /docs/ }));
    expect(screen.queryByRole("button", { name: "Inspect archive" })).toBeNull();
    await user.click(screen.getByRole("button", { name: "Add to archive" }));
    expect(screen.getByRole("button", { name: "Archives" })).toHaveAttribute("aria-current", "page");
    expect(document.querySelector(".topbar")).toHaveTextContent("Archives/Local archives");
  });
});

