import { act, fireEvent, render, screen, waitFor, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import App, { localTargetPath } from "./App";
import { formatDate } from "./paneLogic";
import { PROGRESS_DRAW_MS } from "./useTransferBar";
import { calls, callsOf, emit, on, resetBridge } from "./test/fakeBridge";
import type { LocalFileEntry, PairedDeviceConfig } from "./types";

vi.mock("./bridge", () => import("./test/fakeBridge"));
vi.mock("./i18n", () => import("./test/fakeTexts"));
// Every drawn row formats its date once: the count of calls is the count of rows drawn.
vi.mock("./paneLogic", async (importOriginal) => {
  const real = await importOriginal<typeof import("./paneLogic")>();
  return { ...real, formatDate: vi.fn(real.formatDate) };
});
const rowsDrawn = () => vi.mocked(formatDate).mock.calls.length;

const devA: PairedDeviceConfig = {
  ip: "10.0.0.5", id: "dev-a", name: "Phone A", port: 8444, is_tv: false, auth_token: "tok-a", cert_fingerprint: "FP",
};
const devB: PairedDeviceConfig = { ...devA, ip: "10.0.0.6", id: "dev-b", name: "Phone B" };

const local = (name: string, dir = false): LocalFileEntry => ({ name, path: "/home/u/" + name, is_dir: dir, size: 10, modified: 0 });
const remoteItem = (name: string, dir = false) => ({ name, path: "/storage/emulated/0/" + name, isDirectory: dir, size: 5, lastModified: 0 });

interface Setup {
  paired?: PairedDeviceConfig[];
  localListing?: (path: string) => LocalFileEntry[];
  api?: (url: string, body?: string) => unknown;
}

function setup({ paired = [], localListing, api }: Setup = {}) {
  on("load_paired_devices", () => paired);
  on("save_paired_devices", () => null);
  on("get_system_roots", () => ["/", "/home/u"]);
  on("list_local_directory", (a) => (localListing ? localListing(a.pathStr as string) : [local("a.txt"), local("b.txt"), local("c.txt")]));
  on("qlm_api_request", (a) => {
    const url = String(a.url);
    if (api) return api(url, a.bodyJson as string | undefined);
    if (url.includes("/api/volumes")) return JSON.stringify([{ path: "/storage/emulated/0" }]);
    if (url.includes("/api/browse")) return JSON.stringify({ items: [remoteItem("DCIM", true), remoteItem("song.mp3")] });
    return "{}";
  });
  render(<App />);
}

const panes = () => document.querySelectorAll<HTMLElement>(".file-pane");
const localPane = () => within(panes()[0]);
const remotePane = () => within(panes()[1]);
const statusText = () => document.querySelector(".transfer-info span")?.textContent ?? null;

beforeEach(() => {
  resetBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});
afterEach(() => {
  vi.useRealTimers();
});

describe("set-ups", () => {
  it("lists the first root on a first run, and falls back to it from a stored folder that is gone", async () => {
    localStorage.setItem("qlm_last_local_path", "/gone");
    setup({
      localListing: (p) => {
        if (p === "/gone") throw "No such file or directory (os error 2)";
        return [local("x.txt")];
      },
    });
    await waitFor(() => expect(localPane().getByText("x.txt")).toBeInTheDocument());
    expect(callsOf("list_local_directory")).toEqual([{ pathStr: "/gone" }, { pathStr: "/" }]);
    expect(localStorage.getItem("qlm_last_local_path")).toBe("/");
    expect(screen.getByText("No Device Connected")).toBeInTheDocument();
    expect(callsOf("qlm_api_request")).toHaveLength(0);
  });

  it("uses the default remote root when the volumes fail, and lists it when the stored folder is gone", async () => {
    localStorage.setItem("qlm_last_remote_path_dev-a", "/storage/emulated/0/Old");
    setup({
      paired: [devA, devB],
      api: (url) => {
        if (url.includes("/api/volumes")) throw "HTTP error 500: ";
        if (url.includes("Old")) throw "HTTP error 404: gone";
        return JSON.stringify({ items: [remoteItem("Music", true)] });
      },
    });
    await waitFor(() => expect(remotePane().getByText("Music")).toBeInTheDocument());
    const urls = callsOf("qlm_api_request").map((a) => a.url);
    expect(urls).toEqual([
      "https://10.0.0.5:8444/api/volumes",
      "https://10.0.0.5:8444/api/browse?path=%2Fstorage%2Femulated%2F0%2FOld",
      "https://10.0.0.5:8444/api/browse?path=%2Fstorage%2Femulated%2F0",
    ]);
    expect(localStorage.getItem("qlm_last_remote_path_dev-a")).toBe("/storage/emulated/0");
    expect(screen.getByText("Phone A (10.0.0.5)")).toBeInTheDocument();
    // The last failure's text is in the toast.
    expect(screen.getByRole("alert")).toHaveTextContent("HTTP error 404: gone");
  });
});

describe("transfer flows", () => {
  it("uploads three rows one after another, counts the failure and hides the bar 2000 ms later", async () => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setup({ paired: [devA] });
    await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
    fireEvent.click(localPane().getByText("a.txt"));
    fireEvent.click(localPane().getByText("c.txt"), { shiftKey: true });

    const labels: (string | null)[] = [];
    on("upload_file_to_android", async (a) => {
      await new Promise((r) => setTimeout(r, 0)); // let the page draw the new label
      labels.push(statusText());
      if (String(a.localPath).endsWith("b.txt")) throw "HTTP error 500: disk full";
      return "ok";
    });
    await act(async () => void fireEvent.click(screen.getByTitle("Upload selected PC file(s) to Android")));
    await waitFor(() => expect(statusText()).toBe("Uploaded 2 of 3 successfully."));
    expect(labels).toEqual(["Uploading a.txt (1/3)...", "Uploading b.txt (2/3)...", "Uploading c.txt (3/3)..."]);
    expect(callsOf("upload_file_to_android").map((a) => a.remoteFolder)).toEqual(Array(3).fill("/storage/emulated/0"));

    await act(async () => void emit("transfer-progress", 73));
    expect(document.querySelector(".transfer-info")).toHaveTextContent("73%");
    await act(async () => void vi.advanceTimersByTime(1900));
    expect(statusText()).not.toBeNull();
    await act(async () => void vi.advanceTimersByTime(200));
    expect(statusText()).toBeNull();
  });

  /** An upload of the selected rows whose items end when the test says. */
  function uploadsOnCue() {
    const waiting: ((v: string) => void)[] = [];
    on("upload_file_to_android", () => new Promise<string>((r) => waiting.push(r)));
    return {
      start: () => act(async () => void fireEvent.click(screen.getByTitle("Upload selected PC file(s) to Android"))),
      endItem: async () => {
        await waitFor(() => expect(waiting.length).toBeGreaterThan(0));
        await act(async () => void waiting.shift()!("ok"));
      },
    };
  }

  /** An upload of a.txt under way, its bar showing: the percent is what the test watches. */
  async function uploadUnderWay() {
    setup({ paired: [devA] });
    await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
    fireEvent.click(localPane().getByText("a.txt"));
    const upload = uploadsOnCue();
    await upload.start();
    await waitFor(() => expect(statusText()).toBe("Uploading a.txt (1/1)..."));
    return { upload, percent: document.querySelector(".transfer-percent")! };
  }

  it("progress events draw the status bar alone, and a click draws only the row it selects", async () => {
    const many = Array.from({ length: 40 }, (_, i) => local(`f${String(i).padStart(2, "0")}.txt`));
    setup({ paired: [devA], localListing: () => many });
    await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
    await waitFor(() => expect(localPane().getByText("f39.txt")).toBeInTheDocument());

    fireEvent.click(localPane().getByText("f07.txt"));
    const upload = uploadsOnCue();
    await upload.start();
    await waitFor(() => expect(statusText()).toBe("Uploading f07.txt (1/1)..."));
    let before = rowsDrawn();
    for (let p = 1; p <= 30; p++) await act(async () => void emit("transfer-progress", p));
    await waitFor(() => expect(document.querySelector(".transfer-info")).toHaveTextContent("30%"));
    expect(document.querySelector<HTMLElement>(".transfer-progress-fill")!.style.width).toBe("30%");
    expect(rowsDrawn() - before).toBe(0);

    // The row that loses the mark and the one that gets it; the other 38 and the remote pane stay.
    before = rowsDrawn();
    fireEvent.click(localPane().getByText("f20.txt"));
    expect(localPane().getByText("f20.txt").closest(".file-item")).toHaveClass("selected");
    expect(rowsDrawn() - before).toBe(2);
    await upload.endItem();
    await waitFor(() => expect(statusText()).toBe("Upload complete!"));
  });

  it("progress heard several times before a frame is drawn once, with the last percent, at that frame", async () => {
    const { upload, percent } = await uploadUnderWay();
    let drawn = 0;
    const watch = new MutationObserver((records) => (drawn += records.length));
    watch.observe(percent, { subtree: true, childList: true, characterData: true });
    // Each delivery in a task of its own, as the native side's come, all before the next frame.
    await act(async () => {
      for (const p of [11, 12, 13, 14]) await new Promise((r) => setTimeout(() => r(emit("transfer-progress", p)), 0));
    });
    expect(percent).toHaveTextContent("0%");
    await act(() => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0))));
    expect(percent).toHaveTextContent("14%");
    expect(drawn).toBe(1);
    watch.disconnect();
    await upload.endItem();
  });

  it("steady progress is drawn at most once a tenth of a second, and the last percent still shows", async () => {
    const { upload, percent } = await uploadUnderWay();
    const drawnAt: number[] = [];
    const watch = new MutationObserver(() => drawnAt.push(performance.now()));
    watch.observe(percent, { subtree: true, childList: true, characterData: true });
    // A new percent every 5 ms for 400 ms, as a fast transfer sends them: a draw at every frame
    // would be about 24.
    const began = performance.now();
    await act(async () => {
      for (let p = 1; p <= 80; p++) await new Promise((r) => setTimeout(() => r(emit("transfer-progress", p)), 5));
    });
    const sent = performance.now() - began;
    await waitFor(() => expect(percent).toHaveTextContent("80%"));
    watch.disconnect();
    expect(drawnAt.length).toBeLessThanOrEqual(Math.ceil(sent / PROGRESS_DRAW_MS) + 1);
    for (let i = 1; i < drawnAt.length; i++) expect(drawnAt[i] - drawnAt[i - 1]).toBeGreaterThanOrEqual(PROGRESS_DRAW_MS - 20);
    expect(document.querySelector<HTMLElement>(".transfer-progress-fill")!.style.width).toBe("80%");
    await upload.endItem();
  });

  it.each([
    { when: "while the first run's bar still shows", gapMs: 500 },
    { when: "after the first run's bar has gone", gapMs: 2500 },
  ])("a second run started $when begins at 0, not at the first run's last percent", async ({ gapMs }) => {
    vi.useFakeTimers({ shouldAdvanceTime: true });
    setup({ paired: [devA] });
    await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
    fireEvent.click(localPane().getByText("a.txt"));
    const upload = uploadsOnCue();

    await upload.start();
    await act(async () => void emit("transfer-progress", 73));
    await upload.endItem();
    await waitFor(() => expect(statusText()).toBe("Upload complete!"));
    expect(document.querySelector(".transfer-info")).toHaveTextContent("73%");
    await act(async () => void vi.advanceTimersByTime(gapMs));

    await waitFor(() => expect(localPane().getByText("a.txt")).toBeInTheDocument());
    fireEvent.click(localPane().getByText("a.txt"));
    await upload.start();
    await waitFor(() => expect(statusText()).toBe("Uploading a.txt (1/1)..."));
    expect(document.querySelector(".transfer-info")).toHaveTextContent("0%");
    expect(document.querySelector<HTMLElement>(".transfer-progress-fill")!.style.width).toBe("0%");
    await upload.endItem();
  });

  it.each([
    ["C:\\", "a.jpg", "C:\\a.jpg"],
    ["D:\\Photos", "a.jpg", "D:\\Photos\\a.jpg"],
    ["/home/u", "a.jpg", "/home/u/a.jpg"],
    ["/", "a.jpg", "/a.jpg"],
  ])("a file downloaded into %s lands at %s + %s", (folder, name, target) => {
    expect(localTargetPath(folder, name)).toBe(target);
  });

  it("downloads a folder into the local folder itself and a file next to it", async () => {
    setup({
      paired: [devA],
      api: (url) => {
        if (url.includes("/api/volumes")) return "[]";
        if (url.includes("download-ticket")) return JSON.stringify({ ticket: "TK" });
        return JSON.stringify({ items: [remoteItem("DCIM", true), remoteItem("song.mp3")] });
      },
    });
    on("download_folder_from_android", () => null);
    on("download_file_from_android", () => null);
    await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
    fireEvent.click(remotePane().getByText("DCIM"));
    fireEvent.click(remotePane().getByText("song.mp3"), { ctrlKey: true });
    await act(async () => void fireEvent.click(screen.getByTitle("Download selected Android file(s) to PC")));
    await waitFor(() => expect(statusText()).toBe("Download complete!"));
    expect(callsOf("download_folder_from_android")[0]).toMatchObject({
      remotePath: "/storage/emulated/0/DCIM",
      localParentPath: "/",
      remoteIp: "10.0.0.5:8444",
    });
    expect(callsOf("download_file_from_android")[0]).toMatchObject({ localPath: "/song.mp3" });
  });

  it("shows the end of a download before the local folder gives up its rows to be listed again", async () => {
    setup({
      paired: [devA],
      api: (url) =>
        url.includes("download-ticket") ? JSON.stringify({ ticket: "TK" }) : JSON.stringify({ items: [remoteItem("song.mp3")] }),
    });
    on("download_file_from_android", () => null);
    await waitFor(() => expect(localPane().getByText("a.txt")).toBeInTheDocument());
    await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
    // What the page held when the end's text first showed, seen as that change landed.
    let atEnd: { loading: boolean; rows: number } | null = null;
    const watch = new MutationObserver(() => {
      if (atEnd === null && statusText() === "Download complete!")
        atEnd = { loading: panes()[0].querySelector(".pulsing") !== null, rows: localPane().queryAllByText(/\.txt$/).length };
    });
    watch.observe(document.body, { subtree: true, childList: true, characterData: true });
    const listedBefore = callsOf("list_local_directory").length;
    // A listing that takes a while, as a big folder's does: the pane shows as loading meanwhile.
    on("list_local_directory", () => new Promise((r) => setTimeout(() => r([local("a.txt"), local("b.txt"), local("c.txt"), local("song.mp3")]), 50)));

    fireEvent.click(remotePane().getByText("song.mp3"));
    await act(async () => void fireEvent.click(screen.getByTitle("Download selected Android file(s) to PC")));
    await waitFor(() => expect(callsOf("list_local_directory")).toHaveLength(listedBefore + 1));
    watch.disconnect();
    expect(atEnd).toEqual({ loading: false, rows: 3 });
    await waitFor(() => expect(localPane().getByText("song.mp3")).toBeInTheDocument());
  });

  it("sends a chosen Game.XAPK as an XAPK, and alerts when the file has no path", async () => {
    const alert = vi.spyOn(window, "alert").mockImplementation(() => {});
    setup({ paired: [devA] });
    await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
    on("upload_file_to_android", () => "ok");
    const chooser = screen.getByTestId("package-chooser");

    fireEvent.change(chooser, { target: { files: [new File(["x"], "NoPath.apk")] } });
    expect(alert).toHaveBeenCalledWith("Could not determine absolute file path.");

    const pkg = Object.assign(new File(["x"], "Game.XAPK"), { path: "/home/u/Game.XAPK" });
    await act(async () => void fireEvent.change(chooser, { target: { files: [pkg] } }));
    await waitFor(() => expect(statusText()).toBe("Installation request sent successfully!"));
    expect(callsOf("upload_file_to_android")).toEqual([
      {
        localPath: "/home/u/Game.XAPK",
        remoteUrl: "https://10.0.0.5:8444/api/install-xapk-remote?file=Game.XAPK",
        token: "tok-a",
        remoteFolder: "apk_install",
        certFingerprint: "FP",
      },
    ]);
    expect(document.querySelector(".transfer-info")).toHaveTextContent("100%");
  });

  it("asks before deleting and lists the folder again", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    setup({ paired: [devA] });
    await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
    fireEvent.click(remotePane().getByText("DCIM"));
    fireEvent.click(remotePane().getByText("song.mp3"), { shiftKey: true });
    const before = callsOf("qlm_api_request").length;
    await act(async () => void fireEvent.click(remotePane().getByTitle("Delete")));
    expect(confirm).toHaveBeenCalledWith("Are you sure you want to delete these 2 items?");
    await waitFor(() => expect(callsOf("qlm_api_request")).toHaveLength(before + 3));
    expect(callsOf("qlm_api_request").slice(before).map((a) => [a.url, a.bodyJson])).toEqual([
      ["https://10.0.0.5:8444/api/delete", JSON.stringify({ path: "/storage/emulated/0/DCIM" })],
      ["https://10.0.0.5:8444/api/delete", JSON.stringify({ path: "/storage/emulated/0/song.mp3" })],
      ["https://10.0.0.5:8444/api/browse?path=%2Fstorage%2Femulated%2F0", undefined],
    ]);
  });
});

