import { afterEach, describe, expect, it, vi } from "vitest";
import { command, failureText, OUTSIDE_SHELL_TEXT, type CommandArgs } from "./commands";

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
});
