// The checks of the layout test, run by window-side.sh inside the test's network namespace: the
// real program, first with no device, its window resized through WebDriver from the display's
// full size down to its minimum; then paired with the device emulator on the namespace's loopback
// and measured in every language at the full, the restored and the minimum size. At every size
// the pane titles must be whole or cut with an ellipsis, their icons, badges and root selectors
// keep their size (every root shows whole) and stay in view without overlapping, the header's
// buttons stay in view, the panes share the width equally, the deepest breadcrumb (the open
// folder) stays in view behind a leading ellipsis when crumbs are cut, the header's items keep to
// one line without overlapping and the window buttons draw their glyphs; and once, the language
// names sit on one line each, disabled buttons are dimmed, the root selector has its padding, a
// long device name is cut in the dialog, and a long error wraps inside its toast. Each named size
// leaves a screenshot.
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { createRequire } from "node:module";

const env = process.env;
const shots = env.QLM_LAYOUT_SHOTS;
const home = env.HOME;
// The WebDriver client of the end-to-end suite, and its page helpers, used where they lie.
const e2e = path.resolve(env.QLM_LAYOUT_MODULES, "..");
const require = createRequire(path.join(e2e, "package.json"));
const { Capabilities, WebDriver } = require("selenium-webdriver");
const { Executor, HttpClient } = require("selenium-webdriver/http");
const { Key } = require("selenium-webdriver");
const { By, Device, Page, waitFor } = await import(path.join(e2e, "page.mjs"));
const { decodePng } = await import("./png.mjs");

// The display is as large as the largest size, so the window starts maximized at that size. The
// restored size and the minimum size are the window policy's (config/app_context.cpp); the
// smallest size checked is the minimum the window asks of the window manager.
const FULL = { width: 1600, height: 900 };
const RESTORED = { width: 1200, height: 800 };
// The languages in menu order; the screenshots are taken in these, the checks made in all.
const LANGUAGE_CODES = ["en", "ar", "de", "es", "fr", "hi", "id", "ja", "ko", "pt", "ru", "tr", "uk"];
const PHOTOGRAPHED = ["en", "ru", "de", "hi", "ko"];
// An error text with no break point, as a deep path in a URL makes it, answered by the device.
const UNBROKEN = `/storage/emulated/0/${"Q".repeat(60)}/${"R".repeat(60)}/${"S".repeat(60)}`;
// A device file whose name is longer than the status bar, downloaded slowly enough to be seen.
const LONG_FILE = `Quarterly board presentation, final version with every appendix ${"and note ".repeat(14)}.pdf`;
// The device's name as the paired list keeps it: long enough to need cutting wherever it shows.
const LONG_NAME = "Samsung Galaxy S24 Ultra of the Board Room";
// Between the named sizes the width goes down in these steps, so that a size at which the layout
// breaks between two named ones is caught too.
const WIDTH_STEP_PX = 50;
const WAIT_MS = 30000;

// A deep folder under the home folder, each name long enough that the breadcrumbs overflow.
const DEEP = ["Projects", "Quarterly reports 2024", "Drafts for the board", "Second revision", "Current folder"];

let passed = 0;
let failed = 0;
function check(ok, what) {
  if (ok) passed++;
  else failed++;
  console.log(`${ok ? "ok  " : "FAIL"} ${what}`);
}

// The minimum the window asks of the window manager (WM_NORMAL_HINTS), or null without one.
function windowMinimum() {
  const ids = execFileSync("xprop", ["-root", "_NET_CLIENT_LIST"], { encoding: "utf8" }).match(/0x[0-9a-f]+/g) ?? [];
  for (const id of ids) {
    const props = execFileSync("xprop", ["-id", id, "WM_NAME", "WM_NORMAL_HINTS"], { encoding: "utf8" });
    if (!props.includes('"Quillmere - Windows Companion"')) continue;
    const m = /minimum size: (\d+) by (\d+)/.exec(props);
    return m ? { width: Number(m[1]), height: Number(m[2]) } : null;
  }
  throw new Error("the program's window is not on the display");
}

