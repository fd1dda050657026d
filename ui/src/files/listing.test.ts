import { describe, expect, it, vi } from "vitest";
import { ListingCounter, listInto } from "./listing";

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
