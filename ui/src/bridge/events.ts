// Subscriptions to the shell's events: transfer progress from the core and the window's drops.
import { decodeProgress } from "./decode";
import { EVENTS, type Events, type TransferProgress } from "./protocol";
import { shellBridge, type ShellEvent } from "./shell";

// Subscribes and returns the function that ends the subscription, also when the caller is gone
// before the subscription is established. A subscription that cannot be made is ignored.
export function subscribe<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): () => void {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  let ended = false;
  let stop: (() => unknown) | null = null;
  bridge
    .listen<Events[E]>(event, (e: ShellEvent<Events[E]>) => {
      if (!ended) handler(e.payload);
    })
    .then(
      (unlisten) => {
        if (ended) void Promise.resolve(unlisten()).catch(() => {});
        else stop = unlisten;
      },
      () => {},
    );
  return () => {
    ended = true;
    if (stop) void Promise.resolve(stop()).catch(() => {});
  };
}

export function subscribeProgress(handler: (progress: TransferProgress) => void): () => void {
  return subscribe(EVENTS.transferProgress, (payload) => {
    const progress = decodeProgress(payload);
    if (progress) handler(progress);
  });
}

export function subscribeDrops(handler: (paths: string[]) => void): () => void {
  return subscribe(EVENTS.dragDrop, (payload) => handler(payload?.paths ?? []));
}