// Runs in the page: what the checks need to know of the layout as drawn.
function measure() {
  const box = (el) => {
    const r = el.getBoundingClientRect();
    return { left: r.left, right: r.right, width: r.width, height: r.height };
  };
  // The width of an element that is not clipped away by an ancestor that clips its content.
  const shown = (el) => {
    let { left, right } = el.getBoundingClientRect();
    for (let a = el.parentElement; a; a = a.parentElement) {
      if (getComputedStyle(a).overflowX === "visible") continue;
      const r = a.getBoundingClientRect();
      left = Math.max(left, r.left);
      right = Math.min(right, r.right);
    }
    return Math.max(0, right - left);
  };
  // Whether the element's text runs on one line: every piece of it has its middle at one height.
  const oneLine = (el) => {
    const middles = [];
    const walk = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walk.nextNode(); n; n = walk.nextNode()) {
      if (!n.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) middles.push((r.top + r.bottom) / 2);
    }
    return middles.length > 0 && Math.max(...middles) - Math.min(...middles) < 4;
  };
  const titles = [...document.querySelectorAll(".pane-title")].map((head) => {
    const icon = head.querySelector(":scope > svg");
    const badge = head.querySelector(":scope > .pane-badge");
    const text = [...head.children].find((c) => c.tagName === "SPAN" && c !== badge);
    const cs = getComputedStyle(text);
    const pen = document.createElement("canvas").getContext("2d");
    pen.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    const words = text.textContent;
    const leastCut = pen.measureText(words.trim().charAt(0) + "\u2026").width;
    const buttons = [...head.closest(".pane-header").querySelectorAll("button, select")];
    const select = head.closest(".pane-header").querySelector("select");
    let root = null;
    if (select) {
      const ss = getComputedStyle(select);
      pen.font = `${ss.fontWeight} ${ss.fontSize} ${ss.fontFamily}`;
      const current = select.options[select.selectedIndex]?.text ?? "";
      const frame = ["paddingLeft", "paddingRight", "borderLeftWidth", "borderRightWidth"].reduce((sum, k) => sum + parseFloat(ss[k]), 0);
      const r = select.getBoundingClientRect();
      root = { shows: current, needed: pen.measureText(current).width + frame, width: r.width, left: r.left, shown: shown(select),
               slack: select.closest(".root-select-box").getBoundingClientRect().width - r.width };
    }
    const pane = head.closest(".file-pane");
    const crumbRow = pane.querySelector(".path-crumbs");
    const cutMark = pane.querySelector(".path-cut");
    const firstCrumb = crumbRow?.firstElementChild;
    return {
      words,
      title: {
        ...box(text),
        shown: shown(text),
        clientWidth: text.clientWidth,
        scrollWidth: text.scrollWidth,
        textOverflow: cs.textOverflow,
        givenWay: text.hasAttribute("data-given-way"),
      },
      // The narrowest a cut title may be: its first letter and the ellipsis.
      leastCut,
      block: box(head),
      root,
      crumbs: crumbRow
        ? {
            cut: !!firstCrumb && firstCrumb.getBoundingClientRect().left < crumbRow.getBoundingClientRect().left - 0.5,
            left: crumbRow.getBoundingClientRect().left,
            mark: cutMark ? { ...box(cutMark), shown: shown(cutMark), words: cutMark.textContent } : null,
          }
        : null,
      icon: { ...box(icon), shown: shown(icon), declared: Number(icon.getAttribute("width")) },
      badge: { ...box(badge), shown: shown(badge), clientWidth: badge.clientWidth, scrollWidth: badge.scrollWidth,
               words: badge.textContent },
      controls: buttons.map((b) => ({
        what: b.title || b.tagName.toLowerCase(),
        width: b.getBoundingClientRect().width,
        shown: shown(b),
      })),
    };
  });
  const panes = [...document.querySelectorAll(".panes-container > .file-pane")].map((p) => box(p).width);
  const crumbs = [...document.querySelectorAll(".panes-container > .file-pane:first-child .path-segment")];
  const last = crumbs.at(-1);
  const button = document.querySelector(".titlebar-btn[title='Maximize']");
  const glyph = button.querySelector("svg");
  const middle = (r) => [(r.left + r.right) / 2, (r.top + r.bottom) / 2];
  const disabled = [...document.querySelectorAll(".btn-primary:disabled, .btn-secondary:disabled")].map((b) => ({
    what: b.title || b.textContent,
    opacity: getComputedStyle(b).opacity,
    cursor: getComputedStyle(b).cursor,
  }));
  const select = document.querySelector(".pane-header select");
  const brand = document.querySelector(".brand-section");
  const connection = document.querySelector(".connection-section");
  const statusName = document.querySelector(".device-status-name");
  const header = {
    brandRight: brand.getBoundingClientRect().right,
    connectionLeft: connection.getBoundingClientRect().left,
    items: [...connection.children].map((c) => ({
      what: c.className || c.tagName.toLowerCase(),
      width: c.getBoundingClientRect().width,
      shown: shown(c),
      oneLine: oneLine(c),
    })),
    name: statusName
      ? { clientWidth: statusName.clientWidth, scrollWidth: statusName.scrollWidth,
          textOverflow: getComputedStyle(statusName).textOverflow, oneLine: oneLine(statusName) }
      : null,
  };
  return {
    lang: localStorage.getItem("qlm_language") || "en",
    header,
    inner: { width: innerWidth, height: innerHeight },
    disabled,
    selectPadding: select ? getComputedStyle(select).padding : null,
    titles,
    panes,
    crumb: last ? { words: last.textContent, width: box(last).width, shown: shown(last) } : null,
    glyph: glyph
      ? {
          ...box(glyph),
          markup: glyph.innerHTML,
          // How far the glyph's middle lies from its button's.
          offset: Math.hypot(...middle(glyph.getBoundingClientRect()).map((v, i) => v - middle(button.getBoundingClientRect())[i])),
        }
      : null,
  };
}

