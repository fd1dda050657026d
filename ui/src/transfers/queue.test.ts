import { beforeEach, describe, expect, it } from "vitest";
import { KEYS } from "../lib/storage";
import {
  decodeJobStatus,
  filterJobs,
  finishJob,
  jobTargets,
  loadJobs,
  makeJob,
  nextJob,
  statusText,
  storedJob,
  transferCountText,
  unfinishedCount,
  type TransferJob,
} from "./queue";

const target = { host: "a", port: 22, username: "u", expectedFingerprint: "SHA256:a" };
const job = (over: Partial<TransferJob>): TransferJob => ({
  direction: "upload",
  localPath: "/l",
  remotePath: "./r",
  size: 1,
  target,
  id: "id",
  status: "queued",
  done: 0,
  resumed: 0,
  ...over,
});

beforeEach(() => localStorage.clear());

describe("loading the stored queue", () => {
  it.each([
    ["not an array", '{"id":"x"}', []],
    ["unparsable", "[", []],
  ])("%s gives an empty queue", (_n, stored, expected) => {
    localStorage.setItem(KEYS.transfers, stored);
    expect(loadJobs()).toEqual(expected);
  });

  it("keeps usable elements, drops the rest and marks unfinished ones interrupted", () => {
    const stored = [
      { ...job({ id: "1", status: "active" }) },
      { ...job({ id: "2", status: "queued" }) },
      { ...job({ id: "3", status: "failed", error: "x" }) },
      { ...job({ id: "4", status: "finished" }) },
      { ...job({ id: "5" }), target: undefined },
      { ...job({ id: "6" }), target: "" },
      { ...job({ id: "7" }), direction: "Upload" },
      { ...job({ id: "8" }), localPath: 3 },
      { ...job({ id: "9" }), remotePath: null },
      { ...job({ id: 10 as unknown as string }) },
      "text",
      { ...job({ id: "11" }), status: "weird" },
    ];
    localStorage.setItem(KEYS.transfers, JSON.stringify(stored));
    const loaded = loadJobs();
    expect(loaded.map((j) => [j.id, statusText(j.status)])).toEqual([
      ["1", "interrupted"],
      ["2", "interrupted"],
      ["3", "failed"],
      ["4", "finished"],
      ["11", "weird"],
    ]);
  });

  it("keeps paths whose bytes are not UTF-8 (lone surrogates) exactly", () => {
    const stored = job({ id: "1", status: "failed", localPath: "/l/x\uFFFD.txt", remotePath: "/srv/d\udce9p/x\udcff.txt" });
    localStorage.setItem(KEYS.transfers, JSON.stringify([storedJob(stored)]));
    expect(localStorage.getItem(KEYS.transfers)).toContain("/srv/d\\udce9p/x\\udcff.txt");
    expect(loadJobs()[0]!.remotePath).toBe("/srv/d\udce9p/x\udcff.txt");
  });
});

describe("job records", () => {
  it("stores members in order and leaves out absent optional ones", () => {
    const made = makeJob({ direction: "download", localPath: "/l", remotePath: "r", size: 5, target }, "abc");
    expect(Object.keys(storedJob(made))).toEqual([
      "direction",
      "localPath",
      "remotePath",
      "size",
      "target",
      "id",
      "status",
      "done",
      "resumed",
    ]);
    const archive = makeJob(
      { direction: "upload", localPath: "/a.zip", remotePath: "./a.zip", size: 5, target, reviewedSha256: "ff" },
      "abc",
    );
    expect(Object.keys(storedJob({ ...archive, error: "e" }))).toEqual([
      "direction",
      "localPath",
      "remotePath",
      "size",
      "target",
      "reviewedSha256",
      "id",
      "status",
      "done",
      "resumed",
      "error",
    ]);
  });

  it.each([
    ["same server", { ...target }, true],
    ["another user", { ...target, username: "v" }, false],
    ["port as text", { ...target, port: "22" }, false],
    ["host in capitals", { ...target, host: "A" }, false],
    ["another pin", { ...target, expectedFingerprint: "SHA256:b" }, false],
    ["no target", null, false],
  ])("target of %s matches: %s", (_n, t, expected) => {
    expect(jobTargets(t, { ...target, password: "p" })).toBe(expected);
  });

  it("runs the first queued job of the connected server, skipping others", () => {
    const jobs = [
      job({ id: "a1", target: { ...target, host: "b" } }),
      job({ id: "f", status: "failed" }),
      job({ id: "a2" }),
      job({ id: "a3" }),
    ];
    expect(nextJob(jobs, target)?.id).toBe("a2");
    expect(nextJob(jobs, { ...target, username: "x" })).toBeUndefined();
  });

  it("a finished job takes the receipt's counts and loses its error", () => {
    const done = finishJob(job({ error: "old" }), {
      direction: "upload",
      source: "",
      destination: "",
      bytes: 9,
      hostFingerprint: "",
      resumedBytes: 4,
    });
    expect(done).toMatchObject({ status: "finished", done: 9, resumed: 4 });
    expect("error" in done).toBe(false);
  });

  it("counts every job that is not finished", () => {
    expect(unfinishedCount([job({}), job({ status: "failed" }), job({ status: "finished" })])).toBe(2);
  });
});

describe("stored job status", () => {
  it.each([
    ["queued", "queued", "queued"],
    ["interrupted", "interrupted", "interrupted"],
    ["paused", { unrecognised: "paused" }, "paused"],
    ["Finished", { unrecognised: "Finished" }, "Finished"],
    [7, { unrecognised: 7 }, "7"],
    [null, { unrecognised: null }, ""],
    [{ phase: "x" }, { unrecognised: { phase: "x" } }, "[object Object]"],
  ] as const)("%j reads as %j and shows %j", (value, status, text) => {
    expect(decodeJobStatus(value)).toEqual(status);
    expect(statusText(decodeJobStatus(value))).toBe(text);
  });

  it("writes a status it does not know back as it was stored", () => {
    for (const value of ["paused", 7, null, { phase: "x" }]) {
      const stored = { ...storedJob(job({ id: "u" })), status: value };
      localStorage.setItem(KEYS.transfers, JSON.stringify([stored]));
      expect(storedJob(loadJobs()[0]!)).toEqual(stored);
    }
  });
});

describe("Transfers filters", () => {
  const jobs = ["queued", "active", "finished", "failed", "interrupted", "odd"].map((status) => job({ id: status, status: decodeJobStatus(status) }));
  it.each([
    ["All", ["queued", "active", "finished", "failed", "interrupted", "odd"]],
    ["Active", ["queued", "active"]],
    ["Needs attention", ["failed", "interrupted"]],
    ["Finished", ["finished"]],
  ])("%s shows %j in queue order", (filter, ids) => {
    expect(filterJobs(jobs, filter).map((j) => j.id)).toEqual(ids);
  });

  it("Needs attention with nothing failed or interrupted is empty", () => {
    expect(filterJobs([job({ status: "finished" }), job({ status: "queued" })], "Needs attention")).toEqual([]);
  });

  it.each([
    [0, "0 transfers · direct SFTP"],
    [1, "1 transfer · direct SFTP"],
    [2, "2 transfers · direct SFTP"],
  ])("%i jobs: %s", (n, text) => {
    expect(transferCountText(n)).toBe(text);
  });
});
