import { describe, expect, it } from "vitest";
import { ONE_ARCHIVE_TEXT, routeDrop, type DropState } from "./drops";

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