const near = (a, b) => Math.abs(a - b) < 0.5;

function checkLayout(size, m) {
  const at = `${size.width}x${size.height} ${m.lang}`;
  check(m.inner.width === size.width && m.inner.height === size.height,
        `${at}: the page is ${m.inner.width}x${m.inner.height}`);
  check(m.titles.length > 0, `${at}: a pane title is drawn`);
  for (const t of m.titles) {
    const what = `${at}: "${t.words}"`;
    const cut = t.title.scrollWidth > t.title.clientWidth;
    if (t.title.givenWay) {
      // Too narrow for its first letter and the ellipsis, the title is hidden, not shown as a
      // sliver; the badge beside it carries the same words.
      check(t.title.width < t.leastCut && t.badge.words === t.words,
            `${what} has given way entirely (${t.title.width.toFixed(1)} px < ${t.leastCut.toFixed(1)} px); the badge reads "${t.badge.words}"`);
    } else {
      check(t.title.width > 0 && near(t.title.shown, t.title.width),
            `${what} is ${cut ? "cut" : "whole"}, ${t.title.width.toFixed(1)} px wide, ${t.title.shown.toFixed(1)} px of it in view`);
      if (cut) {
        check(t.title.textOverflow === "ellipsis",
              `${what} is cut (${t.title.clientWidth} of ${t.title.scrollWidth} px) with text-overflow ${t.title.textOverflow}`);
        check(t.title.width >= t.leastCut - 0.5,
              `${what} cut shows its first letter and the ellipsis (${t.title.width.toFixed(1)} >= ${t.leastCut.toFixed(1)} px)`);
      }
    }
    check(near(t.icon.width, t.icon.declared) && near(t.icon.shown, t.icon.width),
          `${what}: the icon is ${t.icon.width} px of ${t.icon.declared}, ${t.icon.shown} px in view`);
    check(t.badge.scrollWidth <= t.badge.clientWidth && t.badge.width > 0 && near(t.badge.shown, t.badge.width),
          `${what}: the badge is ${t.badge.width.toFixed(1)} px for ${t.badge.scrollWidth} px of text, ` +
            `${t.badge.shown.toFixed(1)} px in view`);
    if (t.root)
      check(t.root.width >= t.root.needed - 0.5 && near(t.root.shown, t.root.width),
            `${what}: the root selector is ${t.root.width.toFixed(1)} px for "${t.root.shows}" ` +
              `(${t.root.needed.toFixed(1)} px), ${t.root.shown.toFixed(1)} px in view`);
    check(t.badge.right <= t.block.right + 0.5 && (!t.root || t.block.right <= t.root.left + 0.5),
          `${what}: the title block ends at ${t.block.right.toFixed(1)} px, the badge at ${t.badge.right.toFixed(1)}, ` +
            `the root selector starts at ${t.root ? t.root.left.toFixed(1) : "-"}`);
    if (t.crumbs) {
      const mark = t.crumbs.mark;
      check(t.crumbs.cut === (mark !== null) &&
              (!mark || (mark.width > 0 && near(mark.shown, mark.width) && mark.right <= t.crumbs.left + 0.5)),
            `${what}: the breadcrumbs are ${t.crumbs.cut ? "cut at the left" : "whole"}, ` +
              (mark ? `behind "${mark.words}" ${mark.width.toFixed(1)} px ending at ${mark.right.toFixed(1)} (crumbs from ${t.crumbs.left.toFixed(1)})` : "no leading mark"));
    }
    const hidden = t.controls.filter((c) => !(c.width > 0 && near(c.shown, c.width)));
    check(hidden.length === 0, `${what}: the header's controls are in view` +
          (hidden.length ? ` (not: ${hidden.map((c) => `${c.what} ${c.shown.toFixed(1)}/${c.width.toFixed(1)} px`).join(", ")})` : ""));
  }
  check(m.panes.length === 2 && Math.abs(m.panes[0] - m.panes[1]) <= 1,
        `${at}: the two panes share the width (${m.panes.map((w) => w.toFixed(1)).join(" and ")} px)`);
  const h = m.header;
  const broken = h.items.filter((i) => !(i.width > 0 && near(i.shown, i.width) && i.oneLine));
  check(h.brandRight <= h.connectionLeft && broken.length === 0,
        `${at}: the header's brand ends at ${h.brandRight.toFixed(1)} px, its items start at ${h.connectionLeft.toFixed(1)}, ` +
          `each on one line and in view` + (broken.length ? ` (not: ${broken.map((i) => i.what).join(", ")})` : ""));
  if (h.name)
    check(h.name.oneLine && (h.name.scrollWidth <= h.name.clientWidth || h.name.textOverflow === "ellipsis"),
          `${at}: the device's name in the header is on one line, ` +
            (h.name.scrollWidth > h.name.clientWidth ? `cut with text-overflow ${h.name.textOverflow}` : "whole"));
  if (m.crumb)
    check(m.crumb.width > 0 && near(m.crumb.shown, m.crumb.width),
          `${at}: the open folder's breadcrumb "${m.crumb.words}" is in view (${m.crumb.shown.toFixed(1)} of ${m.crumb.width.toFixed(1)} px)`);
  check(m.glyph !== null && m.glyph.width > 0 && m.glyph.height > 0 && m.glyph.offset < 1,
        `${at}: the maximize button draws an svg glyph in its middle` +
          (m.glyph ? ` (${m.glyph.width}x${m.glyph.height} px, ${m.glyph.offset.toFixed(1)} px off)` : " (none)"));
}

