import { afterEach, describe, expect, it, vi } from "vitest";
import { subscribe } from "./events";
import { DECODED_PAYLOADS, EVENTS, type Events } from "./protocol";
import type { ShellEvent } from "./shell";

afterEach(() => {
  delete window.__VELLMAR__;
});

// Subscribes through a bridge whose events the test sends; returns the sender and what arrived.
function subscribed(event: keyof Events) {
  const listen = vi.fn().mockResolvedValue(() => Promise.resolve());
  window.__VELLMAR__ = { invoke: vi.fn(), listen };
  const seen: unknown[] = [];
  subscribe(event, (payload) => seen.push(payload));
  const send = (payload: unknown) => (listen.mock.calls[0]?.[1] as (e: ShellEvent) => void)({ event, id: 1, payload });
  return { send, seen };
}

const progress = { transferId: "t", bytes: 1, total: 2, resumedBytes: 0, phase: "verifying" };

describe("event subscriptions", () => {
  it("decodes the progress payload: an unknown phase reads as preparing", () => {
    const { send, seen } = subscribed(EVENTS.transferProgress);
    send(progress);
    send({ ...progress, phase: "paused" });
    expect(seen).toEqual([progress, { ...progress, phase: "preparing" }]);
  });

  it.each(Object.keys(DECODED_PAYLOADS))("drops a %s payload that is no record", (event) => {
    const { send, seen } = subscribed(event as keyof Events);
    send(null);
    send("text");
    expect(seen).toEqual([]);
  });

  it("passes the payloads of events without an enumeration as they come", () => {
    const { send, seen } = subscribed(EVENTS.dragLeave);
    send(null);
    expect(seen).toEqual([null]);
  });
});
