import { describe, expect, it } from "vitest";
import { uuidV4 } from "./uuid";

describe("transfer ids", () => {
  it("are version 4 UUIDs in hyphenated lower-case text", () => {
    const id = uuidV4();
    expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(uuidV4((b) => b.fill(0xff))).toBe("ffffffff-ffff-4fff-bfff-ffffffffffff");
    expect(uuidV4()).not.toBe(id);
  });
});
