import { describe, expect, it } from "vitest";
import type { TransferJob } from "../transfers/queue";
import { INITIAL_UPDATE_STATE, installBusy, updateControls, updateStatusText, type UpdateState } from "./updates";

const state = (over: Partial<UpdateState>): UpdateState => ({ ...INITIAL_UPDATE_STATE, ...over });

describe("update status line", () => {
  it.each([
    ["outside the shell, whatever is held", state({ error: "x", available: "2.0.0" }), false, "Available in the installed desktop app."],
    ["an error above all", state({ error: "The update server could not be reached.", installing: true, available: "2.0.0" }), true, "The update server could not be reached."],
    ["installing over checking", state({ installing: true, checking: true, available: "2.0.0" }), true, "Verifying and installing the update…"],
    ["checking over a version", state({ checking: true, available: "2.0.0", succeeded: true }), true, "Checking for updates…"],
    ["a version", state({ available: "2.0.0", succeeded: true }), true, "Vellmar 2.0.0 is available."],
    ["a check that answered null", state({ succeeded: true }), true, "You’re up to date."],
    ["no check yet", state({}), true, "Vellmar checks for updates when it starts."],
  ])("%s", (_n, s, inShell, text) => {
    expect(updateStatusText(s, inShell)).toBe(text);
  });
});

describe("update controls", () => {
  it.each([
    ["outside the shell", state({}), false, false, { checkDisabled: true, installShown: false }],
    ["idle", state({}), true, false, { checkDisabled: false, installShown: false, pendingWorkNote: false }],
    ["checking", state({ checking: true, available: "2.0.0" }), true, false, { checkDisabled: true, installDisabled: true }],
    [
      "installing",
      state({ installing: true, available: "2.0.0" }),
      true,
      false,
      { checkDisabled: true, installDisabled: true, confirmDisabled: true, laterDisabled: true },
    ],
    [
      "available and free",
      state({ available: "2.0.0" }),
      true,
      false,
      { installShown: true, installDisabled: false, pendingWorkNote: false, confirmDisabled: false, laterDisabled: false },
    ],
    [
      "available while busy",
      state({ available: "2.0.0" }),
      true,
      true,
      { installShown: true, installDisabled: true, pendingWorkNote: true, confirmDisabled: true, laterDisabled: false },
    ],
    ["busy without a version", state({}), true, true, { installShown: false, pendingWorkNote: false }],
  ])("%s", (_n, s, inShell, busy, expected) => {
    expect(updateControls(s, inShell, busy)).toMatchObject(expected);
  });
});

describe("busy for installing", () => {
  const job = (status: string) => ({ status }) as TransferJob;
  it.each([
    [false, [], false],
    [true, [], true],
    [false, [job("queued")], true],
    [false, [job("active")], true],
    [false, [job("failed"), job("interrupted"), job("finished")], false],
  ])("operation %s with jobs %j: %s", (operation, jobs, busy) => {
    expect(installBusy(operation, jobs)).toBe(busy);
  });
});