// What does not change with the size: the look of disabled buttons and the selector's padding.
function checkDetails(m) {
  const lit = m.disabled.filter((b) => b.opacity !== "0.4" || b.cursor !== "not-allowed");
  check(m.disabled.length > 0 && lit.length === 0,
        `the ${m.disabled.length} disabled buttons are dimmed with a not-allowed pointer` +
          (lit.length ? ` (not: ${lit.map((b) => `${b.what} ${b.opacity} ${b.cursor}`).join(", ")})` : ""));
  check(m.selectPadding === "4px 8px", `the root selector's padding is ${m.selectPadding}`);
}

// How much narrower the window could be before a pane has no room left for anything but its
// title, which may give way entirely (both panes share each pixel the window loses), and before
// the header's brand and items would have to meet.
function needed(size, m) {
  // A title may give way entirely: all of its width is room.
  const paneSlack = Math.min(...m.titles.map((t) => t.title.width + (t.root ? t.root.slack : 0)));
  const headerSlack = m.header.connectionLeft - m.header.brandRight - 16;
  return { panes: Math.ceil(size.width - 2 * paneSlack), header: Math.ceil(size.width - headerSlack) };
}

// The device's name in the dialog's lists: one line, cut with an ellipsis; its badge and buttons
// whole and in view.
async function checkDialogNames(driver) {
  const rows = await driver.executeScript(() => {
    const shown = (el) => {
      let { left, right } = el.getBoundingClientRect();
      for (let a = el.parentElement; a; a = a.parentElement) {
        if (getComputedStyle(a).overflowX === "visible") continue;
        const r = a.getBoundingClientRect();
        left = Math.max(left, r.left);
        right = Math.min(right, r.right);
      }
      return Math.max(0, right - left);
    };
    return [...document.querySelectorAll(".modal-content .device-item")].map((row) => {
      const name = row.querySelector(".device-name > span");
      const range = document.createRange();
      range.selectNodeContents(name);
      const parts = [...row.querySelectorAll(".device-badge, button")];
      return {
        words: name.textContent,
        lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
        cut: name.scrollWidth > name.clientWidth,
        textOverflow: getComputedStyle(name).textOverflow,
        parts: parts.map((el) => ({ width: el.getBoundingClientRect().width, shown: shown(el),
                                    whole: el.scrollWidth <= el.clientWidth })),
      };
    });
  });
  check(rows.length > 0, `the dialog lists ${rows.length} device rows`);
  for (const r of rows) {
    check(r.lines === 1 && r.cut && r.textOverflow === "ellipsis",
          `dialog: "${r.words}" on ${r.lines} line(s), ${r.cut ? "cut" : "whole"} with text-overflow ${r.textOverflow}`);
    check(r.parts.every((p) => p.width > 0 && p.whole && near(p.shown, p.width)),
          `dialog: the badge and the buttons of "${r.words}" are whole and in view`);
  }
}

