import { act, fireEvent, screen, waitFor, within } from "@testing-library/react";
import { describe, expect, it } from "vitest";
import { KEYS } from "../../lib/storage";
import type { TransferReceipt } from "../../lib/types";
import { connect, HOME, logText, saveServer, SERVER, startApp } from "../../test/app";
import { deferred, OTHER_FINGERPRINT, type Handlers } from "../../test/fakeShell";

const ID = (n: number) => `00000000-0000-4000-8000-00000000000${n}`;
const stored = (name: string, status: string, n: number, over: Record<string, unknown> = {}) => ({
  direction: "upload",
  localPath: `${HOME}/${name}`,
  remotePath: `./${name}`,
  size: 4096,
  target: SERVER,
  id: ID(n),
  status,
  done: status === "finished" ? 4096 : 0,
  resumed: 0,
  ...(status === "failed" ? { error: "[Session(-43)] Failure while draining incoming flow" } : {}),
  ...over,
});

function storeJobs(...jobs: Record<string, unknown>[]) {
  localStorage.setItem(KEYS.transfers, JSON.stringify(jobs));
}

const cardNames = () => [...document.querySelectorAll(".job-body strong")].map((e) => e.textContent);
const card = (name: string) => screen.getByText(name, { selector: ".job-body strong" }).closest("article")!;

async function openTransfers(over: Handlers = {}) {
  const app = startApp(over);
  await app.user.click(screen.getByRole("button", { name: /^Transfers/ }));
  return app;
}

describe("Transfers view", () => {
  it("filters the list, counts every job and enables Clear finished only for finished jobs", async () => {
    storeJobs(stored("a.bin", "finished", 1), stored("b.bin", "failed", 2), stored("c.bin", "queued", 3), stored("d.bin", "odd", 4));
    const { user } = await openTransfers();
    expect(screen.getByRole("heading", { level: 1, name: "Transfers" })).toBeInTheDocument();
    expect(screen.getByText("4 transfers · direct SFTP")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "All" })).toHaveAttribute("aria-pressed", "true");
    expect(cardNames()).toEqual(["a.bin", "b.bin", "c.bin", "d.bin"]);
    // The stored "queued" job came back interrupted.
    expect(within(card("c.bin")).getByText("interrupted")).toHaveClass("chip", "interrupted");

    await user.click(screen.getByRole("button", { name: "Needs attention" }));
    expect(cardNames()).toEqual(["b.bin", "c.bin"]);
    await user.click(screen.getByRole("button", { name: "Active" }));
    expect(screen.getByText("Nothing queued. Select a file in Files to upload or download it.")).toBeInTheDocument();
    await user.click(screen.getByRole("button", { name: "Finished" }));
    expect(cardNames()).toEqual(["a.bin"]);

    await user.click(screen.getByRole("button", { name: "Clear finished" }));
    expect(screen.getByText("Nothing queued. Select a file in Files to upload or download it.")).toBeInTheDocument();
    expect(screen.getByText("3 transfers · direct SFTP")).toBeInTheDocument();
    expect(screen.getByRole("button", { name: "Clear finished" })).toBeDisabled();
    // The filter is kept while the view is left and shown again.
    await user.click(screen.getByRole("button", { name: "Files" }));
    await user.click(screen.getByRole("button", { name: /^Transfers/ }));
    expect(screen.getByRole("button", { name: "Finished" })).toHaveAttribute("aria-pressed", "true");
    expect(within(screen.getByRole("button", { name: /^Transfers/ })).getByText("3")).toBeInTheDocument();
  });

  it("Retry away from the job's server is an error and changes nothing", async () => {
    storeJobs(stored("b.bin", "failed", 2));
    const { user, shell } = await openTransfers();
    await user.click(screen.getByRole("button", { name: "Retry" }));
    expect(screen.getByRole("alert")).toHaveTextContent("Reconnect to the same verified server to retry this transfer.");
    expect(within(card("b.bin")).getByText("failed")).toBeInTheDocument();
    expect(shell.calls("upload_file")).toEqual([]);
  });

  it("Retry on the job's server resumes with the same id and shows the staged bytes", async () => {
    saveServer();
    storeJobs(stored("big.iso", "interrupted", 5));
    const upload = deferred<TransferReceipt>();
    const { user, shell } = startApp({ upload_file: () => upload.promise });
    await connect(user);
    await user.click(screen.getByRole("button", { name: /^Transfers/ }));
    await user.click(screen.getByRole("button", { name: "Retry" }));
    await waitFor(() => expect(shell.calls("upload_file")).toHaveLength(1));
    expect(shell.calls("upload_file")[0]).toMatchObject({ transferId: ID(5), localPath: `${HOME}/big.iso`, overwrite: false });
    expect(screen.getByRole("progressbar", { name: "Transfer progress" })).not.toHaveAttribute("value");
    act(() =>
      shell.emit("vellmar-transfer-progress", { transferId: ID(5), bytes: 0, total: 8192, resumedBytes: 2048, phase: "checking" }),
    );
    expect(within(card("big.iso")).getByText("Checking partial")).toBeInTheDocument();
    expect(within(card("big.iso")).getByText("Resumed from 2 KB")).toBeInTheDocument();
    expect(within(card("big.iso")).getByText("0 B / 8 KB")).toBeInTheDocument();
    act(() =>
      shell.emit("vellmar-transfer-progress", { transferId: ID(5), bytes: 6144, total: 8192, resumedBytes: 2048, phase: "transferring" }),
    );
    expect(screen.getByRole("progressbar", { name: "Transfer progress" })).toHaveAttribute("value", "6144");
    // No retry button while it runs, and the connect buttons wait for it.
    expect(within(card("big.iso")).queryByRole("button")).toBeNull();
    expect(screen.getByRole("button", { name: "Quick Connect" })).toBeDisabled();
    await act(async () =>
      upload.resolve({ direction: "upload", source: "", destination: "", bytes: 8192, hostFingerprint: "", resumedBytes: 2048 }),
    );
    expect(within(card("big.iso")).getByText("finished")).toHaveClass("chip", "finished");
    expect(within(card("big.iso")).getByText("8 KB / 4 KB")).toBeInTheDocument();
    expect(within(card("big.iso")).getByText("Resumed from 2 KB")).toBeInTheDocument();
    expect(logText()).toContain("Upload complete · big.iso · 8 KB");
  });
});

