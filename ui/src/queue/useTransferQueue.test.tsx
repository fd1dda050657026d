import { act, renderHook, waitFor } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { KEYS } from "../lib/storage";
import type { SftpProfile, TransferProgress, TransferReceipt } from "../lib/types";
import { deferred, FINGERPRINT, installShell, OTHER_FINGERPRINT } from "../test/fakeShell";
import { DISCARD_RUNNING_REFUSED, DISCARD_UPLOAD_REFUSED, RETRY_REFUSED, useTransferQueue } from "./useTransferQueue";

const A = { host: "a.example", port: 22, username: "me", expectedFingerprint: FINGERPRINT };
const B = { host: "b.example", port: 2222, username: "me", expectedFingerprint: OTHER_FINGERPRINT };
const withSecret = (target: typeof A): SftpProfile => ({ ...target, password: "s3cret" });
const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const pending = (name: string, target = A, direction: "upload" | "download" = "upload") => ({
  direction,
  localPath: `/home/me/${name}`,
  remotePath: `./${name}`,
  size: 100,
  target,
});

const receipt = (bytes: number, resumedBytes?: number): TransferReceipt =>
  ({ direction: "upload", source: "", destination: "", bytes, hostFingerprint: FINGERPRINT, resumedBytes }) as TransferReceipt;

const stored = () => JSON.parse(localStorage.getItem(KEYS.transfers) ?? "null") as Record<string, unknown>[];

// Every transfer answers when the test says so.
function coreWithTransfers() {
  const answers: { args: Record<string, unknown>; answer: ReturnType<typeof deferred<TransferReceipt>> }[] = [];
  const take = (args: object) => {
    const answer = deferred<TransferReceipt>();
    answers.push({ args: args as Record<string, unknown>, answer });
    return answer.promise;
  };
  const shell = installShell({ upload_file: take, download_file: take, discard_transfer: () => null });
  return { shell, answers };
}

function mount(initial: { profile: SftpProfile; connected: boolean }) {
  const onFinished = vi.fn();
  const hook = renderHook((props: { profile: SftpProfile; connected: boolean }) => useTransferQueue({ ...props, onFinished }), {
    initialProps: initial,
  });
  return { ...hook, onFinished };
}

describe("runner", () => {
  it("runs one job at a time, only for the connected server, in queue order", async () => {
    const { shell, answers } = coreWithTransfers();
    const { result, rerender, onFinished } = mount({ profile: withSecret(B), connected: true });
    act(() => {
      result.current.enqueue(pending("a1"));
      result.current.enqueue(pending("b1", B));
      result.current.enqueue(pending("a2"));
    });
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(answers[0]!.args).toEqual({
      profile: withSecret(B),
      localPath: "/home/me/b1",
      remotePath: "./b1",
      transferId: result.current.jobs[1]!.id,
      overwrite: false,
    });
    expect(result.current.jobs.map((j) => j.status)).toEqual(["queued", "active", "queued"]);
    await act(async () => answers[0]!.answer.resolve(receipt(100)));
    expect(result.current.jobs.map((j) => j.status)).toEqual(["queued", "finished", "queued"]);
    expect(onFinished).toHaveBeenCalledWith(expect.objectContaining({ localPath: "/home/me/b1" }), receipt(100));
    expect(answers).toHaveLength(1);

    // Another user on A's host and port is not A.
    rerender({ profile: withSecret({ ...A, username: "other" }), connected: true });
    await act(async () => {});
    expect(answers).toHaveLength(1);

    rerender({ profile: withSecret(A), connected: true });
    await waitFor(() => expect(answers).toHaveLength(2));
    expect(answers[1]!.args.localPath).toBe("/home/me/a1");
    // A disconnect does not stop the running job; the next one waits for a connection.
    rerender({ profile: withSecret(A), connected: false });
    await act(async () => answers[1]!.answer.resolve(receipt(100)));
    expect(result.current.jobs.map((j) => j.status)).toEqual(["finished", "finished", "queued"]);
    expect(answers).toHaveLength(2);
    rerender({ profile: withSecret(A), connected: true });
    await waitFor(() => expect(answers).toHaveLength(3));
    expect(answers[2]!.args.localPath).toBe("/home/me/a2");
    expect(shell.calls("upload_file")).toHaveLength(3);
  });

  it("stores every change without secrets, members in order", async () => {
    const { answers } = coreWithTransfers();
    const { result } = mount({ profile: withSecret(A), connected: true });
    act(() => result.current.enqueue({ ...pending("a.zip"), reviewedSha256: "ab".repeat(32) }));
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(answers[0]!.args.reviewedSha256).toBe("ab".repeat(32));
    expect(stored()[0]).toEqual({
      direction: "upload",
      localPath: "/home/me/a.zip",
      remotePath: "./a.zip",
      size: 100,
      target: A,
      reviewedSha256: "ab".repeat(32),
      id: expect.stringMatching(UUID),
      status: "active",
      done: 0,
      resumed: 0,
    });
    expect(Object.keys(stored()[0]!)).toEqual(["direction", "localPath", "remotePath", "size", "target", "reviewedSha256", "id", "status", "done", "resumed"]);
    expect(localStorage.getItem(KEYS.transfers)).not.toContain("s3cret");
    await act(async () => answers[0]!.answer.reject("[SFTP(4)] failure"));
    expect(stored()[0]).toMatchObject({ status: "failed", error: "[SFTP(4)] failure" });
  });

  it("a download never carries a review digest; a failure keeps the job with its text", async () => {
    const { answers, shell } = coreWithTransfers();
    const { result } = mount({ profile: withSecret(A), connected: true });
    act(() => result.current.enqueue({ ...pending("r.zip", A, "download"), reviewedSha256: "cd".repeat(32) }));
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(shell.calls("download_file")[0]).not.toHaveProperty("reviewedSha256");
    await act(async () => answers[0]!.answer.reject(new Error("Session(-13) timed out")));
    expect(result.current.jobs[0]).toMatchObject({ status: "failed", error: "Session(-13) timed out" });
  });

  it("takes progress only for the running job, and drops it when the job ends", async () => {
    const { shell, answers } = coreWithTransfers();
    const { result } = mount({ profile: withSecret(A), connected: true });
    act(() => result.current.enqueue(pending("big.iso")));
    await waitFor(() => expect(answers).toHaveLength(1));
    const id = result.current.jobs[0]!.id;
    await waitFor(() => expect(shell.invoke).toHaveBeenCalled());
    const event = (transferId: string, bytes: number): TransferProgress => ({
      transferId,
      bytes,
      total: 100,
      resumedBytes: 0,
      phase: "transferring",
    });
    // The subscription is established asynchronously.
    await act(async () => {});
    act(() => shell.emit("vellmar-transfer-progress", event("someone-else", 50)));
    expect(result.current.progress).toBeNull();
    act(() => shell.emit("vellmar-transfer-progress", event(id, 40)));
    expect(result.current.progress).toMatchObject({ transferId: id, bytes: 40 });
    await act(async () => answers[0]!.answer.resolve(receipt(100, 30)));
    expect(result.current.progress).toBeNull();
    act(() => shell.emit("vellmar-transfer-progress", event(id, 100)));
    expect(result.current.progress).toBeNull();
    expect(result.current.jobs[0]).toMatchObject({ status: "finished", done: 100, resumed: 30 });
  });
});

