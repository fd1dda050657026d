// The bridge object of every page, installed by the shell's document-start script before any of
// the page's own scripts run. Calls travel as one JSON text each through the "vellmar" message
// handler, {cmd, args} or, for raw bytes, {cmd, bytes}; the answer is the reply envelope. Events
// arrive through __VELLMAR_IPC__.emit, which the shell evaluates in the page.
import type { ShellBridge, ShellEvent } from "../lib/shell";
import { SHELL_COMMANDS, type ShellCommands } from "./protocol";

type Listen = ShellCommands[typeof SHELL_COMMANDS.eventListen]["args"];
type Unlisten = ShellCommands[typeof SHELL_COMMANDS.eventUnlisten]["args"];

// The shell's message handler: each message is answered with the reply envelope's JSON text.
export interface MessageChannel {
  postMessage(message: string): Promise<string>;
}

// What the shell's event delivery calls.
export interface ShellIpc {
  emit(event: string, payload: unknown): void;
}

// The parts of the page's window the bridge reads and defines.
export interface BridgeHost {
  webkit?: { messageHandlers?: { vellmar?: MessageChannel } };
  __VELLMAR__?: ShellBridge;
  __VELLMAR_IPC__?: ShellIpc;
}

type ReplyEnvelope = { ok: true; value: unknown } | { ok: false; error: unknown };

interface Listener {
  event: string;
  handler: (event: ShellEvent) => void;
}

declare global {
  interface Window {
    webkit?: BridgeHost["webkit"];
    __VELLMAR_IPC__?: ShellIpc;
  }
}

export function installBridge(host: BridgeHost): void {
  // Installed once per document, and only where the shell's handler is there to answer.
  if (host.__VELLMAR__) return;
  const channel = host.webkit?.messageHandlers?.vellmar;
  if (!channel) return;

  const send = (command: string, args?: unknown): Promise<unknown> => {
    let message: string;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view =
        args instanceof ArrayBuffer ? new Uint8Array(args) : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = JSON.stringify({ cmd: String(command), bytes: Array.from(view) });
    } else {
      message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
    }
    return channel.postMessage(message).then((reply) => {
      const answer = JSON.parse(reply) as ReplyEnvelope;
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  };

  const listeners = new Map<number, Listener>();
  let nextId = 1;

  const emit = (event: string, payload: unknown): void => {
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (error) {
        console.error(error);
      }
    }
  };

  // The listener is in place before the shell confirms it, so nothing emitted meanwhile is missed.
  const listen = <T>(event: string, handler: (event: ShellEvent<T>) => void): Promise<() => Promise<void>> => {
    const id = nextId++;
    listeners.set(id, { event: String(event), handler: handler as (event: ShellEvent) => void });
    const listening: Listen = { event: String(event), handler: id };
    return send(SHELL_COMMANDS.eventListen, listening).then(
      () => () => {
        listeners.delete(id);
        const ending: Unlisten = { event: String(event), eventId: id };
        return send(SHELL_COMMANDS.eventUnlisten, ending).then(() => undefined);
      },
      (error: unknown) => {
        listeners.delete(id);
        throw error;
      },
    );
  };

  const bridge: ShellBridge = Object.freeze({ invoke: (command: string, args?: unknown) => send(command, args), listen });
  Object.defineProperty(host, "__VELLMAR_IPC__", { value: Object.freeze({ emit }) });
  Object.defineProperty(host, "__VELLMAR__", { value: bridge });
}
