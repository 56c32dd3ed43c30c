// The page's door to the native side, injected at document start into every page of our own
// origin. Calls travel over the web view's message channel; each answer comes back as one text
// whose first character says whether it is a value ("1" + JSON) or an error ("0" + text).
//
// Every frame can reach the message channel, and the web view does not tell the shell which
// frame posted; this script, injected into the top frame only, proves itself with the run's key.
// The key lives in this closure alone: never on `window`, never in a message of the page's own.
(() => {
  if (Object.prototype.hasOwnProperty.call(window, "__QLM_IPC__")) return;
  const key = "@QLM_BRIDGE_KEY@";
  const channel = window.webkit.messageHandlers.qlm;
  // Taken now, before any script of the page runs, so that a replaced postMessage never sees
  // the key.
  const post = channel.postMessage.bind(channel);
  const byEvent = new Map(); // event name -> Map(id -> handler)

  const invoke = (cmd, args) => {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message = { cmd: String(cmd), bytes: true, key };
    } else {
      message = { cmd: String(cmd), args: args === undefined ? {} : args, key };
    }
    let sent;
    try {
      sent = post(message);
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    return sent.then((reply) => {
      const body = String(reply).slice(1);
      if (String(reply).charAt(0) === "1") return JSON.parse(body);
      throw body;
    });
  };

  const listen = async (event, handler) => {
    const id = await invoke("plugin:event|listen", { event });
    let handlers = byEvent.get(event);
    if (!handlers) byEvent.set(event, (handlers = new Map()));
    handlers.set(id, handler);
    return async () => {
      const current = byEvent.get(event);
      if (!current || !current.delete(id)) return;
      if (current.size === 0) byEvent.delete(event);
      await invoke("plugin:event|unlisten", { event, eventId: id });
    };
  };

  // Called by the shell with a flat list: name, payload, name, payload, ...
  const deliver = (flat) => {
    for (let i = 0; i + 1 < flat.length; i += 2) {
      const handlers = byEvent.get(flat[i]);
      if (!handlers) continue;
      for (const handler of handlers.values()) {
        try {
          handler(flat[i + 1]);
        } catch (e) {
          console.error(e);
        }
      }
    }
  };

  const fixed = (value) => ({ value, writable: false, configurable: false, enumerable: false });
  Object.defineProperty(window, "__QLM_IPC__", fixed(Object.freeze({ invoke, listen })));
  Object.defineProperty(window, "__QLM_DELIVER__", fixed(deliver));
})();
