import figtreeFile from "@fontsource-variable/figtree/LICENSE?raw";
import monoFile from "@fontsource-variable/jetbrains-mono/LICENSE?raw";
import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { describe, expect, it } from "vitest";
import { App } from "../../App";
import { KEYS } from "../../lib/storage";
import type { TransferReceipt } from "../../lib/types";
import { connect, HOME, saveServer, SERVER, startApp } from "../../test/app";
import { deferred, type Handlers } from "../../test/fakeShell";

const statusLine = () => within(document.querySelector(".update-row") as HTMLElement).getByRole("status");
const settingsButton = () => screen.getByRole("button", { name: /^Settings/ });

async function openSettings(over: Handlers = {}) {
  const app = startApp(over);
  await app.user.click(settingsButton());
  return app;
}

describe("update panel", () => {
  it("a check that answers null: up to date, no install button, no badge", async () => {
    const { shell } = await openSettings({ check_desktop_update: () => null });
    await waitFor(() => expect(statusLine()).toHaveTextContent("You’re up to date."));
    expect(shell.calls("check_desktop_update")).toEqual([{}]);
    expect(screen.queryByRole("button", { name: "Install update" })).toBeNull();
    expect(within(settingsButton()).queryByText("Update available")).toBeNull();
  });

  it("a version found at start shows with the badge; a later failed check drops both and is not an alert", async () => {
    let answer: () => string | null | Promise<string | null> = () => "2.4.0";
    const { user } = await openSettings({ check_desktop_update: () => answer() });
    await waitFor(() => expect(statusLine()).toHaveTextContent("Vellmar 2.4.0 is available."));
    expect(within(settingsButton()).getByText("Update available")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Install update" })).toBeEnabled();

    const slow = deferred<string | null>();
    answer = () => slow.promise;
    await user.click(screen.getByRole("button", { name: "Check for updates" }));
    expect(statusLine()).toHaveTextContent("Checking for updates…");
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Install update" })).toBeDisabled();
    await act(async () => slow.reject("The update server could not be reached."));
    expect(statusLine()).toHaveTextContent("The update server could not be reached.");
    expect(screen.queryByRole("button", { name: "Install update" })).toBeNull();
    expect(within(settingsButton()).queryByText("Update available")).toBeNull();
    expect(screen.queryByRole("alert")).toBeNull();
    expect(document.querySelector(".log")).toHaveTextContent("Ready");
  });

  it("installs the offered version after the confirmation; a failure closes it and keeps the version", async () => {
    const install = deferred<null>();
    const { user, shell } = await openSettings({
      check_desktop_update: () => "2.4.0-beta.1",
      install_desktop_update: () => install.promise,
    });
    await user.click(await screen.findByRole("button", { name: "Install update" }));
    const dialog = screen.getByRole("dialog", { name: "Install Vellmar 2.4.0-beta.1?" });
    expect(dialog).toHaveTextContent(
      "Vellmar will verify the signed update, install it and restart. Your preferences and saved locations will be kept.",
    );
    await user.click(within(dialog).getByRole("button", { name: "Install and restart" }));
    expect(shell.calls("install_desktop_update")).toEqual([{ version: "2.4.0-beta.1" }]);
    expect(within(dialog).getByText("Verifying and installing…")).toBeInTheDocument();
    expect(within(dialog).getByRole("button", { name: "Later" })).toBeDisabled();
    expect(within(dialog).getByRole("button", { name: "Install and restart" })).toBeDisabled();
    expect(screen.getByRole("button", { name: "Check for updates", hidden: true })).toBeDisabled();
    fireEvent(dialog, new Event("cancel", { cancelable: true }));
    expect(screen.getByRole("dialog")).toBeInTheDocument();

    await act(async () => install.reject("The update signature could not be verified."));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(statusLine()).toHaveTextContent("The update signature could not be verified.");
    expect(screen.getByRole("button", { name: "Install update" })).toBeEnabled();
    expect(within(settingsButton()).getByText("Update available")).toBeInTheDocument();
  });

  it("an install in flight keeps running while Settings is left and shows again on return", async () => {
    const install = deferred<null>();
    const { user } = await openSettings({ check_desktop_update: () => "3.0.0", install_desktop_update: () => install.promise });
    await user.click(await screen.findByRole("button", { name: "Install update" }));
    await user.click(screen.getByRole("button", { name: "Install and restart" }));
    // The confirmation cannot be closed now; the find shortcut still leaves the view.
    act(() => void window.dispatchEvent(new KeyboardEvent("keydown", { key: "f", ctrlKey: true, bubbles: true })));
    expect(screen.getByRole("button", { name: "Files", hidden: true })).toHaveAttribute("aria-current", "page");
    expect(screen.queryByRole("dialog")).toBeNull();
    await user.click(settingsButton());
    expect(statusLine()).toHaveTextContent("Verifying and installing the update…");
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  it("Later closes the confirmation without installing", async () => {
    const { user, shell } = await openSettings({ check_desktop_update: () => "3.0.0" });
    await user.click(await screen.findByRole("button", { name: "Install update" }));
    await user.click(screen.getByRole("button", { name: "Later" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(shell.calls("install_desktop_update")).toEqual([]);
  });

  it("failed and interrupted jobs do not block installing", async () => {
    const job = { direction: "upload", localPath: `${HOME}/a`, remotePath: "./a", size: 1, target: SERVER, done: 0, resumed: 0 };
    localStorage.setItem(
      KEYS.transfers,
      JSON.stringify([
        { ...job, id: "1", status: "failed", error: "x" },
        { ...job, id: "2", status: "queued" },
      ]),
    );
    await openSettings({ check_desktop_update: () => "3.0.0" });
    expect(await screen.findByRole("button", { name: "Install update" })).toBeEnabled();
    expect(screen.queryByText("Finish pending file operations before installing.")).toBeNull();
  });

  it("a running or queued transfer job blocks installing until it ends", async () => {
    saveServer();
    const uploads = [deferred<TransferReceipt>(), deferred<TransferReceipt>()];
    let calls = 0;
    const { user } = startApp({ check_desktop_update: () => "3.0.0", upload_file: () => uploads[calls++]!.promise });
    await connect(user);
    for (let i = 0; i < 2; i++) {
      await user.click(screen.getByRole("button", { name: "Files" }));
      await user.click(await screen.findByRole("button", { name: /notes\.txt/ }));
      await user.click(screen.getByRole("button", { name: "Upload selected local file" }));
      await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Add to queue" }));
    }
    await user.click(settingsButton());
    expect(screen.getByRole("button", { name: "Install update" })).toBeDisabled();
    expect(screen.getByText("Finish pending file operations before installing.")).toBeInTheDocument();
    const done: TransferReceipt = { direction: "upload", source: "", destination: "", bytes: 1, hostFingerprint: "", resumedBytes: 0 };
    // The first ends and the second starts: still blocked; once both are done, free.
    await act(async () => uploads[0]!.resolve(done));
    expect(screen.getByRole("button", { name: "Install update" })).toBeDisabled();
    await act(async () => uploads[1]!.resolve(done));
    expect(screen.getByRole("button", { name: "Install update" })).toBeEnabled();
    expect(screen.queryByText("Finish pending file operations before installing.")).toBeNull();
  });

  it("outside the shell nothing is checked and the button is disabled", async () => {
    localStorage.setItem(KEYS.welcome, "1");
    const user = userEvent.setup();
    render(<App />);
    await user.click(settingsButton());
    expect(statusLine()).toHaveTextContent("Available in the installed desktop app.");
    expect(screen.getByRole("button", { name: "Check for updates" })).toBeDisabled();
  });
});

describe("preferences", () => {
  it("Appearance applies and stores the choice at once", async () => {
    const { user } = await openSettings();
    const segment = (name: string) => within(document.querySelector(".settings") as HTMLElement).getByRole("button", { name });
    expect(segment("system")).toHaveAttribute("aria-pressed", "true");
    await user.click(segment("dark"));
    expect(document.documentElement.dataset.theme).toBe("dark");
    expect(localStorage.getItem(KEYS.theme)).toBe('"dark"');
    expect(segment("dark")).toHaveAttribute("aria-pressed", "true");
    expect(segment("system")).toHaveAttribute("aria-pressed", "false");
    await user.click(segment("light"));
    expect(document.documentElement.dataset.theme).toBe("light");
  });

  it("Show hidden files is stored and both panes follow it", async () => {
    const { user } = startApp({
      list_local: () => [{ name: ".env", path: `${HOME}/.env`, kind: "file", size: 1, modified: null }],
    });
    await screen.findByText("This folder has no visible items.");
    await user.click(settingsButton());
    await user.click(screen.getByRole("checkbox", { name: "Show hidden files" }));
    expect(localStorage.getItem(KEYS.showHidden)).toBe("true");
    await user.click(screen.getByRole("button", { name: "Files" }));
    expect(screen.getByRole("button", { name: /\.env/ })).toBeInTheDocument();
  });

  it("lists bookmarks, removes one at once, and Add folder moves a repeat to the end with a new id", async () => {
    const marks = [
      { id: "1", label: "cloud", path: "/mnt/cloud" },
      { id: "2", label: "work", path: "/srv/work" },
      { id: "3", label: "tmp", path: "/tmp" },
    ];
    localStorage.setItem(KEYS.bookmarks, JSON.stringify(marks));
    const { user, shell } = await openSettings({ "plugin:dialog|open": () => "/mnt/cloud" });
    const rows = () => [...document.querySelectorAll(".bookmark")].map((r) => r.textContent);
    expect(rows()).toEqual(["cloud/mnt/cloudRemove", "work/srv/workRemove", "tmp/tmpRemove"]);
    const sent = shell.invoke.mock.calls.length;
    await user.click(within(document.querySelectorAll(".bookmark")[2] as HTMLElement).getByRole("button", { name: "Remove" }));
    expect(JSON.parse(localStorage.getItem(KEYS.bookmarks)!)).toEqual(marks.slice(0, 2));
    expect(shell.invoke.mock.calls.length).toBe(sent);
    expect(document.querySelector(".log")).toHaveTextContent("Ready");

    await user.click(screen.getByRole("button", { name: "Add folder" }));
    await waitFor(() => expect(rows()).toEqual(["work/srv/workRemove", "cloud/mnt/cloudRemove"]));
    const saved = JSON.parse(localStorage.getItem(KEYS.bookmarks)!) as { id: string }[];
    expect(saved.map((b) => b.id)[0]).toBe("2");
    expect(saved[1]!.id).not.toBe("1");
  });

  it("shows the edition with the version and both font licences whole, folded at first", async () => {
    await openSettings();
    expect(await screen.findByText("0.3.2", { selector: ".settings .version" })).toBeInTheDocument();
    expect(screen.getByText("Local archives and direct SFTP, without a Halvorne account.")).toBeInTheDocument();
    const details = document.querySelector("details.font-licenses") as HTMLDetailsElement;
    expect(details.open).toBe(false);
    expect(within(details).getByText("Font licenses")).toBeInTheDocument();
    const [figtree, mono] = [...details.querySelectorAll("pre")].map((p) => p.textContent);
    expect(figtree).toBe(figtreeFile);
    expect(mono).toBe(monoFile);
    expect(figtree).toMatch(/^Copyright 2022 The Figtree Project Authors/);
    expect(figtree).toContain("SIL Open Font License, Version 1.1");
    expect(mono).toMatch(/^Copyright 2020 The JetBrains Mono Project Authors/);
    expect(mono).toContain("5) The Font Software, modified or unmodified, in part or in whole,");
    expect([...details.querySelectorAll("h3")].map((h) => h.textContent)).toEqual(["Figtree", "JetBrains Mono"]);
  });
});
