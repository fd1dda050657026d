import { afterEach, describe, expect, it, vi } from "vitest";
import { command, failureText, OUTSIDE_SHELL_TEXT, type CommandArgs, type CommandName } from "./commands";
import { UnexpectedAnswer } from "./decode";
import { DECODED_RESULTS } from "./protocol";

afterEach(() => {
  delete window.__VELLMAR__;
});

describe("command wrapper", () => {
  it("fails before sending anything outside the shell", async () => {
    await expect(command("local_home")).rejects.toThrow(OUTSIDE_SHELL_TEXT);
  });

  it("leaves members without a value out and passes the core's text unchanged", async () => {
    const invoke = vi.fn().mockRejectedValue("[SFTP(2)] no such file");
    window.__VELLMAR__ = { invoke, listen: vi.fn() };
    // A member the typed arguments do not name, to show that any member without a value stays out.
    const args = { path: "/x", extra: undefined } as CommandArgs<"list_local">;
    const failure = await command("list_local", args).catch((e: unknown) => e);
    expect(invoke).toHaveBeenCalledWith("list_local", { path: "/x" });
    expect(failureText(failure)).toBe("[SFTP(2)] no such file");
  });

  it.each([
    ["list_remote", [{ name: "s", path: "/s", kind: "socket", size: 0, modified: null }], /entry kind "socket"/],
    ["inspect_archive", { format: "RAR", entries: [] }, /archive format "RAR"/],
    ["upload_file", null, /transfer receipt null/],
  ] as const)("refuses an answer of %s outside the core's enumerations", async (name, answer, text) => {
    window.__VELLMAR__ = { invoke: vi.fn().mockResolvedValue(answer), listen: vi.fn() };
    await expect(command(name, {} as never)).rejects.toThrow(text);
  });

  // Every decoder refuses an answer that is no record or list at all.
  it.each(Object.keys(DECODED_RESULTS))("decodes the answer of %s, as the table says it carries an enumeration", async (name) => {
    window.__VELLMAR__ = { invoke: vi.fn().mockResolvedValue(null), listen: vi.fn() };
    await expect(command(name as CommandName, {} as never)).rejects.toBeInstanceOf(UnexpectedAnswer);
  });

  it("reads an unknown host key type as Unknown and passes plain answers through", async () => {
    const invoke = vi.fn().mockResolvedValueOnce({ host: "h", port: 22, keyType: "Sm2", fingerprint: "f", pinned: false });
    invoke.mockResolvedValueOnce("/home/me");
    window.__VELLMAR__ = { invoke, listen: vi.fn() };
    expect(await command("probe_host_key", { profile: { host: "h", port: 22, username: "u", expectedFingerprint: "" } })).toMatchObject({ keyType: "Unknown" });
    expect(await command("local_home")).toBe("/home/me");
  });
});
