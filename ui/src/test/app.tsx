import { render, screen, within } from "@testing-library/react";
import userEvent from "@testing-library/user-event";
import { App } from "../App";
import { KEYS } from "../lib/storage";
import type { EntryReport, Finding, ReviewedArchive } from "../lib/types";
import { entry, FINGERPRINT, installShell, type Handlers } from "./fakeShell";

export const HOME = "/home/me";
export const SERVER = { host: "files.example.org", port: 22, username: "me", expectedFingerprint: FINGERPRINT };

// The whole interface against a stand-in core whose home folder holds one file; `over` replaces
// or adds commands.
export function startApp(over: Handlers = {}, { welcomeSeen = true } = {}) {
  if (welcomeSeen) localStorage.setItem(KEYS.welcome, "1");
  const shell = installShell({
    "plugin:app|version": () => "0.3.2",
    local_home: () => HOME,
    list_local: () => [entry("notes.txt", "file", HOME, 2048)],
    probe_host_key: () => ({ ...SERVER, keyType: "Ed25519", fingerprint: FINGERPRINT, pinned: true }),
    list_remote: () => [],
    check_desktop_update: () => null,
    ...over,
  });
  const user = userEvent.setup();
  render(<App />);
  return { shell, user };
}

// Connects to SERVER with a password, its pin already saved.
export async function connect(user: ReturnType<typeof userEvent.setup>) {
  await user.click(screen.getByRole("button", { name: "Quick Connect" }));
  const dialog = screen.getByRole("dialog");
  await user.click(within(dialog).getByRole("button", { name: "Password" }));
  await user.type(within(dialog).getByLabelText("Session password"), "s3cret");
  await user.click(within(dialog).getByRole("button", { name: "Connect" }));
  await screen.findByText(`Connected to ${SERVER.host} · host key verified`);
}

export function saveServer() {
  localStorage.setItem(KEYS.profile, JSON.stringify(SERVER));
}

export const logText = () => document.querySelector(".log")?.textContent ?? "";

export function report(entries: EntryReport[], sha256 = "ab".repeat(32)): ReviewedArchive {
  const danger = (e: EntryReport) => e.findings.some((f) => f.severity === "danger");
  const warning = (e: EntryReport) => e.findings.some((f) => f.severity === "warning");
  return {
    format: "ZIP",
    entries,
    unsafeEntries: entries.filter(danger).length,
    warningEntries: entries.filter(warning).length,
    totalBytes: entries.reduce((sum, e) => sum + e.size, 0),
    sha256,
  };
}

export const DANGER: Finding = { severity: "danger", code: "path-traversal", message: "Path escapes the extraction folder" };
export const WARNING: Finding = { severity: "warning", code: "executable", message: "Executable or script; review before opening" };

export function archiveEntry(name: string, findings: EntryReport["findings"] = [], size = 10): EntryReport {
  return { name, entryType: "file", size, compressedSize: size, findings };
}
