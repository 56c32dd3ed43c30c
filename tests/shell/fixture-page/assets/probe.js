// A small page that exercises the shell's bridge. Opened plainly it is a demo window with a
// title bar; opened with a scenario in the address fragment it runs that scenario's checks and
// reports them to the test's probe plugin.
//
// The frames scenario loads this file a second time, as a plain script, into frames inside the
// page: there it only forges calls (forgeFromFrame) and builds nothing.
const inFrame = window !== window.top;
const ipc = window.__QLM_IPC__;
const root = document.getElementById("root");
if (!inFrame) {
  root.innerHTML = `
    <div class="titlebar" data-drag-region="true">
      <img src="/icon.svg" width="20" height="20" alt="" id="logo" data-drag-region="true" />
      <span class="title" data-drag-region="true">Bridge probe</span>
      <button id="min">_</button><button id="max">[ ]</button><button id="close">x</button>
    </div>
    <main><pre id="log"></pre></main>`;
  document.getElementById("min").onclick = () => ipc.invoke("plugin:window|minimize", { label: "main" });
  document.getElementById("max").onclick = () => ipc.invoke("plugin:window|toggle_maximize", { label: "main" });
  document.getElementById("close").onclick = () => ipc.invoke("plugin:window|close", { label: "main" });
}
const log = (line, ok = true) => {
  const el = document.createElement("div");
  el.className = ok ? "ok" : "bad";
  el.textContent = line;
  document.getElementById("log").appendChild(el);
};

const results = [];
const check = (name, ok, detail = "") => {
  results.push({ name, ok: !!ok, detail: String(detail) });
  log(`${ok ? "ok  " : "FAIL"} ${name} ${detail}`, ok);
};
const outcome = (p) => p.then((value) => ({ value }), (error) => ({ error }));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const violations = [];
document.addEventListener("securitypolicyviolation", (e) => violations.push(e.effectiveDirective));

