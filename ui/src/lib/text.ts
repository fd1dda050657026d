// Text forms shared by every view: sizes, dates, names and paths.

const UNITS = ["B", "KB", "MB", "GB", "TB"] as const;

// Building an Intl formatter costs far more than using one, and every row of a pane needs two.
const formatters = new Map<string, Intl.NumberFormat | Intl.DateTimeFormat>();

function cached<T extends Intl.NumberFormat | Intl.DateTimeFormat>(
  kind: string,
  locale: string | string[] | undefined,
  make: () => T,
): T {
  const key = `${kind}|${locale === undefined ? "" : String(locale)}`;
  let formatter = formatters.get(key) as T | undefined;
  if (!formatter) {
    formatter = make();
    formatters.set(key, formatter);
  }
  return formatter;
}

export function sizeText(bytes: number, locale?: string | string[]): string {
  if (bytes < 1024) return `${Math.trunc(bytes)} B`;
  const exponent = Math.min(4, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = bytes / 1024 ** exponent;
  const number = cached("size", locale, () => new Intl.NumberFormat(locale, { maximumFractionDigits: 1 })).format(value);
  return `${number} ${UNITS[exponent]}`;
}

export function dateText(seconds: number | null | undefined, locale?: string | string[]): string {
  if (!seconds) return "\u2014";
  const format = cached(
    "date",
    locale,
    () => new Intl.DateTimeFormat(locale, { month: "short", day: "numeric", year: "numeric" }),
  );
  return format.format(new Date(seconds * 1000));
}

// "/" is the only separator of a path, local or remote: on this system a backslash, a colon or
// a leading pair of backslashes is part of a name, not a drive or a share.
export function baseName(path: string): string {
  const pieces = path.split("/").filter((piece) => piece !== "");
  return pieces.length ? pieces[pieces.length - 1]! : path;
}

// Characters that reorder or hide the text around them: bidirectional embeddings, overrides,
// isolates and marks, zero-width characters, the byte-order mark, and the C0 and C1 controls.
// Spelled out, "invoice\u202Etxt.exe" can no longer pass for "invoiceexe.txt". A lone surrogate
// (an undecodable byte carried in a path) is not text at all and shows as U+FFFD.
const DISGUISING = /[\0-\x1F\x7F-\x9F\u200B-\u200F\u202A-\u202E\u2066-\u2069\uFEFF]|\p{Cs}/gu;

// How a name, a path or a text that echoes one is shown. Only the display uses it: commands get
// the exact text, and search matches the real name.
export function visibleText(text: string): string {
  return text.replace(DISGUISING, (c) => {
    const code = c.charCodeAt(0);
    if (code >= 0xd800 && code <= 0xdfff) return "\uFFFD";
    return spelled(code);
  });
}

function spelled(code: number): string {
  return `\u27E8U+${code.toString(16).toUpperCase().padStart(4, "0")}\u27E9`;
}

// White space that opens or closes a name takes no visible room: "notes.txt" and "notes.txt  "
// would look the same, and a name of blanks alone like no name at all.
const EDGE_SPACE = /^\p{White_Space}+|\p{White_Space}+$/gu;

// How a name is shown: its visible text with the white space at either end spelled out. White
// space inside is kept as it is; the elements that show names keep runs of it (class name-text).
export function visibleName(name: string): string {
  return visibleText(name.replace(EDGE_SPACE, (run) => Array.from(run, (c) => spelled(c.codePointAt(0)!)).join("")));
}

// How a path is shown: every name in it as visibleName shows it.
export function visiblePath(path: string): string {
  return path.split("/").map(visibleName).join("/");
}

export function isArchiveName(name: string): boolean {
  return /\.(zip|tar|tgz|tar\.gz)$/i.test(name);
}

export function joinPath(folder: string, name: string): string {
  return folder.endsWith("/") ? folder + name : `${folder}/${name}`;
}

// A remote path without a folder part lies in the server's home folder "."; a local one has no
// parent then.
export function parentPath(path: string, remote: boolean): string | null {
  const trimmed = path.replace(/\/+$/, "");
  if (trimmed === "") return null;
  const last = trimmed.lastIndexOf("/");
  if (last < 0) return remote && trimmed !== "." ? "." : null;
  return last === 0 ? "/" : trimmed.slice(0, last);
}
