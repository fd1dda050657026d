import { describe, expect, it } from "vitest";
import {
  addBookmark,
  downloadEnabled,
  emptyListText,
  formPending,
  itemCountText,
  keyedRows,
  needsInspection,
  paneHeading,
  passesFilter,
  removeBookmark,
  targetMatches,
  uploadEnabled,
} from "./browse";
import type { EntryKind, FileEntry } from "../bridge/records";

const entry = (name: string, kind: EntryKind = "file", path = `/x/${name}`): FileEntry => ({
  name,
  path,
  kind,
  size: 10,
  modified: 0,
});

describe("pane filter", () => {
  const entries = ["a.zip", "b.ZIP", ".hidden.zip", "c.txt", ".env"].map((n) => entry(n));
  it.each([
    ["", false, ["a.zip", "b.ZIP", "c.txt"]],
    ["", true, ["a.zip", "b.ZIP", ".hidden.zip", "c.txt", ".env"]],
    ["ZIP", false, ["a.zip", "b.ZIP"]],
    ["zip", true, ["a.zip", "b.ZIP", ".hidden.zip"]],
    ["nothing", true, []],
    [".", false, ["a.zip", "b.ZIP", "c.txt"]],
  ])("search %j with hidden %s", (search, hidden, names) => {
    expect(entries.filter((e) => passesFilter(e, search, hidden)).map((e) => e.name)).toEqual(names);
  });

  it.each([
    [0, "0 items"],
    [1, "1 item"],
    [2, "2 items"],
  ])("%d rows read %s", (n, text) => {
    expect(itemCountText(n)).toBe(text);
  });

  it.each([
    ["x", true, "No matching items."],
    ["x", false, "No matching items."],
    ["", true, "This folder has no visible items."],
    ["", false, "Open a folder to browse local files."],
  ])("empty list with search %j, folder %s", (search, shown, text) => {
    expect(emptyListText(search, shown)).toBe(text);
  });

  it.each([
    [false, "", true, "Local files"],
    [false, "/home/me/docs", true, "docs"],
    [false, "/", true, "/"],
    [true, ".", true, "Server home"],
    [true, ".", false, "Remote files"],
    [true, "/srv/data/", true, "data"],
    [false, "/home/me/a\\b", true, "a\\b"],
    [true, "/srv/a\\b", true, "a\\b"],
  ])("heading of remote=%s at %j (connected %s) is %s", (remote, path, connected, heading) => {
    expect(paneHeading(remote, path, connected)).toBe(heading);
  });
});

describe("forming a pending transfer", () => {
  const profile = { host: "h", port: 22, username: "u", expectedFingerprint: "SHA256:f", password: "secret" };
  const base = { connected: true, localFolder: "/home/me", remoteFolder: ".", profile };

  it.each([
    ["upload to the server home", { direction: "upload", selection: entry("a.txt") }, "/x/a.txt", "./a.txt"],
    [
      "upload into /srv/",
      { direction: "upload", selection: entry("a.txt"), remoteFolder: "/srv/" },
      "/x/a.txt",
      "/srv/a.txt",
    ],
    [
      "upload into /srv",
      { direction: "upload", selection: entry("a.txt"), remoteFolder: "/srv" },
      "/x/a.txt",
      "/srv/a.txt",
    ],
    [
      "download into /",
      { direction: "download", selection: entry("r.bin", "file", "./r.bin"), localFolder: "/" },
      "/r.bin",
      "./r.bin",
    ],
    // A backslash in a local folder's name is a character of it: the file lands inside.
    [
      "download into a folder with a backslash",
      { direction: "download", selection: entry("x.txt", "file", "/srv/x.txt"), localFolder: "/home/me/a\\b" },
      "/home/me/a\\b/x.txt",
      "/srv/x.txt",
    ],
    [
      "download into a subfolder of it",
      { direction: "download", selection: entry("x.txt", "file", "/srv/x.txt"), localFolder: "/home/me/a\\b/sub" },
      "/home/me/a\\b/sub/x.txt",
      "/srv/x.txt",
    ],
    [
      "upload from a folder with a backslash",
      { direction: "upload", selection: entry("x.txt", "file", "/home/me/a\\b/x.txt"), remoteFolder: "/srv" },
      "/home/me/a\\b/x.txt",
      "/srv/x.txt",
    ],
    // A name that is not UTF-8 comes as shown text (U+FFFD) in `name` and with a lone surrogate for
    // each such byte in `path`: the source's path goes back untouched, and the new path ends in
    // the same exact name, taken from the source's path.
    [
      "upload of a Latin-1 name",
      { direction: "upload", selection: entry("x\uFFFD.txt", "file", "/l/d\udce9p/x\udcff.txt"), remoteFolder: "/srv/\udcfe" },
      "/l/d\udce9p/x\udcff.txt",
      "/srv/\udcfe/x\udcff.txt",
    ],
    [
      "upload of a Latin-1 name to the server home",
      { direction: "upload", selection: entry("x\uFFFD.txt", "file", "/l/x\udcff.txt") },
      "/l/x\udcff.txt",
      "./x\udcff.txt",
    ],
    [
      "download of a Latin-1 name",
      { direction: "download", selection: entry("x\uFFFD.txt", "file", "/srv/x\udcff.txt"), localFolder: "/l/d\udce9p" },
      "/l/d\udce9p/x\udcff.txt",
      "/srv/x\udcff.txt",
    ],
    // Two names that show alike go to two files of one folder.
    [
      "download of a\\xe9",
      { direction: "download", selection: entry("a\uFFFD", "file", "/srv/a\udce9"), localFolder: "/home/me" },
      "/home/me/a\udce9",
      "/srv/a\udce9",
    ],
    [
      "download of a\\xe8",
      { direction: "download", selection: entry("a\uFFFD", "file", "/srv/a\udce8"), localFolder: "/home/me" },
      "/home/me/a\udce8",
      "/srv/a\udce8",
    ],
    // One U+FFFD stands for a truncated sequence of two bytes; the new name keeps both.
    [
      "download of a truncated sequence",
      { direction: "download", selection: entry("\uFFFDx", "file", "./\udce2\udc82x"), localFolder: "/home/me/" },
      "/home/me/\udce2\udc82x",
      "./\udce2\udc82x",
    ],
    // A server's name may hold a backslash: it is part of the name, not a separator.
    [
      "download of a name with a backslash",
      { direction: "download", selection: entry("a\\b.txt", "file", "/srv/a\\b.txt"), localFolder: "/home/me" },
      "/home/me/a\\b.txt",
      "/srv/a\\b.txt",
    ],
  ] as const)("%s", (_n, over, localPath, remotePath) => {
    const pending = formPending({ ...base, ...over });
    expect(pending).toStrictEqual({
      direction: over.direction,
      localPath,
      remotePath,
      size: 10,
      target: { host: "h", port: 22, username: "u", expectedFingerprint: "SHA256:f" },
    });
  });

  it.each([
    ["nothing selected", { selection: null }],
    ["a folder", { selection: entry("d", "directory") }],
    ["a symlink", { selection: entry("l", "symlink") }],
    ["not connected", { selection: entry("a"), connected: false }],
  ])("forms nothing for %s", (_n, over) => {
    expect(formPending({ ...base, direction: "upload", ...over })).toBeNull();
  });

  it.each([
    ["upload", "/x/a.TAR.GZ", true],
    ["upload", "/x/a.txt", false],
    ["download", "/x/a.zip", false],
    // Not an archive: the trailing backslash belongs to the name.
    ["upload", "/x/x.zip\\", false],
    ["upload", "/x/a\\b.zip", true],
  ] as const)("%s of %s is inspected first: %s", (direction, localPath, expected) => {
    expect(needsInspection({ direction, localPath, remotePath: "", size: 0, target: profile })).toBe(expected);
  });

  it.each([
    ["the same server", profile, true],
    ["another user", { ...profile, username: "v" }, false],
    ["another pin", { ...profile, expectedFingerprint: "SHA256:g" }, false],
    ["the port as text", { ...profile, port: "22" as unknown as number }, false],
  ])("add to queue for %s: %s", (_n, current, expected) => {
    const pending = formPending({ ...base, direction: "upload", selection: entry("a") })!;
    expect(targetMatches(pending, current)).toBe(expected);
  });
});

