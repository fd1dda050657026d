#pragma once
#include <string_view>

namespace vellmar_shell::detail {

// The bridge object of every page, injected before the page's own scripts run. Calls travel as one
// JSON text each through the "vellmar" message handler; the answer is the reply envelope. Events
// arrive through __VELLMAR_IPC__.emit, which the shell evaluates in the page.
inline constexpr std::string_view kBridgeScript = R"JS((() => {
  if (window.__VELLMAR__) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vellmar;
  if (!handler) return;
  const send = (command, args) => {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      const view = args instanceof ArrayBuffer ? new Uint8Array(args)
        : new Uint8Array(args.buffer, args.byteOffset, args.byteLength);
      message = JSON.stringify({ cmd: String(command), bytes: Array.from(view) });
    } else {
      message = JSON.stringify({ cmd: String(command), args: args === undefined ? {} : args });
    }
    return handler.postMessage(message).then((reply) => {
      const answer = JSON.parse(reply);
      if (answer.ok) return answer.value;
      throw answer.error;
    });
  };
  const listeners = new Map();
  let nextId = 1;
  const emit = (event, payload) => {
    for (const [id, entry] of listeners) {
      if (entry.event !== event) continue;
      try { entry.handler({ event, id, payload }); } catch (error) { console.error(error); }
    }
  };
  const listen = (event, handler) => {
    const id = nextId++;
    listeners.set(id, { event: String(event), handler });
    return send("plugin:event|listen", { event: String(event), handler: id }).then(
      () => () => {
        listeners.delete(id);
        return send("plugin:event|unlisten", { event: String(event), eventId: id }).then(() => undefined);
      },
      (error) => { listeners.delete(id); throw error; });
  };
  Object.defineProperty(window, "__VELLMAR_IPC__", { value: Object.freeze({ emit }) });
  Object.defineProperty(window, "__VELLMAR__", {
    value: Object.freeze({ invoke: (command, args) => send(command, args), listen }),
  });
})();)JS";

}  // namespace vellmar_shell::detail
