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

  // What the web view's channel cannot carry is lost there without an answer, and a deep enough
  // value takes the web process down with it. The arguments are therefore copied here into
  // plain JSON data, and a call whose arguments cannot be is refused at once, saying where.
  const maxDepth = 1000;
  const clone = typeof structuredClone === "function" ? structuredClone : null;
  const plainProto = Object.prototype;
  class Unsendable {
    constructor(what, at) { this.what = what; this.at = at; }
  }
  const copy = (value, at, depth, open) => {
    switch (typeof value) {
      case "string": case "boolean": return value;
      case "number": return Number.isFinite(value) ? value : null;
      case "bigint": throw new Unsendable("a BigInt", at);
      case "symbol": throw new Unsendable("a Symbol", at);
      case "function": throw new Unsendable("a function", at);
      case "undefined": return undefined;
    }
    if (value === null) return null;
    if (depth > maxDepth) throw new Unsendable(`nesting deeper than ${maxDepth} levels`, at);
    if (open.has(value)) throw new Unsendable("a cycle", at);
    const isArray = Array.isArray(value);
    const proto = Object.getPrototypeOf(value);
    if (!isArray && proto !== plainProto && proto !== null) {
      if (typeof value.toJSON === "function") return copy(value.toJSON(), at, depth, open);
      const name = proto && proto.constructor && typeof proto.constructor.name === "string"
        ? proto.constructor.name : "";
      throw new Unsendable(`an object of type ${name || "unknown"}`, at);
    }
    open.add(value);
    let out;
    if (isArray) {
      out = [];
      for (let i = 0; i < value.length; i++) {
        const item = copy(value[i], `${at}[${i}]`, depth + 1, open);
        out.push(item === undefined ? null : item);
      }
    } else {
      out = {};
      for (const k of Object.keys(value)) {
        const item = copy(value[k], `${at}.${k}`, depth + 1, open);
        if (item !== undefined) out[k] = item;
      }
    }
    open.delete(value);
    return out;
  };
  const sendable = (cmd, args) => {
    const out = copy(args, "args", 1, new Set());
    // A Proxy reads like a plain object; only the web view's own copy tells it apart.
    if (clone) {
      try {
        clone(args);
      } catch (e) {
        throw new Unsendable("a Proxy or another object that cannot be copied", "args");
      }
    }
    return out;
  };

  const invoke = (cmd, args) => {
    let message;
    if (args instanceof ArrayBuffer || ArrayBuffer.isView(args)) {
      message = { cmd: String(cmd), bytes: true, key };
    } else {
      let plain;
      try {
        plain = args === undefined ? {} : sendable(cmd, args);
      } catch (e) {
        const why = e instanceof Unsendable ? `${e.what} at ${e.at}` : String(e && e.message ? e.message : e);
        return Promise.reject(`Command ${String(cmd)}: its arguments cannot be sent: ${why}`);
      }
      message = { cmd: String(cmd), args: plain === undefined ? {} : plain, key };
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
