import type { FileEntry } from "./types";

const SIZE_UNITS = ["B", "KB", "MB", "GB", "TB"];

/** "-" for 0; otherwise one decimal at most, the unit picked before rounding (1048575 -> 1024 KB). */
export function formatSize(size: number): string {
  if (size === 0) return "-";
  // Counted rather than taken from logarithms: ln(1024^3)/ln(1024) is not exactly 3 in floating point.
  let unit = 0;
  while (unit < SIZE_UNITS.length - 1 && size >= 1024 ** (unit + 1)) unit++;
  const value = Math.round((size / 1024 ** unit) * 10) / 10;
  return `${value} ${SIZE_UNITS[unit]}`;
}

// Building a formatter costs far more than using one (a date formatter is a fresh ICU pattern
// each time), and a pane formats two per row: they are made once per locale of the web view.
let dateFormats: { locale: string; date: Intl.DateTimeFormat; time: Intl.DateTimeFormat } | null = null;

function dateFormatsNow() {
  const locale = typeof navigator === "undefined" ? "" : navigator.language;
  if (dateFormats === null || dateFormats.locale !== locale) {
    // The same defaults as toLocaleDateString() and toLocaleTimeString([], ...), which build
    // a formatter on every call.
    dateFormats = {
      locale,
      date: new Intl.DateTimeFormat(),
      time: new Intl.DateTimeFormat([], { hour: "2-digit", minute: "2-digit" }),
    };
  }
  return dateFormats;
}

/** Date and hh:mm in the web view's own locale; the page's language plays no part. */
export function formatDate(modified: number): string {
  if (!modified) return "-";
  const when = new Date(modified * 1000);
  const { date, time } = dateFormatsNow();
  return `${date.format(when)} ${time.format(when)}`;
}

export const isWindowsPath = (path: string) => path.includes("\\");

export const isPackageName = (name: string) => {
  const lower = name.toLowerCase();
  return lower.endsWith(".apk") || lower.endsWith(".xapk");
};

/** The first root that the path begins with (plain prefix test), else the first root, else "". */
export function rootOf(path: string, roots: string[]): string {
  return roots.find((r) => path.startsWith(r)) ?? roots[0] ?? "";
}

export interface Crumb {
  label: string;
  path: string;
}

export function getBreadcrumbs(path: string, roots: string[]): Crumb[] {
  if (isWindowsPath(path)) {
    const drive = /^[A-Z]:\\/.exec(path)?.[0] ?? roots[0] ?? "C:\\";
    const crumbs: Crumb[] = [{ label: drive, path: drive }];
    const pieces = path.split("\\").filter((p) => p !== "");
    if (pieces.length > 0 && pieces[0].endsWith(":")) pieces.shift();
    let prev = drive;
    for (const piece of pieces) {
      prev = prev + piece + "\\";
      crumbs.push({ label: piece, path: prev });
    }
    return crumbs;
  }
  const root = rootOf(path, roots) || "/";
  const crumbs: Crumb[] = [{ label: root === "/" ? "Root" : root, path: root }];
  if (!path.startsWith(root)) return crumbs;
  let prev = root;
  for (const piece of path.slice(root.length).split("/").filter((p) => p !== "")) {
    prev = (prev.endsWith("/") ? prev : prev + "/") + piece;
    crumbs.push({ label: piece, path: prev });
  }
  return crumbs;
}

/** The folder that go up opens, or null when there is nothing above. */
export function goUpTarget(path: string, roots: string[]): string | null {
  if (isWindowsPath(path)) {
    const trimmed = path.endsWith("\\") ? path.slice(0, -1) : path;
    const cut = trimmed.lastIndexOf("\\");
    return cut < 0 ? null : trimmed.slice(0, cut + 1);
  }
  const root = rootOf(path, roots) || "/";
  if (path === root || path === "/") return null;
  const cut = path.lastIndexOf("/");
  let parent = cut <= 0 ? "/" : path.slice(0, cut);
  // Going up never leaves the root.
  if (root !== "/" && !parent.startsWith(root)) parent = root;
  return parent;
}

export interface ClickModifiers {
  ctrl: boolean;
  shift: boolean;
}

/** The selection after a click on row `index`, and the new anchor. */
export function selectAfterClick(
  files: FileEntry[],
  selected: FileEntry[],
  anchor: number | null,
  index: number,
  mods: ClickModifiers,
): { selection: FileEntry[]; anchor: number | null } {
  const row = files[index];
  if (mods.ctrl) {
    const isSelected = selected.some((f) => f.path === row.path);
    return {
      selection: isSelected ? selected.filter((f) => f.path !== row.path) : [...selected, row],
      anchor: index,
    };
  }
  if (mods.shift && anchor !== null) {
    const range = files.slice(Math.min(anchor, index), Math.max(anchor, index) + 1);
    const merged = [...selected];
    for (const f of range) if (!merged.some((m) => m.path === f.path)) merged.push(f);
    return { selection: merged, anchor };
  }
  return { selection: [row], anchor: index };
}
