import { describe, expect, it } from "vitest";
import { baseName, dateText, isArchiveName, joinPath, parentPath, sizeText, visibleName, visiblePath, visibleText } from "./text";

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
    ["./docs/report.pdf", "report.pdf"],
    ["plain", "plain"],
    // A backslash is a character of a name.
    ["/home/me/a\\b", "a\\b"],
    ["/home/me/a\\b/", "a\\b"],
    ["/srv/a\\b.txt", "a\\b.txt"],
    ["/home/me/x.zip\\", "x.zip\\"],
    ["/home/me/\\", "\\"],
    ["C:\\x\\y.zip", "C:\\x\\y.zip"],
  ])("%s gives %s", (path, name) => {
    expect(baseName(path)).toBe(name);
  });
});

describe("visible text", () => {
  const shown = (code: number) => `\u27E8U+${code.toString(16).toUpperCase().padStart(4, "0")}\u27E9`;

  // Each listed range at both edges, spelled out; the code point just outside each edge unchanged.
  it.each([
    ["0000", true],
    ["001F", true],
    ["0020", false],
    ["007E", false],
    ["007F", true],
    ["009F", true],
    ["00A0", false],
    ["200A", false],
    ["200B", true],
    ["200C", true],
    ["200D", true],
    ["200E", true],
    ["200F", true],
    ["2010", false],
    ["2029", false],
    ["202A", true],
    ["202E", true],
    ["202F", false],
    ["2065", false],
    ["2066", true],
    ["2069", true],
    ["206A", false],
    ["FEFE", false],
    ["FEFF", true],
    ["FF00", false],
  ])("U+%s inside a name is spelled out: %s", (hex, spelled) => {
    const code = parseInt(hex, 16);
    const name = `a${String.fromCharCode(code)}b`;
    expect(visibleText(name)).toBe(spelled ? `a${shown(code)}b` : name);
  });

  it.each([
    ["the right-to-left override", "invoice\u202Etxt.exe", "invoice\u27E8U+202E\u27E9txt.exe"],
    ["a newline and a tab", "two\nlines\t.txt", "two\u27E8U+000A\u27E9lines\u27E8U+0009\u27E9.txt"],
    ["a C1 next line", "x\u0085y", "x\u27E8U+0085\u27E9y"],
    ["two in a row", "\u2067\u2069", "\u27E8U+2067\u27E9\u27E8U+2069\u27E9"],
    ["a byte-order mark at the start", "\uFEFFreport.pdf", "\u27E8U+FEFF\u27E9report.pdf"],
    ["a lone high surrogate at the end", "x\uD83D", "x\uFFFD"],
    ["a lone low surrogate, as a byte that is not UTF-8", "x\uDCFF.txt", "x\uFFFD.txt"],
    ["a low before a high is two lone ones", "\uDE00\uD83D", "\uFFFD\uFFFD"],
    ["a high followed by a letter", "\uD83Da", "\uFFFDa"],
    ["a pair of surrogates is one character and stays", "smile\uD83D\uDE00.png", "smile\uD83D\uDE00.png"],
    ["a pair beside a lone one", "\uD834\uDD1E\uDC80", "\uD834\uDD1E\uFFFD"],
    ["Arabic letters", "\u0645\u0644\u0641.txt", "\u0645\u0644\u0641.txt"],
    ["Hebrew letters", "/srv/\u05E7\u05D5\u05D1\u05E5.txt", "/srv/\u05E7\u05D5\u05D1\u05E5.txt"],
    ["an ordinary path", "C:\\Users\\me\\notes (1).txt", "C:\\Users\\me\\notes (1).txt"],
    ["the empty text", "", ""],
  ])("%s", (_case, text, expected) => {
    expect(visibleText(text)).toBe(expected);
  });

  it("gives well-formed text that no longer holds a formatting or control character", () => {
    const every = Array.from({ length: 0x10000 }, (_, code) => String.fromCharCode(code)).join("");
    const shownText = visibleText(every);
    expect(shownText).not.toMatch(/[\0-\x1F\x7F-\x9F\u200B-\u200F\u202A-\u202E\u2066-\u2069\uFEFF]|\p{Cs}/u);
    // encodeURIComponent refuses text with a lone surrogate.
    expect(() => encodeURIComponent(shownText)).not.toThrow();
  });
});

