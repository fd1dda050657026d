import { useCallback, useMemo, useRef, useState } from "react";
import { useArchives } from "./archives/useArchives";
import { pickFile, pickFolder } from "./bridge/platform";
import type { FileEntry, SftpProfile, TransferReceipt } from "./bridge/records";
import { insideShell } from "./bridge/shell";
import { ConnectDialog } from "./connection/ConnectDialog";
import { ConnectionsView } from "./connection/ConnectionsView";
import { ForgetDialog } from "./connection/ForgetDialog";
import { useConnection } from "./connection/useConnection";
import { formPending, needsInspection, targetMatches, type Browse } from "./files/browse";
import { FilesView } from "./files/FilesView";
import { useBrowser } from "./files/useBrowser";
import { Frame } from "./frame/Frame";
import { deviceLabel } from "./frame/rules";
import { useAppVersion } from "./frame/useAppVersion";
import { useShortcuts } from "./frame/useShortcuts";
import { useTheme } from "./frame/useTheme";
import { useView } from "./frame/useView";
import { readProfile, readWelcomeSeen, writeWelcomeSeen, type Bookmark } from "./lib/storage";
import { baseName, isArchiveName, parentPath, sizeText, visibleName } from "./lib/text";
import { useLatest } from "./lib/useLatest";
import { useOperations } from "./lib/useOperations";
import { usePreferences } from "./settings/usePreferences";
import { DiscardDialog } from "./transfers/DiscardDialog";
import { hasActiveJob, unfinishedCount, type TransferJob } from "./transfers/queue";
import { TransferDialog } from "./transfers/TransferDialog";
import { usePendingTransfer } from "./transfers/usePendingTransfer";
import { useTransferQueue } from "./transfers/useTransferQueue";
import { installBusy } from "./updates/updates";
import { useUpdates } from "./updates/useUpdates";
import { ArchivesPage, SettingsPage, TransfersPage, viewReady } from "./views";
import { WelcomeDialog } from "./welcome/WelcomeDialog";

export type FrameDialog = "welcome" | "connect" | "transfer" | "discard" | "forget";

