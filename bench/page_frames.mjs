// The page's frames during real transfers, run by bench/page_frames_pc.sh inside the lab's "pc"
// side: the automation build of the program, driven through WebKitWebDriver, with its local pane
// on a folder of each size asked for. Per folder size and direction, runs in pairs:
//   ours: the transfer started from the page's own buttons, its progress events arriving;
//   reference: the same transfer made by qlm-cmd while the page shows the same rows and idles.
// The page counts its own frames (requestAnimationFrame) from the start of a transfer to its end;
// every frame interval is one frame. One JSON line per run goes to $QLM_PF_OUT.
import { spawn } from "node:child_process";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { createRequire } from "node:module";

const env = process.env;
const e2e = path.resolve(env.QLM_PF_REPO, "tests/e2e");
const require = createRequire(path.join(e2e, "package.json"));
const { Capabilities, WebDriver } = require("selenium-webdriver");
const { Executor, HttpClient } = require("selenium-webdriver/http");
const { By, Page, waitFor } = await import(path.join(e2e, "page.mjs"));

const home = env.HOME;
const storage = env.QLM_PF_STORAGE;
const ready = JSON.parse(env.QLM_PF_DEVICE_READY);
const deviceIp = env.QLM_PF_DEVICE_IP;
const devicePort = ready.ports[0];
const token = env.QLM_PF_TOKEN;
const sizes = env.QLM_PF_ROWS.split(",").map(Number);
const pairs = Number(env.QLM_PF_PAIRS);
const limitMs = Number(env.QLM_PF_LIMIT_S) * 1000;
const clientCpus = env.QLM_PF_CLIENT_CPUS;
const remoteRoot = "/storage/emulated/0";
// Named to sort before the filler rows, so that it is in view without scrolling.
const upName = "aa-up.bin";
const downName = "down.bin";
// How often the driver asks the page for the status text: the same in both runs of a pair, so
// that the driver's own calls into the page weigh on both alike.
const POLL_MS = 1000;
// The bar hides 2000 ms after a run; the listing that follows a run is over by then too.
const SETTLE_MS = 3000;

const out = fs.createWriteStream(env.QLM_PF_OUT, { flags: "a" });
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Runs in the page: a frame counter and, for the page's own runs, the moments its status text
// first says a transfer runs and first says it ended.
//
// The label is found from the page's column, never by a search of the whole document: the status
// bar comes after the panes, so such a search walks every row first, and run on each change of the
// percent it cost more than the page's own drawing. The observer of an earlier run is let go.
function installCounter() {
  window.__pf?.observer.disconnect();
  const pf = { frames: [], start: null, end: null, counting: true };
  window.__pf = pf;
  const tick = (t) => {
    if (!pf.counting) return;
    pf.frames.push(t);
    requestAnimationFrame(tick);
  };
  requestAnimationFrame(tick);
  const seen = () => {
    const label = statusLabel();
    const now = performance.now();
    if (pf.start === null && /^(Uploading|Downloading) /.test(label)) pf.start = now;
    if (pf.start !== null && pf.end === null && /complete!|successfully\.$/.test(label)) pf.end = now;
  };
  pf.observer = new MutationObserver(seen);
  pf.observer.observe(document.body, { subtree: true, childList: true, characterData: true });
}

// Runs in the page: the status bar's text, "" while it is hidden. A direct child of the column.
function statusLabel() {
  const column = document.querySelector(".app-container");
  for (const child of column?.children ?? []) {
    if (child.classList.contains("transfer-status-bar"))
      return child.querySelector(".transfer-info span")?.textContent ?? "";
  }
  return "";
}

// Runs in the page: the frame intervals between the two marks, and the counter stopped.
function takeFrames() {
  const pf = window.__pf;
  pf.counting = false;
  // The run's start and end count as frame edges: a page that draws nothing from the start to the
  // end of a transfer has one frame as long as the transfer, not none.
  const edges = [pf.start, ...pf.frames.filter((t) => t > pf.start && t < pf.end), pf.end];
  const gaps = [];
  for (let i = 1; i < edges.length; i++) gaps.push(edges[i] - edges[i - 1]);
  // The frames after the end: what a listing again of the folder costs once a download is over.
  const later = [pf.end, ...pf.frames.filter((t) => t > pf.end)];
  const after = [];
  for (let i = 1; i < later.length; i++) after.push(later[i] - later[i - 1]);
  return { gaps, span: pf.end - pf.start, after };
}