describe("reloading", () => {
  it("turns active and queued jobs into interrupted ones, writes them back and starts none", async () => {
    const job = { ...pending("x"), done: 0, resumed: 0 };
    localStorage.setItem(
      KEYS.transfers,
      JSON.stringify([
        { ...job, id: "1", status: "active" },
        { ...job, id: "2", status: "queued" },
        { ...job, target: undefined, id: "3", status: "queued" },
      ]),
    );
    const { shell } = coreWithTransfers();
    const { result } = mount({ profile: withSecret(A), connected: true });
    await act(async () => {});
    expect(result.current.jobs.map((j) => [j.id, j.status])).toEqual([
      ["1", "interrupted"],
      ["2", "interrupted"],
    ]);
    expect(stored().map((j) => j.status)).toEqual(["interrupted", "interrupted"]);
    expect(shell.calls("upload_file")).toEqual([]);
  });

  it("a refused write leaves the queue in memory working", async () => {
    const { answers } = coreWithTransfers();
    const setItem = vi.spyOn(Storage.prototype, "setItem").mockImplementation(() => {
      throw new DOMException("full", "QuotaExceededError");
    });
    const { result } = mount({ profile: withSecret(A), connected: true });
    act(() => result.current.enqueue(pending("a")));
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(result.current.jobs[0]!.status).toBe("active");
    setItem.mockRestore();
  });
});

describe("retry", () => {
  function failedJob() {
    localStorage.setItem(
      KEYS.transfers,
      JSON.stringify([{ ...pending("big.iso"), id: "3f0c2a4e-8d1b-4c6a-9e2f-1a2b3c4d5e6f", status: "failed", done: 0, resumed: 0, error: "cut" }]),
    );
  }

  it.each([
    ["disconnected", withSecret(A), false],
    ["connected elsewhere", withSecret(B), true],
    ["the same host with another pin", withSecret({ ...A, expectedFingerprint: OTHER_FINGERPRINT }), true],
  ])("is refused while %s and leaves the job as it was", (_n, profile, connected) => {
    failedJob();
    coreWithTransfers();
    const { result } = mount({ profile, connected });
    const before = result.current.jobs[0]!;
    expect(() => result.current.retry(before)).toThrow(RETRY_REFUSED);
    expect(result.current.jobs[0]).toEqual(before);
  });

  it("queues it again with the same id, keeping its counters and dropping its error", async () => {
    failedJob();
    const { answers } = coreWithTransfers();
    const { result } = mount({ profile: withSecret(A), connected: true });
    act(() => result.current.retry(result.current.jobs[0]!));
    await waitFor(() => expect(answers).toHaveLength(1));
    expect(answers[0]!.args.transferId).toBe("3f0c2a4e-8d1b-4c6a-9e2f-1a2b3c4d5e6f");
    expect(result.current.jobs[0]).not.toHaveProperty("error");
    expect(result.current.jobs[0]!.status).toBe("active");
  });
});

