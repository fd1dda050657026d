import { describe, expect, it, vi } from "vitest";
import type { ShellEvent } from "./shell";
import { installBridge, type BridgeHost, type MessageChannel } from "./pageBridge";

// The shell's message handler as the page sees it: every message is recorded and waits for the
// test to answer it with an envelope text.
function fakeShell() {
  const sent: string[] = [];
  const answers: ((reply: string) => void)[] = [];
  const channel: MessageChannel = {
    postMessage: (message) => {
      sent.push(message);
      return new Promise<string>((resolve) => answers.push(resolve));
    },
  };
  const host: BridgeHost = { webkit: { messageHandlers: { vellmar: channel } } };
  installBridge(host);
  const bridge = host.__VELLMAR__!;
  const ipc = host.__VELLMAR_IPC__!;
  // Answers the oldest message not yet answered.
  const answer = async (envelope: string) => {
    await vi.waitFor(() => expect(answers.length).toBeGreaterThan(0));
    answers.shift()!(envelope);
  };
  const ok = (value: unknown = null) => answer(JSON.stringify({ ok: true, value }));
  return { host, sent, bridge, ipc, answer, ok };
}

describe("the page bridge", () => {
  it("sends each call as one JSON text of the exact shape the shell decodes", async () => {
    const bytes = new Uint8Array([9, 0, 255, 7, 8]);
    const cases: [string, unknown, string][] = [
      ["no arguments", undefined, '{"cmd":"local_home","args":{}}'],
      ["arguments", { path: "/", hidden: true }, '{"cmd":"local_home","args":{"path":"/","hidden":true}}'],
      ["arguments that are no object", [1, "a"], '{"cmd":"local_home","args":[1,"a"]}'],
      ["null", null, '{"cmd":"local_home","args":null}'],
      ["bytes", new Uint8Array([0, 255, 7]), '{"cmd":"local_home","bytes":[0,255,7]}'],
      ["an array buffer", new Uint8Array([1, 2]).buffer, '{"cmd":"local_home","bytes":[1,2]}'],
      ["a view into a larger buffer", bytes.subarray(1, 4), '{"cmd":"local_home","bytes":[0,255,7]}'],
      ["a data view", new DataView(bytes.buffer, 3, 2), '{"cmd":"local_home","bytes":[7,8]}'],
      ["empty bytes", new Uint8Array(0), '{"cmd":"local_home","bytes":[]}'],
    ];
    for (const [label, args, message] of cases) {
      const shell = fakeShell();
      const call = shell.bridge.invoke("local_home", args as never);
      await shell.ok();
      await call;
      expect(shell.sent, label).toEqual([message]);
    }
    const shell = fakeShell();
    const call = shell.bridge.invoke(42 as never);
    await shell.ok();
    await call;
    expect(shell.sent).toEqual(['{"cmd":"42","args":{}}']);
  });

  it("resolves with the envelope's value and rejects with its error text unchanged", async () => {
    const cases: [string, { value: unknown } | { error: unknown }][] = [
      ['{"ok":true,"value":{"a":[1,null]}}', { value: { a: [1, null] } }],
      ['{"ok":true,"value":null}', { value: null }],
      ['{"ok":true,"value":"Couldn\\u2019t"}', { value: "Couldn\u2019t" }],
      ['{"ok":false,"error":"Command x not found"}', { error: "Command x not found" }],
      ['{"ok":false,"error":"a \\"quoted\\" \\u2014 text"}', { error: 'a "quoted" \u2014 text' }],
    ];
    for (const [envelope, expected] of cases) {
      const shell = fakeShell();
      const call = shell.bridge.invoke("x").then(
        (value) => ({ value }),
        (error: unknown) => ({ error }),
      );
      await shell.answer(envelope);
      expect(await call, envelope).toEqual(expected);
    }
  });

  it("announces listeners, delivers emitted events to the listeners of that name only, and ends them", async () => {
    const shell = fakeShell();
    const seen: [string, ShellEvent][] = [];
    const listening = [
      shell.bridge.listen("progress", (e) => seen.push(["first", e])),
      shell.bridge.listen("progress", (e) => seen.push(["second", e])),
      shell.bridge.listen("vellmar://drag-drop", (e) => seen.push(["drop", e])),
    ];
    // In place before the shell confirms them.
    shell.ipc.emit("progress", { bytes: 1 });
    for (let i = 0; i < listening.length; i++) await shell.answer(JSON.stringify({ ok: true, value: i + 1 }));
    const [stopFirst, , stopDrop] = await Promise.all(listening);
    expect(shell.sent).toEqual([
      '{"cmd":"plugin:event|listen","args":{"event":"progress","handler":1}}',
      '{"cmd":"plugin:event|listen","args":{"event":"progress","handler":2}}',
      '{"cmd":"plugin:event|listen","args":{"event":"vellmar://drag-drop","handler":3}}',
    ]);

    shell.ipc.emit("vellmar://drag-drop", { paths: ["/a b.zip"] });
    shell.ipc.emit("other", 1);
    expect(seen).toEqual([
      ["first", { event: "progress", id: 1, payload: { bytes: 1 } }],
      ["second", { event: "progress", id: 2, payload: { bytes: 1 } }],
      ["drop", { event: "vellmar://drag-drop", id: 3, payload: { paths: ["/a b.zip"] } }],
    ]);

    seen.length = 0;
    const stopping = stopFirst!();
    // Gone at once, before the shell answers.
    shell.ipc.emit("progress", null);
    await shell.ok(null);
    await expect(stopping).resolves.toBeUndefined();
    expect(shell.sent[3]).toBe('{"cmd":"plugin:event|unlisten","args":{"event":"progress","eventId":1}}');
    expect(seen).toEqual([["second", { event: "progress", id: 2, payload: null }]]);

    // An ended listener whose unlisten the shell refuses stays ended; the refusal reaches the caller.
    const refused = stopDrop!();
    await shell.answer('{"ok":false,"error":"no"}');
    await expect(refused).rejects.toBe("no");
    shell.ipc.emit("vellmar://drag-drop", {});
    expect(seen).toHaveLength(1);
  });

  it("drops a listener the shell refuses and passes the refusal on", async () => {
    const shell = fakeShell();
    const handler = vi.fn();
    const listening = shell.bridge.listen("progress", handler);
    await shell.answer('{"ok":false,"error":"invalid args for command plugin:event|listen"}');
    await expect(listening).rejects.toBe("invalid args for command plugin:event|listen");
    shell.ipc.emit("progress", 1);
    expect(handler).not.toHaveBeenCalled();
  });

  it("keeps delivering to the other listeners when one throws", async () => {
    const shell = fakeShell();
    const error = vi.spyOn(console, "error").mockImplementation(() => {});
    const later = vi.fn();
    const listening = [
      shell.bridge.listen("e", () => {
        throw new Error("listener failed");
      }),
      shell.bridge.listen("e", later),
    ];
    await shell.ok(1);
    await shell.ok(2);
    await Promise.all(listening);
    shell.ipc.emit("e", "x");
    expect(later).toHaveBeenCalledWith({ event: "e", id: 2, payload: "x" });
    expect(error).toHaveBeenCalledWith(new Error("listener failed"));
    error.mockRestore();
  });

  it("is installed once, frozen, and only where the shell's handler is", () => {
    const shell = fakeShell();
    const { host } = shell;
    for (const name of ["__VELLMAR__", "__VELLMAR_IPC__"] as const) {
      const property = Object.getOwnPropertyDescriptor(host, name)!;
      expect(property, name).toMatchObject({ writable: false, configurable: false, enumerable: false });
      expect(Object.isFrozen(property.value), name).toBe(true);
    }
    expect(Object.keys(host.__VELLMAR__!).sort()).toEqual(["invoke", "listen"]);
    expect(Object.keys(host.__VELLMAR_IPC__!)).toEqual(["emit"]);

    // A second install, as a second injection into the same document would make, changes nothing.
    const first = host.__VELLMAR__;
    expect(() => installBridge(host)).not.toThrow();
    expect(host.__VELLMAR__).toBe(first);

    for (const bare of [{}, { webkit: {} }, { webkit: { messageHandlers: {} } }] as BridgeHost[]) {
      installBridge(bare);
      expect(bare.__VELLMAR__).toBeUndefined();
      expect(bare.__VELLMAR_IPC__).toBeUndefined();
    }
  });
});
