import { describe, expect, it } from "vitest";
import { alertText, errorStatus, logLine, notice } from "./status";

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