let driver;
let page;

async function startProgram() {
  const caps = new Capabilities({ "webkitgtk:browserOptions": { binary: env.QLM_PF_WRAPPER, args: [] } });
  driver = await WebDriver.createSession(new Executor(new HttpClient(env.QLM_PF_WEBDRIVER)), caps);
  await driver.manage().setTimeouts({ implicit: 0, script: limitMs, pageLoad: limitMs });
  page = new Page(driver);
  await waitFor(async () => (await driver.findElements(By.css(".app-container"))).length > 0, 60000, "the page");
}

// Opens the folder through the page's own start: the local pane starts in the folder last listed.
async function openLocal(folder, rows) {
  await driver.executeScript((f) => localStorage.setItem("qlm_last_local_path", f), folder);
  await driver.navigate().refresh();
  await waitFor(async () => (await driver.findElements(By.css(".app-container"))).length > 0, 60000, "the page again");
  await waitRowCount(rows);
  await page.waitRows(page.pane("remote"), (names) => names.includes(downName), "the device's volume listed");
  await waitQuiet();
}

// Counted inside the page: each element the driver finds stays referenced by its session for as
// long as the session lasts, so finding the rows themselves, poll after poll, would keep every
// listing's rows alive and leave the page's garbage collector more to mark in every later run.
async function waitRowCount(rows) {
  await waitFor(
    async () =>
      (await driver.executeScript(() => {
        const local = document.querySelector(".panes-container > .file-pane");
        if (!local || local.querySelector(".pulsing")) return -1;
        return local.querySelectorAll("div.file-item").length;
      })) === rows,
    120000,
    `${rows} rows in the local pane`,
  );
}

// Read in one script call: the bar may go between a look-up and a read of the element found.
async function statusText() {
  return driver.executeScript(`return (${statusLabel})();`);
}

async function waitSettled() {
  await sleep(SETTLE_MS);
  await waitFor(async () => (await statusText()) === "", limitMs, "the status bar gone");
  await waitQuiet();
}

// Until the page draws 30 frames in a row on time (at most a minute): a run starts on a page that
// has finished drawing what came before it (a listing of thousands of rows, the bar gone).
async function waitQuiet() {
  await driver.executeAsyncScript((done) => {
    const began = performance.now();
    let last = null;
    let onTime = 0;
    const tick = (t) => {
      onTime = last !== null && t - last <= 34 ? onTime + 1 : 0;
      last = t;
      if (onTime >= 30 || t - began > 60000) done(null);
      else requestAnimationFrame(tick);
    };
    requestAnimationFrame(tick);
  });
}

function deviceRequest(method, route, body) {
  return new Promise((resolve, reject) => {
    const data = JSON.stringify(body);
    const req = https.request(
      {
        host: deviceIp,
        port: devicePort,
        path: route,
        method,
        rejectUnauthorized: false,
        headers: {
          Authorization: `Bearer ${token}`,
          "Content-Type": "application/json",
          "Content-Length": Buffer.byteLength(data),
        },
        timeout: 20000,
      },
      (res) => {
        let text = "";
        res.setEncoding("utf8");
        res.on("data", (c) => (text += c));
        res.on("end", () => (res.statusCode === 200 ? resolve(JSON.parse(text)) : reject(new Error(`${route}: ${res.statusCode}`))));
      },
    );
    req.on("timeout", () => req.destroy(new Error(`${route}: timed out`)));
    req.on("error", reject);
    req.end(data);
  });
}

