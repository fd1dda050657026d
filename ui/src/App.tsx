import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { ConnectDialog } from "./connect/ConnectDialog";
import { Frame } from "./frame/Frame";
import { browseProps, type Browse } from "./views/files/browse";
import { ConnectionsView } from "./views/connections/ConnectionsView";
import { ForgetDialog } from "./views/connections/ForgetDialog";
import { FilesView } from "./views/files/FilesView";
import { TransferDialog } from "./views/files/TransferDialog";
import { ArchivesView } from "./views/archives/ArchivesView";
import { SettingsView } from "./views/settings/SettingsView";
import { DiscardDialog } from "./views/transfers/DiscardDialog";
import { TransfersView } from "./views/transfers/TransfersView";
import { WelcomeDialog } from "./welcome/WelcomeDialog";
import { useTransferQueue } from "./queue/useTransferQueue";
import { useUpdates } from "./queue/useUpdates";
import { withRecent } from "./lib/archive";
import { addBookmark, formPending, needsInspection, removeBookmark, targetMatches } from "./lib/browse";
import { command } from "./lib/commands";
import { withoutSecrets } from "./lib/connect";
import { deviceLabel, effectiveTheme, type ViewName } from "./lib/frame";
import { decideShortcut } from "./lib/keys";
import { ListingCounter, listInto } from "./lib/listing";
import { appVersion, pickFile, pickFolder } from "./lib/platform";
import { hasActiveJob, type PendingTransfer, type TransferJob } from "./lib/queue";
import { createRunner, type RunnerHooks } from "./lib/runner";
import { insideShell } from "./lib/shell";
import { installBusy } from "./lib/updates";
import { errorStatus, notice, type StatusMessage } from "./lib/status";
import {
  readBookmarks,
  readProfile,
  readShowHidden,
  readTheme,
  readWelcomeSeen,
  removeProfile,
  writeBookmarks,
  writeProfile,
  writeShowHidden,
  writeTheme,
  writeWelcomeSeen,
  type Bookmark,
} from "./lib/storage";
import { baseName, isArchiveName, parentPath, sizeText } from "./lib/text";
import {
  EMPTY_PROFILE,
  type FileEntry,
  type ReviewedArchive,
  type SftpProfile,
  type TransferReceipt,
} from "./lib/types";
import { uuidV4 } from "./lib/uuid";

export type FrameDialog = "welcome" | "connect" | "transfer" | "discard" | "forget";

export interface Inspection {
  path: string;
  report: ReviewedArchive;
}

const DARK_QUERY = "(prefers-color-scheme: dark)";

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === "function" && window.matchMedia(DARK_QUERY).matches;
}

