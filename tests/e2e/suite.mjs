// The scenarios of the end-to-end suite, run inside the lab's "pc" side by pc-side.sh. Each one
// drives the real program's page through WebKitWebDriver and checks what the user sees, what
// the device emulator's request log holds and what is on disk; a screenshot ends each one.
import { spawn, spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { Capabilities, Key, WebDriver } from "selenium-webdriver";
import { Executor, HttpClient } from "selenium-webdriver/http/index.js";
import { By, Device as TheDevice, Page, loadTexts, waitFor } from "./page.mjs";

const env = process.env;
const work = env.QLM_E2E_WORK;
const home = env.QLM_E2E_HOME;
const shots = env.QLM_E2E_SHOTS;
const storage = env.QLM_E2E_STORAGE;
const installs = env.QLM_E2E_INSTALLS;
const deviceIp = env.QLM_E2E_DEVICE_IP;
const pin = env.QLM_E2E_PIN;
const ready = JSON.parse(env.QLM_E2E_DEVICE_READY);
const devicePort = ready.ports[0];
const deviceName = "E2E Phone";
const remoteRoot = "/storage/emulated/0";
const exitsLog = path.join(work, "program-exits.log");
const appDir = path.join(home, ".local/share/com.quillmere.companion");
const pairedFile = path.join(appDir, "paired_devices.json");
const EN = loadTexts(env.QLM_E2E_REPO, "en");
const DE = loadTexts(env.QLM_E2E_REPO, "de");

const device = new TheDevice(deviceIp, devicePort, env.QLM_E2E_DEVICE_LOG);

// ---- small helpers -----------------------------------------------------------------------------

let failures = 0;
function check(ok, what) {
  if (!ok) throw new Error(`check failed: ${what}`);
}
// Object keys compared in any order: the emulator's log re-encodes the JSON bodies it received.
const canon = (v) =>
  Array.isArray(v) ? v.map(canon)
    : v && typeof v === "object" ? Object.fromEntries(Object.keys(v).sort().map((k) => [k, canon(v[k])]))
    : v;
function eq(actual, expected, what) {
  const a = JSON.stringify(canon(actual));
  const e = JSON.stringify(canon(expected));
  if (a !== e) throw new Error(`${what}: expected ${e}, got ${a}`);
}
const sha256 = (file) => createHash("sha256").update(fs.readFileSync(file)).digest("hex");
function sameTree(a, b, what) {
  for (const name of fs.readdirSync(a)) {
    const pa = path.join(a, name);
    const pb = path.join(b, name);
    check(fs.existsSync(pb), `${what}: ${pb} exists`);
    if (fs.statSync(pa).isDirectory()) sameTree(pa, pb, what);
    else eq(sha256(pb), sha256(pa), `${what}: SHA-256 of ${pb}`);
  }
}
const exitCodes = () =>
  fs.existsSync(exitsLog) ? fs.readFileSync(exitsLog, "utf8").split("\n").filter(Boolean).map(Number) : [];
const pairedOnDisk = () => (fs.existsSync(pairedFile) ? JSON.parse(fs.readFileSync(pairedFile, "utf8")) : []);

let driver = null;
let page = null;
let shotNumber = 0;

async function startProgram() {
  const caps = new Capabilities({ "webkitgtk:browserOptions": { binary: env.QLM_E2E_WRAPPER, args: [] } });
  driver = await WebDriver.createSession(new Executor(new HttpClient(env.QLM_E2E_WEBDRIVER)), caps);
  await driver.manage().setTimeouts({ implicit: 0, script: 30000 });
  page = new Page(driver);
  await waitFor(async () => (await driver.findElements(By.css(".app-container"))).length > 0, 30000, "the page");
  return page;
}

// Closes the window with the page's own close button and waits for the program's exit code.
async function closeProgram() {
  const before = exitCodes().length;
  try {
    await page.click(By.css(".titlebar .close-btn"));
  } catch {
    // The window may go before the click is answered.
  }
  await waitFor(async () => exitCodes().length > before, 20000, "the program to end");
  try {
    await driver.quit();
  } catch {
    // The browser is already gone; the driver only forgets the session.
  }
  driver = null;
  return exitCodes()[before];
}

async function shot(name) {
  const file = path.join(shots, `${String(++shotNumber).padStart(2, "0")}-${name}.png`);
  if (driver) fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  else spawnSync(path.join(env.QLM_E2E_BIN, "qlm-screenshot"), [file]);
  console.log(`  screenshot ${file}`);
}

const scenarios = [];
const scenario = (name, body) => scenarios.push({ name, body });

// ---- 1: first start ------------------------------------------------------------------------------

scenario("first start", async () => {
  await startProgram();
  const local = page.pane("local");
  await page.waitRows(local, (rows) => rows.includes("usr") && rows.includes("tmp"), "the first root listed");
  eq((await page.crumbs(local))[0], "Root", "local breadcrumb of the first root");
  const rows = await page.rows(local);
  const onDisk = new Set(fs.readdirSync("/"));
  check(rows.every((r) => onDisk.has(r)), `every local row is an entry of / (${rows})`);
  eq(await page.text(By.css(".device-status")), EN.disconnected, "device status");
  check(!(await page.exists(page.pane("remote"))), "no remote pane");
  const placeholder = await page.text(By.css(".panes-container > .file-pane:last-child"));
  for (const key of ["no_device_connected", "to_connect_device", "open_qlm_pro", "go_to_remote_manage",
                     "select_windows_app", "follow_instructions"])
    check(placeholder.includes(EN[key]), `placeholder shows ${key}: ${EN[key]}`);
  const items = await page.texts(By.css(".panes-container > .file-pane:last-child ol li"));
  eq(items, [EN.open_qlm_pro, EN.go_to_remote_manage, EN.select_windows_app, EN.follow_instructions], "steps");
  check(!(await page.enabled(By.css("button[title='Upload selected PC file(s) to Android']"))), "upload disabled");
  eq(device.requests().filter((r) => r.method !== "UDP").length, 0, "no request reached the device");
  eq(pairedOnDisk(), [], "no paired device on disk");
  await shot("first-start");
});

// ---- 2: connect ---------------------------------------------------------------------------------

async function enterPin(digits) {
  for (let i = 0; i < 4; i++) {
    const box = await driver.findElement(By.id(`pin-${i}`));
    await box.sendKeys(digits[i]);
  }
}

scenario("connect: discovery, a wrong PIN, the right PIN", async () => {
  await page.click(By.css(".connection-section > .btn-primary"));
  await page.waitVisible(By.css(".modal-overlay"), "the device dialog");
  const found = By.xpath(`//div[contains(@class,'device-list')]//div[contains(@class,'device-item')]` +
                         `[.//span[text()='${deviceName}']]`);
  await page.waitVisible(found, "the fake device among the devices found");
  const udp = device.requests().filter((r) => r.method === "UDP");
  check(udp.some((r) => r.payload === "QLM_DISCOVER:" && r.from.startsWith(env.QLM_E2E_PC_IP + ":") && r.answered),
        `a discovery datagram from the pc side was answered (${JSON.stringify(udp)})`);
  eq(await page.text(By.css(".modal-content .device-ip")), deviceIp, "the address shown");
  await page.click(found);
  eq(await page.text(By.css(".modal-title")), `${EN.pair} - ${deviceName}`, "PIN view title");

  const wrong = pin === "1111" ? "2222" : "1111";
  await enterPin(wrong);
  await page.click(By.xpath(`//div[contains(@class,'modal-content')]//button[text()='${EN.pair}']`));
  await page.waitText(By.css(".pin-error"), EN.invalid_pin, "the invalid PIN line");
  const refused = device.requests().filter((r) => r.path === "/api/auth");
  check(refused.length >= 1 && refused.every((r) => r.status === 401 && r.json.pin === wrong),
        `the wrong PIN was refused with 401 (${JSON.stringify(refused.map((r) => [r.status, r.json]))})`);
  await shot("wrong-pin");

  await enterPin(pin);
  await page.click(By.xpath(`//div[contains(@class,'modal-content')]//button[text()='${EN.pair}']`));
  await page.waitVisible(By.css(".device-item.active"), "the paired device marked active");
  await page.click(By.css(".modal-content button[aria-label='Close']"));
  await page.waitGone(By.css(".modal-overlay"), "the dialog closed");
  await page.waitText(By.css(".device-status"), `${deviceName} (${deviceIp})`, "device status");

  const remote = page.pane("remote");
  const rootRows = fs.readdirSync(storage).sort();
  await page.waitRows(remote, (rows) => eqSet(rows, rootRows), "the device's volume listed");
  eq(await page.crumbs(remote), [remoteRoot], "remote breadcrumb");
  const auth = device.requests().filter((r) => r.path === "/api/auth" && r.status === 200);
  eq(auth.length, 1, "one successful pairing request");
  eq(auth[0].json.pin, pin, "the PIN sent");
  const state = await device.control("GET", "/_fake/state");
  eq(state.tokens, 1, "tokens issued by the device");
  const token = lastToken();
  check(token.length > 8, "listings carry a bearer token");
  check(device.requests().some((r) => r.path === "/api/volumes"), "the volumes were asked for");

  const text = fs.readFileSync(pairedFile, "utf8");
  check(!text.includes(token), "paired_devices.json holds no token in clear");
  eq(fs.statSync(pairedFile).mode & 0o777, 0o600, "paired_devices.json mode");
  const saved = JSON.parse(text);
  eq(saved.length, 1, "one paired device on disk");
  eq([saved[0].id, saved[0].ip, saved[0].port, saved[0].name, saved[0].cert_fingerprint],
     ["e2e-phone", deviceIp, devicePort, deviceName, ready.fingerprint], "the stored record");
  check(saved[0].auth_token.length > 0 && saved[0].auth_token !== token, "the stored token is protected");
  await shot("connected");
});

// The token as the program sends it: the device emulator's log keeps the Authorization header.
function lastToken() {
  const browse = device.requests().filter((r) => r.path === "/api/browse" && r.status === 200);
  const header = browse.at(-1)?.authorization ?? "";
  return header.startsWith("Bearer ") ? header.slice(7) : "";
}

function eqSet(a, b) {
  return a.length === b.length && [...a].sort().every((x, i) => x === [...b].sort()[i]);
}

// ---- 3: browse, breadcrumbs, go up, new folder, delete -----------------------------------------

scenario("browse both sides, new remote folder, delete with confirmation", async () => {
  const remote = page.pane("remote");
  await page.openFolder(remote, "DCIM", [remoteRoot, "DCIM"]);
  await page.waitRows(remote, (rows) => eqSet(rows, ["Camera", "readme.txt"]), "DCIM listed");
  await page.openFolder(remote, "Camera", [remoteRoot, "DCIM", "Camera"]);
  await page.waitRows(remote, (rows) => eqSet(rows, ["IMG_0001.jpg", "IMG_0002.jpg"]), "Camera listed");
  await page.clickCrumb(remote, "DCIM");
  await page.waitCrumbs(remote, [remoteRoot, "DCIM"]);
  await page.clickPaneButton(remote, EN.go_up);
  await page.waitCrumbs(remote, [remoteRoot]);
  await page.clickPaneButton(remote, EN.go_up); // at the volume's root it does nothing
  const asked = device.requests().filter((r) => r.path === "/api/browse").map((r) => r.query[0][1]);
  eq(asked.slice(-4), [`${remoteRoot}/DCIM`, `${remoteRoot}/DCIM/Camera`, `${remoteRoot}/DCIM`, remoteRoot],
     "the folders listed on the device, in order");

  const local = page.pane("local");
  await page.chooseRoot(local, home);
  const homeCrumbs = ["Root", ...home.split("/").filter(Boolean)];
  await page.waitCrumbs(local, homeCrumbs);
  await page.openFolder(local, "outbox", [...homeCrumbs, "outbox"]);
  await page.waitRows(local, (rows) => eqSet(rows, fs.readdirSync(path.join(home, "outbox"))), "outbox listed");
  await page.clickPaneButton(local, EN.go_up);
  await page.waitCrumbs(local, homeCrumbs);
  await page.clickCrumb(local, "Root");
  await page.waitCrumbs(local, ["Root"]);
  await page.chooseRoot(local, home);
  await page.waitCrumbs(local, homeCrumbs);

  // A new folder on the device.
  await page.clickPaneButton(remote, EN.new_folder);
  const field = await driver.findElement(page.within(remote, `//input[@placeholder='${EN.new_folder}...']`));
  await field.sendKeys("E2E Made", Key.ENTER);
  await page.waitRows(remote, (rows) => rows.includes("E2E Made"), "the new folder listed");
  const mk = device.requests().filter((r) => r.path === "/api/mkdir");
  eq(mk.map((r) => [r.json, r.status]), [[{ path: remoteRoot, name: "E2E Made" }, 200]], "the mkdir request");
  check(fs.statSync(path.join(storage, "E2E Made")).isDirectory(), "the folder exists on the device");

  // Delete: declined first, then accepted.
  await page.clickRow(remote, "E2E Made");
  await page.clickPaneButton(remote, EN.delete);
  let alert = await waitForAlert();
  eq(await alert.getText(), "Are you sure you want to delete this item?", "the confirmation text");
  await alert.dismiss();
  await driver.sleep(500);
  eq(device.requests().filter((r) => r.path === "/api/delete").length, 0, "declined: nothing deleted");
  check(fs.existsSync(path.join(storage, "E2E Made")), "declined: the folder is still there");
  await page.clickPaneButton(remote, EN.delete);
  alert = await waitForAlert();
  await alert.accept();
  await page.waitRows(remote, (rows) => !rows.includes("E2E Made"), "the folder gone from the list");
  const del = device.requests().filter((r) => r.path === "/api/delete");
  eq(del.map((r) => [r.json, r.status]), [[{ path: `${remoteRoot}/E2E Made` }, 200]], "the delete request");
  check(!fs.existsSync(path.join(storage, "E2E Made")), "the folder is gone from the device");
  await shot("browsed");

  // A new folder on the PC, then its delete: it goes to the desktop's trash, never unlinked.
  await page.clickPaneButton(local, EN.new_folder);
  const localField = await driver.findElement(page.within(local, `//input[@placeholder='${EN.new_folder}...']`));
  await localField.sendKeys("E2E Local", Key.ENTER);
  await page.waitRows(local, (rows) => rows.includes("E2E Local"), "the new local folder listed");
  const made = path.join(home, "E2E Local");
  check(fs.statSync(made).isDirectory(), "the folder exists on the PC");
  fs.writeFileSync(path.join(made, "kept.txt"), "kept");
  await driver.sleep(500); // the screenshot is of the last drawn frame; let the new row be drawn
  await shot("local-folder-made");
  await page.clickRow(local, "E2E Local");
  await page.clickPaneButton(local, EN.delete);
  alert = await waitForAlert();
  eq(await alert.getText(), "Are you sure you want to delete this item?", "the local confirmation text");
  await alert.dismiss();
  await driver.sleep(500);
  check(fs.existsSync(made), "declined: the local folder is still there");
  await page.clickPaneButton(local, EN.delete);
  alert = await waitForAlert();
  await alert.accept();
  await page.waitRows(local, (rows) => !rows.includes("E2E Local"), "the local folder gone from the list");
  check(!fs.existsSync(made), "the local folder is gone from its place");
  const trash = path.join(env.XDG_DATA_HOME || path.join(home, ".local/share"), "Trash");
  eq(fs.readFileSync(path.join(trash, "files/E2E Local/kept.txt"), "utf8"), "kept", "the folder in the trash, whole");
  check(fs.existsSync(path.join(trash, "info/E2E Local.trashinfo")), "the trash knows where it came from");
  await shot("local-folder-trashed");
});

async function waitForAlert() {
  let alert = null;
  await waitFor(async () => {
    try {
      alert = await driver.switchTo().alert();
      return true;
    } catch {
      return false;
    }
  }, 10000, "the confirmation box");
  return alert;
}

// ---- 4: uploads and downloads -------------------------------------------------------------------

// Records every label and percentage the status bar shows, as the user would have seen them.
async function watchStatusBar() {
  await driver.executeScript(`
    window.__e2eBar = { labels: [], progress: [] };
    const note = () => {
      const info = document.querySelector('.transfer-status-bar .transfer-info');
      if (!info) return;
      const [label, pct] = info.querySelectorAll('span');
      const b = window.__e2eBar;
      if (label && b.labels.at(-1) !== label.textContent) b.labels.push(label.textContent);
      if (pct && b.progress.at(-1) !== pct.textContent) b.progress.push(pct.textContent);
    };
    if (window.__e2eObserver) window.__e2eObserver.disconnect();
    window.__e2eObserver = new MutationObserver(note);
    window.__e2eObserver.observe(document.body, { subtree: true, childList: true, characterData: true });`);
}
const barSeen = () => driver.executeScript("return window.__e2eBar;");
const pct = (texts) => texts.map((p) => Number(p.replace("%", "")));

async function transfer(buttonTitle, doneLabel) {
  await watchStatusBar();
  await page.click(By.css(`button[title='${buttonTitle}']`));
  await page.waitText(By.css(".transfer-status-bar .transfer-info span"), doneLabel, doneLabel, 120000);
  const seen = await barSeen();
  await page.waitGone(By.css(".transfer-status-bar"), "the status bar hidden again", 15000);
  return seen;
}

scenario("upload and download files and folders", async () => {
  const local = page.pane("local");
  const remote = page.pane("remote");
  const homeCrumbs = ["Root", ...home.split("/").filter(Boolean)];
  await page.openFolder(local, "outbox", [...homeCrumbs, "outbox"]);
  await page.waitRows(local, (rows) => rows.includes("report.bin"), "outbox listed");

  // One file up.
  await page.clickRow(local, "report.bin");
  let seen = await transfer("Upload selected PC file(s) to Android", "Upload complete!");
  eq(seen.labels, ["Uploading report.bin (1/1)...", "Upload complete!"], "upload labels");
  eq(pct(seen.progress).at(-1), 100, "upload ends at 100 %");
  console.log(`  upload progress seen: ${seen.progress.join(" ")}`);
  eq(sha256(path.join(storage, "report.bin")), sha256(path.join(home, "outbox/report.bin")), "uploaded bytes");
  const up = device.requests().filter((r) => r.path === "/api/upload");
  eq(up.at(-1).query, [["path", remoteRoot], ["filename", "report.bin"]], "upload query");
  eq(up.at(-1).multipart?.[0]?.filename, "report.bin", "multipart file name");
  await page.waitRows(remote, (rows) => rows.includes("report.bin"), "the upload listed on the device side");

  // One folder up.
  await page.clickRow(local, "album");
  seen = await transfer("Upload selected PC file(s) to Android", "Upload complete!");
  eq(seen.labels, ["Uploading album (1/1)...", "Upload complete!"], "folder upload labels");
  sameTree(path.join(home, "outbox/album"), path.join(storage, "album"), "uploaded folder");
  await page.waitRows(remote, (rows) => rows.includes("album"), "the folder listed on the device side");
  await shot("uploaded");

  // Downloads land in the folder the local pane shows: inbox. The device sends the file slowly,
  // so that the bar shows the way between 0 and 100.
  await page.clickPaneButton(local, EN.go_up);
  await page.waitRows(local, (rows) => rows.includes("inbox"), "home listed");
  await page.openFolder(local, "inbox", [...homeCrumbs, "inbox"]);
  await device.control("POST", "/_fake/faults", { endpoints: { "/api/download": { bytesPerSecond: 1000000 } } });
  await page.openFolder(remote, "Download", [remoteRoot, "Download"]);
  await page.waitRows(remote, (rows) => eqSet(rows, ["clip.bin"]), "Download listed");
  await page.clickRow(remote, "clip.bin");
  seen = await transfer("Download selected Android file(s) to PC", "Download complete!");
  eq(seen.labels, ["Downloading clip.bin (1/1)...", "Download complete!"], "download labels");
  const values = pct(seen.progress);
  console.log(`  download progress seen: ${seen.progress.join(" ")}`);
  check(values.some((v) => v > 0 && v < 100), `a progress value between 0 and 100 (${values})`);
  eq(values.at(-1), 100, "download ends at 100 %");
  eq(sha256(path.join(home, "inbox/clip.bin")), sha256(path.join(storage, "Download/clip.bin")), "downloaded bytes");
  const tickets = device.requests().filter((r) => r.path === "/api/download-ticket");
  eq(tickets.at(-1).json, { path: `${remoteRoot}/Download/clip.bin` }, "ticket request");
  await device.control("POST", "/_fake/faults", { endpoints: {} });
  await page.waitRows(local, (rows) => rows.includes("clip.bin"), "the download listed on the PC side");

  // A large file at full speed, with a 5 ms timer ticking in the page: it repeats each
  // percentage hundreds of times, and the page must keep running through them.
  const bigMiB = Number(env.QLM_E2E_BIG_MIB || 256);
  const big = path.join(storage, "Download/big.bin");
  fs.writeFileSync(big, "");
  fs.truncateSync(big, bigMiB * 1024 * 1024);
  await page.clickPaneButton(remote, EN.go_up);
  await page.openFolder(remote, "Download", [remoteRoot, "Download"]);
  await page.waitRows(remote, (rows) => rows.includes("big.bin"), "the large file listed");
  await page.clickRow(remote, "big.bin");
  await driver.executeScript(`
    window.__e2eTimer = { longest: 0, ticks: 0, last: performance.now() };
    window.__e2eTimer.id = setInterval(() => {
      const t = window.__e2eTimer, now = performance.now();
      t.longest = Math.max(t.longest, now - t.last);
      t.last = now;
      t.ticks++;
    }, 5);`);
  const began = Date.now();
  seen = await transfer("Download selected Android file(s) to PC", "Download complete!");
  const timer = await driver.executeScript("clearInterval(window.__e2eTimer.id); return window.__e2eTimer;");
  const seconds = (Date.now() - began) / 1000;
  console.log(`  ${bigMiB} MiB download: ${seconds.toFixed(1)} s, the page's longest timer pause ${timer.longest.toFixed(1)} ms over ${timer.ticks} ticks`);
  eq(pct(seen.progress).at(-1), 100, "the large download ends at 100 %");
  check(timer.longest < 2000, `the page kept running during the large download (longest pause ${timer.longest} ms)`);
  eq(fs.statSync(path.join(home, "inbox/big.bin")).size, bigMiB * 1024 * 1024, "the large file's size");
  fs.rmSync(big);
  fs.rmSync(path.join(home, "inbox/big.bin"));

  // One folder down.
  await page.clickPaneButton(remote, EN.go_up);
  await page.waitRows(remote, (rows) => rows.includes("DCIM"), "the volume listed");
  await page.clickRow(remote, "DCIM");
  seen = await transfer("Download selected Android file(s) to PC", "Download complete!");
  eq(seen.labels, ["Downloading DCIM (1/1)...", "Download complete!"], "folder download labels");
  sameTree(path.join(storage, "DCIM"), path.join(home, "inbox/DCIM"), "downloaded folder");
  await page.waitRows(local, (rows) => rows.includes("DCIM"), "the folder listed on the PC side");
  await shot("downloaded");
});

// ---- 5: package install -------------------------------------------------------------------------

// WebKit answers a file chooser of a web view under automation itself (it never shows one, as
// automation could not drive it), so here the chosen file comes from WebDriver and the shell's
// hand-over of the absolute path is made by the test; the native dialog runs in scenario 5b.
scenario("package install through its button (automation's file selection)", async () => {
  const apk = path.join(home, "outbox/app-e2e.apk");
  await watchStatusBar();
  await driver.executeScript("window.__QLM_CHOSEN__(arguments[0]);", [apk]);
  const input = await driver.findElement(By.css("input[type='file'][accept='.apk,.xapk']"));
  await input.sendKeys(apk);
  await page.waitText(By.css(".transfer-status-bar .transfer-info span"), "Installation request sent successfully!",
                      "the install label", 60000);
  const seen = await barSeen();
  eq(seen.labels, ["Uploading & installing app-e2e.apk...", "Installation request sent successfully!"],
     "install labels");
  eq(pct(seen.progress).at(-1), 100, "install ends at 100 %");
  const inst = device.requests().filter((r) => r.path === "/api/install-remote");
  eq(inst.at(-1).query, [["file", "app-e2e.apk"]], "install query");
  eq(sha256(path.join(installs, "app-e2e.apk")), sha256(apk), "the package in the device's installs folder");
  await shot("package-installed");

});

// ---- 6: language, restart -----------------------------------------------------------------------

scenario("language menu: German, kept with the last folders after a restart", async () => {
  const remote = page.pane("remote");
  await page.openFolder(remote, "Music", [remoteRoot, "Music"]);
  await page.click(By.xpath("//div[contains(@class,'connection-section')]//button[.//span[text()='English']]"));
  await page.click(By.xpath("//div[@role='menu']//button[.//span[text()='Deutsch']]"));
  await page.waitText(By.css(".connection-section > .btn-primary"), DE.connect_device, "German connect button");
  eq(await page.text(By.css(".device-status")), `${deviceName} (${deviceIp})`, "device status unchanged");
  eq(await page.texts(By.css(".pane-badge")), [DE.local_storage, DE.remote_storage].map((s) => s.toUpperCase()),
     "German pane badges");
  eq(await driver.executeScript("return localStorage.getItem('qlm_language');"), "de", "stored language");
  await shot("german");
  // The web view writes local storage shortly after the change; give it time before closing.
  await driver.sleep(2000);
  eq(await closeProgram(), 0, "exit code after closing the window");

  const browsesBefore = device.requests().filter((r) => r.path === "/api/browse").length;
  await startProgram();
  await page.waitText(By.css(".connection-section > .btn-primary"), DE.connect_device, "German after the restart");
  await page.waitCrumbs(page.pane("local"), ["Root", ...home.split("/").filter(Boolean), "inbox"]);
  await page.waitCrumbs(page.pane("remote"), [remoteRoot, "Music"]);
  await page.waitRows(page.pane("remote"), (rows) => eqSet(rows, ["Live"]), "Music listed after the restart");
  const first = device.requests().filter((r) => r.path === "/api/browse")[browsesBefore];
  eq(first.query, [["path", `${remoteRoot}/Music`]], "the first listing after the restart");
  await shot("german-after-restart");
});

// ---- 5b: the native file chooser, in the shipped program -----------------------------------------

// The shipped program (no automation) shows its own GTK dialog for the package chooser; it is
// driven with real X input at the places the automated run measured. Not yet reliable (the
// click on the button does not bring the dialog up under Xvfb), so it runs only when asked for
// with QLM_E2E_NATIVE_CHOOSER=1.
scenario("package install through the native file chooser (shipped program)", async () => {
  if (env.QLM_E2E_NATIVE_CHOOSER !== "1") {
    console.log("  not run: set QLM_E2E_NATIVE_CHOOSER=1 to try the native dialog");
    return;
  }
  const xinput = path.join(env.QLM_E2E_BIN, "qlm-e2e-xinput");
  if (!fs.existsSync(xinput)) throw new Error("qlm-e2e-xinput is not built (libxtst-dev missing?)");
  const centre = async (by) => {
    const r = await (await driver.findElement(by)).getRect();
    return [Math.round(r.x + r.width / 2), Math.round(r.y + r.height / 2)];
  };
  const offset = await driver.executeScript("return [window.screenX, window.screenY];");
  const sideload = (await centre(By.css("button[title='Sideload APK/XAPK to Android']"))).map((v, i) => v + offset[i]);
  const close = (await centre(By.css(".titlebar .close-btn"))).map((v, i) => v + offset[i]);
  await page.waitRows(page.pane("remote"), (rows) => rows.length > 0, "the remote pane ready");
  eq(await closeProgram(), 0, "exit code of the automated program");

  const xapk = path.join(home, "outbox/game-e2e.xapk");
  const program = spawn(path.join(env.QLM_E2E_BIN, "quillmere-companion"), [], {
    stdio: ["ignore", fs.openSync(path.join(work, "shipped-program.log"), "a"),
            fs.openSync(path.join(work, "shipped-program.log"), "a")],
  });
  const ended = new Promise((resolve) => program.on("exit", (code, signal) => resolve({ code, signal })));
  try {
    const run = (args) => {
      const r = spawnSync(xinput, args, { encoding: "utf8", timeout: 60000 });
      if (r.status !== 0) throw new Error(`qlm-e2e-xinput ${args.join(" ")}: ${r.stderr}`);
    };
    // The window, then time for its page to list both sides (the device is paired and active).
    run(["wait", "Quillmere - Windows Companion", "60", "sleep", "6000"]);
    run(["click", String(sideload[0]), String(sideload[1]), "wait", "Open", "20"]);
    spawnSync(path.join(env.QLM_E2E_BIN, "qlm-screenshot"), [path.join(shots, `${String(++shotNumber).padStart(2, "0")}-native-chooser.png`)]);
    run(["key", "ctrl+l", "sleep", "300", "type", xapk, "sleep", "300", "key", "Return"]);
    await waitFor(async () => fs.existsSync(path.join(installs, "game-e2e.xapk")) &&
                  sha256(path.join(installs, "game-e2e.xapk")) === sha256(xapk), 60000,
                  "the bundle in the device's installs folder");
    const inst = device.requests().filter((r) => r.path === "/api/install-xapk-remote");
    eq(inst.at(-1).query, [["file", "game-e2e.xapk"]], "XAPK install query");
    await new Promise((r) => setTimeout(r, 1000));
    await shot("native-chooser-installed");
    run(["click", String(close[0]), String(close[1])]);
    const end = await Promise.race([ended, new Promise((r) => setTimeout(() => r(null), 20000))]);
    check(end !== null, "the shipped program ended after its close button");
    eq(end, { code: 0, signal: null }, "the shipped program's exit");
  } finally {
    if (program.exitCode === null && program.signalCode === null) program.kill();
  }
  await startProgram();
  await page.waitRows(page.pane("remote"), (rows) => rows.length > 0, "the remote pane after the restart");
});

// ---- 7: the device revokes the token -------------------------------------------------------------

scenario("token revoked: the dialog reopens on the PIN view, re-pairing works", async () => {
  const T = DE;
  const remote = page.pane("remote");
  await device.control("POST", "/_fake/revoke-tokens");
  await page.clickPaneButton(remote, T.refresh);
  await page.waitVisible(By.css(".modal-overlay"), "the dialog reopened");
  await page.waitText(By.css(".modal-title"), `${T.pair} - ${deviceName}`, "the PIN view of the device");
  const refused = device.requests().filter((r) => r.path === "/api/browse").at(-1);
  eq(refused.status, 401, "the listing was refused");
  await waitFor(async () => pairedOnDisk().length === 0, 10000, "the device removed from paired_devices.json");
  eq(await page.text(By.css(".device-status")), T.disconnected, "no device active");
  await shot("token-refused");

  await enterPin(pin);
  await page.click(By.xpath(`//div[contains(@class,'modal-content')]//button[text()='${T.pair}']`));
  await page.waitVisible(By.css(".device-item.active"), "re-paired and active");
  await page.click(By.css(".modal-content button[aria-label='Close']"));
  await page.waitText(By.css(".device-status"), `${deviceName} (${deviceIp})`, "device status");
  await page.waitRows(page.pane("remote"), (rows) => rows.length > 0, "the remote pane lists again");
  const last = device.requests().filter((r) => r.path === "/api/browse").at(-1);
  eq(last.status, 200, "the listing with the new token");
  const saved = pairedOnDisk();
  eq(saved.map((d) => d.id), ["e2e-phone"], "paired again on disk");
  const token = lastToken();
  check(token.length > 8, "the new token in use");
  check(!fs.readFileSync(pairedFile, "utf8").includes(token), "the new token is not in clear");
  await shot("re-paired");
});

// ---- 8: the device's certificate changed ---------------------------------------------------------

scenario("certificate changed: a lost connection, the device stays paired", async () => {
  const T = DE;
  const changed = await device.control("POST", "/_fake/new-cert");
  check(changed.fingerprint && changed.fingerprint !== ready.fingerprint, "the device has a new certificate");
  const count = device.requests().length;
  await page.clickPaneButton(page.pane("remote"), T.refresh);
  await page.waitText(By.css(".device-status"), T.disconnected, "the device dropped");
  check(await page.exists(By.xpath(`//div[contains(@class,'file-pane')]//*[text()='${T.no_device_connected}']`)),
        "the placeholder is back");
  // The user is told why: the failure's own text, in the error toast.
  const failed = `error sending request for url (https://${deviceIp}:${devicePort}/api/`;
  await waitFor(async () => (await page.texts(By.css("[role='alert']"))).some((t) => t.startsWith(failed)),
                10000, `the failure in the error toast (${failed}...)`);
  eq(device.requests().length, count, "no request got through to the device");
  const saved = pairedOnDisk();
  eq(saved.map((d) => [d.id, d.cert_fingerprint]), [["e2e-phone", ready.fingerprint]], "still paired on disk");
  await page.click(By.css(".connection-section > .btn-primary"));
  await page.waitVisible(By.xpath(`//div[contains(@class,'device-item')][.//span[text()='${deviceName}']]`),
                         "still listed as paired in the dialog");
  await shot("certificate-changed");
  await page.click(By.css(".modal-content button[aria-label='Close']"));
});

// ---- 9: closing the window ----------------------------------------------------------------------

scenario("closing the window ends the process with 0", async () => {
  eq(await closeProgram(), 0, "exit code");
  await shot("closed");
});

// ---- run ------------------------------------------------------------------------------------------

const started = Date.now();
for (const s of scenarios) {
  const t0 = Date.now();
  console.log(`scenario: ${s.name}`);
  try {
    await s.body();
    console.log(`  ok (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
  } catch (e) {
    failures++;
    console.log(`  FAIL: ${e.stack || e}`);
    try {
      await shot("failure");
    } catch {
      // no window to photograph
    }
    break; // later scenarios build on this one's state
  }
}
if (driver) {
  try {
    await driver.quit();
  } catch {
    // already gone
  }
}
console.log(`${failures ? "FAILED" : "passed"} in ${((Date.now() - started) / 1000).toFixed(0)} s`);
process.exit(failures ? 1 : 0);
