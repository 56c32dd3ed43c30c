// What the scenarios need of the page (its panes, rows, breadcrumbs, buttons) and of the device
// emulator (its request log and control endpoints), with waits generous enough for a loaded
// 2-core machine.
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import { By, Key } from "selenium-webdriver";

export { By };

export async function waitFor(predicate, timeoutMs, what) {
  const end = Date.now() + timeoutMs;
  let last = null;
  for (;;) {
    try {
      if (await predicate()) return;
      last = null;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}${last ? ` (${last.message})` : ""}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const WAIT_MS = 30000;

// The page's texts of one language, read from its source tables.
export function loadTexts(repo, code) {
  const source = fs.readFileSync(path.join(repo, "ui/src/i18n/locales", `${code}.ts`), "utf8");
  const table = {};
  for (const m of source.matchAll(/^\s+(\w+):\s*("(?:[^"\\]|\\.)*"),?\s*$/gm)) table[m[1]] = JSON.parse(m[2]);
  return table;
}

const xpathClass = (c) => `contains(concat(' ', normalize-space(@class), ' '), ' ${c} ')`;

export class Page {
  constructor(driver) {
    this.driver = driver;
  }

  // The panes row: the local pane first, then the middle column, then the remote pane (or the
  // placeholder, which has no header).
  pane(side) {
    const base = `//div[${xpathClass("panes-container")}]/div[${xpathClass("file-pane")}]`;
    return side === "local" ? `(${base})[1]` : `(${base})[2][.//div[${xpathClass("pane-header")}]]`;
  }
  within(pane, rest) {
    return By.xpath(`${pane}${rest}`);
  }

  async exists(by) {
    if (typeof by === "string") by = By.xpath(by);
    return (await this.driver.findElements(by)).length > 0;
  }
  // The text as drawn (innerText), also of rows scrolled out of the list's view.
  async text(by) {
    return ((await (await this.driver.findElement(by)).getProperty("innerText")) ?? "").trim();
  }
  async texts(by) {
    const els = await this.driver.findElements(by);
    return Promise.all(els.map(async (e) => ((await e.getProperty("innerText")) ?? "").trim()));
  }
  async enabled(by) {
    return (await this.driver.findElement(by)).isEnabled();
  }
  async click(by) {
    await waitFor(async () => {
      const el = await this.driver.findElement(by);
      if (!(await el.isDisplayed()) || !(await el.isEnabled())) return false;
      await el.click();
      return true;
    }, WAIT_MS, `a clickable ${by}`);
  }
  async waitVisible(by, what, timeoutMs = WAIT_MS) {
    await waitFor(async () => (await this.driver.findElement(by)).isDisplayed(), timeoutMs, what);
  }
  async waitGone(by, what, timeoutMs = WAIT_MS) {
    await waitFor(async () => (await this.driver.findElements(by)).length === 0, timeoutMs, what);
  }
  async waitText(by, expected, what, timeoutMs = WAIT_MS) {
    let seen = [];
    try {
      await waitFor(async () => {
        seen = await this.texts(by);
        return seen.includes(expected);
      }, timeoutMs, what);
    } catch (e) {
      throw new Error(`${e.message}: wanted "${expected}", saw ${JSON.stringify(seen)}`);
    }
  }

  async rows(pane) {
    return this.texts(this.within(pane, `//div[${xpathClass("file-item")}]//span[${xpathClass("file-name")}]`));
  }
  async waitRows(pane, ok, what) {
    let rows = [];
    try {
      await waitFor(async () => {
        if (await this.exists(this.within(pane, `//*[${xpathClass("pulsing")}]`))) return false;
        rows = await this.rows(pane);
        return ok(rows);
      }, WAIT_MS, what);
    } catch (e) {
      throw new Error(`${e.message}; rows: ${JSON.stringify(rows)}`);
    }
  }
  row(pane, name) {
    return this.within(pane, `//div[${xpathClass("file-item")}][.//span[${xpathClass("file-name")} and text()=${lit(name)}]]`);
  }
  async clickRow(pane, name) {
    await this.click(this.row(pane, name));
  }
  async doubleClickRow(pane, name) {
    await waitFor(async () => {
      const el = await this.driver.findElement(this.row(pane, name));
      await this.driver.actions({ async: true }).doubleClick(el).perform();
      return true;
    }, WAIT_MS, `the row ${name}`);
  }
  // Opens a folder row with a double click and waits for the breadcrumbs that follow. A loaded
  // machine can stretch the two clicks beyond the double-click time; then the user tries again.
  async openFolder(pane, name, crumbsAfter) {
    for (let attempt = 1; ; attempt++) {
      await this.doubleClickRow(pane, name);
      try {
        await waitFor(async () => JSON.stringify(await this.crumbs(pane)) === JSON.stringify(crumbsAfter), 8000,
                      `the folder ${name} opened`);
        return;
      } catch (e) {
        if (attempt === 3) throw new Error(`${e.message}: breadcrumbs ${JSON.stringify(await this.crumbs(pane))}`);
      }
    }
  }
  async crumbs(pane) {
    return this.texts(this.within(pane, `//span[${xpathClass("path-segment")}]`));
  }
  async waitCrumbs(pane, expected) {
    let seen = [];
    try {
      await waitFor(async () => {
        seen = await this.crumbs(pane);
        return JSON.stringify(seen) === JSON.stringify(expected);
      }, WAIT_MS, "the breadcrumbs");
    } catch (e) {
      throw new Error(`${e.message}: wanted ${JSON.stringify(expected)}, saw ${JSON.stringify(seen)}`);
    }
  }
  async clickCrumb(pane, label) {
    await this.click(this.within(pane, `//span[${xpathClass("path-segment")} and text()=${lit(label)}]`));
  }
  async clickPaneButton(pane, title) {
    await this.click(this.within(pane, `//div[${xpathClass("pane-header")}]//button[@title=${lit(title)}]`));
  }
  // The root selector's drop-down is a native GTK menu that WebDriver cannot open; the keyboard
  // moves a closed selector's choice and reports the change, as it does for a user.
  async chooseRoot(pane, root) {
    const select = await this.driver.findElement(this.within(pane, "//select"));
    const values = await Promise.all((await select.findElements(By.css("option"))).map((o) => o.getProperty("value")));
    const target = values.indexOf(root);
    if (target < 0) throw new Error(`no root ${root} among ${JSON.stringify(values)}`);
    const current = await select.getProperty("selectedIndex");
    const key = target > current ? Key.ARROW_DOWN : Key.ARROW_UP;
    const keys = Array(Math.abs(target - current)).fill(key);
    if (keys.length) await select.sendKeys(...keys);
  }
}

// An XPath string literal for any text.
function lit(s) {
  if (!s.includes("'")) return `'${s}'`;
  if (!s.includes('"')) return `"${s}"`;
  return `concat('${s.split("'").join(`', "'", '`)}')`;
}

export class Device {
  constructor(ip, port, logFile) {
    this.ip = ip;
    this.port = port;
    this.logFile = logFile;
  }
  requests() {
    if (!fs.existsSync(this.logFile)) return [];
    return fs
      .readFileSync(this.logFile, "utf8")
      .split("\n")
      .filter(Boolean)
      .map((l) => JSON.parse(l));
  }
  // The emulator's control endpoints (its own certificate is self-signed, and changes).
  control(method, route, body) {
    return new Promise((resolve, reject) => {
      const data = body === undefined ? null : JSON.stringify(body);
      const req = https.request(
        {
          host: this.ip,
          port: this.port,
          path: route,
          method,
          rejectUnauthorized: false,
          headers: data ? { "Content-Type": "application/json", "Content-Length": Buffer.byteLength(data) } : {},
          timeout: 20000,
        },
        (res) => {
          let text = "";
          res.setEncoding("utf8");
          res.on("data", (c) => (text += c));
          res.on("end", () => {
            if (res.statusCode < 200 || res.statusCode > 299) reject(new Error(`${route}: ${res.statusCode} ${text}`));
            else resolve(text ? JSON.parse(text) : null);
          });
        },
      );
      req.on("timeout", () => req.destroy(new Error(`${route}: timed out`)));
      req.on("error", reject);
      if (data) req.write(data);
      req.end();
    });
  }
}
