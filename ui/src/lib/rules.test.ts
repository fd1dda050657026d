import { describe, expect, it, vi } from "vitest";
import { ONE_ARCHIVE_TEXT, routeDrop, type DropState } from "./drops";
import { crumbDetail, deviceLabel, effectiveTheme } from "./frame";
import { decideShortcut } from "./keys";
import { ListingCounter, listInto } from "./listing";
import { createRunner } from "./runner";
import { alertText, errorStatus, logLine, notice } from "./status";
import { uuidV4 } from "./uuid";

describe("single operation runner", () => {
  const setup = () => {
    const events: string[] = [];
    const runner = createRunner(() => ({
      begin: (label) => events.push(`begin ${label}`),
      fail: (failure) => events.push(`fail ${String(failure)}`),
      end: () => events.push("end"),
    }));
    return { events, runner };
  };

  it("admits one operation; a second in the same turn leaves no trace", async () => {
    const { events, runner } = setup();
    let release!: () => void;
    const first = vi.fn(() => new Promise<void>((r) => (release = r)));
    const second = vi.fn();
    const a = runner.start("Opening folder", first);
    const b = runner.start("Reading folder", second);
    expect(runner.busy).toBe(true);
    expect(await b).toBe(false);
    release();
    expect(await a).toBe(true);
    expect(second).not.toHaveBeenCalled();
    expect(events).toEqual(["begin Opening folder", "end"]);
    expect(runner.busy).toBe(false);
  });

  it("reports a failure, then frees itself for the next operation", async () => {
    const { events, runner } = setup();
    await runner.start("Opening folder", async () => {
      throw "[SFTP(3)] permission denied";
    });
    await runner.start("Reading folder", () => undefined);
    expect(events).toEqual([
      "begin Opening folder",
      "fail [SFTP(3)] permission denied",
      "end",
      "begin Reading folder",
      "end",
    ]);
  });
});

describe("listing counters", () => {
  it("only the latest request of a pane changes it", async () => {
    const counter = new ListingCounter();
    const applied: string[] = [];
    let answerOld!: (v: string) => void;
    const old = listInto(counter, () => new Promise<string>((r) => (answerOld = r)), (v) => applied.push(v));
    const latest = listInto(counter, async () => "new", (v) => applied.push(v));
    expect(await latest).toBe(true);
    answerOld("old");
    expect(await old).toBe(false);
    expect(applied).toEqual(["new"]);
  });

  it("a connect or disconnect raising the counter voids a listing in flight", async () => {
    const counter = new ListingCounter();
    const apply = vi.fn();
    let answer!: (v: string) => void;
    const inFlight = listInto(counter, () => new Promise<string>((r) => (answer = r)), apply);
    counter.raise();
    answer("stale");
    expect(await inFlight).toBe(false);
    expect(apply).not.toHaveBeenCalled();
  });

  it("a failure reaches the caller and changes nothing", async () => {
    const counter = new ListingCounter();
    const apply = vi.fn();
    await expect(listInto(counter, () => Promise.reject("no such file"), apply)).rejects.toBe("no such file");
    expect(apply).not.toHaveBeenCalled();
    expect(counter.value).toBe(1);
  });
});

describe("status message", () => {
  it.each([
    ["Opening folder", notice("Connected"), "Opening folder"],
    ["", notice("Connected"), "Connected"],
    ["", errorStatus(new Error("boom")), "boom"],
    ["", null, "Ready"],
  ])("log line with label %j", (label, status, line) => {
    expect(logLine(label, status)).toBe(line);
  });

  it("only an error reaches the alert strip, its text unchanged", () => {
    expect(alertText(notice("n"))).toBeNull();
    expect(alertText(null)).toBeNull();
    expect(alertText(errorStatus("[Session(-18)] Authentication failed"))).toBe("[Session(-18)] Authentication failed");
  });
});

