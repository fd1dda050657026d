// Subscriptions to the shell's events: transfer progress from the core and the window's drops.
import { payloadDecoder } from "./decode";
import { EVENTS, type Events, type TransferProgress } from "./protocol";
import { shellBridge, type ShellEvent } from "./shell";

// Subscribes and returns the function that ends the subscription, also when the caller is gone
// before the subscription is established. A subscription that cannot be made is ignored. Payloads
// that carry the core's enumerations are decoded; events have no caller to report to, so one that
// cannot be read is dropped.
export function subscribe<E extends keyof Events>(event: E, handler: (payload: Events[E]) => void): () => void {
  const bridge = shellBridge();
  if (!bridge) return () => {};
  const decode = payloadDecoder(event);
  let ended = false;
  let stop: (() => unknown) | null = null;
  bridge
    .listen<unknown>(event, (e: ShellEvent<unknown>) => {
      if (ended) return;
      const payload = decode ? decode(e.payload) : e.payload;
      if (!decode || payload !== null) handler(payload as Events[E]);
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
  return subscribe(EVENTS.transferProgress, handler);
}

export function subscribeDrops(handler: (paths: string[]) => void): () => void {
  return subscribe(EVENTS.dragDrop, (payload) => handler(payload?.paths ?? []));
}
