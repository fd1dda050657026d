import { describe, expect, it } from "vitest";
import { crumbDetail, deviceLabel, effectiveTheme } from "./rules";
import { decideShortcut } from "./keys";

describe("keyboard shortcuts", () => {
  const idle = { dialogOpen: false, busy: false, transferActive: false };
  it.each([
    [{ key: "k", ctrlKey: true, metaKey: false }, idle, "connect"],
    [{ key: "K", ctrlKey: false, metaKey: true }, idle, "connect"],
    [{ key: "k", ctrlKey: false, metaKey: false }, idle, "ignore"],
    [{ key: "k", ctrlKey: true, metaKey: false }, { ...idle, dialogOpen: true }, "ignore"],
    [{ key: "k", ctrlKey: true, metaKey: false }, { ...idle, busy: true }, "ignore"],
    [{ key: "k", ctrlKey: true, metaKey: false }, { ...idle, transferActive: true }, "block"],
    [{ key: "F", ctrlKey: true, metaKey: false }, idle, "find"],
    [{ key: "f", ctrlKey: false, metaKey: true }, { ...idle, transferActive: true }, "find"],
    [{ key: "f", ctrlKey: true, metaKey: false }, { ...idle, dialogOpen: true }, "ignore"],
    [{ key: "s", ctrlKey: true, metaKey: false }, idle, "ignore"],
  ])("%j in %j → %s", (key, state, decision) => {
    expect(decideShortcut(key, state)).toBe(decision);
  });
});

describe("frame rules", () => {
  it.each([
    ["MacIntel", "This Mac"],
    ["iMAC", "This Mac"],
    ["Win32", "This PC"],
    ["Linux x86_64", "This device"],
    ["", "This device"],
  ])("platform %j is %s", (platform, label) => {
    expect(deviceLabel(platform)).toBe(label);
  });

  it.each([
    ["system", true, "dark"],
    ["system", false, "light"],
    ["light", true, "light"],
    ["dark", false, "dark"],
    ["sepia", true, "sepia"],
  ])("preference %s with system dark %s → %s", (pref, dark, theme) => {
    expect(effectiveTheme(pref, dark)).toBe(theme);
  });

  it.each([
    ["Files", true, null, "files.example"],
    ["Files", false, null, "This device"],
    ["Archives", false, "/x/data.tar.gz", "data.tar.gz"],
    ["Archives", false, null, "Local archives"],
    ["Connections", true, null, "Saved server"],
    ["Settings", false, null, "Preferences"],
    ["Transfers", false, null, "Queue"],
  ] as const)("crumb of %s", (view, connected, inspectedPath, detail) => {
    expect(crumbDetail({ view, connected, host: "files.example", device: "This device", inspectedPath })).toBe(detail);
  });
});