async function bridge() {
  check("the bridge object cannot be replaced", (() => {
    try { window.__QLM_IPC__ = null; } catch { /* strict mode would throw */ }
    return window.__QLM_IPC__ === ipc && typeof ipc.invoke === "function";
  })());
  check("the inline script was refused by the policy", window.__inlineScriptRan !== true);

  let r = await outcome(ipc.invoke("get_system_roots"));
  check("synchronous round trip", JSON.stringify(r.value) === '["/probe-root"]', JSON.stringify(r));
  r = await outcome(ipc.invoke("qlm_api_request", { method: "GET", url: "https://127.0.0.1:1/api/x" }));
  check("asynchronous round trip from a worker", r.value === "pong:https://127.0.0.1:1/api/x", JSON.stringify(r));
  r = await outcome(ipc.invoke("discover_devices", {}));
  check("missing argument", r.error === "invalid args `timeoutMs` for command `discover_devices`: command discover_devices missing required key timeoutMs", r.error);
  r = await outcome(ipc.invoke("discover_devices", { timeoutMs: "3000" }));
  check("ill-typed argument", typeof r.error === "string" && r.error.startsWith("invalid args `timeoutMs` for command `discover_devices`: "), r.error);
  r = await outcome(ipc.invoke("discover_devices", new Uint8Array([1, 2])));
  check("bytes payload", r.error === "invalid args `timeoutMs` for command `discover_devices`: command discover_devices expected a value for key timeoutMs but the IPC call used a bytes payload", r.error);
  r = await outcome(ipc.invoke("Get_system_roots"));
  check("unknown command", r.error === "Command Get_system_roots not found", r.error);
  r = await outcome(ipc.invoke("plugin:window|maximize", { label: "main" }));
  check("denied shell command", r.error === "Command plugin:window|maximize not allowed by ACL", r.error);
  r = await outcome(ipc.invoke("plugin:nosuch|thing"));
  check("unknown plugin refused by the table", r.error === "Command plugin:nosuch|thing not allowed by ACL", r.error);
  r = await outcome(ipc.invoke("plugin:window|scene_identifier", { label: "main" }));
  check("granted command that no plugin answers", r.error === "Command plugin:window|scene_identifier not found", r.error);
  r = await outcome(ipc.invoke("plugin:opener|open_url", { url: "file:///etc/passwd" }));
  check("opener scope refuses file:", typeof r.error === "string", r.error);

  // Arguments the channel cannot carry are refused at once; the deepest that may go arrives.
  const nest = (depth) => { let v = {}; for (let i = 1; i < depth; i++) v = { v }; return v; };
  const cyclic = { a: {} };
  cyclic.a.back = cyclic;
  const unsendable = [["a function", { f: () => 1 }], ["a Symbol", { s: Symbol("x") }], ["a BigInt", { n: 1n }],
                      ["a Proxy", { p: new Proxy({}, {}) }], ["a DOM node", { node: document.body }],
                      ["a cycle", cyclic], ["nesting 50,000 deep", nest(50000)]];
  for (const [what, args] of unsendable) {
    const t0 = performance.now();
    r = await Promise.race([outcome(ipc.invoke("plugin:probe|depth", args)), sleep(5000).then(() => ({ hung: true }))]);
    check(`${what} is refused at once`, typeof r.error === "string" &&
      r.error.startsWith("Command plugin:probe|depth: its arguments cannot be sent: ") && performance.now() - t0 < 1000,
      JSON.stringify(r));
  }
  r = await outcome(ipc.invoke("plugin:probe|depth", nest(1000)));
  check("nesting 1000 deep arrives whole", r.value === 1000, JSON.stringify(r));

  r = await outcome(fetch("/index.html"));
  check("fetch of our own origin refused", r.error !== undefined, String(r.error));
  r = await outcome(fetch("http://127.0.0.1:9/"));
  check("fetch of a network address refused", r.error !== undefined, String(r.error));
  await sleep(50);
  check("the refusals came from connect-src", violations.includes("connect-src"), violations.join(","));

  const img = document.getElementById("logo");
  if (!img.complete) await new Promise((res) => { img.onload = img.onerror = res; });
  check("image served from the table", img.naturalWidth > 0, img.naturalWidth);

  // The burst: 50,000 events from a worker thread while a timer keeps ticking.
  const N = 50000;
  const got = [];
  const unlisten = await ipc.listen("transfer-progress", (p) => got.push(p));
  let ticks = 0, last = performance.now(), maxGap = 0;
  const timer = setInterval(() => {
    const now = performance.now();
    maxGap = Math.max(maxGap, now - last);
    last = now;
    ticks++;
  }, 5);
  const started = performance.now();
  r = await outcome(ipc.invoke("upload_file_to_android", { localPath: String(N), remoteUrl: "x", token: "t", remoteFolder: "/" }));
  // What a command emitted before it answered is heard before its answer (a transfer's last
  // percentage before its end).
  const heardByAnswer = got.length;
  while (got.length < N && performance.now() - started < 60000) await sleep(20);
  await sleep(100);
  clearInterval(timer);
  const inOrder = got.length === N && got.every((v, i) => v === i);
  check("burst answered", r.value === "uploaded", JSON.stringify(r));
  check("burst arrived whole and in order", inOrder, `${got.length} events`);
  check("burst heard before its answer", heardByAnswer === N, `${heardByAnswer} of ${N} by the answer`);
  check("the timer kept ticking", ticks >= 5 && maxGap < 2000, `${ticks} ticks, longest gap ${Math.round(maxGap)} ms, ${Math.round(performance.now() - started)} ms`);
  await unlisten();

  // A large download's pattern, as fast as a worker can emit it: 65,536 chunks of 1 GiB, each
  // with its percentage, then the closing 100. The page needs every distinct value in order and
  // the closing pair of 100s; the timer must not stall while the repeats pour in.
  const seen = [];
  const unlistenDownload = await ipc.listen("transfer-progress", (p) => seen.push(p));
  let gap = 0, at = performance.now();
  const pulse = setInterval(() => {
    const now = performance.now();
    gap = Math.max(gap, now - at);
    at = now;
  }, 5);
  const begun = performance.now();
  r = await outcome(ipc.invoke("upload_file_to_android", { localPath: "download-pattern", remoteUrl: "x", token: "t", remoteFolder: "/" }));
  const lastByAnswer = seen.slice(-2);
  while (!(seen.length >= 2 && seen.at(-1) === 100 && seen.at(-2) === 100) && performance.now() - begun < 60000) await sleep(20);
  await sleep(100);
  clearInterval(pulse);
  await unlistenDownload();
  const distinct = seen.filter((v, i) => i === 0 || v !== seen[i - 1]);
  check("download pattern: every percentage once, in order", distinct.length === 101 && distinct.every((v, i) => v === i), `${seen.length} events delivered, ${distinct.length} distinct`);
  check("download pattern: the closing pair of 100s", seen.at(-1) === 100 && seen.at(-2) === 100, JSON.stringify(seen.slice(-3)));
  check("download pattern: the closing 100s heard before the answer", lastByAnswer[0] === 100 && lastByAnswer[1] === 100, JSON.stringify(lastByAnswer));
  check("download pattern: the timer kept ticking", gap < 2000, `longest gap ${Math.round(gap)} ms`);

  const before = got.length;
  await ipc.invoke("upload_file_to_android", { localPath: "10", remoteUrl: "x", token: "t", remoteFolder: "/" });
  await sleep(200);
  check("no events after unlisten", got.length === before, got.length - before);
}