describe("discard dialog", () => {
  it("Remove transfer discards a download with no profile while disconnected", async () => {
    storeJobs(stored("r.bin", "interrupted", 1, { direction: "download", target: { ...SERVER, expectedFingerprint: OTHER_FINGERPRINT } }));
    const slow = deferred<null>();
    const { user, shell } = await openTransfers({ discard_transfer: () => slow.promise });
    await user.click(screen.getByRole("button", { name: "Discard" }));
    const dialog = screen.getByRole("dialog", { name: "Remove this transfer?" });
    expect(dialog).toHaveTextContent("Remove r.bin from the queue and discard its unfinished copy.");
    await user.click(within(dialog).getByRole("button", { name: "Remove transfer" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(logText()).toContain("Removing transfer");
    expect(shell.calls("discard_transfer")).toEqual([{ profile: null, transferId: ID(1) }]);
    expect(cardNames()).toEqual(["r.bin"]);
    await act(async () => slow.resolve(null));
    expect(cardNames()).toEqual([]);
    expect(JSON.parse(localStorage.getItem(KEYS.transfers)!)).toEqual([]);
  });

  it.each([
    ["Keep transfer", (d: HTMLElement) => within(d).getByRole("button", { name: "Keep transfer" }).click()],
    ["×", (d: HTMLElement) => within(d).getByRole("button", { name: "Close dialog" }).click()],
    ["Escape", (d: HTMLElement) => fireEvent(d, new Event("cancel", { cancelable: true }))],
  ])("%s keeps the job", async (_n, close) => {
    storeJobs(stored("b.bin", "failed", 2));
    const { user, shell } = await openTransfers();
    await user.click(screen.getByRole("button", { name: "Discard" }));
    act(() => close(screen.getByRole("dialog")));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(cardNames()).toEqual(["b.bin"]);
    expect(shell.calls("discard_transfer")).toEqual([]);
  });

  it("an upload away from its server is refused with the reason, and the job stays", async () => {
    storeJobs(stored("b.bin", "failed", 2));
    const { user, shell } = await openTransfers();
    await user.click(screen.getByRole("button", { name: "Discard" }));
    await user.click(screen.getByRole("button", { name: "Remove transfer" }));
    expect(await screen.findByRole("alert")).toHaveTextContent(
      "Reconnect to this saved server before discarding the remote partial.",
    );
    expect(shell.calls("discard_transfer")).toEqual([]);
    expect(cardNames()).toEqual(["b.bin"]);
  });

  it("a failing discard shows the core's text and keeps the job", async () => {
    storeJobs(stored("r.bin", "failed", 1, { direction: "download" }));
    const { user } = await openTransfers({
      discard_transfer: () => Promise.reject("Transfer checkpoint is locked by another transfer."),
    });
    await user.click(screen.getByRole("button", { name: "Discard" }));
    await user.click(screen.getByRole("button", { name: "Remove transfer" }));
    expect(await screen.findByRole("alert")).toHaveTextContent("Transfer checkpoint is locked by another transfer.");
    expect(cardNames()).toEqual(["r.bin"]);
  });

  it("is dropped while another labelled operation runs", async () => {
    storeJobs(stored("r.bin", "failed", 1, { direction: "download" }));
    const picker = deferred<string | string[] | null>();
    const { user, shell } = await openTransfers({ "plugin:dialog|open": () => picker.promise, discard_transfer: () => null });
    await user.click(screen.getByRole("button", { name: "+ Add a folder" }));
    expect(logText()).toContain("Choosing local bookmark");
    await user.click(screen.getByRole("button", { name: "Discard" }));
    await user.click(screen.getByRole("button", { name: "Remove transfer" }));
    await act(async () => picker.resolve(null));
    expect(shell.calls("discard_transfer")).toEqual([]);
    expect(cardNames()).toEqual(["r.bin"]);
  });

  it("Cancel of a queued job removes it without a command", async () => {
    saveServer();
    const first = deferred<TransferReceipt>();
    const { user, shell } = startApp({ upload_file: () => first.promise });
    await connect(user);
    for (let i = 0; i < 2; i++) {
      await user.click(await screen.findByRole("button", { name: /notes\.txt/ }));
      await user.click(screen.getByRole("button", { name: "Upload selected local file" }));
      await user.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Add to queue" }));
      if (i === 0) await user.click(screen.getByRole("button", { name: "Files" }));
    }
    await waitFor(() => expect(shell.calls("upload_file")).toHaveLength(1));
    const cards = document.querySelectorAll("article.job");
    expect(within(cards[0] as HTMLElement).getByText("active")).toBeInTheDocument();
    await user.click(within(cards[1] as HTMLElement).getByRole("button", { name: "Cancel" }));
    await user.click(screen.getByRole("button", { name: "Remove transfer" }));
    await waitFor(() => expect(document.querySelectorAll("article.job")).toHaveLength(1));
    expect(shell.calls("discard_transfer")).toEqual([]);
  });
});