describe("visible name", () => {
  const sp = "\u27E8U+0020\u27E9";

  it.each([
    ["a plain name", "notes.txt", "notes.txt"],
    ["two blanks at the end", "notes.txt  ", `notes.txt${sp}${sp}`],
    ["a run of blanks inside stays as it is", "a  b.txt", "a  b.txt"],
    ["a name of three blanks", "   ", `${sp}${sp}${sp}`],
    ["a name of one blank", " ", sp],
    ["leading blanks", "  notes.txt", `${sp}${sp}notes.txt`],
    ["blanks at both ends, one inside", " a b ", `${sp}a b${sp}`],
    ["a tab at the end, one inside", "a\tb\t", "a\u27E8U+0009\u27E9b\u27E8U+0009\u27E9"],
    ["a no-break space at the start", "\u00A0x", "\u27E8U+00A0\u27E9x"],
    ["a no-break space inside stays", "x\u00A0y", "x\u00A0y"],
    ["an ideographic space at the end", "x\u3000", "x\u27E8U+3000\u27E9"],
    ["an em space and a line separator at the end", "x\u2003\u2028", "x\u27E8U+2003\u27E9\u27E8U+2028\u27E9"],
    ["a narrow no-break space at the start", "\u202Fx", "\u27E8U+202F\u27E9x"],
    // Zero-width characters are no white space but are spelled out wherever they are.
    ["a zero-width space at the end", "x\u200B", "x\u27E8U+200B\u27E9"],
    ["blanks around an override", " \u202E ", `${sp}\u27E8U+202E\u27E9${sp}`],
    ["the empty name", "", ""],
  ])("%s", (_case, name, shown) => {
    expect(visibleName(name)).toBe(shown);
  });

  it.each([
    ["/home/me/dl/notes.txt  ", `/home/me/dl/notes.txt${sp}${sp}`],
    ["/home/me/dl/   ", `/home/me/dl/${sp}${sp}${sp}`],
    ["./ sub /a  b.txt", `./${sp}sub${sp}/a  b.txt`],
    ["/srv/data/", "/srv/data/"],
    ["/", "/"],
    ["/srv/in\u2066box", "/srv/in\u27E8U+2066\u27E9box"],
  ])("the path %j shows as %j", (path, shown) => {
    expect(visiblePath(path)).toBe(shown);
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
    ["x.zip\\", false],
    ["x.zip\\.txt", false],
  ])("%s → %s", (name, expected) => {
    expect(isArchiveName(name)).toBe(expected);
  });
});

describe("path join", () => {
  // Local and remote paths alike: "/" is the one separator.
  it.each([
    ["/", "a", "/a"],
    ["/srv", "a", "/srv/a"],
    ["/srv/", "a", "/srv/a"],
    [".", "a", "./a"],
    ["/home/me", "a", "/home/me/a"],
    ["/home/me/a\\b", "x.txt", "/home/me/a\\b/x.txt"],
    ["/home/me/a\\b/sub", "x.txt", "/home/me/a\\b/sub/x.txt"],
    ["/home/me/a\\", "x.txt", "/home/me/a\\/x.txt"],
    ["/home/me/\\\\server\\share", "x", "/home/me/\\\\server\\share/x"],
    ["odd\\name", "a", "odd\\name/a"],
  ])("%s + %s gives %s", (folder, name, joined) => {
    expect(joinPath(folder, name)).toBe(joined);
  });
});

describe("parent path", () => {
  it.each([
    ["", false, null],
    ["", true, null],
    ["/", false, null],
    ["/", true, null],
    ["//", false, null],
    ["//", true, null],
    ["/Users", false, "/"],
    ["/Users/me/", false, "/Users"],
    ["/Users/me/docs", false, "/Users/me"],
    ["./docs", true, "."],
    [".", true, null],
    ["docs", true, "."],
    ["docs", false, null],
    ["/srv/data//", true, "/srv"],
    ["/srv/a\\b", true, "/srv"],
    // Local paths have no drive or share roots, and a backslash never separates.
    ["/home/me/a\\b", false, "/home/me"],
    ["/home/me/a\\b\\", false, "/home/me"],
    ["/home/me/\\", false, "/home/me"],
    ["/\\", false, "/"],
    ["/home/me/C:\\x", false, "/home/me"],
    ["/home/me/C:", false, "/home/me"],
    ["/home/me/\\\\server\\share", false, "/home/me"],
    ["/C:", false, "/"],
    ["C:\\Users", false, null],
    ["C:\\", true, "."],
  ])("%s (remote %s) gives %s", (path, remote, parent) => {
    expect(parentPath(path, remote)).toBe(parent);
  });
});
