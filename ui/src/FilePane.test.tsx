import { fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { FilePane, type FilePaneProps } from "./FilePane";
import { formatDate, formatSize, getBreadcrumbs, goUpTarget, selectAfterClick } from "./paneLogic";
import { translations } from "./test/fakeTexts";
import type { FileEntry } from "./types";

vi.mock("./i18n", () => import("./test/fakeTexts"));

describe("formatSize", () => {
  it.each([
    [0, "-"],
    [1, "1 B"],
    [1023, "1023 B"],
    [1024, "1 KB"],
    [1280, "1.3 KB"],
    [1536, "1.5 KB"],
    [1126, "1.1 KB"],
    [1048575, "1024 KB"],
    [1073741823, "1024 MB"],
    [1073741824, "1 GB"],
    [1099511627776 * 2.25, "2.3 TB"],
  ])("%d bytes -> %s", (size, text) => {
    expect(formatSize(size)).toBe(text);
  });
});

describe("formatDate", () => {
  it("shows - for no date and the locale's date and hh:mm otherwise", () => {
    expect(formatDate(0)).toBe("-");
    const when = new Date(2024, 0, 2, 3, 4, 59);
    const text = formatDate(when.getTime() / 1000 + 0.5);
    expect(text.startsWith(when.toLocaleDateString() + " ")).toBe(true);
    expect(text).toMatch(/0?3.04/);
  });

  it.each([
    new Date(2024, 0, 2, 3, 4, 59),
    new Date(1999, 11, 31, 23, 59, 1),
    new Date(2030, 6, 15, 12, 0, 0),
  ])("%s reads as the locale's own date and hour:minute", (when) => {
    const time = when.toLocaleTimeString([], { hour: "2-digit", minute: "2-digit" });
    expect(formatDate(when.getTime() / 1000)).toBe(`${when.toLocaleDateString()} ${time}`);
  });
});

// Counts every way a script builds a date or number formatter: a constructor call, or a
// toLocale* call, which builds one inside (WebKit makes a fresh one on every call).
function countFormatterBuilds(body: () => void): number {
  let built = 0;
  const saved: [object, string, PropertyDescriptor][] = [];
  const wrap = (owner: object, name: string) => {
    const desc = Object.getOwnPropertyDescriptor(owner, name)!;
    saved.push([owner, name, desc]);
    const real = desc.value as (...a: unknown[]) => unknown;
    const counted = new Proxy(real, {
      apply: (target, self, args) => (built++, Reflect.apply(target, self, args)),
      construct: (target, args, next) => (built++, Reflect.construct(target, args, next)),
    });
    Object.defineProperty(owner, name, { ...desc, value: counted });
  };
  wrap(Intl, "DateTimeFormat");
  wrap(Intl, "NumberFormat");
  for (const name of ["toLocaleString", "toLocaleDateString", "toLocaleTimeString"]) wrap(Date.prototype, name);
  wrap(Number.prototype, "toLocaleString");
  try {
    body();
  } finally {
    for (const [owner, name, desc] of saved) Object.defineProperty(owner, name, desc);
  }
  return built;
}

const remoteRoots = ["/storage/emulated/0", "/storage/ABCD-1234"];

describe("breadcrumbs", () => {
  it.each([
    { path: "C:\\Users\\Public", roots: ["C:\\", "D:\\"], crumbs: [["C:\\", "C:\\"], ["Users", "C:\\Users\\"], ["Public", "C:\\Users\\Public\\"]] },
    { path: "C:\\", roots: [], crumbs: [["C:\\", "C:\\"]] },
    { path: "\\sdcard\\Music", roots: ["/"], crumbs: [["/", "/"], ["sdcard", "/sdcard\\"], ["Music", "/sdcard\\Music\\"]] },
    { path: "/storage/emulated/0/DCIM/Camera", roots: remoteRoots, crumbs: [["/storage/emulated/0", "/storage/emulated/0"], ["DCIM", "/storage/emulated/0/DCIM"], ["Camera", "/storage/emulated/0/DCIM/Camera"]] },
    { path: "/storage/ABCD-1234/Movies", roots: remoteRoots, crumbs: [["/storage/ABCD-1234", "/storage/ABCD-1234"], ["Movies", "/storage/ABCD-1234/Movies"]] },
    { path: "/storage/GONE/x", roots: remoteRoots, crumbs: [["/storage/emulated/0", "/storage/emulated/0"]] },
    { path: "/home/u/docs", roots: ["/", "/home/u"], crumbs: [["Root", "/"], ["home", "/home"], ["u", "/home/u"], ["docs", "/home/u/docs"]] },
    { path: "/", roots: [], crumbs: [["Root", "/"]] },
  ])("$path", ({ path, roots, crumbs }) => {
    expect(getBreadcrumbs(path, roots).map((c) => [c.label, c.path])).toEqual(crumbs);
  });
});

describe("go up", () => {
  it.each([
    ["C:\\", [], null],
    ["C:\\Windows", [], "C:\\"],
    ["C:\\Users\\", [], "C:\\"],
    ["C:\\Users\\Public", [], "C:\\Users\\"],
    ["/storage/emulated/0", remoteRoots, null],
    ["/storage/emulated/0/DCIM", remoteRoots, "/storage/emulated/0"],
    ["/storage/GONE/x", remoteRoots, "/storage/emulated/0"],
    ["/", ["/"], null],
    ["/sdcard", ["/"], "/"],
    ["/home/u/docs", ["/", "/home/u"], "/home/u"],
  ])("%s -> %s", (path, roots, parent) => {
    expect(goUpTarget(path, roots as string[])).toBe(parent);
  });
});

const row = (name: string): FileEntry => ({ name, path: "/d/" + name, is_dir: false, size: 1, modified: 0 });
const files = ["a", "b", "c", "d", "e"].map(row);

describe("selection", () => {
  type Click = [number, "" | "ctrl" | "shift" | "ctrl+shift"];
  const run = (clicks: Click[], list = files, start: { sel: FileEntry[]; anchor: number | null } = { sel: [], anchor: null }) => {
    let state = start;
    for (const [i, mod] of clicks) {
      const next = selectAfterClick(list, state.sel, state.anchor, i, { ctrl: mod.includes("ctrl"), shift: mod.includes("shift") });
      state = { sel: next.selection, anchor: next.anchor };
    }
    return { names: state.sel.map((f) => f.name), anchor: state.anchor };
  };

  it.each<{ clicks: Click[]; names: string[]; anchor: number }>([
    { clicks: [[1, ""]], names: ["b"], anchor: 1 },
    { clicks: [[1, ""], [3, "shift"]], names: ["b", "c", "d"], anchor: 1 },
    { clicks: [[3, "shift"]], names: ["d"], anchor: 3 },
    { clicks: [[0, "ctrl"], [2, "ctrl"], [0, "ctrl"]], names: ["c"], anchor: 0 },
    { clicks: [[4, ""], [1, "ctrl"], [2, "shift"]], names: ["e", "b", "c"], anchor: 1 },
    { clicks: [[3, ""], [1, "ctrl"], [0, "ctrl+shift"]], names: ["d", "b", "a"], anchor: 0 },
    { clicks: [[3, ""], [1, "shift"], [4, "shift"]], names: ["d", "b", "c", "e"], anchor: 3 },
  ])("$clicks", ({ clicks, names, anchor }) => {
    expect(run(clicks)).toEqual({ names, anchor });
  });

  it("an anchor from a longer list ranges over what the new list has", () => {
    const shorter = files.slice(0, 2);
    expect(run([[1, "shift"]], shorter, { sel: [], anchor: 4 }).names).toEqual(["b"]);
    expect(run([[0, "shift"]], shorter, { sel: [], anchor: 4 }).names).toEqual(["a", "b"]);
  });
});

function renderPane(over: Partial<FilePaneProps> = {}) {
  const props: FilePaneProps = {
    title: "Remote Storage",
    isRemote: true,
    files,
    currentPath: "/d",
    roots: ["/d"],
    isLoading: false,
    onNavigate: vi.fn(),
    onRefresh: vi.fn(),
    onMkdir: vi.fn(),
    onDelete: vi.fn(),
    onFileSelect: vi.fn(),
    selectedFiles: [],
    t: translations.en,
    ...over,
  };
  const view = render(<FilePane {...props} />);
  return { props, view };
}

describe("FilePane", () => {
  it("builds its date formatters once for the locale, not once per row", () => {
    const rows: FileEntry[] = Array.from({ length: 200 }, (_, i) => ({
      name: `IMG_${i}.jpg`,
      path: `/pics/IMG_${i}.jpg`,
      is_dir: false,
      size: 1000 + i,
      modified: 1_700_000_000 + i * 3600,
    }));
    const built = countFormatterBuilds(() => renderPane({ files: rows, currentPath: "/pics", roots: ["/"] }));
    expect(document.querySelectorAll(".file-item")).toHaveLength(200);
    // Two for a locale not seen before (date, time), none when they are at hand already.
    expect(built).toBeLessThanOrEqual(2);
  });

  it("delete is disabled without a selection and hands over the paths in selection order", () => {
    const { props, view } = renderPane();
    const del = screen.getByTitle("Delete");
    expect(del).toBeDisabled();
    view.rerender(<FilePane {...props} selectedFiles={[files[3], files[0], files[2]]} />);
    fireEvent.click(screen.getByTitle("Delete"));
    expect(props.onDelete).toHaveBeenCalledWith(["/d/d", "/d/a", "/d/c"]);
  });

  it("the new-folder row trims the name, ignores blanks and keeps a cancelled name", () => {
    const { props } = renderPane();
    fireEvent.click(screen.getByTitle("New Folder"));
    const field = screen.getByPlaceholderText("New Folder...");
    expect(field).toHaveFocus();
    fireEvent.change(field, { target: { value: "   " } });
    fireEvent.keyDown(field, { key: "Enter" });
    expect(props.onMkdir).not.toHaveBeenCalled();
    fireEvent.change(field, { target: { value: "  Holiday 2024 " } });
    fireEvent.keyDown(field, { key: "Escape" });
    expect(screen.queryByPlaceholderText("New Folder...")).toBeNull();
    fireEvent.click(screen.getByTitle("New Folder"));
    expect(screen.getByPlaceholderText("New Folder...")).toHaveValue("  Holiday 2024 ");
    fireEvent.keyDown(screen.getByPlaceholderText("New Folder..."), { key: "Enter" });
    expect(props.onMkdir).toHaveBeenCalledWith("/d", "Holiday 2024");
    expect(screen.queryByPlaceholderText("New Folder...")).toBeNull();
  });

  it("marks packages, opens folders on double click and shows the loading and empty states", () => {
    const list: FileEntry[] = [
      { name: "Game.XAPK", path: "/d/Game.XAPK", is_dir: false, size: 1536, modified: 0 },
      { name: "Music", path: "/d/Music", is_dir: true, size: 0, modified: 0 },
    ];
    const { props, view } = renderPane({ files: list });
    const pkg = screen.getByText("Game.XAPK");
    expect(pkg.style.color).toBe("var(--primary-light)");
    expect(pkg.parentElement!.querySelector(".file-icon.apk")).not.toBeNull();
    fireEvent.doubleClick(screen.getByText("Game.XAPK"));
    fireEvent.doubleClick(screen.getByText("Music"));
    expect(props.onNavigate).toHaveBeenCalledTimes(1);
    expect(props.onNavigate).toHaveBeenCalledWith("/d/Music");

    view.rerender(<FilePane {...props} files={list} isLoading={true} />);
    expect(screen.queryByText("Music")).toBeNull();
    expect(screen.getByText("Refresh...")).toBeInTheDocument();
    view.rerender(<FilePane {...props} files={[]} />);
    expect(screen.getByText("New Folder (disconnected)")).toBeInTheDocument();
  });

  it("keeps its rows, in the order given, in one box of their own inside the list", () => {
    // The web view lays out every child of the list again when the list's height changes (the
    // status bar coming or going): rows held directly by the list would each be laid out again.
    const { props, view } = renderPane();
    const list = document.querySelector(".file-list")!;
    const shownPaths = () => [...list.querySelectorAll(".file-item")].map((r) => r.getAttribute("data-path"));
    expect(list.children).toHaveLength(1);
    expect([...list.children[0].querySelectorAll(":scope > .row-run > .file-item")]).toEqual([
      ...list.querySelectorAll(".file-item"),
    ]);
    expect(shownPaths()).toEqual(files.map((f) => f.path));

    const reordered = [files[4], files[1], files[3]];
    view.rerender(<FilePane {...props} files={reordered} />);
    expect(list.children).toHaveLength(1);
    expect(shownPaths()).toEqual(reordered.map((f) => f.path));
  });

  it("hands a large folder to the web view in runs of 50 rows, each knowing its count, and selects across them", () => {
    // A run out of view is laid out by its stated count of rows; a row of a later run must still
    // act on its place in the whole folder.
    const many = Array.from({ length: 120 }, (_, i) => row(`r${String(i).padStart(3, "0")}`));
    const { props } = renderPane({ files: many });
    const runs = [...document.querySelectorAll(".file-list .row-run")] as HTMLElement[];
    expect(runs.map((r) => r.querySelectorAll(".file-item").length)).toEqual([50, 50, 20]);
    expect(runs.map((r) => r.style.getPropertyValue("--run-rows"))).toEqual(["50", "50", "20"]);
    expect([...document.querySelectorAll(".file-item")].map((r) => r.getAttribute("data-path"))).toEqual(
      many.map((f) => f.path),
    );

    fireEvent.click(screen.getByText("r010"));
    fireEvent.click(screen.getByText("r110"), { shiftKey: true });
    const picked = vi.mocked(props.onFileSelect!).mock.calls.at(-1)![0];
    expect(picked.map((f) => f.name)).toEqual(many.slice(10, 111).map((f) => f.name));
  });

  it("gives its rows up in one piece when it starts loading, and takes them back in one", () => {
    // Rows taken out one by one each cost the web view a removal of their own: in a folder of
    // thousands that is a long frame when a download ends and the folder is listed again.
    const { props, view } = renderPane();
    const list = document.querySelector(".file-list")!;
    const watch = new MutationObserver(() => {});
    watch.observe(list, { childList: true, subtree: true });
    // Nodes taken out of or put into the list itself, and how many changes happened deeper down.
    const changes = (pick: (r: MutationRecord) => NodeList) => {
      const records = watch.takeRecords().filter((r) => pick(r).length > 0);
      return {
        atList: records.filter((r) => r.target === list).flatMap((r) => [...pick(r)]),
        inside: records.filter((r) => r.target !== list).length,
      };
    };
    const rowsBox = list.children[0];

    view.rerender(<FilePane {...props} isLoading={true} />);
    expect(changes((r) => r.removedNodes)).toEqual({ atList: [rowsBox], inside: 0 });
    expect(list.querySelector(".file-item")).toBeNull();

    view.rerender(<FilePane {...props} isLoading={false} />);
    const added = changes((r) => r.addedNodes);
    expect(added.atList).toHaveLength(1);
    expect(added.inside).toBe(0);
    expect([...list.querySelectorAll(".file-item")].map((r) => r.getAttribute("data-path"))).toEqual(
      files.map((f) => f.path),
    );
    watch.disconnect();
  });
});

describe("breadcrumbs cut at the left", () => {
  // The bar as a browser lays it out: a row 300 px wide with its crumbs packed to its right end,
  // each crumb and separator 50 px wide, so that what does not fit lies left of the row.
  const ROW_PX = 300;
  const PIECE_PX = 50;
  function layOutCrumbs() {
    const real = HTMLElement.prototype.getBoundingClientRect;
    return vi.spyOn(HTMLElement.prototype, "getBoundingClientRect").mockImplementation(function (this: HTMLElement) {
      const row = this.classList.contains("path-crumbs") ? this : this.parentElement;
      if (!row?.classList.contains("path-crumbs")) return real.call(this);
      const pieces = [...row.children];
      const left = this === row ? 0 : ROW_PX - (pieces.length - pieces.indexOf(this)) * PIECE_PX;
      const width = this === row ? ROW_PX : PIECE_PX;
      return { left, right: left + width, width, top: 0, bottom: 16, height: 16, x: left, y: 0 } as DOMRect;
    });
  }

  it("shows the leading mark only while crumbs are cut, and measures again for another folder", () => {
    const layout = layOutCrumbs();
    try {
      const mark = () => document.querySelector(".path-bar > .path-cut");
      // Root, DCIM: three pieces of 50 px fit the row; six crumbs make eleven pieces, which do not.
      const { props, view } = renderPane({ currentPath: "/d/DCIM", roots: ["/d"] });
      expect(mark()).toBeNull();
      view.rerender(<FilePane {...props} currentPath="/d/a/b/c/e/f" />);
      expect(mark()).toHaveTextContent("…");
      expect(mark()?.nextElementSibling).toHaveClass("path-crumbs");
      view.rerender(<FilePane {...props} currentPath="/d" />);
      expect(mark()).toBeNull();
    } finally {
      layout.mockRestore();
    }
  });
});