describe("discard", () => {
  const stale = (direction: "upload" | "download", status: string, id: string) => ({
    ...pending(`${direction}-${status}`, A, direction),
    id,
    status,
    done: 0,
    resumed: 0,
  });

  it.each([
    ["a download while disconnected", "download", "interrupted", withSecret(B), false, { profile: null }],
    ["an upload while connected to its server", "upload", "failed", withSecret(A), true, { profile: withSecret(A) }],
  ])("%s sends discard_transfer and removes the job", async (_n, direction, status, profile, connected, expected) => {
    localStorage.setItem(KEYS.transfers, JSON.stringify([stale(direction as "upload", status, "j1")]));
    const { shell } = coreWithTransfers();
    const { result } = mount({ profile, connected });
    await act(() => result.current.discard(result.current.jobs[0]!));
    expect(shell.calls("discard_transfer")).toEqual([{ ...expected, transferId: "j1" }]);
    expect(result.current.jobs).toEqual([]);
  });

  it("an upload while not connected to its server is refused before any command", async () => {
    localStorage.setItem(KEYS.transfers, JSON.stringify([stale("upload", "interrupted", "j1")]));
    const { shell } = coreWithTransfers();
    const { result } = mount({ profile: withSecret(B), connected: true });
    await expect(result.current.discard(result.current.jobs[0]!)).rejects.toThrow(DISCARD_UPLOAD_REFUSED);
    expect(shell.calls("discard_transfer")).toEqual([]);
    expect(result.current.jobs).toHaveLength(1);
  });

  it("a failing discard keeps the job and passes the core's text", async () => {
    localStorage.setItem(KEYS.transfers, JSON.stringify([stale("download", "failed", "j1")]));
    installShell({ discard_transfer: () => Promise.reject("Transfer is already running in another window.") });
    const { result } = mount({ profile: withSecret(A), connected: false });
    await expect(result.current.discard(result.current.jobs[0]!)).rejects.toBe("Transfer is already running in another window.");
    expect(result.current.jobs).toHaveLength(1);
  });

  it("Cancel of a never-started job sends nothing; the running job is refused by id and by status", async () => {
    const { shell, answers } = coreWithTransfers();
    const { result, rerender } = mount({ profile: withSecret(A), connected: false });
    act(() => {
      result.current.enqueue(pending("one"));
      result.current.enqueue(pending("two"));
    });
    const [one, two] = result.current.jobs;
    await act(() => result.current.discard(two!));
    expect(result.current.jobs.map((j) => j.id)).toEqual([one!.id]);

    // The job as the dialog saw it was still queued; the runner has taken it since.
    rerender({ profile: withSecret(A), connected: true });
    await waitFor(() => expect(answers).toHaveLength(1));
    await expect(result.current.discard(one!)).rejects.toThrow(DISCARD_RUNNING_REFUSED);
    await expect(result.current.discard(result.current.jobs[0]!)).rejects.toThrow(DISCARD_RUNNING_REFUSED);
    expect(result.current.jobs).toHaveLength(1);
    expect(shell.calls("discard_transfer")).toEqual([]);
  });
});

describe("Cancel of a job that Retry queued again", () => {
  it("discards its unfinished copy, since it may have run before", async () => {
    localStorage.setItem(
      KEYS.transfers,
      JSON.stringify([{ ...pending("old.bin"), id: "f1", status: "failed", done: 0, resumed: 0, error: "cut" }]),
    );
    const { shell, answers } = coreWithTransfers();
    const { result } = mount({ profile: withSecret(A), connected: true });
    // Another job runs, so the retried one waits in the queue.
    act(() => result.current.enqueue(pending("running.bin")));
    await waitFor(() => expect(answers).toHaveLength(1));
    act(() => result.current.retry(result.current.jobs[0]!));
    expect(result.current.jobs[0]!.status).toBe("queued");
    await act(() => result.current.discard(result.current.jobs[0]!));
    expect(shell.calls("discard_transfer")).toEqual([{ profile: withSecret(A), transferId: "f1" }]);
    expect(result.current.jobs.map((j) => j.localPath)).toEqual(["/home/me/running.bin"]);
  });
});

describe("clear finished", () => {
  it("removes only finished jobs and sends nothing", async () => {
    const job = { ...pending("x"), done: 0, resumed: 0 };
    localStorage.setItem(
      KEYS.transfers,
      JSON.stringify([
        { ...job, id: "1", status: "finished" },
        { ...job, id: "2", status: "failed" },
        { ...job, id: "3", status: "finished" },
        { ...job, id: "4", status: "interrupted" },
      ]),
    );
    const { shell } = coreWithTransfers();
    const { result } = mount({ profile: withSecret(A), connected: true });
    act(() => result.current.clearFinished());
    expect(result.current.jobs.map((j) => j.id)).toEqual(["2", "4"]);
    expect(stored().map((j) => j.id)).toEqual(["2", "4"]);
    expect(shell.invoke).not.toHaveBeenCalled();
  });
});
