import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { command } from "../bridge/commands";
import type { FileEntry, SftpProfile } from "../bridge/records";
import { useLatest } from "../lib/useLatest";
import { ListingCounter, listInto } from "./listing";

export interface BrowserInputs {
  inShell: boolean;
  // The server the remote pane lists, read when a listing is asked for.
  server: Readonly<RefObject<{ profile: SftpProfile }>>;
  report(failure: unknown): void;
}

// Both panes: their folders, listings and selections, the home folder and the shared filter.
// Only the answer to a pane's latest listing request may change that pane.
export function useBrowser({ inShell, server, report }: BrowserInputs) {
  const [localPath, setLocalPath] = useState("");
  const [remotePath, setRemotePath] = useState(".");
  const [homePath, setHomePath] = useState("");
  const [localEntries, setLocalEntries] = useState<FileEntry[]>([]);
  const [remoteEntries, setRemoteEntries] = useState<FileEntry[]>([]);
  const [localSelection, setLocalSelection] = useState<FileEntry | null>(null);
  const [remoteSelection, setRemoteSelection] = useState<FileEntry | null>(null);
  const [search, setSearch] = useState("");
  const localCounter = useRef(new ListingCounter());
  const remoteCounter = useRef(new ListingCounter());
  const latest = useLatest({ localPath, remotePath, localSelection, remoteSelection });

  const listLocal = useCallback(
    (path: string) =>
      listInto(
        localCounter.current,
        () => command("list_local", { path }),
        (entries) => {
          setLocalEntries(entries);
          setLocalPath(path);
          setLocalSelection(null);
        },
      ),
    [],
  );
  const listRemote = useCallback(
    (path: string) =>
      listInto(
        remoteCounter.current,
        () => command("list_remote", { profile: server.current.profile, path }),
        (entries) => {
          setRemoteEntries(entries);
          setRemotePath(path);
          setRemoteSelection(null);
        },
      ),
    [server],
  );

  // A new session's first listing replaces whatever a request of the previous one may still bring.
  const showRemote = useCallback((entries: FileEntry[]) => {
    remoteCounter.current.raise();
    setRemotePath(".");
    setRemoteEntries(entries);
    setRemoteSelection(null);
  }, []);

  const clearRemote = useCallback(() => {
    remoteCounter.current.raise();
    setRemoteSelection(null);
    setRemoteEntries([]);
    setRemotePath(".");
  }, []);

  // Start-up inside the shell: the home folder and its first listing, unless a folder was
  // already asked for.
  useEffect(() => {
    if (!inShell) return;
    let alive = true;
    command("local_home").then(
      (home) => {
        if (!alive) return;
        setHomePath(home);
        if (localCounter.current.value === 0) {
          listLocal(home).catch((failure) => alive && report(failure));
        }
      },
      (failure) => alive && report(failure),
    );
    return () => {
      alive = false;
    };
  }, [inShell, listLocal, report]);

  return {
    local: { path: localPath, entries: localEntries, selected: localSelection },
    remote: { path: remotePath, entries: remoteEntries, selected: remoteSelection },
    homePath,
    search,
    setSearch,
    setLocalSelection,
    setRemoteSelection,
    latest,
    listLocal,
    listRemote,
    showRemote,
    clearRemote,
  };
}