// Pairs the emulator by its address through the dialog, and closes the dialog. A device paired
// by its address is named by the page; the name the list keeps is then made a long one, and the
// page started again with it.
async function pairDevice(driver, page) {
  await page.click(By.css(".connection-section > .btn-primary"));
  await page.waitVisible(By.css(".modal-content"), "the device dialog");
  const field = await driver.findElement(By.css(".modal-content input[type='text']"));
  await field.sendKeys("127.0.0.1", Key.ENTER);
  await page.waitVisible(By.id("pin-0"), "the PIN view");
  for (let i = 0; i < 4; i++) await (await driver.findElement(By.id(`pin-${i}`))).sendKeys(env.QLM_LAYOUT_PIN[i]);
  await page.click(By.xpath("//div[contains(@class,'modal-content')]//button[contains(@class,'btn-primary')]"));
  await page.waitVisible(By.css(".device-item.active"), "the device paired and active");
  await page.click(By.css(".modal-content button[aria-label='Close']"));
  await page.waitGone(By.css(".modal-overlay"), "the dialog closed");
  const list = path.join(home, ".local/share/com.quillmere.companion/paired_devices.json");
  const paired = JSON.parse(fs.readFileSync(list, "utf8"));
  fs.writeFileSync(list, JSON.stringify(paired.map((d) => ({ ...d, name: LONG_NAME }))));
  await driver.navigate().refresh();
  await waitFor(async () => (await driver.findElements(By.css(".device-status-name"))).length > 0, WAIT_MS, "the device active again");
  await page.click(By.css(".connection-section > .btn-primary"));
  await page.waitVisible(By.css(".modal-content .device-item.active"), "the device in the dialog's list");
}

async function chooseLanguage(driver, page, code) {
  if ((await driver.executeScript(() => localStorage.getItem("qlm_language") || "en")) === code) return;
  await page.click(By.css(".connection-section > div > button"));
  await page.waitVisible(By.css("[role='menu']"), "the language list");
  const entries = await driver.findElements(By.css("[role='menuitem']"));
  const entry = entries[LANGUAGE_CODES.indexOf(code)];
  // The list scrolls: the entry is brought into its view first, as a user would.
  await driver.executeScript("arguments[0].scrollIntoView({ block: 'nearest' })", entry);
  await entry.click();
  await waitFor(async () => (await driver.executeScript(() => localStorage.getItem("qlm_language"))) === code,
                WAIT_MS, `the language ${code}`);
  await page.waitGone(By.css("[role='menu']"), "the language list closed");
  await settle(driver);
}