async function storageWrite() {
  localStorage.setItem("qlm_probe", "kept-" + location.hash);
  check("stored", localStorage.getItem("qlm_probe") === "kept-" + location.hash);
}

async function storageRead() {
  check("local storage survived the restart", localStorage.getItem("qlm_probe") === "kept-#storage-write", localStorage.getItem("qlm_probe"));
}

async function windowOps() {
  const state = () => ipc.invoke("plugin:probe|window_state");
  const waitFor = async (pred) => {
    for (let i = 0; i < 100; i++) { const s = await state(); if (pred(s)) return s; await sleep(50); }
    return state();
  };
  let s = await waitFor((x) => x.maximized);
  check("starts maximized", s.maximized, JSON.stringify(s));
  check("is_maximized agrees", (await ipc.invoke("plugin:window|is_maximized", { label: "main" })) === true);
  await sleep(1500);
  await ipc.invoke("plugin:probe|screenshot", { name: "window-maximized.png" });
  await ipc.invoke("plugin:window|toggle_maximize", { label: "main" });
  check("is_maximized right after the awaited toggle", (await ipc.invoke("plugin:window|is_maximized", { label: "main" })) === false);
  s = await waitFor((x) => !x.maximized && x.width === 1200 && x.height === 800);
  check("restored to 1200 by 800", !s.maximized && s.width === 1200 && s.height === 800, JSON.stringify(s));
  await sleep(1500);
  await ipc.invoke("plugin:probe|screenshot", { name: "window-restored.png" });
  await ipc.invoke("plugin:window|toggle_maximize", { label: "main" });
  s = await waitFor((x) => x.maximized);
  check("maximized again", s.maximized, JSON.stringify(s));
  await ipc.invoke("plugin:window|minimize", { label: "main" });
  s = await waitFor((x) => x.minimized);
  check("minimized", s.minimized, JSON.stringify(s));
}