describe("the local pane's new folder and delete", () => {
  /** A local folder /home/u, opened from the last run, whose rows follow what the commands did. */
  function setupLocalFolder(paired: PairedDeviceConfig[] = []) {
    localStorage.setItem("qlm_last_local_path", "/home/u");
    let rows = [local("a.txt"), local("b.txt"), local("c.txt")];
    on("create_local_folder", (a) => {
      rows.push(local(String(a.name), true));
      return null;
    });
    on("trash_local_items", (a) => {
      const gone = a.paths as string[];
      rows = rows.filter((r) => !gone.includes(r.path));
      return null;
    });
    setup({ paired, localListing: () => rows });
  }

  const ready = async (paired: PairedDeviceConfig[]) => {
    await waitFor(() => expect(localPane().getByText("a.txt")).toBeInTheDocument());
    if (paired.length > 0) await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
  };
  /** The commands sent from now on, in order, without the remote pane's requests. */
  const sentAfter = (before: number) =>
    calls.slice(before).filter((c) => c.cmd !== "qlm_api_request").map((c) => [c.cmd, c.args]);

  const createFolder = async (name: string) => {
    fireEvent.click(localPane().getByTitle("New Folder"));
    const field = localPane().getByPlaceholderText("New Folder...");
    fireEvent.change(field, { target: { value: name } });
    await act(async () => void fireEvent.keyDown(field, { key: "Enter" }));
  };

  it("creates the typed folder in the open folder, then lists that folder again", async () => {
    setupLocalFolder();
    await ready([]);
    const before = calls.length;
    await createFolder("Photos");
    await waitFor(() => expect(localPane().getByText("Photos")).toBeInTheDocument());
    expect(sentAfter(before)).toEqual([
      ["create_local_folder", { parentPath: "/home/u", name: "Photos" }],
      ["list_local_directory", { pathStr: "/home/u" }],
    ]);
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it.each([
    { failure: "Permission denied (os error 13)", device: false, shown: "Permission denied (os error 13)" },
    { failure: "File exists (os error 17)", device: true, shown: "File exists (os error 17)" },
    { failure: "", device: false, shown: "Failed to create folder" },
    { failure: "", device: true, shown: "Failed to create folder" },
  ])("a create failing with $failure (device: $device) shows $shown and lists nothing", async ({ failure, device, shown }) => {
    const paired = device ? [devA] : [];
    setupLocalFolder(paired);
    on("create_local_folder", () => {
      throw failure;
    });
    await ready(paired);
    const before = calls.length;
    await createFolder("Photos");
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(shown));
    expect(screen.getByRole("alert").textContent).toBe(shown + "✕");
    expect(sentAfter(before)).toEqual([["create_local_folder", { parentPath: "/home/u", name: "Photos" }]]);
  });

  const select = (names: string[]) => {
    fireEvent.click(localPane().getByText(names[0]));
    for (const n of names.slice(1)) fireEvent.click(localPane().getByText(n), { ctrlKey: true });
  };

  it.each([
    { names: ["b.txt"], question: "Are you sure you want to delete this item?" },
    { names: ["a.txt", "c.txt"], question: "Are you sure you want to delete these 2 items?" },
    { names: ["a.txt", "b.txt", "c.txt"], question: "Are you sure you want to delete these 3 items?" },
  ])("deleting $names asks in the words of its count, trashes them at once and lists the folder again", async ({ names, question }) => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(true);
    setupLocalFolder();
    await ready([]);
    select(names);
    const before = calls.length;
    await act(async () => void fireEvent.click(localPane().getByTitle("Delete")));
    expect(confirm.mock.calls).toEqual([[question]]);
    await waitFor(() => expect(localPane().queryByText(names[0])).toBeNull());
    expect(sentAfter(before)).toEqual([
      ["trash_local_items", { paths: names.map((n) => "/home/u/" + n) }],
      ["list_local_directory", { pathStr: "/home/u" }],
    ]);
    expect(localPane().queryAllByText(/\.txt$/)).toHaveLength(3 - names.length);
  });

  it("a cancelled confirmation trashes nothing and lists nothing", async () => {
    const confirm = vi.spyOn(window, "confirm").mockReturnValue(false);
    setupLocalFolder();
    await ready([]);
    select(["a.txt", "b.txt"]);
    const before = calls.length;
    await act(async () => void fireEvent.click(localPane().getByTitle("Delete")));
    expect(confirm).toHaveBeenCalledTimes(1);
    expect(calls.slice(before)).toEqual([]);
    expect(localPane().getByText("a.txt").closest(".file-item")).toHaveClass("selected");
  });

  it.each([
    { failure: "Unable to find or create trash directory", device: false, shown: "Unable to find or create trash directory" },
    { failure: "", device: false, shown: "Failed to delete item" },
    { failure: "", device: true, shown: "Failed to delete item" },
  ])("a trash failing with $failure (device: $device) shows $shown; the folder is listed again", async ({ failure, device, shown }) => {
    vi.spyOn(window, "confirm").mockReturnValue(true);
    const paired = device ? [devA] : [];
    setupLocalFolder(paired);
    on("trash_local_items", () => {
      throw failure;
    });
    await ready(paired);
    select(["b.txt"]);
    const before = calls.length;
    await act(async () => void fireEvent.click(localPane().getByTitle("Delete")));
    await waitFor(() => expect(screen.getByRole("alert")).toHaveTextContent(shown));
    expect(screen.getByRole("alert").textContent).toBe(shown + "✕");
    await waitFor(() =>
      expect(sentAfter(before)).toEqual([
        ["trash_local_items", { paths: ["/home/u/b.txt"] }],
        ["list_local_directory", { pathStr: "/home/u" }],
      ]),
    );
  });
});