// A long error without break points: it wraps inside its toast, which stays in the window with
// its icon and its close button whole; the button closes it.
async function checkToast(driver, page, size) {
  const device = new Device("127.0.0.1", 8444, "");
  await device.control("POST", "/_fake/faults", { endpoints: { "/api/browse": { status: 500, times: 1, body: UNBROKEN } } });
  await page.click(By.xpath("(//div[contains(@class,'file-pane')])[2]//button[@title='Refresh']"));
  await page.waitVisible(By.css("[role='alert']"), "the error toast");
  await settle(driver);
  const toast = await driver.executeScript(() => {
    const el = document.querySelector("[role='alert']");
    const text = el.querySelector("span");
    const icon = el.querySelector("svg");
    const button = el.querySelector("button");
    const r = (e) => e.getBoundingClientRect();
    const cs = getComputedStyle(text);
    const pen = document.createElement("canvas").getContext("2d");
    pen.font = `${cs.fontWeight} ${cs.fontSize} ${cs.fontFamily}`;
    return {
      words: text.textContent,
      oneLineWidth: pen.measureText(text.textContent).width,
      box: { left: r(el).left, right: r(el).right, top: r(el).top, bottom: r(el).bottom },
      text: { width: r(text).width, height: r(text).height, scrollWidth: text.scrollWidth, clientWidth: text.clientWidth },
      icon: { width: r(icon).width, height: r(icon).height },
      button: { left: r(button).left, right: r(button).right, width: r(button).width, scrollWidth: button.scrollWidth, clientWidth: button.clientWidth },
      inner: { width: innerWidth, height: innerHeight },
    };
  });
  const at = `${size.width}x${size.height}`;
  check(toast.oneLineWidth > toast.inner.width, `${at}: the error "${toast.words.slice(0, 60)}..." is longer than the window (${toast.oneLineWidth.toFixed(0)} px)`);
  check(toast.box.left >= 0 && toast.box.right <= toast.inner.width && toast.box.top >= 0 && toast.box.bottom <= toast.inner.height,
        `${at}: the toast lies in the window (${toast.box.left.toFixed(1)}-${toast.box.right.toFixed(1)} of ${toast.inner.width} px)`);
  check(toast.text.scrollWidth <= toast.text.clientWidth && toast.text.height > 20,
        `${at}: the error wraps inside the toast (${toast.text.scrollWidth} of ${toast.text.clientWidth} px wide, ${toast.text.height.toFixed(1)} px high)`);
  check(near(toast.icon.width, 16) && near(toast.icon.height, 16), `${at}: the toast's icon is ${toast.icon.width}x${toast.icon.height} px`);
  check(toast.button.width > 0 && toast.button.scrollWidth <= toast.button.clientWidth && toast.button.right <= toast.box.right,
        `${at}: the toast's close button is whole (${toast.button.width.toFixed(1)} px) and inside the toast`);
  await shot(driver, `toast-${at}`);
  await page.click(By.css("[role='alert'] button"));
  await page.waitGone(By.css("[role='alert']"), "the toast closed by its button");
}

// While a transfer of a long-named file runs, its label is cut with an ellipsis on one line and
// the percentage and the 180 by 6 px track keep their size.
async function checkStatusBar(driver, page, size) {
  const device = new Device("127.0.0.1", 8444, "");
  await device.control("POST", "/_fake/faults", { endpoints: { "/api/download": { delayMs: 5000, times: 1 } } });
  await page.clickRow(page.pane("remote"), LONG_FILE);
  await page.click(By.css("button[title='Download selected Android file(s) to PC']"));
  await page.waitVisible(By.css(".transfer-status-bar"), "the status bar");
  await settle(driver);
  const bar = await driver.executeScript(() => {
    const label = document.querySelector(".transfer-info > span");
    const percent = document.querySelector(".transfer-info > span:last-child");
    const track = document.querySelector(".transfer-progress-bg").getBoundingClientRect();
    const range = document.createRange();
    range.selectNodeContents(label);
    return {
      words: label.textContent,
      lines: new Set([...range.getClientRects()].map((r) => Math.round(r.top))).size,
      cut: label.scrollWidth > label.clientWidth,
      textOverflow: getComputedStyle(label).textOverflow,
      percentWhole: percent.scrollWidth <= percent.clientWidth && percent.getBoundingClientRect().width > 0,
      track: { width: track.width, height: track.height, right: track.right },
      inner: innerWidth,
    };
  });
  const at = `${size.width}x${size.height}`;
  check(bar.words.startsWith("Downloading ") && bar.lines === 1 && bar.cut && bar.textOverflow === "ellipsis",
        `${at}: the status label "${bar.words.slice(0, 40)}..." is on ${bar.lines} line(s), ${bar.cut ? "cut" : "whole"} with text-overflow ${bar.textOverflow}`);
  check(bar.percentWhole && near(bar.track.width, 180) && near(bar.track.height, 6) && bar.track.right <= bar.inner,
        `${at}: the percentage is whole and the track is ${bar.track.width}x${bar.track.height} px, in view`);
  await shot(driver, `status-${at}`);
  await page.waitGone(By.css(".transfer-status-bar"), "the status bar hidden after the download", 20000);
}

