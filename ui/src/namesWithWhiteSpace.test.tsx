import { act, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import type { TransferReceipt } from "./bridge/records";
import { connect, HOME, logText, saveServer, SERVER, startApp } from "./test/app";
import { deferred, entry, FINGERPRINT } from "./test/fakeShell";

// Four files that all exist side by side; drawn with collapsed white space, three of them would
// look like the first one or like nothing at all.
const NAMES = ["notes.txt", "notes.txt  ", "a  b.txt", "   "];
const SP = "\u27E8U+0020\u27E9";
const SHOWN = ["notes.txt", `notes.txt${SP}${SP}`, "a  b.txt", `${SP}${SP}${SP}`];

const localPane = () => screen.getByRole("region", { name: "Local files" });
const remotePane = () => screen.getByRole("region", { name: "Remote files" });
// Exact texts: Testing Library's own matching would fold the runs of blanks that matter here.
const rowTexts = (pane: HTMLElement) => [...pane.querySelectorAll("tbody .file-name")].map((b) => b.textContent);
const rowButton = (pane: HTMLElement, shown: string) =>
  [...pane.querySelectorAll<HTMLButtonElement>("tbody .file-name")].find((b) => b.textContent === shown)!;

describe("names with white space", () => {
  it("show their blanks in both panes, the download dialog, the job card and the notice; the core gets the exact paths", async () => {
    saveServer();
    const download = deferred<TransferReceipt>();
    const { shell, user } = startApp({
      list_local: () => NAMES.map((n) => entry(n, "file", HOME)),
      list_remote: () => NAMES.map((n, i) => entry(n, "file", ".", 10 + i)),
      download_file: () => download.promise,
    });
    await waitFor(() => expect(rowTexts(localPane())).toEqual(SHOWN));
    await connect(user);
    await waitFor(() => expect(rowTexts(remotePane())).toEqual(SHOWN));
    expect([...remotePane().querySelectorAll("tbody .file-name")].map((b) => b.getAttribute("title"))).toEqual(SHOWN);
    expect(within(remotePane()).getByText("4 items")).toBeInTheDocument();

    await user.click(rowButton(localPane(), SHOWN[3]!));
    expect(document.querySelector(".selected-name")?.textContent).toBe(SHOWN[3]);

    await user.click(rowButton(remotePane(), SHOWN[1]!));
    await user.click(screen.getByRole("button", { name: "Download selected remote file" }));
    const dialog = screen.getByRole("dialog", { name: "Download this file?" });
    const terms = [...dialog.querySelectorAll("dd")].map((d) => d.textContent);
    expect(terms.slice(0, 2)).toEqual([`${SERVER.host} · ./${SHOWN[1]}`, `${HOME}/${SHOWN[1]}`]);
    await user.click(within(dialog).getByRole("button", { name: "Add to queue" }));

    await waitFor(() => expect(shell.calls("download_file")).toHaveLength(1));
    expect(shell.calls("download_file")[0]).toMatchObject({ localPath: `${HOME}/notes.txt  `, remotePath: "./notes.txt  " });
    const card = document.querySelector("article.job")!;
    expect(card.querySelector(".job-body strong")?.textContent).toBe(SHOWN[1]);
    expect(within(card as HTMLElement).getByTitle(SERVER.host).textContent).toBe(`Download · ${SERVER.host} · ./${SHOWN[1]}`);

    await act(async () =>
      download.resolve({ direction: "download", source: "", destination: "", bytes: 11, hostFingerprint: FINGERPRINT, resumedBytes: 0 }),
    );
    await waitFor(() => expect(logText()).toContain(`Download complete · ${SHOWN[1]} · 11 B`));
  });

  it("every name reaches the download dialog's destination in its shown form", async () => {
    saveServer();
    const { user } = startApp({
      list_local: () => NAMES.map((n) => entry(n, "file", HOME)),
      list_remote: () => NAMES.map((n) => entry(n, "file", ".")),
    });
    await connect(user);
    await waitFor(() => expect(rowTexts(remotePane())).toEqual(SHOWN));
    for (const [i, shown] of SHOWN.entries()) {
      await user.click(rowButton(remotePane(), shown));
      await user.click(screen.getByRole("button", { name: "Download selected remote file" }));
      const dialog = screen.getByRole("dialog", { name: "Download this file?" });
      expect(dialog.querySelectorAll("dd")[1]!.textContent).toBe(`${HOME}/${SHOWN[i]}`);
      await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    }
  });
});

describe("a remote listing that repeats a name", () => {
  it("leaves nothing of itself in the next folder: its rows, count and download offer are the folder's own", async () => {
    saveServer();
    const { user } = startApp({
      list_remote: ({ path }) =>
        path === "."
          ? [entry("sub", "directory", "."), entry("dup.txt", "file", ".", 1), entry("dup.txt", "file", ".", 1)]
          : [entry("a.txt", "file", "./sub", 2), entry("b.txt", "file", "./sub", 3)],
    });
    await connect(user);
    await waitFor(() => expect(rowTexts(remotePane())).toEqual(["sub", "dup.txt", "dup.txt"]));
    await user.dblClick(rowButton(remotePane(), "sub"));
    await waitFor(() => expect(within(remotePane()).getByRole("heading", { name: "sub" })).toBeInTheDocument());
    expect(rowTexts(remotePane())).toEqual(["a.txt", "b.txt"]);
    expect(within(remotePane()).getByText("2 items")).toBeInTheDocument();
    for (const [shown, path] of [["a.txt", "./sub/a.txt"], ["b.txt", "./sub/b.txt"]] as const) {
      await user.click(rowButton(remotePane(), shown));
      await user.click(screen.getByRole("button", { name: "Download selected remote file" }));
      const dialog = screen.getByRole("dialog", { name: "Download this file?" });
      expect(dialog.querySelector("dd")?.textContent).toBe(`${SERVER.host} · ${path}`);
      await user.click(within(dialog).getByRole("button", { name: "Cancel" }));
    }
  });
});