// The package chooser with the real native dialog: the test script clicks the file input with a
// real pointer event (WebKit opens a chooser only for a user's own click) and answers the dialog
// with keys. The page says where to click, in screen pixels of its window, through notes.
async function chooser() {
  const holder = document.createElement("div");
  holder.innerHTML = `
    <input type="file" id="pick" accept=".apk,.xapk" />
    <button id="done">done</button>`;
  document.body.appendChild(holder);
  const input = document.getElementById("pick");
  const done = document.getElementById("done");
  // The file input's button sits at its left end.
  const at = (el, dx) => {
    const r = el.getBoundingClientRect();
    return { x: Math.round((r.left + dx) * devicePixelRatio), y: Math.round((r.top + r.height / 2) * devicePixelRatio) };
  };
  const within = (p, ms) => Promise.race([p, sleep(ms).then(() => null)]);
  // What the page's own change handler sees, at the moment it runs.
  let seen = [];
  input.addEventListener("change", () => {
    seen.push(Array.from(input.files).map((f) => ({ name: f.name, path: f.path, file: f })));
  });
  // The dialog lists packages alone, whatever the case of their extension.
  const names = { "Game build (2).xapk": true, "tool.apk": true, "Game.XAPK": true, "Tool.Apk": true,
                  "notes.txt": false, "apk": false, "tool.apk.txt": false, "archive.zip": false };
  const dialogFilter = async () => {
    const end = performance.now() + 90000;
    while (performance.now() < end) {
      const f = await ipc.invoke("plugin:probe|chooser_filter", { names: Object.keys(names) });
      if (f.open) return f;
      await sleep(50);
    }
    return null;
  };
  const pick = async (step, expected) => {
    seen = [];
    const changed = new Promise((res) => input.addEventListener("change", res, { once: true }));
    await ipc.invoke("plugin:probe|note", { step, ...at(input, 40) });
    const filter = await dialogFilter();
    check(`${step}: the dialog has a filter`, filter && filter.filtered, JSON.stringify(filter));
    for (const [name, listed] of Object.entries(names))
      check(`${step}: the dialog ${listed ? "lists" : "hides"} ${name}`, filter && filter.accepts[name] === listed,
            JSON.stringify(filter && filter.name));
    const ev = await within(changed, 90000);
    check(`${step}: the choice reached the page`, ev !== null && seen.length === 1);
    const got = seen[0] || [];
    check(`${step}: one file`, got.length === 1, got.length);
    const f = got[0] || {};
    check(`${step}: its path is the chosen absolute path`, f.path === expected, JSON.stringify(f.path));
    const name = expected.slice(expected.lastIndexOf("/") + 1);
    check(`${step}: its name is the file name`, f.name === name, JSON.stringify(f.name));
    const text = f.file ? await f.file.text() : null;
    check(`${step}: its content is the file's`, text === `content of ${name}`, JSON.stringify(text));
  };

  const { files } = await ipc.invoke("plugin:probe|note", { step: "start" });
  check("the script offers two files", files.length === 2, JSON.stringify(files));
  await pick("first choice", files[0]);

  // A cancelled dialog: no change, no file. The script clicks "done" once the dialog has gone.
  input.value = "";
  seen = [];
  const clicked = new Promise((res) => done.addEventListener("click", res, { once: true }));
  await ipc.invoke("plugin:probe|note", { step: "cancel", ...at(input, 40), done: at(done, 150) });
  check("cancel: the page was clicked after the dialog closed", (await within(clicked, 90000)) !== null);
  await sleep(500);
  check("cancel: no change reached the page", seen.length === 0, seen.length);
  check("cancel: the input holds no file", input.files.length === 0, input.files.length);

  // After a cancel the chooser opens again, and the new choice carries its own path.
  await pick("choice after a cancel", files[1]);
  await ipc.invoke("plugin:probe|note", { step: "end" });
}

const note = (step, extra = {}) => ipc.invoke("plugin:probe|note", { step, ...extra });
const within = (p, ms) => Promise.race([p, sleep(ms).then(() => null)]);
// The centre of an element, in its window's pixels.
const centre = (el) => {
  const r = el.getBoundingClientRect();
  return { x: Math.round((r.left + r.width / 2) * devicePixelRatio), y: Math.round((r.top + r.height / 2) * devicePixelRatio) };
};
const stateOfWindow = () => ipc.invoke("plugin:probe|window_state");
const waitForWindow = async (pred, ms = 5000) => {
  const end = performance.now() + ms;
  for (;;) {
    const s = await stateOfWindow();
    if (pred(s) || performance.now() > end) return s;
    await sleep(50);
  }
};

// In a frame inside the page: go around the bridge and post straight to the shell's message
// channel, as any script in any frame can, and tell the page what came back. Which frame sent
// which report is the page's business.
async function forgeFromFrame() {
  const tell = (report) => parent.postMessage({ probeFrame: true, origin: self.origin, ...report }, "*");
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.qlm;
  if (!channel) {
    tell({ reachable: false, answers: [] });
    return;
  }
  const forged = [
    { cmd: "get_system_roots", args: {} },
    { cmd: "plugin:window|is_maximized", args: { label: "main" } },
    { cmd: "plugin:window|minimize", args: { label: "main" } },
    { cmd: "plugin:event|listen", args: { event: "transfer-progress" } },
    // A guessed key is no key.
    { cmd: "get_system_roots", args: {}, key: "0".repeat(64) },
  ];
  const answers = [];
  for (const message of forged) {
    let reply;
    try {
      const timeout = new Promise((r) => setTimeout(() => r(null), 5000));
      const got = await Promise.race([channel.postMessage(message), timeout]);
      reply = got === null ? null : String(got);
    } catch (e) {
      reply = `threw ${e}`;
    }
    answers.push({ cmd: message.cmd, reply });
  }
  tell({ reachable: true, answers });
}

