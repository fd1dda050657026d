import { beforeEach, describe, expect, it } from "vitest";
import {
  KEYS,
  readBookmarks,
  readProfile,
  readShowHidden,
  readStored,
  readTheme,
  readWelcomeSeen,
  removeProfile,
  writeBookmarks,
  writeProfile,
  writeWelcomeSeen,
} from "./storage";

beforeEach(() => localStorage.clear());

describe("storage reader", () => {
  it.each([
    ["missing", null, "dflt"],
    ["empty text", "", "dflt"],
    ["JSON null", "null", "dflt"],
    ["not JSON", "{oops", "dflt"],
    ["a number", "5", 5],
    ["false is a value, not a missing one", "false", false],
    ["an object", '{"a":1}', { a: 1 }],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem("k", stored);
    expect(readStored("k", "dflt")).toEqual(expected);
  });

  it("gives the default when reading throws", () => {
    const broken = { getItem: () => { throw new Error("denied"); }, setItem() {}, removeItem() {} };
    expect(readStored("k", 7, broken)).toBe(7);
  });
});

describe("saved server profile", () => {
  const empty = { host: "", port: 22, username: "", expectedFingerprint: "" };
  it.each([
    ["nothing stored", null, empty],
    ["not an object", "[1,2]", empty],
    ["a text", '"host"', empty],
    ["port 0", '{"host":"h","port":0}', { ...empty, host: "h" }],
    ["port 70000", '{"host":"h","port":70000}', { ...empty, host: "h" }],
    ["port 22.5", '{"host":"h","port":22.5}', { ...empty, host: "h" }],
    ["port as text", '{"host":"h","port":"22"}', { ...empty, host: "h" }],
    ["port 65535", '{"host":"h","port":65535}', { ...empty, host: "h", port: 65535 }],
    ["port 1", '{"port":1}', { ...empty, port: 1 }],
    [
      "texts that are not strings",
      '{"host":5,"username":null,"expectedFingerprint":["x"],"port":2222}',
      { ...empty, port: 2222 },
    ],
    [
      "a full profile",
      '{"host":"Example.org","port":2222,"username":"me","expectedFingerprint":"SHA256:abc"}',
      { host: "Example.org", port: 2222, username: "me", expectedFingerprint: "SHA256:abc" },
    ],
  ])("%s", (_name, stored, expected) => {
    if (stored !== null) localStorage.setItem(KEYS.profile, stored);
    expect(readProfile()).toEqual(expected);
  });

  it("writes exactly four members in order and never a secret", () => {
    writeProfile({
      host: "h",
      port: 22,
      username: "u",
      expectedFingerprint: "SHA256:x",
      password: "hunter2",
      privateKeyPath: "/home/me/.ssh/id_ed25519",
      keyPassphrase: "open sesame",
    } as never);
    expect(localStorage.getItem(KEYS.profile)).toBe(
      '{"host":"h","port":22,"username":"u","expectedFingerprint":"SHA256:x"}',
    );
    removeProfile();
    expect(localStorage.getItem(KEYS.profile)).toBeNull();
  });

  it("keeps working when storage refuses the write", () => {
    const full = { getItem: () => null, setItem: () => { throw new Error("QuotaExceededError"); }, removeItem() {} };
    expect(() => writeProfile({ host: "h", port: 22, username: "", expectedFingerprint: "" }, full)).not.toThrow();
  });
});

describe("folder bookmarks", () => {
  it.each([
    ["not an array", '{"id":"1"}', []],
    ["a number", "3", []],
    [
      "members without string id, label or path are dropped",
      JSON.stringify([
        { id: "1", label: "a", path: "/a" },
        { id: 2, label: "b", path: "/b" },
        { id: "3", path: "/c" },
        { id: "4", label: "d", path: null },
        "text",
        null,
        { id: "5", label: "e", path: "/e", extra: true },
      ]),
      [
        { id: "1", label: "a", path: "/a" },
        { id: "5", label: "e", path: "/e" },
      ],
    ],
  ])("%s", (_name, stored, expected) => {
    localStorage.setItem(KEYS.bookmarks, stored);
    expect(readBookmarks()).toEqual(expected);
  });

  it("round-trips the whole list", () => {
    // The second path is a folder whose name is not UTF-8, as listings give it.
    const list = [{ id: "1", label: "a", path: "/a" }, { id: "2", label: "d\uFFFDp", path: "/d\udce9p" }];
    writeBookmarks(list);
    expect(readBookmarks()).toEqual(list);
  });
});

describe("theme, hidden files and welcome flag", () => {
  it.each([
    [null, "system"],
    ['"dark"', "dark"],
    ['"light"', "light"],
    ['"sepia"', "sepia"],
    ["dark", "system"],
  ])("theme stored as %s reads %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(KEYS.theme, stored);
    expect(readTheme()).toBe(expected);
  });

  it.each([
    [null, false],
    ["true", true],
    ["false", false],
    ['"true"', false],
    ["1", false],
  ])("show-hidden stored as %s reads %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(KEYS.showHidden, stored);
    expect(readShowHidden()).toBe(expected);
  });

  it.each([
    [null, false],
    ["", false],
    ["1", true],
    ["anything", true],
  ])("welcome flag stored as %s counts as %s", (stored, expected) => {
    if (stored !== null) localStorage.setItem(KEYS.welcome, stored);
    expect(readWelcomeSeen()).toBe(expected);
  });

  it("records the welcome flag as plain text", () => {
    writeWelcomeSeen();
    expect(localStorage.getItem(KEYS.welcome)).toBe("1");
  });
});
