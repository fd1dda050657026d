// Everything the interface keeps between runs lives under these six keys.
import { EMPTY_PROFILE, type ServerTarget } from "../bridge/records";

export const KEYS = {
  profile: "vellmar.connection-profile.v1",
  bookmarks: "vellmar.connected-locations.v1",
  transfers: "vellmar.transfers.v1",
  theme: "vellmar.theme",
  showHidden: "vellmar.show-hidden",
  welcome: "vellmar.welcome.v1",
} as const;

type Store = Pick<Storage, "getItem" | "setItem" | "removeItem">;

function defaultStore(): Store | undefined {
  try {
    return window.localStorage;
  } catch {
    return undefined;
  }
}

// A missing or empty text counts as JSON null; null and unreadable texts give the default.
export function readStored<T>(key: string, fallback: T, store: Store | undefined = defaultStore()): unknown {
  let text: string | null = null;
  try {
    text = store?.getItem(key) ?? null;
  } catch {
    text = null;
  }
  if (text === null || text === "") return fallback;
  try {
    const parsed: unknown = JSON.parse(text);
    return parsed === null ? fallback : parsed;
  } catch {
    return fallback;
  }
}

// A refused write (quota, storage switched off) leaves the interface working on what it holds.
function write(key: string, text: string, store: Store | undefined): void {
  try {
    store?.setItem(key, text);
  } catch {
    /* kept in memory only */
  }
}

function remove(key: string, store: Store | undefined): void {
  try {
    store?.removeItem(key);
  } catch {
    /* nothing stored to remove */
  }
}

export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === "string" ? value : "";
}

function validPort(value: unknown): number {
  return typeof value === "number" && Number.isInteger(value) && value >= 1 && value <= 65535 ? value : 22;
}

export function readProfile(store: Store | undefined = defaultStore()): ServerTarget {
  const value = readStored(KEYS.profile, null, store);
  if (!isRecord(value)) return { ...EMPTY_PROFILE };
  return {
    host: text(value.host),
    port: validPort(value.port),
    username: text(value.username),
    expectedFingerprint: text(value.expectedFingerprint),
  };
}

// Only these four members are ever written: never a password, passphrase or key path.
export function writeProfile(profile: ServerTarget, store: Store | undefined = defaultStore()): void {
  const saved = {
    host: profile.host,
    port: profile.port,
    username: profile.username,
    expectedFingerprint: profile.expectedFingerprint,
  };
  write(KEYS.profile, JSON.stringify(saved), store);
}

export function removeProfile(store: Store | undefined = defaultStore()): void {
  remove(KEYS.profile, store);
}

export interface Bookmark {
  id: string;
  label: string;
  path: string;
}

export function readBookmarks(store: Store | undefined = defaultStore()): Bookmark[] {
  const value = readStored(KEYS.bookmarks, [], store);
  if (!Array.isArray(value)) return [];
  return value
    .filter(
      (item): item is Bookmark =>
        isRecord(item) && typeof item.id === "string" && typeof item.path === "string" && typeof item.label === "string",
    )
    .map(({ id, label, path }) => ({ id, label, path }));
}

export function writeBookmarks(list: Bookmark[], store: Store | undefined = defaultStore()): void {
  write(KEYS.bookmarks, JSON.stringify(list.map(({ id, label, path }) => ({ id, label, path }))), store);
}

// Any stored text is kept as it is: an unknown value matches no dark rule and presses no choice.
export function readTheme(store: Store | undefined = defaultStore()): string {
  const value = readStored(KEYS.theme, "system", store);
  return typeof value === "string" ? value : "system";
}

export function writeTheme(theme: string, store: Store | undefined = defaultStore()): void {
  write(KEYS.theme, JSON.stringify(theme), store);
}

export function readShowHidden(store: Store | undefined = defaultStore()): boolean {
  return readStored(KEYS.showHidden, false, store) === true;
}

export function writeShowHidden(show: boolean, store: Store | undefined = defaultStore()): void {
  write(KEYS.showHidden, JSON.stringify(show), store);
}

// The welcome flag is raw text, not JSON.
export function readWelcomeSeen(store: Store | undefined = defaultStore()): boolean {
  try {
    return (store?.getItem(KEYS.welcome) ?? "") !== "";
  } catch {
    return false;
  }
}

export function writeWelcomeSeen(store: Store | undefined = defaultStore()): void {
  write(KEYS.welcome, "1", store);
}

export function writeTransfers(jobs: unknown[], store: Store | undefined = defaultStore()): void {
  write(KEYS.transfers, JSON.stringify(jobs), store);
}