describe("move buttons", () => {
  it.each([
    [false, true, entry("a"), true],
    [true, true, entry("a"), false],
    [false, false, entry("a"), false],
    [false, true, entry("d", "directory"), false],
    [false, true, entry("l", "symlink"), false],
    [false, true, null, false],
  ])("upload: busy %s connected %s → %s", (busy, connected, sel, expected) => {
    expect(uploadEnabled(busy, connected, sel)).toBe(expected);
  });

  it.each([
    [false, true, "/home", entry("a"), true],
    [false, true, "", entry("a"), false],
    [true, true, "/home", entry("a"), false],
    [false, false, "/home", entry("a"), false],
    [false, true, "/home", entry("l", "symlink"), false],
  ])("download: busy %s connected %s folder %j → %s", (busy, connected, folder, sel, expected) => {
    expect(downloadEnabled(busy, connected, folder, sel)).toBe(expected);
  });
});

describe("bookmarks", () => {
  const list = [
    { id: "1", label: "a", path: "/a" },
    { id: "2", label: "b", path: "/b" },
  ];
  it("adding a bookmarked folder again moves it to the end with the new id", () => {
    expect(addBookmark(list, "/a", "3")).toEqual([
      { id: "2", label: "b", path: "/b" },
      { id: "3", label: "a", path: "/a" },
    ]);
  });
  it("labels a new bookmark with the base name", () => {
    expect(addBookmark([], "/Users/me/Cloud Drive/", "9")).toEqual([
      { id: "9", label: "Cloud Drive", path: "/Users/me/Cloud Drive/" },
    ]);
  });
  it("labels a folder with a backslash by its whole name", () => {
    expect(addBookmark([], "/home/me/a\\b", "7")).toEqual([{ id: "7", label: "a\\b", path: "/home/me/a\\b" }]);
  });
  it("removes by id", () => {
    expect(removeBookmark(list, "1")).toEqual([list[1]]);
  });
});

describe("row keys", () => {
  it.each([
    ["distinct paths", ["/x/a", "/x/b"]],
    ["a path listed twice", ["./sub", "./dup.txt", "./dup.txt"]],
    ["a path listed three times among others", ["/x/a", "/x/a", "/x/b", "/x/a"]],
    ["paths that look like keys", ["x", "x", "1:x", "0:x"]],
  ])("are unique for %s, and the same on every drawing", (_case, paths) => {
    const entries = paths.map((p) => entry(p.split("/").pop()!, "file", p));
    const keys = keyedRows(entries).map((r) => r.key);
    expect(new Set(keys).size).toBe(paths.length);
    expect(keyedRows(entries.map((e) => ({ ...e }))).map((r) => r.key)).toEqual(keys);
    expect(keyedRows(entries).map((r) => r.entry)).toEqual(entries);
  });
});
