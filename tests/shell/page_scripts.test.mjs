// The shell's page scripts under Node with a small stand-in for the DOM: the drag area's walk
// over data-drag-region, and which presses it turns into window commands; the bridge's key.
import { test } from "node:test";
import assert from "node:assert/strict";
import { readFileSync } from "node:fs";
import vm from "node:vm";

const dir = process.env.QLM_SHELL_SCRIPTS ?? new URL("../../src/shell/scripts/", import.meta.url).pathname;

class El {
  constructor(tag, attrs = {}, parent = null) {
    this.tagName = tag.toUpperCase();
    this.attrs = attrs;
    this.parentElement = parent;
    this.nodeType = 1;
  }
  hasAttribute(n) { return Object.prototype.hasOwnProperty.call(this.attrs, n); }
  getAttribute(n) { return this.hasAttribute(n) ? this.attrs[n] : null; }
}

function loadDrag() {
  const listeners = {};
  const calls = [];
  const sandbox = {
    document: { addEventListener: (type, fn) => { listeners[type] = fn; } },
    window: { __QLM_IPC__: { invoke: (cmd) => { calls.push(cmd); return Promise.resolve(null); } } },
    console,
  };
  vm.runInNewContext(readFileSync(`${dir}/drag.js`, "utf8"), sandbox);
  const press = (target, { button = 0, detail = 1 } = {}) => {
    const ev = { target, button, detail, prevented: false, stopped: false,
      preventDefault() { this.prevented = true; }, stopImmediatePropagation() { this.stopped = true; } };
    calls.length = 0;
    listeners.mousedown(ev);
    return { ev, calls: [...calls] };
  };
  return { press };
}

// A title bar as the page builds it, plus the awkward cases of the walk.
const body = new El("body");
const bar = new El("div", { "data-drag-region": "true" }, body);
const logo = new El("div", { "data-drag-region": "true" }, bar);
const logoImg = new El("img", {}, logo);
const button = new El("button", {}, bar);
const iconInButton = new El("span", {}, button);
const deep = new El("div", { "data-drag-region": "deep" }, body);
const deepChild = new El("span", {}, deep);
const deepLink = new El("a", {}, deep);
const deepMarkedButton = new El("button", { "data-drag-region": "" }, deep);
const off = new El("div", { "data-drag-region": "false" }, deep);
const offChild = new El("span", {}, off);
const tabbable = new El("div", { tabindex: "0" }, deep);
const untabbable = new El("div", { tabindex: "-1" }, deep);
const editable = new El("div", { contenteditable: "" }, deep);
const notEditable = new El("div", { contenteditable: "false" }, deep);
const roleButton = new El("div", { role: "button" }, deep);
const roleOther = new El("div", { role: "presentation" }, deep);
const plain = new El("div", {}, body);

test("the walk decides by the first rule that applies", () => {
  const { press } = loadDrag();
  const cases = [
    ["the bar itself", bar, true],
    ["the logo box itself", logo, true],
    ["a child of a 'true' element", logoImg, false],
    ["a button inside the bar", button, false],
    ["a span inside a button", iconInButton, false],
    ["an element marked deep", deep, true],
    ["a child of a deep area", deepChild, true],
    ["a link inside a deep area", deepLink, false],
    ["a marked button pressed itself", deepMarkedButton, true],
    ["'false' inside a deep area", off, false],
    ["a child of 'false'", offChild, false],
    ["tabindex 0 is clickable", tabbable, false],
    ["tabindex -1 is not", untabbable, true],
    ["contenteditable is clickable", editable, false],
    ["contenteditable=false is not", notEditable, true],
    ["role button is clickable", roleButton, false],
    ["other roles are not", roleOther, true],
    ["outside any drag area", plain, false],
  ];
  for (const [name, target, drag] of cases) {
    const { calls, ev } = press(target);
    assert.deepEqual(calls, drag ? ["plugin:window|start_dragging"] : [], name);
    assert.equal(ev.prevented, drag, name);
    assert.equal(ev.stopped, drag, name);
  }
});

test("only primary presses with one or two clicks act", () => {
  const { press } = loadDrag();
  assert.deepEqual(press(bar, { detail: 2 }).calls, ["plugin:window|internal_toggle_maximize"]);
  assert.deepEqual(press(bar, { detail: 3 }).calls, []);
  assert.deepEqual(press(bar, { button: 2 }).calls, []);
  assert.deepEqual(press(bar, { button: 1 }).calls, []);
});

