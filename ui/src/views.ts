import type { ViewName } from "./frame/rules";
import { lazyView } from "./lib/lazyView";

// The views the first window does not show, each loaded on its first use.
export const ArchivesPage = lazyView(() => import("./archives/ArchivesView").then((m) => m.ArchivesView));
export const TransfersPage = lazyView(() => import("./transfers/TransfersView").then((m) => m.TransfersView));
export const SettingsPage = lazyView(() => import("./settings/SettingsView").then((m) => m.SettingsView));

export function preloadViews(): Promise<unknown> {
  return Promise.all([ArchivesPage, TransfersPage, SettingsPage].map((page) => page.preload()));
}

// Whether a view can be drawn at once; one that cannot starts loading now.
export function viewReady(view: ViewName): boolean {
  const page = view === "Archives" ? ArchivesPage : view === "Transfers" ? TransfersPage : view === "Settings" ? SettingsPage : null;
  if (!page || page.ready()) return true;
  void page.preload();
  return false;
}
