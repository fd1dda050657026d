import { describe, expect, it } from "vitest";
import { baseName, dateText, isArchiveName, joinPath, parentPath, sizeText } from "./text";

describe("size text", () => {
  it.each([
    [0, "0 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1536, "1.5 KB"],
    [1024 ** 2 - 1, "1,024 KB"],
    [1024 ** 2, "1 MB"],
    [1.25 * 1024 ** 3, "1.3 GB"],
    [5 * 1024 ** 4, "5 TB"],
    [1024 ** 5, "1,024 TB"],
  ])("%d bytes in English reads %s", (bytes, text) => {
    expect(sizeText(bytes, "en-US")).toBe(text);
  });

  it("uses the locale's grouping and decimal signs", () => {
    expect(sizeText(1536, "de-DE")).toBe("1,5 KB");
    expect(sizeText(1024 ** 2 - 1, "de-DE")).toBe("1.024 KB");
    // Small counts are plain digits, never grouped.
    expect(sizeText(1000, "de-DE")).toBe("1000 B");
  });
});

describe("date text", () => {
  it.each([[null], [undefined], [0]])("%s reads as an em dash", (value) => {
    expect(dateText(value, "en-US")).toBe("\u2014");
  });

  it("shows the local date with a short month and no time of day", () => {
    const seconds = new Date(2024, 2, 5, 23, 59).getTime() / 1000;
    expect(dateText(seconds, "en-US")).toBe("Mar 5, 2024");
  });
});

describe("base name", () => {
  it.each([
    ["/", "/"],
    ["", ""],
    ["/Users/a/", "a"],
    ["C:\\x\\y.zip", "y.zip"],
    ["./docs/report.pdf", "report.pdf"],
    ["plain", "plain"],
  ])("%s gives %s", (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});

describe("archive-name test", () => {
  it.each([
    ["a.zip", true],
    ["b.ZIP", true],
    ["c.tar", true],
    ["d.TGZ", true],
    ["e.tar.gz", true],
    ["f.Tar.Gz", true],
    ["g.gz", false],
    ["zip", false],
    ["h.zip.txt", false],
    [".zip", true],
  ])("%s → %s", (name, expected) => {
    expect(isArchiveName(name)).toBe(expected);
  });
});

describe("path join", () => {
  it.each([
    ["/", "a", false, "/a"],
    ["/srv", "a", true, "/srv/a"],
    ["/srv/", "a", true, "/srv/a"],
    [".", "a", true, "./a"],
    ["C:\\x", "a", false, "C:\\x\\a"],
    ["C:\\", "a", false, "C:\\a"],
    // A remote folder always takes "/", whatever it contains.
    ["odd\\name", "a", true, "odd\\name/a"],
    ["/home/me", "a", false, "/home/me/a"],
  ])("%s + %s (remote %s) gives %s", (folder, name, remote, joined) => {
    expect(joinPath(folder, name, remote)).toBe(joined);
  });
});

describe("parent path", () => {
  it.each([
    ["", false, null],
    ["", true, null],
    ["/", false, null],
    ["/", true, null],
    ["/Users", false, "/"],
    ["/Users/me/", false, "/Users"],
    ["/Users/me/docs", false, "/Users/me"],
    ["./docs", true, "."],
    [".", true, null],
    ["docs", true, "."],
    ["docs", false, null],
    ["/srv/data//", true, "/srv"],
    ["C:\\", false, null],
    ["C:", false, null],
    ["C:/", false, null],
    ["C:\\Users", false, "C:\\"],
    ["C:\\Users\\me", false, "C:\\Users"],
    ["\\\\server\\share", false, null],
    ["\\\\server\\share\\", false, null],
    ["\\\\server\\share\\dir", false, "\\\\server\\share"],
    // A backslash is an ordinary character in a remote name.
    ["/srv/a\\b", true, "/srv"],
    ["C:\\", true, "."],
  ])("%s (remote %s) gives %s", (path, remote, parent) => {
    expect(parentPath(path, remote)).toBe(parent);
  });
});