// The bridge script as the shell injects it: the run's key in place of its placeholder.
function loadBridge(key) {
  const posted = [];
  const channel = { postMessage: (m) => { posted.push(JSON.parse(JSON.stringify(m))); return Promise.resolve("1null"); } };
  const window = { webkit: { messageHandlers: { qlm: channel } } };
  const source = readFileSync(`${dir}/bridge.js`, "utf8").replace("@QLM_BRIDGE_KEY@", key);
  vm.runInNewContext(source, { window, ArrayBuffer, Promise, Map, Object, JSON, String, console, structuredClone });
  return { window, channel, posted };
}

test("every call carries the run's key, which stays in the bridge's closure", async () => {
  const key = "5a".repeat(32);
  const { window, channel, posted } = loadBridge(key);
  await window.__QLM_IPC__.invoke("get_system_roots");
  await window.__QLM_IPC__.invoke("discover_devices", new Uint8Array([1]));
  assert.deepEqual(posted, [
    { cmd: "get_system_roots", args: {}, key },
    { cmd: "discover_devices", bytes: true, key },
  ]);
  // A page script that replaces the channel's postMessage later never sees a message.
  const stolen = [];
  channel.postMessage = (m) => { stolen.push(m); return Promise.resolve("1null"); };
  await window.__QLM_IPC__.invoke("get_system_roots");
  assert.equal(stolen.length, 0);
  assert.equal(posted.length, 3);
  // Nothing on window shows the key, not even the functions' own text.
  const seen = [];
  for (const name of Object.getOwnPropertyNames(window)) {
    const v = window[name];
    seen.push(name, typeof v === "function" ? v.toString() : JSON.stringify(v, (k, x) => (typeof x === "function" ? x.toString() : x)));
  }
  assert.ok(!seen.join("\n").includes(key));
});

// A stand-in for a page element: an object of a class of its own, as every DOM node is.
class HTMLDivElement {}

const nested = (depth) => {
  let v = { leaf: true };
  for (let i = 1; i < depth; i++) v = { v };
  return v;
};

test("arguments that cannot be sent are refused at once, saying what and where", async () => {
  const cyclic = { name: "a" };
  cyclic.self = { back: cyclic };
  const cases = [
    ["a function", { onDone: () => 1 }, "a function at args.onDone"],
    ["a Symbol", { list: [1, Symbol("s")] }, "a Symbol at args.list[1]"],
    ["a BigInt", { size: 10n }, "a BigInt at args.size"],
    ["a DOM node", { target: new HTMLDivElement() }, "an object of type HTMLDivElement at args.target"],
    ["a Map", { m: new Map() }, "an object of type Map at args.m"],
    ["a Proxy", { p: new Proxy({ x: 1 }, {}) }, "a Proxy or another object that cannot be copied at args"],
    ["a cycle", cyclic, "a cycle at args.self.back"],
    ["nesting one level too deep", nested(1001), "nesting deeper than 1000 levels at args" + ".v".repeat(1000)],
    ["nesting 50,000 deep", nested(50000), "nesting deeper than 1000 levels at args" + ".v".repeat(1000)],
  ];
  for (const [what, args, where] of cases) {
    const { window, posted } = loadBridge("k");
    const outcome = await window.__QLM_IPC__.invoke("save_paired_devices", args).then(
      (v) => ({ resolved: v }), (e) => ({ rejected: e }));
    assert.deepEqual(outcome, { rejected: `Command save_paired_devices: its arguments cannot be sent: ${where}` }, what);
    assert.equal(posted.length, 0, what);
  }
});

test("sendable arguments go as plain JSON data, to the depth bound itself", async () => {
  const { window, posted } = loadBridge("k");
  const shared = { id: "x" };
  await window.__QLM_IPC__.invoke("c", {
    skipped: undefined, list: [undefined, NaN, Infinity, 1.5], when: new Date(0), a: shared, b: [shared],
    empty: Object.create(null),
  });
  assert.deepEqual(posted[0].args, {
    list: [null, null, null, 1.5], when: "1970-01-01T00:00:00.000Z", a: { id: "x" }, b: [{ id: "x" }], empty: {},
  });
  await window.__QLM_IPC__.invoke("c", nested(1000));
  let depth = 0;
  for (let v = posted[1].args; v.v; v = v.v) depth++;
  assert.equal(depth, 999);
  await window.__QLM_IPC__.invoke("c", "text");
  await window.__QLM_IPC__.invoke("c");
  assert.deepEqual(posted.slice(2).map((m) => m.args), ["text", {}]);
});