describe("keyboard shortcuts", () => {
  const idle = { dialogOpen: false, busy: false, transferActive: false };
  it.each([
    [{ key: "k", ctrlKey: true, metaKey: false }, idle, "connect"],
    [{ key: "K", ctrlKey: false, metaKey: true }, idle, "connect"],
    [{ key: "k", ctrlKey: false, metaKey: false }, idle, "ignore"],
    [{ key: "k", ctrlKey: true, metaKey: false }, { ...idle, dialogOpen: true }, "ignore"],
    [{ key: "k", ctrlKey: true, metaKey: false }, { ...idle, busy: true }, "ignore"],
    [{ key: "k", ctrlKey: true, metaKey: false }, { ...idle, transferActive: true }, "block"],
    [{ key: "F", ctrlKey: true, metaKey: false }, idle, "find"],
    [{ key: "f", ctrlKey: false, metaKey: true }, { ...idle, transferActive: true }, "find"],
    [{ key: "f", ctrlKey: true, metaKey: false }, { ...idle, dialogOpen: true }, "ignore"],
    [{ key: "s", ctrlKey: true, metaKey: false }, idle, "ignore"],
  ])("%j in %j → %s", (key, state, decision) => {
    expect(decideShortcut(key, state)).toBe(decision);
  });
});

describe("drop routing", () => {
  const shown: DropState = {
    archivesShown: true,
    dialogOpen: false,
    busy: false,
    extractionOpen: false,
    archiveWaiting: false,
    mode: "Inspect",
  };
  it.each([
    ["Archives hidden", { ...shown, archivesShown: false }, ["/a.zip"], { kind: "ignore" }],
    ["a frame dialog open", { ...shown, dialogOpen: true }, ["/a.zip"], { kind: "ignore" }],
    ["an operation running", { ...shown, busy: true }, ["/a.zip"], { kind: "ignore" }],
    ["extraction confirmation open", { ...shown, extractionOpen: true }, ["/a.zip"], { kind: "ignore" }],
    ["an archive waiting", { ...shown, archiveWaiting: true }, ["/a.zip"], { kind: "ignore" }],
    ["no path", shown, [], { kind: "ignore" }],
    ["one path to inspect", shown, ["/a.txt"], { kind: "inspect", path: "/a.txt" }],
    ["two paths to inspect", shown, ["/a.zip", "/b.zip"], { kind: "notice", message: ONE_ARCHIVE_TEXT }],
    ["Create mode", { ...shown, mode: "Create" }, ["/a", "/b"], { kind: "add-sources", paths: ["/a", "/b"] }],
  ] as const)("%s", (_n, state, paths, route) => {
    expect(routeDrop([...paths], state)).toEqual(route);
  });
});

describe("frame rules", () => {
  it.each([
    ["MacIntel", "This Mac"],
    ["iMAC", "This Mac"],
    ["Win32", "This PC"],
    ["Linux x86_64", "This device"],
    ["", "This device"],
  ])("platform %j is %s", (platform, label) => {
    expect(deviceLabel(platform)).toBe(label);
  });

  it.each([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["sepia", true, "sepia"],
  ])("preference %s with system dark %s → %s", (pref, dark, theme) => {
    expect(effectiveTheme(pref, dark)).toBe(theme);
  });

  it.each([
    ["Files", true, null, "files.example"],
    ["Files", false, null, "This device"],
    ["Archives", false, "/x/data.tar.gz", "data.tar.gz"],
    ["Archives", false, null, "Local archives"],
    ["Connections", true, null, "Saved server"],
    ["Settings", false, null, "Preferences"],
    ["Transfers", false, null, "Queue"],
  ] as const)("crumb of %s", (view, connected, inspectedPath, detail) => {
    expect(crumbDetail({ view, connected, host: "files.example", device: "This device", inspectedPath })).toBe(detail);
  });
});

describe("transfer ids", () => {
  it("are version 4 UUIDs in hyphenated lower-case text", () => {
    const id = uuidV4();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(uuidV4((b) => b.fill(0xff))).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    expect(uuidV4()).not.toBe(id);
  });
});
