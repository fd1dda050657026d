import { useCallback, useState } from "react";
import { command } from "../bridge/commands";
import { withRecent, withSources } from "./archive";
import type { Inspection } from "./inspection";

export type ArchiveMode = "Inspect" | "Create";

// The archive workspace's state that outlives the view: the archive under review, the recently
// inspected ones, the page shown, and the sources of the ZIP to create. The page changes where
// its cause happens: a new inspection shows Inspect (so does an archive waiting to be uploaded,
// which always begins with its inspection); sources handed over from Files show Create.
export function useArchives(show: () => void) {
  const [inspection, setInspection] = useState<Inspection | null>(null);
  const [recentArchives, setRecentArchives] = useState<string[]>([]);
  const [mode, setMode] = useState<ArchiveMode>("Inspect");
  const [sources, setSources] = useState<string[]>([]);

  const inspectPath = useCallback(
    async (path: string) => {
      const answer = await command("inspect_archive", { path });
      setInspection({ path, report: answer });
      setRecentArchives((list) => withRecent(list, path));
      setMode("Inspect");
      show();
      return answer;
    },
    [show],
  );

  const addToArchive = useCallback(
    (path: string) => {
      setSources([path]);
      setMode("Create");
      show();
    },
    [show],
  );

  const addSources = useCallback((paths: string[]) => setSources((list) => withSources(list, paths)), []);
  const removeSource = useCallback((path: string) => setSources((list) => list.filter((p) => p !== path)), []);
  const clearSources = useCallback(() => setSources([]), []);

  return {
    inspection,
    recentArchives,
    mode,
    setMode,
    sources,
    inspectPath,
    addToArchive,
    addSources,
    removeSource,
    clearSources,
  };
}

export type Archives = ReturnType<typeof useArchives>;
