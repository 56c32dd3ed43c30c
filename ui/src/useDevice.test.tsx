import { act, renderHook, waitFor } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { callsOf, on, resetBridge } from "./test/fakeBridge";
import { useDevice, type DeviceLogic as Device } from "./useDevice";
import type { PairedDeviceConfig } from "./types";

vi.mock("./bridge", () => import("./test/fakeBridge"));
vi.mock("./i18n", () => import("./test/fakeTexts"));

const devA: PairedDeviceConfig = {
  ip: "10.0.0.5",
  id: "dev-a",
  name: "Phone A",
  port: 8085,
  is_tv: false,
  auth_token: "tok-a",
  cert_fingerprint: "FP-A",
};
const devB: PairedDeviceConfig = { ...devA, ip: "10.0.0.6", id: "dev-b", name: "TV B", port: 8444, is_tv: true };

const portOf = (url: unknown) => Number(/:(\d+)\//.exec(String(url))![1]);
const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

async function startWith(paired: PairedDeviceConfig[]) {
  on("load_paired_devices", () => paired);
  on("save_paired_devices", () => null);
  const hook = renderHook(() => useDevice());
  await waitFor(() => expect(hook.result.current.pairedDevices).toHaveLength(paired.length));
  return hook.result;
}

beforeEach(() => {
  resetBridge();
  vi.spyOn(console, "error").mockImplementation(() => {});
});

describe("pairing race", () => {
  const target = { ip: "192.168.1.20", id: "phone-1", name: "Pixel", port: 8446, is_tv: false };

  it.each([
    { port: 8446, expected: [8446, 8444, 8445, 8447, 8448] },
    { port: 8085, expected: [8085, 8444, 8445, 8446, 8447, 8448] },
  ])("sends the PIN to every candidate at once (device port $port)", async ({ port, expected }) => {
    const result = await startWith([]);
    on("qlm_api_request", () => new Promise(() => {})); // nobody answers yet
    act(() => void result.current.pairDevice({ ...target, port }, "1234"));
    await waitFor(() => expect(callsOf("qlm_api_request")).toHaveLength(expected.length));
    const sent = callsOf("qlm_api_request");
    expect(sent.map((a) => portOf(a.url))).toEqual(expected);
    expect(sent[0]).toEqual({
      method: "POST",
      url: `https://192.168.1.20:${port}/api/auth`,
      token: null,
      bodyJson: JSON.stringify({ pin: "1234" }),
      certFingerprint: "",
    });
  });

  it.each([
    {
      name: "a refusal that arrives before a token decides",
      answer: async (p: number) => {
        if (p === 8444) throw "HTTP error 401: wrong pin";
        if (p === 8446) return sleep(30).then(() => JSON.stringify({ token: "late" }));
        throw "error sending request for url (https://x/)";
      },
      ok: false,
      error: "Error: HTTP error 401: wrong pin",
    },
    {
      name: "every candidate failing, one with status 500",
      answer: async (p: number) => {
        if (p === 8445) throw "HTTP error 500: boom";
        if (p === 8447) return "not json";
        if (p === 8448) return JSON.stringify({ token: "" });
        throw "error sending request for url (https://x/)";
      },
      ok: false,
      error: "Error: Could not connect to any candidate port",
    },
    {
      name: "a token beats a late refusal; fingerprint read from cert_fingerprint",
      answer: async (p: number) => {
        if (p === 8447) return JSON.stringify({ token: "T-1", cert_fingerprint: "AB:CD" });
        if (p === 8444) return sleep(30).then(() => Promise.reject("HTTP error 403: locked"));
        return new Promise<string>(() => {});
      },
      ok: true,
      record: { ...target, port: 8447, auth_token: "T-1", cert_fingerprint: "AB:CD" },
    },
    {
      name: "certFingerprint preferred; neither key gives the empty text",
      answer: async (p: number) =>
        p === 8446 ? JSON.stringify({ token: "T-2" }) : JSON.stringify({ token: "", certFingerprint: "X" }),
      ok: true,
      record: { ...target, port: 8446, auth_token: "T-2", cert_fingerprint: "" },
    },
  ])("$name", async ({ answer, ok, error, record }) => {
    const result = await startWith([devA]);
    on("qlm_api_request", (a) => answer(portOf(a.url)));
    let paired: boolean | undefined;
    await act(async () => {
      paired = await result.current.pairDevice(target, "0000");
    });
    expect(paired).toBe(ok);
    expect(result.current.isConnecting).toBe(false);
    if (!ok) {
      expect(result.current.error).toBe(error);
      expect(callsOf("save_paired_devices")).toHaveLength(0);
      expect(result.current.activeDevice).toEqual(devA);
      return;
    }
    // Key order is part of the stored record.
    expect(Object.keys(result.current.activeDevice!)).toEqual([
      "ip", "id", "name", "port", "is_tv", "auth_token", "cert_fingerprint",
    ]);
    expect(result.current.activeDevice).toEqual(record);
    expect(callsOf("save_paired_devices")).toEqual([{ devices: [devA, record] }]);
  });

  it("pairing an already paired device again replaces it and moves it to the end", async () => {
    const result = await startWith([devA, devB]);
    on("qlm_api_request", async (a) =>
      portOf(a.url) === 8085 ? JSON.stringify({ token: "new", certFingerprint: "NEW" }) : Promise.reject("timeout"),
    );
    await act(async () => void (await result.current.pairDevice(devA, "1111")));
    expect(result.current.pairedDevices.map((d) => [d.id, d.auth_token])).toEqual([
      ["dev-b", "tok-a"],
      ["dev-a", "new"],
    ]);
  });
});

describe("device request with port fallback", () => {
  it("adopts the port that answers and saves it (8085 -> 8445)", async () => {
    const result = await startWith([devA, devB]);
    on("qlm_api_request", async (a) => {
      if (portOf(a.url) === 8445) return JSON.stringify({ items: [] });
      throw `error sending request for url (${a.url})`;
    });
    await act(async () => void (await result.current.browse("/storage/emulated/0")));
    expect(callsOf("qlm_api_request").map((a) => portOf(a.url))).toEqual([8085, 8444, 8445]);
    expect(callsOf("qlm_api_request")[0]).toEqual({
      method: "GET",
      url: "https://10.0.0.5:8085/api/browse?path=%2Fstorage%2Femulated%2F0",
      token: "tok-a",
      certFingerprint: "FP-A",
    });
    const adopted = { ...devA, port: 8445 };
    expect(result.current.activeDevice).toEqual(adopted);
    expect(callsOf("save_paired_devices")).toEqual([{ devices: [adopted, devB] }]);
  });

  it.each([
    { failure: "HTTP error 404: no such folder", attempts: [8085], active: true, error: "HTTP error 404: no such folder" },
    { failure: "HTTP error 401: expired", attempts: [8085], active: false, error: null },
    // A dropped device leaves the failure that dropped it in the toast.
    { failure: "error sending request for url (x)", attempts: [8085, 8444, 8445, 8446, 8447, 8448], active: false, error: "error sending request for url (x)" },
    { failure: "error decoding response body", attempts: [8085, 8444, 8445, 8446, 8447, 8448], active: true, error: "error decoding response body" },
  ])("a first failure of $failure", async ({ failure, attempts, active, error }) => {
    const result = await startWith([devA]);
    on("qlm_api_request", () => Promise.reject(failure));
    let thrown: unknown;
    await act(async () => {
      await result.current.browse("/x").catch((e) => (thrown = e));
    });
    expect(String(thrown)).toBe(failure);
    expect(callsOf("qlm_api_request").map((a) => portOf(a.url))).toEqual(attempts);
    expect(result.current.activeDevice !== null).toBe(active);
    expect(result.current.error).toBe(error);
    expect(callsOf("save_paired_devices")).toHaveLength(failure.includes("401") ? 1 : 0);
  });

  // Whichever request finds the device gone, the toast keeps the failure's own words, and keeps
  // showing once no device is active.
  it.each([
    { op: "listing", run: (d: Device) => d.browse("/s").catch(() => {}) },
    { op: "volumes", run: (d: Device) => d.getVolumes() },
    { op: "new folder", run: (d: Device) => d.mkdir("/s", "New") },
    { op: "delete", run: (d: Device) => d.deletePath("/s/a.txt") },
    { op: "download ticket", run: (d: Device) => d.downloadRemoteFile("/s/a.txt", "/home/u/a.txt", false) },
  ])("the $op request dropping the device leaves its failure in the toast", async ({ run }) => {
    const result = await startWith([devA]);
    on("qlm_api_request", () => Promise.reject("certificate fingerprint mismatch"));
    await act(async () => void (await run(result.current)));
    expect(result.current.activeDevice).toBeNull();
    expect([result.current.error, result.current.errorShowsWithoutDevice]).toEqual(["certificate fingerprint mismatch", true]);
    expect(callsOf("save_paired_devices")).toHaveLength(0);
  });

  it("an HTTP error at a fallback port adopts that port, then fails", async () => {
    const result = await startWith([devA]);
    on("qlm_api_request", async (a) => {
      throw portOf(a.url) === 8446 ? "HTTP error 500: oops" : "timeout";
    });
    await act(async () => void (await result.current.mkdir("/a", "b")));
    expect(callsOf("qlm_api_request").map((a) => portOf(a.url))).toEqual([8085, 8444, 8445, 8446]);
    expect(callsOf("qlm_api_request")[0].bodyJson).toBe(JSON.stringify({ path: "/a", name: "b" }));
    expect(result.current.activeDevice?.port).toBe(8446);
    expect(result.current.error).toBe("HTTP error 500: oops");
  });
});

describe("failure classification", () => {
  it("an upload failing with 401 in a file name drops the device and asks for a new PIN", async () => {
    const result = await startWith([devA, devB]);
    on("upload_file_to_android", () => Promise.reject("Local file does not exist: /home/u/scan_401.pdf"));
    let ok: boolean | undefined;
    await act(async () => {
      ok = await result.current.uploadLocalFile("/home/u/scan_401.pdf", "/sdcard", false);
    });
    expect(ok).toBe(false);
    expect(result.current.authExpiredDevice).toEqual({
      ip: devA.ip, id: devA.id, name: devA.name, port: devA.port, is_tv: devA.is_tv,
    });
    expect(result.current.error).toBeNull();
    // The unpairing runs on its own; once saved, the other device becomes active.
    await waitFor(() => expect(result.current.activeDevice).toEqual(devB));
    expect(callsOf("save_paired_devices")).toEqual([{ devices: [devB] }]);
  });
});

describe("API operations and transfers", () => {
  it("converts browse items; an answer without items is an empty folder", async () => {
    const result = await startWith([devA]);
    on("qlm_api_request", () =>
      JSON.stringify({
        items: [
          { name: "DCIM", path: "/s/DCIM", isDirectory: true, size: 0, lastModified: 999 },
          { name: "a.txt", path: "/s/a.txt" },
        ],
      }),
    );
    let rows: unknown;
    await act(async () => void (rows = await result.current.browse("/s")));
    expect(rows).toEqual([
      { name: "DCIM", path: "/s/DCIM", is_dir: true, size: 0, modified: 0.999 },
      { name: "a.txt", path: "/s/a.txt", is_dir: false, size: 0, modified: 0 },
    ]);
    on("qlm_api_request", () => "{}");
    await act(async () => void (rows = await result.current.browse("/s")));
    expect(rows).toEqual([]);
  });

  it("downloads a file by its ticket at the port that answered the ticket request", async () => {
    const result = await startWith([devA]);
    on("qlm_api_request", async (a) => {
      if (portOf(a.url) !== 8444) throw "error sending request";
      return JSON.stringify({ ticket: "t+1/2" });
    });
    on("download_file_from_android", () => null);
    let ok: boolean | undefined;
    await act(async () => void (ok = await result.current.downloadRemoteFile("/s/My File.txt", "/home/u/My File.txt", false)));
    expect(ok).toBe(true);
    expect(callsOf("qlm_api_request").at(-1)).toMatchObject({
      method: "POST",
      bodyJson: JSON.stringify({ path: "/s/My File.txt" }),
    });
    expect(callsOf("download_file_from_android")).toEqual([
      {
        remoteUrl: "https://10.0.0.5:8444/api/download?ticket=t+1/2&path=%2Fs%2FMy%20File.txt",
        token: "tok-a",
        localPath: "/home/u/My File.txt",
        certFingerprint: "FP-A",
      },
    ]);
  });

  it("a ticket answer without a ticket fails the download with its own message", async () => {
    const result = await startWith([devA]);
    on("qlm_api_request", () => "{}");
    await act(async () => void (await result.current.downloadRemoteFile("/s/a", "/tmp/a", false)));
    expect(callsOf("download_file_from_android")).toHaveLength(0);
    expect(result.current.error).toBe("Error: Failed to secure download ticket from remote");
  });

  it.each([
    { path: "C:\\Users\\me\\photo 1.jpg", name: "photo%201.jpg" },
    { path: "/home/me/a&b.txt", name: "a%26b.txt" },
    { path: "C:\\mixed/dir\\x.bin", name: "x.bin" },
    { path: "nosep", name: "file.bin" },
  ])("uploads $path as $name", async ({ path, name }) => {
    const result = await startWith([devA]);
    on("upload_file_to_android", () => "ok");
    await act(async () => void (await result.current.uploadLocalFile(path, "/s/Up Load", false)));
    expect(callsOf("upload_file_to_android")).toEqual([
      {
        localPath: path,
        remoteUrl: `https://10.0.0.5:8085/api/upload?path=%2Fs%2FUp%20Load&filename=${name}`,
        token: "tok-a",
        remoteFolder: "/s/Up Load",
        certFingerprint: "FP-A",
      },
    ]);
  });

  it.each([
    { isXapk: true, url: "https://10.0.0.5:8085/api/install-xapk-remote?file=Game%20X.XAPK" },
    { isXapk: false, url: "https://10.0.0.5:8085/api/install-remote?file=Game%20X.XAPK" },
  ])("sideloads to $url", async ({ isXapk, url }) => {
    const result = await startWith([devA]);
    on("upload_file_to_android", () => "ok");
    const progress: number[] = [];
    await act(async () => void (await result.current.sideloadPackage("/d/Game X.XAPK", "Game X.XAPK", isXapk, (p) => progress.push(p))));
    expect(callsOf("upload_file_to_android")[0]).toMatchObject({ remoteUrl: url, remoteFolder: "apk_install" });
    expect(progress).toEqual([40, 100]);
  });

  it("without an active device transfers return false and requests fail unclassified", async () => {
    const result = await startWith([]);
    expect(await result.current.uploadLocalFile("/a", "/b", false)).toBe(false);
    let ok: boolean | undefined;
    await act(async () => void (ok = await result.current.deletePath("/x")));
    expect(ok).toBe(false);
    expect(result.current.error).toBe("Error: No active device connected");
    expect(callsOf("qlm_api_request")).toHaveLength(0);
  });
});