// The reference's transfer: qlm-cmd on the client's cores, with the arguments the page sends.
async function qlmCmd(command, args) {
  const child = spawn("taskset", ["-c", clientCpus, env.QLM_PF_CMD, command, JSON.stringify(args)], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  let text = "";
  child.stdout.on("data", (c) => (text += c));
  const timer = setTimeout(() => child.kill("SIGKILL"), limitMs);
  const code = await new Promise((r) => child.on("close", r));
  clearTimeout(timer);
  if (code !== 0 || !text.startsWith('{"ok"')) throw new Error(`qlm-cmd ${command}: exit ${code}, ${text.slice(0, 300)}`);
}

const address = `${deviceIp}:${devicePort}`;
const fingerprint = ready.fingerprint;

const transfers = {
  upload: {
    async ours(folder) {
      await page.clickRow(page.pane("local"), upName);
      await page.click(By.css("button[title='Upload selected PC file(s) to Android']"));
      return "Upload complete!";
    },
    async reference(folder) {
      await qlmCmd("upload_file_to_android", {
        localPath: path.join(folder, upName),
        remoteUrl: `https://${address}/api/upload?path=${encodeURIComponent(remoteRoot)}&filename=${upName}`,
        token,
        remoteFolder: remoteRoot,
        certFingerprint: fingerprint,
      });
    },
    clean: () => fs.rmSync(path.join(storage, upName), { force: true }),
  },
  download: {
    async ours() {
      await page.clickRow(page.pane("remote"), downName);
      await page.click(By.css("button[title='Download selected Android file(s) to PC']"));
      return "Download complete!";
    },
    async reference(folder) {
      const remotePath = `${remoteRoot}/${downName}`;
      const { ticket } = await deviceRequest("POST", "/api/download-ticket", { path: remotePath });
      await qlmCmd("download_file_from_android", {
        remoteUrl: `https://${address}/api/download?ticket=${ticket}&path=${encodeURIComponent(remotePath)}`,
        token,
        localPath: path.join(folder, downName),
        certFingerprint: fingerprint,
      });
    },
    clean: (folder) => fs.rmSync(path.join(folder, downName), { force: true }),
  },
};

// One run: the counter, the transfer, the frames. The driver polls the page at the same pace in
// both kinds of run.
async function run(kind, direction, folder, rows, pair) {
  const t = transfers[direction];
  await driver.executeScript(`${statusLabel}\n(${installCounter})();`);
  const began = Date.now();
  let timedOut = false;
  let finished = false;
  let transfer = null;
  let done = null;
  if (kind === "ours") {
    done = await t.ours(folder);
  } else {
    await driver.executeScript(() => (window.__pf.start = performance.now()));
    transfer = t.reference(folder).finally(() => (finished = true));
  }
  let polled = 0;
  while (!finished) {
    if (Date.now() - began > limitMs) {
      timedOut = true;
      break;
    }
    if (Date.now() - polled >= POLL_MS) {
      polled = Date.now();
      if ((await statusText()) === done) break;
    }
    await sleep(20);
  }
  if (transfer) await transfer;
  if (kind === "reference" || timedOut) await driver.executeScript(() => (window.__pf.end = performance.now()));
  // Our download ends with the page listing the folder again, the new file in it: its frames are
  // counted on until the rows are back.
  const relists = kind === "ours" && direction === "download" && !timedOut;
  if (relists) await waitRowCount(rows + 1);
  const { gaps, span, after } = await driver.executeScript(takeFrames);
  out.write(JSON.stringify({ kind, direction, rows, pair, gaps, span, timedOut, ...(relists ? { after } : {}) }) + "\n");
  console.log(`  ${direction} ${rows} rows, pair ${pair}, ${kind}: ${gaps.length} frames in ${Math.round(span)} ms, ` +
    `longest ${Math.round(Math.max(0, ...gaps))} ms${timedOut ? " (time limit reached)" : ""}`);
  await waitSettled();
  t.clean(folder);
  if (direction === "download") {
    // The listing after our download shows the new file: listed again without it.
    await page.clickPaneButton(page.pane("local"), "Refresh");
    await waitRowCount(rows);
    await waitQuiet();
  }
}

await startProgram();
// How the page's frames run before any work, for the log: about 60 a second, or the counts mean nothing.
const idle = await driver.executeAsyncScript((done) => {
  const seen = [];
  const tick = (t) => {
    seen.push(t);
    if (seen.length < 61) requestAnimationFrame(tick);
    else done({ visibility: document.visibilityState, frames: seen.length, ms: seen.at(-1) - seen[0] });
  };
  requestAnimationFrame(tick);
  setTimeout(() => done({ visibility: document.visibilityState, frames: seen.length, ms: 2000 }), 2000);
});
console.log(`idle page: ${JSON.stringify(idle)}`);
for (const rows of sizes) {
  const folder = path.join(home, `rows-${rows}`);
  await openLocal(folder, rows);
  for (const direction of ["download", "upload"]) {
    for (let pair = 1; pair <= pairs; pair++) {
      // The reference goes first in odd pairs, ours in even ones.
      const order = pair % 2 ? ["reference", "ours"] : ["ours", "reference"];
      for (const kind of order) await run(kind, direction, folder, rows, pair);
    }
  }
}
out.end();
try {
  await driver.quit();
} catch {
  // The program may already be gone; the driver only forgets the session.
}
