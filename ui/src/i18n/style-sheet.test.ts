import { beforeAll, describe, expect, it } from "vitest";

// The components' sources, to check that each class they put on an element has a rule.
const sources = import.meta.glob(["../**/*.tsx", "!../**/*.test.tsx"], {
  query: "?raw",
  import: "default",
  eager: true,
}) as Record<string, string>;

// Classes that carry no rule of their own: the dialog styles its active row itself and the PIN
// message shows in the dialog's text style.
const WITHOUT_RULE = new Set(["active", "pin-error"]);

// The test run hands style sheets to modules as empty text, so the sheet is read from disk,
// relative to the page's folder where the tests run.
interface NodeFs {
  readFileSync(path: string, encoding: "utf8"): string;
}
const cwd = (globalThis as unknown as { process: { cwd(): string } }).process.cwd();
let sheet = "";
beforeAll(async () => {
  const fs = (await import(/* @vite-ignore */ "node:fs" as string)) as NodeFs;
  // The sheet is its parts, each put in where the sheet imports it, as the build does.
  const read = (path: string): string =>
    fs
      .readFileSync(`${cwd}/src/${path}`, "utf8")
      .replace(/\/\*[\s\S]*?\*\//g, "")
      .replace(/@import\s+"\.\/([^"]+)";/g, (_, part: string) => read(part));
  sheet = read("styles.css");
  if (/@import/.test(sheet)) throw new Error("the sheet imports a part that is not read here");
});

function hasRule(className: string): boolean {
  return new RegExp(`\\.${className}(?![\\w-])`).test(sheet);
}

function classesUsed(): Map<string, string> {
  const found = new Map<string, string>();
  for (const [file, text] of Object.entries(sources)) {
    // className="a b" and every string literal inside className={...}
    for (const m of text.matchAll(/className=(?:"([^"]*)"|\{([^}]*)\})/g)) {
      const literals = m[1] !== undefined ? [m[1]] : [...m[2].matchAll(/"([^"]*)"|'([^']*)'|`([^`$]*)`/g)]
        .map((l) => l[1] ?? l[2] ?? l[3]);
      for (const literal of literals) {
        for (const name of literal.split(/\s+/).filter(Boolean)) found.set(name, file);
      }
    }
  }
  return found;
}

describe("style sheet", () => {
  it("defines every theme variable on the root", () => {
    const root = /:root\s*\{([^}]*)\}/.exec(sheet)?.[1] ?? "";
    const variables = Object.fromEntries(
      [...root.matchAll(/(--[\w-]+)\s*:\s*([^;]+);/g)].map((m) => [m[1], m[2].trim().replace(/\s+/g, " ")]),
    );
    expect(variables).toEqual({
      "--primary": "#00897B",
      "--primary-dark": "#00695C",
      "--primary-light": "#4DB6AC",
      "--accent": "#1976D2",
      "--bg": "#0F172A",
      "--surface": "#1E293B",
      "--surface-hover": "#334155",
      "--text": "#F1F5F9",
      "--text-sec": "#94A3B8",
      "--text-hint": "#64748B",
      "--success": "#10B981",
      "--danger": "#EF4444",
      "--warning": "#F59E0B",
      "--radius-xl": "24px",
      "--radius-lg": "16px",
      "--radius-md": "12px",
      "--radius-sm": "8px",
      "--glass": "rgba(15, 23, 42, .6)",
      "--glass-border": "rgba(255, 255, 255, .08)",
      "--shadow-lg": "0 20px 25px -5px rgba(0, 0, 0, .5), 0 10px 10px -5px rgba(0, 0, 0, .3)",
    });
  });

  it("has the pulse animation, run by busy dots back and forth without end", () => {
    expect(sheet).toMatch(/@keyframes pulse\s*\{[\s\S]*scale\(\.9\)[\s\S]*scale\(1\.1\)/);
    const pulsing = /\.status-dot\.pulsing\s*\{([^}]*)\}/.exec(sheet)?.[1] ?? "";
    expect(pulsing).toMatch(/animation:\s*pulse 1\.5s infinite alternate/);
  });

  it("keeps the page itself from scrolling", () => {
    const body = /(?:^|\})\s*body\s*\{([^}]*)\}/.exec(sheet)?.[1] ?? "";
    expect(body).toMatch(/overflow:\s*hidden/);
  });

  it("lets a selected row under the pointer keep its selected look", () => {
    expect(sheet.indexOf(".file-item.selected")).toBeGreaterThan(sheet.indexOf(".file-item:hover"));
  });

  it("has a rule for every class the components use", () => {
    const used = classesUsed();
    expect(used.size).toBeGreaterThan(0);
    const missing = [...used].filter(([name]) => !WITHOUT_RULE.has(name) && !hasRule(name));
    expect(missing).toEqual([]);
  });
});