// The pane titles as drawn, not as laid out: a shown title has its letters on the screen, a title
// that gave way none. The device is paired at the smallest size, where its pane's title gives way
// in English, and the first size measured after that is the largest: the title must be drawn
// again there.
async function checkTitlesDrawn(driver, size, m) {
  // The window's screenshot, cut to each title's box: WebKit's WebDriver draws an element's own
  // screenshot black.
  const boxes = await driver.executeScript(() =>
    [...document.querySelectorAll(".pane-title-text")].map((e) => {
      const r = e.getBoundingClientRect();
      return [Math.ceil(r.left), Math.ceil(r.top), Math.floor(r.right), Math.floor(r.bottom)];
    }));
  const shot = decodePng(Buffer.from(await driver.takeScreenshot(), "base64"));
  for (const [i, t] of m.titles.entries()) {
    // The titles are near-white (--text) on the dark panel: a letter's stems are far brighter
    // than anything behind them.
    const [left, top, right, bottom] = boxes[i];
    let ink = 0;
    for (let y = top; y < bottom; y++)
      for (let x = left; x < right; x++) if (Math.min(...shot.rgb(x, y)) > 160) ink++;
    const what = `${size.width}x${size.height} ${m.lang}: "${t.words}"`;
    if (t.title.givenWay) check(ink === 0, `${what} gave way and draws nothing (${ink} bright pixels)`);
    else check(ink > 0, `${what} shown draws its letters (${ink} bright pixels in ${right - left}x${bottom - top})`);
  }
}

// Resizes the window and waits until the page has been laid out at the new size.
async function resize(driver, size) {
  await driver.manage().window().setRect(size);
  await waitFor(async () => {
    const inner = await driver.executeScript("return [innerWidth, innerHeight]");
    return inner[0] === size.width && inner[1] === size.height;
  }, 10000, `the page at ${size.width}x${size.height}`).catch(() => {});
  await settle(driver);
}
const settle = (driver) =>
  driver.executeAsyncScript("const done = arguments[0]; requestAnimationFrame(() => requestAnimationFrame(done));");

async function shot(driver, name) {
  const file = path.join(shots, `layout-${name}.png`);
  fs.writeFileSync(file, Buffer.from(await driver.takeScreenshot(), "base64"));
  console.log(`     screenshot ${file}`);
}

// The language list: every name on one line.
async function checkLanguages(driver, page) {
  await page.click(By.css(".connection-section > div > button"));
  await page.waitVisible(By.css("[role='menu']"), "the language list");
  // One box per line of its text: the name's element itself is one box however many lines it has.
  const lines = await driver.executeScript(() =>
    [...document.querySelectorAll("[role='menuitem'] span")].map((s) => {
      const text = document.createRange();
      text.selectNodeContents(s);
      return [s.textContent, text.getClientRects().length];
    }),
  );
  const wrapped = lines.filter(([, n]) => n !== 1).map(([name]) => name);
  check(lines.length > 1 && wrapped.length === 0,
        `every language name is on one line${wrapped.length ? ` (wrapped: ${wrapped.join(", ")})` : ""}`);
  const [inner, whole] = await driver.executeScript(() => {
    const menu = document.querySelector("[role='menu']");
    return [menu.clientWidth, menu.scrollWidth];
  });
  check(whole <= inner, `the language list is as wide as its names (${whole} px in ${inner} px)`);
  await shot(driver, "languages");
  await page.click(By.css(".app-header .app-title"));
  await page.waitGone(By.css("[role='menu']"), "the language list closed");
}

