import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { usePane, type PaneSource, type TransferReport } from "./usePane";
import type { FileEntry } from "./types";

const KEY = "last_folder";
const row = (path: string, is_dir = false): FileEntry => ({ name: path.split("/").pop()!, path, is_dir, size: 1, modified: 0 });

/** A source whose folders are the keys of `folders`; any other folder fails to list. */
function sourceOf(folders: Record<string, FileEntry[]>, more: Partial<PaneSource> = {}): PaneSource {
  return {
    subject: "disk",
    lastFolderKey: KEY,
    roots: vi.fn(async () => ["/r1", "/r2"]),
    list: vi.fn(async (folder: string) => {
      if (folder in folders) return folders[folder];
      throw `No such folder: ${folder}`;
    }),
    slowStart: false,
    startFailure: "start failed:",
    listFailure: "list failed:",
    ...more,
  };
}

const listed = (source: PaneSource) => vi.mocked(source.list).mock.calls.map((c) => c[0]);

function renderPane(source: PaneSource | null) {
  return renderHook(({ s }) => usePane(s), { initialProps: { s: source } });
}

beforeEach(() => {
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("start-up", () => {
  it.each([
    { name: "a first run opens the first root", stored: null, folders: ["/r1"], calls: ["/r1"], path: "/r1" },
    { name: "the stored folder opens when it is there", stored: "/r2/music", folders: ["/r1", "/r2/music"], calls: ["/r2/music"], path: "/r2/music" },
    { name: "a stored folder that is gone falls back to the first root", stored: "/gone", folders: ["/r1"], calls: ["/gone", "/r1"], path: "/r1" },
    { name: "a first root that is gone too ends there", stored: "/gone", folders: [], calls: ["/gone", "/r1"], path: "/gone" },
  ])("$name", async ({ stored, folders, calls, path }) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const source = sourceOf(Object.fromEntries(folders.map((f) => [f, [row(f + "/a.txt")]])));
    const { result } = renderPane(source);
    await waitFor(() => expect(result.current.roots).toEqual(["/r1", "/r2"]));
    await waitFor(() => expect(result.current.isLoading).toBe(false));
    expect(listed(source)).toEqual(calls);
    expect(result.current.currentPath).toBe(path);
    const opened = folders.includes(path);
    expect(result.current.files).toEqual(opened ? [row(path + "/a.txt")] : []);
    expect(localStorage.getItem(KEY)).toBe(opened ? path : stored);
  });

  it.each([
    { name: "no roots", roots: async () => [] },
    { name: "failing roots", roots: async (): Promise<string[]> => Promise.reject("boom") },
  ])("$name: nothing is listed", async ({ roots }) => {
    const source = sourceOf({ "/r1": [] }, { roots: vi.fn(roots) });
    const { result } = renderPane(source);
    await waitFor(() => expect(source.roots).toHaveBeenCalled());
    await act(async () => {});
    expect(source.list).not.toHaveBeenCalled();
    expect(result.current.currentPath).toBe("");
  });

  it.each([true, false])("shows as loading while slow roots come: %s", async (slowStart) => {
    let give: (roots: string[]) => void = () => {};
    const source = sourceOf({ "/r1": [] }, { slowStart, roots: () => new Promise((r) => (give = r)) });
    const { result } = renderPane(source);
    await act(async () => {});
    expect(result.current.isLoading).toBe(slowStart);
    await act(async () => give(["/r1"]));
    await waitFor(() => expect(result.current.currentPath).toBe("/r1"));
    expect(result.current.isLoading).toBe(false);
  });

  it("starts once per subject, starts again for a new one, and empties without one", async () => {
    const first = sourceOf({ "/r1": [row("/r1/a.txt")] }, { subject: { id: 1 } });
    const { result, rerender } = renderPane(first);
    await waitFor(() => expect(result.current.files).toHaveLength(1));
    act(() => result.current.setSelection(result.current.files));

    // A new source object for the same subject on every render does not set the pane up again.
    rerender({ s: { ...first } });
    rerender({ s: { ...first } });
    await act(async () => {});
    expect(first.roots).toHaveBeenCalledTimes(1);

    rerender({ s: null });
    expect(result.current).toMatchObject({ files: [], roots: [], selection: [], currentPath: "" });

    const second = sourceOf({ "/r1": [row("/r1/b.txt")] }, { subject: { id: 1 } });
    rerender({ s: second });
    await waitFor(() => expect(result.current.files).toEqual([row("/r1/b.txt")]));
    expect(second.roots).toHaveBeenCalledTimes(1);
  });
});

describe("listing", () => {
  it("a failed listing opens the first root, and a failing first root is not tried again", async () => {
    const folders: Record<string, FileEntry[]> = { "/r1": [row("/r1/a.txt")], "/r2": [] };
    const source = sourceOf(folders);
    const { result } = renderPane(source);
    await waitFor(() => expect(result.current.currentPath).toBe("/r1"));

    await act(() => result.current.load("/r2/gone"));
    expect(listed(source).slice(1)).toEqual(["/r2/gone", "/r1"]);
    expect(result.current.currentPath).toBe("/r1");

    delete folders["/r1"];
    await act(() => result.current.load("/r2/gone"));
    expect(listed(source).slice(3)).toEqual(["/r2/gone", "/r1"]);
    expect(console.error).toHaveBeenCalledWith("list failed:", "No such folder: /r1");
  });

  it("lists nothing once the source is unreachable, and keeps the selection", async () => {
    let reachable = true;
    const source = sourceOf({ "/r1": [row("/r1/a.txt")] }, { isReachable: () => reachable });
    const { result } = renderPane(source);
    await waitFor(() => expect(result.current.files).toHaveLength(1));
    act(() => result.current.setSelection(result.current.files));
    reachable = false;
    await act(() => result.current.load("/r1"));
    expect(listed(source)).toEqual(["/r1"]);
    expect(result.current.selection).toHaveLength(1);
    expect(result.current.isLoading).toBe(false);
  });
});

describe("receiving transfers", () => {
  it("sends one item at a time into the folder open at the start, counts successes and lists it again", async () => {
    const source = sourceOf({ "/r1": [], "/r2": [] });
    const { result } = renderPane(source);
    await waitFor(() => expect(result.current.currentPath).toBe("/r1"));

    const events: unknown[] = [];
    const report: TransferReport = {
      begin: () => events.push("begin"),
      item: (...a) => events.push(["item", ...a]),
      end: (...a) => events.push(["end", ...a]),
    };
    const pending: (() => void)[] = [];
    const send = vi.fn(
      (item: FileEntry, folder: string) =>
        new Promise<boolean>((resolve) => pending.push(() => resolve(!item.name.startsWith("bad")))),
    );

    let run: Promise<void> = Promise.resolve();
    act(() => void (run = result.current.receive([row("/x/a"), row("/x/bad"), row("/x/c")], send, report)));
    // The pane moves elsewhere while the first item is under way.
    await act(() => result.current.load("/r2"));
    expect(send).toHaveBeenCalledTimes(1);
    for (let i = 0; i < 3; i++) await act(async () => pending[i]());
    await act(() => run);

    expect(send.mock.calls.map(([item, folder]) => [item.name, folder])).toEqual([
      ["a", "/r1"],
      ["bad", "/r1"],
      ["c", "/r1"],
    ]);
    expect(events).toEqual(["begin", ["item", "a", 0, 3], ["item", "bad", 1, 3], ["item", "c", 2, 3], ["end", 2, 3]]);
    await waitFor(() => expect(result.current.currentPath).toBe("/r1"));
    expect(listed(source).at(-1)).toBe("/r1");
  });
});