describe("device state in the page", () => {
  it("a refused token reopens the dialog on the PIN view and activates the other device after the save", async () => {
    let refuse = false;
    setup({
      paired: [devA, devB],
      api: (url) => {
        if (refuse && url.includes("10.0.0.5")) throw "HTTP error 401: token expired";
        if (url.includes("/api/volumes")) return "[]";
        return JSON.stringify({ items: [remoteItem("song.mp3")] });
      },
    });
    await waitFor(() => expect(remotePane().getByText("song.mp3")).toBeInTheDocument());
    refuse = true;
    await act(async () => void fireEvent.click(remotePane().getByTitle("Refresh")));
    await waitFor(() => expect(screen.getByText("Pair - Phone A")).toBeInTheDocument());
    await waitFor(() => expect(screen.getByText("Phone B (10.0.0.6)")).toBeInTheDocument());
    expect(callsOf("save_paired_devices")).toEqual([{ devices: [devB] }]);
    expect(screen.queryByRole("alert")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByText("Pair - Phone A")).toBeNull();
  });

  it("a lost connection drops the device and the toast says why; the window buttons and their glyphs", async () => {
    let maximized = false;
    on("plugin:window|toggle_maximize", () => void (maximized = !maximized));
    on("plugin:window|is_maximized", () => maximized);
    setup({
      paired: [devA],
      api: (url) => {
        if (url.includes("/api/volumes")) return "[]";
        throw `error sending request for url (${url})`;
      },
    });
    // The volumes, then the listing over every port once; then the device is dropped.
    await waitFor(() => expect(callsOf("qlm_api_request")).toHaveLength(1 + 5));
    await waitFor(() => expect(screen.getByText("Disconnected")).toBeInTheDocument());
    expect(screen.getByText("No Device Connected")).toBeInTheDocument();
    // The failure at the device's own port, word for word.
    expect(screen.getByRole("alert").textContent).toBe(
      "error sending request for url (https://10.0.0.5:8444/api/browse?path=%2Fstorage%2Femulated%2F0)✕",
    );
    expect(callsOf("qlm_api_request")).toHaveLength(6);

    // Drawn glyphs, no characters: no font a desktop is sure to have holds the squares.
    const max = screen.getByTitle("Maximize");
    const glyph = () => [max.textContent, max.querySelector("svg")?.getAttribute("class")];
    expect(glyph()).toEqual(["", expect.stringContaining("lucide-square")]);
    await act(async () => void fireEvent.click(max));
    await waitFor(() => expect(glyph()).toEqual(["", expect.stringContaining("lucide-copy")]));
    await act(async () => void fireEvent.click(max));
    await waitFor(() => expect(glyph()).toEqual(["", expect.stringContaining("lucide-square")]));
    fireEvent.click(screen.getByTitle("Close"));
    expect(callsOf("plugin:window|close")).toEqual([{ label: "main" }]);
  });

  // A dropped device can be chosen again from the dialog; each drop says why, in the words of
  // the failure that caused it, at whichever request it came.
  it.each([
    { why: "certificate changed", failure: "certificate fingerprint mismatch", at: "/api/volumes" },
    { why: "certificate changed", failure: "certificate fingerprint mismatch", at: "/api/browse" },
    { why: "device unreachable", failure: "No route to host (os error 113)", at: "/api/volumes" },
    { why: "device unreachable", failure: "No route to host (os error 113)", at: "/api/browse" },
  ])("$why at $at: the toast shows the failure when the device is dropped, and again after choosing it again", async ({ failure, at }) => {
    // The second time, the failing request waits until the test has seen the device chosen.
    let gate: Promise<void> | null = null;
    let release = () => {};
    setup({
      paired: [devA],
      api: async (url) => {
        if (url.includes(at)) {
          if (gate) await gate;
          throw failure;
        }
        if (url.includes("/api/volumes")) return "[]";
        return JSON.stringify({ items: [remoteItem("song.mp3")] });
      },
    });
    on("discover_devices", () => []);
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe(failure + "✕"));
    expect(screen.getByText("Disconnected")).toBeInTheDocument();

    gate = new Promise((r) => (release = r));
    fireEvent.click(screen.getByText("Connect Device"));
    await act(async () => void fireEvent.click(await screen.findByText("Phone A")));
    expect(screen.getByText("Phone A (10.0.0.5)")).toBeInTheDocument();
    expect(screen.queryByRole("alert")).toBeNull();
    await act(async () => release());
    await waitFor(() => expect(screen.getByText("Disconnected")).toBeInTheDocument());
    expect(screen.getByRole("alert").textContent).toBe(failure + "✕");
    expect(screen.queryByText("song.mp3")).toBeNull();
    // Every port, each time, and the device stayed paired.
    expect(callsOf("qlm_api_request").filter((a) => String(a.url).includes(at))).toHaveLength(2 * 5);
    expect(callsOf("save_paired_devices")).toHaveLength(0);
  });

  it("a stored unknown language shows English and an empty menu button; choosing one stores it", async () => {
    localStorage.setItem("qlm_language", "xx");
    setup();
    const button = screen.getByText("Companion Console") && document.querySelector(".connection-section button")!;
    expect(button.textContent).toBe("");
    fireEvent.click(button);
    const entries = screen.getAllByRole("menuitem");
    expect(entries.map((e) => e.textContent)).toEqual(["English", "Deutsch", "Türkçe"]);
    expect(entries.filter((e) => e.style.background.includes("rgba"))).toHaveLength(0);
    fireEvent.mouseDown(document.body);
    expect(screen.queryByRole("menu")).toBeNull();
    fireEvent.click(button);
    fireEvent.click(screen.getByText("Türkçe"));
    expect(localStorage.getItem("qlm_language")).toBe("tr");
    expect(button.textContent).toBe("Türkçe");
    expect(screen.queryByRole("menu")).toBeNull();
  });

  it.each(["constructor", "__proto__", "toString"])("a stored code %s that names an object member shows English", (code) => {
    localStorage.setItem("qlm_language", code);
    setup();
    expect(screen.getByText("Companion Console")).toBeInTheDocument();
  });
});