async function main() {
  for (let i = 0, dir = home; i < DEEP.length; i++) fs.mkdirSync((dir = path.join(dir, DEEP[i])), { recursive: true });
  fs.writeFileSync(path.join(env.QLM_LAYOUT_STORAGE, LONG_FILE), "x".repeat(65536));

  const caps = new Capabilities({ "webkitgtk:browserOptions": { binary: env.QLM_LAYOUT_WRAPPER, args: [] } });
  const driver = await WebDriver.createSession(new Executor(new HttpClient(env.QLM_LAYOUT_WEBDRIVER)), caps);
  try {
    await driver.manage().setTimeouts({ implicit: 0, script: 30000 });
    const page = new Page(driver);
    await waitFor(async () => (await driver.findElements(By.css(".app-container"))).length > 0, WAIT_MS, "the page");
    await driver.executeAsyncScript("document.fonts.ready.then(() => arguments[0]())");
    await waitFor(async () => (await driver.executeScript("return [innerWidth, innerHeight]"))[0] === FULL.width,
                  WAIT_MS, "the maximized window");

    // The open folder: deep enough below the home folder that its breadcrumbs overflow the pane.
    const local = page.pane("local");
    await page.waitRows(local, (rows) => rows.length > 0, "the first root listed");
    await page.chooseRoot(local, home);
    await page.waitRows(local, (rows) => rows.includes(DEEP[0]), "the home folder listed");
    // The crumbs begin at the first root that the path begins with: "/", shown as Root.
    const homeCrumbs = ["Root", ...home.split("/").filter(Boolean)];
    for (let i = 0; i < DEEP.length; i++) {
      await page.openFolder(local, DEEP[i], [...homeCrumbs, ...DEEP.slice(0, i + 1)]);
      if (i + 1 < DEEP.length) await page.waitRows(local, (rows) => rows.includes(DEEP[i + 1]), `${DEEP[i]} listed`);
    }

    const minimum = windowMinimum();
    check(minimum !== null && minimum.width > 0 && minimum.height > 0 &&
            minimum.width <= RESTORED.width && minimum.height <= RESTORED.height,
          `the window asks for a minimum size within the restored size (${minimum ? `${minimum.width}x${minimum.height}` : "none"})`);
    const smallest = minimum && minimum.width > 0 && minimum.height > 0 ? minimum : RESTORED;

    await settle(driver);
    const first = await driver.executeScript(measure);
    checkLayout(FULL, first);
    checkDetails(first);
    await shot(driver, `${FULL.width}x${FULL.height}`);
    await checkLanguages(driver, page);

    // The steps keep the height of the next named size above them.
    const named = [RESTORED, smallest];
    const sizes = [];
    for (let w = FULL.width - WIDTH_STEP_PX; w > smallest.width; w -= WIDTH_STEP_PX)
      if (w !== RESTORED.width) sizes.push({ width: w, height: w > RESTORED.width ? FULL.height : RESTORED.height });
    sizes.push(...named);
    sizes.sort((a, b) => b.width - a.width);
    for (const size of sizes) {
      await resize(driver, size);
      checkLayout(size, await driver.executeScript(measure));
      if (named.includes(size)) await shot(driver, `${size.width}x${size.height}`);
    }

    // With the device: its pane beside the local one, its name in the header, and every language.
    await pairDevice(driver, page);
    await checkDialogNames(driver);
    await shot(driver, `dialog-${smallest.width}x${smallest.height}`);
    await page.click(By.css(".modal-content button[aria-label='Close']"));
    await page.waitGone(By.css(".modal-overlay"), "the dialog closed");
    await page.waitRows(page.pane("remote"), (rows) => rows.includes("DCIM"), "the device's volume listed");
    await checkToast(driver, page, smallest);
    await checkStatusBar(driver, page, smallest);
    const most = { panes: 0, header: 0 };
    for (const size of [FULL, RESTORED, smallest]) {
      await resize(driver, size);
      for (const code of LANGUAGE_CODES) {
        await chooseLanguage(driver, page, code);
        const m = await driver.executeScript(measure);
        checkLayout(size, m);
        await checkTitlesDrawn(driver, size, m);
        const need = needed(size, m);
        most.panes = Math.max(most.panes, need.panes);
        most.header = Math.max(most.header, need.header);
        console.log(`     ${code} at ${size.width}x${size.height}: the panes need ${need.panes} px, the header ${need.header} px ` +
                    m.titles.map((t) => `[title ${t.title.width.toFixed(0)}/${t.leastCut.toFixed(0)} badge ${t.badge.width.toFixed(0)} root ${t.root?.width.toFixed(0)}+${t.root?.slack.toFixed(0)}]`).join(" "));
        if (PHOTOGRAPHED.includes(code)) await shot(driver, `${size.width}x${size.height}-${code}`);
      }
    }
    console.log(`     widest need in any language: the panes ${most.panes} px, the header ${most.header} px`);
    await chooseLanguage(driver, page, "en");
    await resize(driver, smallest);

    // The other glyph: the page's maximize button maximizes the window and shows the restore glyph.
    const before = (await driver.executeScript(measure)).glyph;
    await page.click(By.css(".titlebar-btn[title='Maximize']"));
    let after = null;
    await waitFor(async () => {
      after = (await driver.executeScript(measure)).glyph;
      const inner = await driver.executeScript("return innerWidth");
      return inner === FULL.width && after !== null && after.markup !== before?.markup;
    }, WAIT_MS, "the window maximized and its button's glyph changed").catch(() => {});
    check(after !== null && after.width > 0 && after.height > 0 && after.offset < 1 && after.markup !== before?.markup,
          `maximized: the button draws its restore glyph as an svg in its middle` +
            (after ? ` (${after.width}x${after.height} px, ${after.offset.toFixed(1)} px off)` : " (none)"));
    await settle(driver);
    await shot(driver, `${FULL.width}x${FULL.height}-maximized`);
  } finally {
    // The program ends when its session does; the driver may report the window gone first.
    await driver.quit().catch(() => {});
  }
}

try {
  await main();
} catch (e) {
  failed++;
  console.log(`FAIL ${e.stack || e}`);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