// The root composes the features' hooks and holds only what ties them together: the open dialog.
export function App() {
  const inShell = useMemo(() => insideShell(), []);
  const device = useMemo(() => deviceLabel(navigator.platform ?? ""), []);

  const { view, archivesOpened, show } = useView(viewReady);
  const { theme, themePreference, setThemePreference } = useTheme();
  const preferences = usePreferences();
  // The update check is asked first, then the version, then the home folder.
  const updates = useUpdates();
  const version = useAppVersion(inShell);
  const ops = useOperations();
  const { start, report, notify } = ops;
  const connection = useConnection();
  const browser = useBrowser({ inShell, server: connection.latest, report });
  const pending = usePendingTransfer();
  const showArchives = useCallback(() => show("Archives"), [show]);
  const archives = useArchives(showArchives);
  const [dialog, setDialog] = useState<FrameDialog | null>(() =>
    !readWelcomeSeen() && readProfile().host === "" ? "welcome" : null,
  );
  const [jobToRemove, setJobToRemove] = useState<TransferJob | null>(null);
  const [transferFilter, setTransferFilter] = useState("All");
  const searchBox = useRef<HTMLInputElement>(null);

  // Handlers that run later read the state of their moment through these.
  const openDialog = useLatest(dialog);

  const { listLocal, listRemote } = browser;
  const onFinished = useCallback(
    (job: TransferJob, receipt: TransferReceipt) => {
      const word = job.direction === "upload" ? "Upload" : "Download";
      notify(`${word} complete · ${visibleName(baseName(job.localPath))} · ${sizeText(receipt.bytes)}`);
      const { connected } = connection.latest.current;
      const { localPath, remotePath } = browser.latest.current;
      if (job.direction === "upload" && connected) listRemote(remotePath).catch(report);
      if (job.direction === "download" && localPath !== "") listLocal(localPath).catch(report);
    },
    [browser.latest, connection.latest, listLocal, listRemote, notify, report],
  );

  const queue = useTransferQueue({ profile: connection.profile, connected: connection.connected, onFinished });
  const transferActive = hasActiveJob(queue.jobs);
  const jobs = useLatest(queue.jobs);

  const openConnect = useCallback(() => {
    if (hasActiveJob(jobs.current)) return;
    setDialog("connect");
  }, [jobs]);

  useShortcuts({
    state: () => ({
      dialogOpen: openDialog.current !== null,
      busy: ops.runner.busy,
      transferActive: hasActiveJob(jobs.current),
    }),
    connect: () => setDialog("connect"),
    find: () => {
      show("Files");
      requestAnimationFrame(() => searchBox.current?.focus());
    },
  });

  const { inspectPath } = archives;
  const dropPending = pending.drop;
  const openArchive = useCallback(
    (path?: string) =>
      start("Opening archive", async () => {
        const chosen = path ?? (await pickFile(true));
        if (!chosen) return;
        const waiting = pending.latest.current;
        if (waiting && waiting.localPath !== chosen) dropPending();
        await inspectPath(chosen);
      }),
    [dropPending, inspectPath, pending.latest, start],
  );

  const onConnected = useCallback(
    (wire: SftpProfile, entries: FileEntry[]) => {
      connection.opened(wire);
      browser.showRemote(entries);
      dropPending();
      setDialog(null);
      show("Files");
      notify(`Connected to ${wire.host} · host key verified`);
    },
    [browser, connection, dropPending, notify, show],
  );

  const disconnect = useCallback(() => {
    connection.closed();
    browser.clearRemote();
    dropPending();
  }, [browser, connection, dropPending]);

  const forget = () => {
    disconnect();
    connection.forgotten();
    setDialog(null);
  };

  const formTransfer = (direction: "upload" | "download") => {
    const { profile, connected } = connection.latest.current;
    const now = browser.latest.current;
    const record = formPending({
      direction,
      selection: direction === "upload" ? now.localSelection : now.remoteSelection,
      connected,
      localFolder: now.localPath,
      remoteFolder: now.remotePath,
      profile,
    });
    if (!record) return;
    const remembered = connection.generation.current;
    if (needsInspection(record)) {
      start("Inspecting before upload", async () => {
        const answer = await inspectPath(record.localPath);
        if (connection.generation.current !== remembered) return;
        pending.holdForReview(record, answer.sha256);
      });
      return;
    }
    pending.hold(record);
    setDialog("transfer");
  };

  const addToQueue = () => {
    const waiting = pending.latest.current;
    const { profile, connected } = connection.latest.current;
    if (!waiting || !connected || !targetMatches(waiting, profile)) return;
    queue.enqueue(waiting);
    dropPending();
    setDialog(null);
    show("Transfers");
  };

  const { local, remote } = browser;
  const browse: Browse = {
    busy: ops.busy,
    connected: connection.connected,
    search: browser.search,
    showHidden: preferences.showHidden,
    local,
    remote,
    onSelectLocal: browser.setLocalSelection,
    onSelectRemote: browser.setRemoteSelection,
    onOpenLocal: (entry) => {
      if (entry.kind === "directory") start("Opening folder", () => listLocal(entry.path));
      else if (isArchiveName(entry.name)) openArchive(entry.path);
    },
    onOpenRemote: (entry) => {
      if (entry.kind === "directory") start("Opening remote folder", () => listRemote(entry.path));
    },
    onReadLocal: (which) => {
      const path = which === "parent" ? parentPath(local.path, false) : local.path;
      if (path) start("Reading folder", () => listLocal(path));
    },
    onReadRemote: (which) => {
      const path = which === "parent" ? parentPath(remote.path, true) : remote.path;
      if (path) start("Reading remote folder", () => listRemote(path));
    },
    onChooseLocal: () =>
      start("Opening folder", async () => {
        const folder = await pickFolder();
        if (!folder) return;
        await listLocal(folder);
        show("Files");
      }),
    onConnect: openConnect,
    onUpload: () => formTransfer("upload"),
    onDownload: () => formTransfer("download"),
    onInspect: (entry) => openArchive(entry.path),
    onAddToArchive: (entry) => archives.addToArchive(entry.path),
  };

  const addFolder = () =>
    start("Choosing local bookmark", async () => {
      const folder = await pickFolder();
      if (folder) preferences.addFolder(folder);
    });
  const places = {
    homePath: browser.homePath,
    bookmarks: preferences.bookmarks,
    onHome: () => {
      show("Files");
      start("Reading home folder", () => listLocal(browser.homePath));
    },
    onBookmark: (bookmark: Bookmark) => {
      show("Files");
      start("Opening local folder", () => listLocal(bookmark.path));
    },
    onAddFolder: addFolder,
  };

  const closeWelcome = () => {
    writeWelcomeSeen();
    setDialog(null);
  };

  return (
    <Frame
      theme={theme}
      view={view}
      onView={show}
      device={device}
      version={version}
      profile={connection.profile}
      connected={connection.connected}
      busy={ops.busy}
      transferActive={transferActive}
      unfinished={unfinishedCount(queue.jobs)}
      updateAvailable={updates.available !== null}
      places={places}
      inspectedPath={archives.inspection?.path ?? null}
      search={browser.search}
      onSearch={browser.setSearch}
      searchBox={searchBox}
      onConnect={openConnect}
      operation={ops.operation}
      status={ops.status}
      onDismiss={ops.dismiss}
      archives={
        archivesOpened && (
          <ArchivesPage.View
            visible={view === "Archives" && dialog === null}
            archives={archives}
            openArchive={openArchive}
            busy={ops.busy}
            start={start}
            archiveWaiting={pending.archiveWaiting}
            onReviewDestination={() => pending.latest.current && setDialog("transfer")}
            onCancelUpload={dropPending}
            notify={notify}
          />
        )
      }
    >
      {view === "Files" && (
        <FilesView browse={browse} jobs={queue.jobs} progress={queue.progress} onTransfers={() => show("Transfers")} />
      )}
      {view === "Connections" && (
        <ConnectionsView
          profile={connection.profile}
          connected={connection.connected}
          busy={ops.busy}
          transferActive={transferActive}
          onConnect={openConnect}
          onDisconnect={disconnect}
          onForget={() => setDialog("forget")}
        />
      )}
      {view === "Transfers" && (
        <TransfersPage.View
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
        <SettingsPage.View
          themePreference={themePreference}
          onThemePreference={setThemePreference}
          showHidden={preferences.showHidden}
          onShowHidden={preferences.setShowHidden}
          bookmarks={preferences.bookmarks}
          onAddFolder={addFolder}
          onRemoveBookmark={preferences.removeFolder}
          version={version}
          updates={updates}
          inShell={inShell}
          installBlocked={installBusy(ops.busy, queue.jobs)}
        />
      )}
      {dialog === "welcome" && (
        <WelcomeDialog
          onClose={closeWelcome}
          onOpenArchive={() => {
            closeWelcome();
            show("Archives");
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
          saved={connection.profile}
          onClose={() => setDialog(null)}
          onConnected={onConnected}
          onMismatch={disconnect}
        />
      )}
      {dialog === "transfer" && pending.pending && (
        <TransferDialog pending={pending.pending} onCancel={() => setDialog(null)} onQueue={addToQueue} />
      )}
      {dialog === "forget" && (
        <ForgetDialog host={connection.profile.host} onCancel={() => setDialog(null)} onForget={forget} />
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
