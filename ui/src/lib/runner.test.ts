import { describe, expect, it, vi } from "vitest";
import { createRunner } from "./runner";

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