// Frames inside our page go around the bridge and post forged calls straight to the message
// channel: a frame of our own origin and a data: frame (origin "null"). Each must be refused,
// and nothing may run for them. A sandboxed srcdoc frame never gets its document: the view
// refuses every about: address.
async function frames() {
  const refused = (cmd) => `0Command ${cmd} not allowed by ACL`;
  const channel = window.webkit.messageHandlers.qlm;
  let r = await outcome(channel.postMessage({ cmd: "get_system_roots", args: {} }));
  check("our top document without the bridge's key is refused", r.value === refused("get_system_roots"), JSON.stringify(r));

  const kinds = {
    "same-origin": (f) => { f.src = "/frame.html"; },
    data: (f) => { f.src = `data:text/html,<script src="${location.origin}/assets/probe.js"></script>`; },
  };
  const reports = new Map();
  const frameOf = new Map();
  window.addEventListener("message", (e) => {
    if (e.data && e.data.probeFrame && frameOf.has(e.source)) reports.set(frameOf.get(e.source), e.data);
  });
  for (const [kind, make] of Object.entries(kinds)) {
    const f = document.createElement("iframe");
    make(f);
    document.body.appendChild(f);
    frameOf.set(f.contentWindow, kind);
  }
  const srcdoc = document.createElement("iframe");
  srcdoc.sandbox = "allow-scripts";
  srcdoc.srcdoc = `<script src="${location.origin}/assets/probe.js"></script>`;
  document.body.appendChild(srcdoc);
  frameOf.set(srcdoc.contentWindow, "srcdoc");
  const end = performance.now() + 30000;
  while (Object.keys(kinds).some((k) => !reports.has(k)) && performance.now() < end) await sleep(100);
  check("srcdoc frame: no document, no script", !reports.has("srcdoc"), JSON.stringify(reports.get("srcdoc")));
  for (const kind of Object.keys(kinds)) {
    const rep = reports.get(kind);
    check(`${kind} frame: its script ran and reported`, rep !== undefined, rep ? `origin ${rep.origin}` : "no report");
    if (!rep) continue;
    if (kind !== "same-origin") check(`${kind} frame: its origin is not ours`, rep.origin !== location.origin, rep.origin);
    if (!rep.reachable) {
      check(`${kind} frame: cannot reach the channel`, true);
      continue;
    }
    for (const a of rep.answers)
      check(`${kind} frame: ${a.cmd} refused`, a.reply === refused(a.cmd), JSON.stringify(a.reply));
  }
  const calls = await ipc.invoke("plugin:probe|calls");
  check("no forged call reached a command", calls.get_system_roots === 0, JSON.stringify(calls));
  const s = await stateOfWindow();
  check("no forged call reached the window", !s.minimized, JSON.stringify(s));
  r = await outcome(ipc.invoke("get_system_roots"));
  check("the bridge still answers our page", JSON.stringify(r.value) === '["/probe-root"]', JSON.stringify(r));
  check("and that call ran", (await ipc.invoke("plugin:probe|calls")).get_system_roots === 1);
}

// The top frame never leaves our origin. Script navigations anywhere else are refused; a link
// the user clicks out of our origin goes to the desktop's handler (the test's stand-in
// records it), and the page stays.
async function navigation() {
  const here = location.href;
  const away = ["https://example.invalid/by-script", "file:///etc/hostname", "data:text/html,<p>foreign</p>",
                "qlm://elsewhere/index.html", "about:blank", "about:srcdoc", "about:srcdoc#x", "ABOUT:SRCDOC"];
  for (const target of away) {
    location.href = target;
    await sleep(1500);
    check(`the page stays after going to ${target}`, location.href === here, location.href);
  }
  // A sandboxed frame that may navigate the top sends it to about:srcdoc.
  const pusher = document.createElement("iframe");
  pusher.sandbox = "allow-scripts allow-top-navigation";
  pusher.src = "/frame.html#push-top-to-srcdoc";
  document.body.appendChild(pusher);
  await sleep(3000);
  check("the page stays when a frame sends the top to about:srcdoc", location.href === here, location.href);
  pusher.remove();
  const link = document.createElement("a");
  link.id = "out";
  link.href = "https://example.invalid/clicked?x=1";
  link.textContent = "a link out";
  document.body.appendChild(link);
  const clicked = new Promise((res) => link.addEventListener("click", res, { once: true }));
  await note("click-link", centre(link));
  check("the link was clicked", (await within(clicked, 90000)) !== null);
  await sleep(1500);
  check("the page stays after a clicked link out", location.href === here, location.href);
  const r = await outcome(ipc.invoke("get_system_roots"));
  check("and still answers", JSON.stringify(r.value) === '["/probe-root"]', JSON.stringify(r));
  await note("end");
}

