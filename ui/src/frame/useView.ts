import { startTransition, useCallback, useState } from "react";
import type { ViewName } from "./rules";

// The current view, and whether Archives was ever shown: its workspace is mounted from then on.
// A view whose code is still loading is shown in a transition, which leaves the previous view on
// screen until the new one can be drawn whole; any other change of view is applied at once,
// together with whatever else the same event changes.
export function useView(ready: (view: ViewName) => boolean) {
  const [state, setState] = useState<{ view: ViewName; archivesOpened: boolean }>({
    view: "Files",
    archivesOpened: false,
  });
  const show = useCallback(
    (view: ViewName) => {
      const apply = () => setState((s) => ({ view, archivesOpened: s.archivesOpened || view === "Archives" }));
      if (ready(view)) apply();
      else startTransition(apply);
    },
    [ready],
  );
  return { view: state.view, archivesOpened: state.archivesOpened, show };
}