// The root holds every piece of state that more than one view needs.
export function App() {
  const inShell = useMemo(() => insideShell(), []);
  const device = useMemo(() => deviceLabel(navigator.platform ?? ""), []);

  const [view, setView] = useState<ViewName>("Files");
  const [themePreference, setThemePreference] = useState(readTheme);
  const [systemDark, setSystemDark] = useState(systemPrefersDark);
  const [version, setVersion] = useState("");
  const [profile, setProfile] = useState<SftpProfile>(() => readProfile());
  const [connected, setConnected] = useState(false);
  const [bookmarks, setBookmarks] = useState<Bookmark[]>(readBookmarks);
  const [localPath, setLocalPath] = useState("");
  const [remotePath, setRemotePath] = useState(".");
  const [homePath, setHomePath] = useState("");
  const [localEntries, setLocalEntries] = useState<FileEntry[]>([]);
  const [remoteEntries, setRemoteEntries] = useState<FileEntry[]>([]);
  const [localSelection, setLocalSelection] = useState<FileEntry | null>(null);
  const [remoteSelection, setRemoteSelection] = useState<FileEntry | null>(null);
  const [search, setSearch] = useState("");
  const [showHidden, setShowHidden] = useState(readShowHidden);
  const [operation, setOperation] = useState("");
  const [status, setStatus] = useState<StatusMessage | null>(null);
  const [dialog, setDialog] = useState<FrameDialog | null>(() =>
    !readWelcomeSeen() && readProfile().host === "" ? "welcome" : null,
  );
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [recentArchives, setRecentArchives] = useState<string[]>([]);
  const [createSources, setCreateSources] = useState<string[]>([]);
  const [pending, setPending] = useState<PendingTransfer | null>(null);
  const [archiveWaiting, setArchiveWaiting] = useState(false);
  const [jobToRemove, setJobToRemove] = useState<TransferJob | null>(null);
  const [transferFilter, setTransferFilter] = useState("All");
  const [busy, setBusy] = useState(false);

  const localCounter = useRef(new ListingCounter());
  const remoteCounter = useRef(new ListingCounter());
  const generation = useRef(0);
  const searchBox = useRef<HTMLInputElement>(null);

  // Handlers that run later read the state of their moment through this.
  const live = useRef({ profile, connected, bookmarks, pending, localPath, remotePath, dialog, view, busy });
  live.current = { profile, connected, bookmarks, pending, localPath, remotePath, dialog, view, busy };

  const report = useCallback((failure: unknown) => setStatus(errorStatus(failure)), []);
  const notify = useCallback((message: string) => setStatus(notice(message)), []);

  const hooks = useRef<RunnerHooks>({ begin() {}, fail() {}, end() {} });
  hooks.current = {
    begin(label) {
      setOperation(label);
      setBusy(true);
      setStatus(null);
    },
    fail: report,
    end() {
      setOperation("");
      setBusy(false);
    },
  };
  const runner = useRef(createRunner(() => hooks.current));
  const start = useCallback((label: string, work: () => Promise<unknown> | unknown) => {
    void runner.current.start(label, work);
  }, []);

  // Listings: only the latest request of a pane may change it.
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
        () => command("list_remote", { profile: live.current.profile, path }),
        (entries) => {
          setRemoteEntries(entries);
          setRemotePath(path);
          setRemoteSelection(null);
        },
      ),
    [],
  );

  const onFinished = useCallback(
    (job: TransferJob, receipt: TransferReceipt) => {
      const word = job.direction === "upload" ? "Upload" : "Download";
      notify(`${word} complete · ${baseName(job.localPath)} · ${sizeText(receipt.bytes)}`);
      const now = live.current;
      if (job.direction === "upload" && now.connected) listRemote(now.remotePath).catch(report);
      if (job.direction === "download" && now.localPath !== "") listLocal(now.localPath).catch(report);
    },
    [listLocal, listRemote, notify, report],
  );

  const queue = useTransferQueue({ profile, connected, onFinished });
  const updates = useUpdates();
  const transferActive = hasActiveJob(queue.jobs);
  const queueJobs = useRef(queue.jobs);
  queueJobs.current = queue.jobs;
  const localSelectionRef = useRef(localSelection);
  localSelectionRef.current = localSelection;
  const remoteSelectionRef = useRef(remoteSelection);
  remoteSelectionRef.current = remoteSelection;
  const theme = effectiveTheme(themePreference, systemDark);

  // Theme: applied to the document at once and kept in storage.
  useEffect(() => {
    document.documentElement.dataset.theme = theme;
    writeTheme(themePreference);
  }, [theme, themePreference]);

  useEffect(() => {
    writeShowHidden(showHidden);
  }, [showHidden]);

  useEffect(() => {
    if (typeof window.matchMedia !== "function") return;
    const query = window.matchMedia(DARK_QUERY);
    const follow = () => setSystemDark(query.matches);
    follow();
    query.addEventListener?.("change", follow);
    return () => query.removeEventListener?.("change", follow);
  }, []);

  // Start-up inside the shell: version, home folder and its first listing.
  useEffect(() => {
    if (!inShell) return;
    let alive = true;
    appVersion().then(
      (v) => alive && setVersion(v),
      () => {},
    );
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

  const openConnect = useCallback(() => {
    if (hasActiveJob(queueJobs.current)) return;
    setDialog("connect");
  }, []);

  // Shortcuts: one key-down listener for the window.
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      const now = live.current;
      const decision = decideShortcut(event, {
        dialogOpen: now.dialog !== null,
        busy: runner.current.busy,
        transferActive: hasActiveJob(queueJobs.current),
      });
      if (decision === "ignore") return;
      event.preventDefault();
      if (decision === "connect") setDialog("connect");
      if (decision === "find") {
        setView("Files");
        requestAnimationFrame(() => searchBox.current?.focus());
      }
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  // Archives.
  const inspectPath = useCallback(async (path: string) => {
    const answer = await command("inspect_archive", { path });
    setInspection({ path, report: answer });
    setRecentArchives((list) => withRecent(list, path));
    setView("Archives");
    return answer;
  }, []);

  const dropPending = useCallback(() => {
    setPending(null);
    setArchiveWaiting(false);
  }, []);

  const openArchive = useCallback(
    (path?: string) =>
      start("Opening archive", async () => {
        const chosen = path ?? (await pickFile(true));
        if (!chosen) return;
        const waitingPending = live.current.pending;
        if (waitingPending && waitingPending.localPath !== chosen) dropPending();
        await inspectPath(chosen);
      }),
    [dropPending, inspectPath, start],
  );

  // Connection.
  const onConnected = useCallback(
    (wire: SftpProfile, entries: FileEntry[]) => {
      generation.current += 1;
      remoteCounter.current.raise();
      setProfile(wire);
      setConnected(true);
      setRemotePath(".");
      setRemoteEntries(entries);
      setRemoteSelection(null);
      writeProfile(wire);
      dropPending();
      setDialog(null);
      setView("Files");
      notify(`Connected to ${wire.host} · host key verified`);
    },
    [dropPending, notify],
  );

  const disconnect = useCallback(() => {
    generation.current += 1;
    remoteCounter.current.raise();
    setConnected(false);
    setRemoteSelection(null);
    setRemoteEntries([]);
    setRemotePath(".");
    dropPending();
    setProfile((p) => withoutSecrets(p));
  }, [dropPending]);

  const forget = useCallback(() => {
    disconnect();
    removeProfile();
    setProfile({ ...EMPTY_PROFILE });
    setDialog(null);
  }, [disconnect]);

  // Files.
  const formTransfer = useCallback(
    (direction: "upload" | "download") => {
      const now = live.current;
      const record = formPending({
        direction,
        selection: direction === "upload" ? localSelectionRef.current : remoteSelectionRef.current,
        connected: now.connected,
        localFolder: now.localPath,
        remoteFolder: now.remotePath,
        profile: now.profile,
      });
      if (!record) return;
      const remembered = generation.current;
      if (needsInspection(record)) {
        start("Inspecting before upload", async () => {
          const answer = await inspectPath(record.localPath);
          if (generation.current !== remembered) return;
          setPending({ ...record, reviewedSha256: answer.sha256 });
          setArchiveWaiting(true);
        });
        return;
      }
      setArchiveWaiting(false);
      setPending(record);
      setDialog("transfer");
    },
    [inspectPath, start],
  );

  const addToQueue = useCallback(() => {
    const now = live.current;
    if (!now.pending || !now.connected || !targetMatches(now.pending, now.profile)) return;
    queue.enqueue(now.pending);
    dropPending();
    setDialog(null);
    setView("Transfers");
  }, [dropPending, queue]);

  const browse: Browse = browseProps({
    busy,
    connected,
    search,
    showHidden,
    local: { path: localPath, entries: localEntries, selected: localSelection },
    remote: { path: remotePath, entries: remoteEntries, selected: remoteSelection },
    onSelectLocal: setLocalSelection,
    onSelectRemote: setRemoteSelection,
    onOpenLocal: (entry) => {
      if (entry.kind === "directory") start("Opening folder", () => listLocal(entry.path));
      else if (isArchiveName(entry.name)) openArchive(entry.path);
    },
    onOpenRemote: (entry) => {
      if (entry.kind === "directory") start("Opening remote folder", () => listRemote(entry.path));
    },
    onReadLocal: (which) => {
      const path = which === "parent" ? parentPath(localPath, false) : localPath;
      if (path) start("Reading folder", () => listLocal(path));
    },
    onReadRemote: (which) => {
      const path = which === "parent" ? parentPath(remotePath, true) : remotePath;
      if (path) start("Reading remote folder", () => listRemote(path));
    },
    onChooseLocal: () =>
      start("Opening folder", async () => {
        const folder = await pickFolder();
        if (!folder) return;
        await listLocal(folder);
        setView("Files");
      }),
    onConnect: openConnect,
    onUpload: () => formTransfer("upload"),
    onDownload: () => formTransfer("download"),
    onInspect: (entry) => openArchive(entry.path),
    onAddToArchive: (entry) => {
      setCreateSources([entry.path]);
      setView("Archives");
    },
  });

  const places = {
    homePath,
    bookmarks,
    onHome: () => {
      setView("Files");
      start("Reading home folder", () => listLocal(homePath));
    },
    onBookmark: (bookmark: Bookmark) => {
      setView("Files");
      start("Opening local folder", () => listLocal(bookmark.path));
    },
    onAddFolder: () =>
      start("Choosing local bookmark", async () => {
        const folder = await pickFolder();
        if (!folder) return;
        const list = addBookmark(live.current.bookmarks, folder, uuidV4());
        setBookmarks(list);
        writeBookmarks(list);
      }),
  };

  const closeWelcome = useCallback(() => {
    writeWelcomeSeen();
    setDialog(null);
  }, []);

  return (
    <Frame
      theme={theme}
      view={view}
      onView={setView}
      device={device}
      version={version}
      profile={profile}
      connected={connected}
      busy={busy}
      transferActive={transferActive}
      unfinished={queue.jobs.filter((j) => j.status !== "finished").length}
      updateAvailable={updates.available !== null}
      places={places}
      inspectedPath={inspection?.path ?? null}
      search={search}
      onSearch={setSearch}
      searchBox={searchBox}
      onConnect={openConnect}
      operation={operation}
      status={status}
      onDismiss={() => setStatus(null)}
      archives={
        <ArchivesView
          visible={view === "Archives" && dialog === null}
          inspection={inspection}
          recentArchives={recentArchives}
          openArchive={openArchive}
          busy={busy}
          start={start}
          archiveWaiting={archiveWaiting}
          onReviewDestination={() => live.current.pending && setDialog("transfer")}
          onCancelUpload={dropPending}
          createSources={createSources}
          notify={notify}
        />
      }
    >
      {view === "Files" && <FilesView browse={browse} jobs={queue.jobs} progress={queue.progress} onTransfers={() => setView("Transfers")} />}
      {view === "Connections" && (
        <ConnectionsView
          profile={profile}
          connected={connected}
          busy={busy}
          transferActive={transferActive}
          onConnect={openConnect}
          onDisconnect={disconnect}
          onForget={() => setDialog("forget")}
        />
      )}
      {view === "Transfers" && (
        <TransfersView
          jobs={queue.jobs}
          progress={queue.progress}
          filter={transferFilter}
          onFilter={setTransferFilter}
          onClearFinished={queue.clearFinished}
          onRetry={(job) => {
            try {
              queue.retry(job);
            } catch (failure) {
              report(failure);
            }
          }}
          onDiscard={(job) => {
            setJobToRemove(job);
            setDialog("discard");
          }}
        />
      )}
      {view === "Settings" && (
        <SettingsView
          themePreference={themePreference}
          onThemePreference={setThemePreference}
          showHidden={showHidden}
          onShowHidden={setShowHidden}
          bookmarks={bookmarks}
          onAddFolder={places.onAddFolder}
          onRemoveBookmark={(id) => {
            const list = removeBookmark(live.current.bookmarks, id);
            setBookmarks(list);
            writeBookmarks(list);
          }}
          version={version}
          updates={updates}
          inShell={inShell}
          installBlocked={installBusy(busy, queue.jobs)}
        />
      )}
      {dialog === "welcome" && (
        <WelcomeDialog
          onClose={closeWelcome}
          onOpenArchive={() => {
            closeWelcome();
            setView("Archives");
            openArchive();
          }}
          onConnect={() => {
            closeWelcome();
            openConnect();
          }}
        />
      )}
      {dialog === "connect" && (
        <ConnectDialog
          saved={profile}
          onClose={() => setDialog(null)}
          onConnected={onConnected}
          onMismatch={disconnect}
        />
      )}
      {dialog === "transfer" && pending && (
        <TransferDialog pending={pending} onCancel={() => setDialog(null)} onQueue={addToQueue} />
      )}
      {dialog === "forget" && (
        <ForgetDialog host={profile.host} onCancel={() => setDialog(null)} onForget={forget} />
      )}
      {dialog === "discard" && jobToRemove && (
        <DiscardDialog
          job={jobToRemove}
          onKeep={() => setDialog(null)}
          onRemove={() => {
            const job = jobToRemove;
            setDialog(null);
            start("Removing transfer", () => queue.discard(job));
          }}
        />
      )}
    </Frame>
  );
}