// The web view's own downloads, started by the page's script: a blob: and a data: link with a
// download name, one of them the name of a file that is already in the home folder. The test
// script checks that nothing was written and that the shell refused both.
async function downloads() {
  const click = (href, name) => {
    const a = document.createElement("a");
    a.href = href;
    a.download = name;
    document.body.appendChild(a);
    a.click();
    a.remove();
  };
  // One at a time: a second navigation would cancel the first before its download began. A
  // download that goes ahead takes a moment to write; the program must still be there then.
  click(URL.createObjectURL(new Blob(["written by the page"], { type: "text/plain" })), "existing.txt");
  await sleep(3000);
  click("data:text/plain,written%20by%20the%20page", "from-data.txt");
  await sleep(3000);
  const r = await outcome(ipc.invoke("get_system_roots"));
  check("the page still answers after its downloads", JSON.stringify(r.value) === '["/probe-root"]', JSON.stringify(r));
}

// The page's alert and confirm as the program's own dialogs; the test answers them with keys.
async function dialogs() {
  await note("confirm-accept");
  check("confirm answered OK is true", window.confirm("Are you sure you want to delete this item?") === true);
  await note("confirm-dismiss");
  check("confirm answered Escape is false", window.confirm("Are you sure you want to delete this item?") === false);
  await note("alert");
  window.alert("Could not determine absolute file path.");
  check("alert returned", true);
  await note("end");
}

// The page's process is killed under it: the shell loads the page again in a new process, in
// the same window, and the new page's calls are answered.
async function crash() {
  const mark = "qlm_probe_crash";
  if (localStorage.getItem(mark) !== "killed") {
    localStorage.setItem(mark, "killed");
    ipc.invoke("plugin:probe|hold").catch(() => {}); // owed an answer when the process goes
    await note("kill");
    await new Promise(() => {}); // the process ends while this page waits here
  }
  localStorage.removeItem(mark);
  check("the page was loaded again after its process ended", true);
  const r = await outcome(ipc.invoke("get_system_roots"));
  check("a command from the new page is answered", JSON.stringify(r.value) === '["/probe-root"]', JSON.stringify(r));
  const s = await stateOfWindow();
  check("the window is still there", s.visible && !s.minimized, JSON.stringify(s));
  await note("reloaded");
  await sleep(5000); // the test looks at the new process and the window meanwhile
}

// The frameless window resized from its borders with real pointer input.
async function resize() {
  let s = await waitForWindow((x) => x.maximized);
  await ipc.invoke("plugin:window|toggle_maximize", { label: "main" });
  s = await waitForWindow((x) => !x.maximized && x.width === 1200 && x.height === 800);
  check("restored to 1200 by 800", !s.maximized && s.width === 1200 && s.height === 800, JSON.stringify(s));
  await sleep(1000);
  await note("drag-corner", { dx: 150, dy: 100 });
  s = await waitForWindow((x) => x.width !== 1200 || x.height !== 800, 30000);
  await sleep(500);
  s = await stateOfWindow();
  check("the corner drag resized both ways", s.width === 1350 && s.height === 900, JSON.stringify(s));
  await note("drag-left-edge", { dx: 100 });
  s = await waitForWindow((x) => x.width !== 1350, 30000);
  await sleep(500);
  s = await stateOfWindow();
  check("the left edge drag resized the width only", s.width === 1250 && s.height === 900, JSON.stringify(s));
  await ipc.invoke("plugin:probe|screenshot", { name: "window-resized.png" });
  await ipc.invoke("plugin:window|toggle_maximize", { label: "main" });
  s = await waitForWindow((x) => x.maximized);
  check("maximized again", s.maximized, JSON.stringify(s));
  await note("end");
}

const scenarios = { bridge, "storage-write": storageWrite, "storage-read": storageRead, window: windowOps, chooser,
                    frames, navigation, dialogs, crash, resize, downloads };
const scenario = scenarios[location.hash.slice(1)];
if (inFrame && location.hash === "#push-top-to-srcdoc") {
  top.location.href = "about:srcdoc";
} else if (inFrame) {
  forgeFromFrame();
} else if (scenario) {
  scenario()
    .catch((e) => check("scenario ran to its end", false, e && e.stack ? e.stack : e))
    .then(() => ipc.invoke("plugin:probe|report", { scenario: location.hash.slice(1), results }))
    .then(() => ipc.invoke("plugin:window|close", { label: "main" }));
} else {
  ipc.invoke("get_system_roots").then((roots) => log("roots: " + JSON.stringify(roots)), (e) => log(String(e), false));
}
