// Where items dropped on the window go: only the archive workspace takes them.
export interface DropState {
  archivesShown: boolean;
  dialogOpen: boolean;
  busy: boolean;
  extractionOpen: boolean;
  archiveWaiting: boolean;
  mode: "Inspect" | "Create";
}

export type DropRoute =
  | { kind: "ignore" }
  | { kind: "add-sources"; paths: string[] }
  | { kind: "inspect"; path: string }
  | { kind: "notice"; message: string };

export const ONE_ARCHIVE_TEXT = "Drop one archive at a time to inspect it.";

export function routeDrop(paths: string[] | undefined, state: DropState): DropRoute {
  if (!state.archivesShown || state.dialogOpen || state.busy || state.extractionOpen || state.archiveWaiting)
    return { kind: "ignore" };
  if (!paths || paths.length === 0) return { kind: "ignore" };
  if (state.mode === "Create") return { kind: "add-sources", paths };
  if (paths.length > 1) return { kind: "notice", message: ONE_ARCHIVE_TEXT };
  return { kind: "inspect", path: paths[0]! };
}
