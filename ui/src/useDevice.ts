import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "./bridge";
import { deviceAddress, deviceApi, deviceUrl } from "./deviceApi";
import { translations } from "./i18n";
import type { DeviceRecord, DiscoveredDevice, FileEntry, PairedDeviceConfig, Texts } from "./types";

export const DEVICE_PORTS = [8444, 8445, 8446, 8447, 8448];

const LANGUAGE_KEY = "qlm_language";
const DISCOVERY_TIMEOUT_MS = 3000;

const TOKEN_REFUSED = ["401", "Unauthorized", "UNAUTHORIZED"];
const CONNECTION_LOST = [
  "error sending request",
  "dns",
  "connect",
  "timeout",
  "mismatch",
  "connection",
  "os error",
  "host",
  "network",
];
const DEFINITE_REFUSAL_STATUSES = ["401", "403", "429"];

/**
 * A failed device request that `deviceRequest` has already sorted, so the operation that
 * catches it does not sort it a second time (which would start a second unpairing).
 */
class ClassifiedFailure {
  constructor(readonly text: string, readonly handled: boolean) {}
  toString() {
    return this.text;
  }
}

/** Every failure becomes a text: a command's own error text, or "Kind: message" for a script error. */
export function failureText(e: unknown): string {
  if (e instanceof ClassifiedFailure) return e.text;
  if (typeof e === "string") return e;
  if (e instanceof Error) return e.toString();
  if (e === null || e === undefined) return "";
  return String(e);
}

export type FailureKind = "token-refused" | "connection-lost" | "other";

export function failureKind(text: string): FailureKind {
  if (TOKEN_REFUSED.some((w) => text.includes(w))) return "token-refused";
  if (CONNECTION_LOST.some((w) => text.includes(w))) return "connection-lost";
  return "other";
}

/** The pairing candidates: the device's own port first, then the fixed list without repeats. */
export function candidatePorts(port: number): number[] {
  return [port, ...DEVICE_PORTS.filter((p) => p !== port)];
}

function toRecord(d: DeviceRecord): DeviceRecord {
  return { ip: d.ip, id: d.id, name: d.name, port: d.port, is_tv: d.is_tv };
}

interface BrowseItem {
  name: string;
  path: string;
  isDirectory?: boolean;
  size?: number;
  lastModified?: number;
}

export function browseItemToEntry(item: BrowseItem): FileEntry {
  return {
    name: item.name,
    path: item.path,
    is_dir: item.isDirectory ?? false,
    size: item.size ?? 0,
    modified: item.lastModified !== undefined && item.lastModified !== null ? item.lastModified / 1000 : 0,
  };
}

interface PairOutcome {
  port: number;
  token: string;
  fingerprint: string;
}

/** Sends the PIN to every candidate at once; the first success or definite refusal decides. */
function pairingRace(device: DeviceRecord, pin: string): Promise<PairOutcome> {
  const ports = candidatePorts(device.port);
  return new Promise((resolve, reject) => {
    let pending = ports.length;
    const failed = () => {
      pending -= 1;
      if (pending === 0) reject(new Error("Could not connect to any candidate port"));
    };
    for (const port of ports) {
      invoke("qlm_api_request", {
        method: "POST",
        url: deviceUrl(device.ip, port, deviceApi.auth),
        token: null,
        bodyJson: JSON.stringify({ pin }),
        certFingerprint: "",
      }).then(
        (text) => {
          let answer: Record<string, unknown>;
          try {
            answer = JSON.parse(text);
          } catch {
            return failed();
          }
          const token = answer?.token;
          if (typeof token !== "string" || token === "") return failed();
          const fingerprint = answer.certFingerprint ?? answer.cert_fingerprint ?? "";
          resolve({ port, token, fingerprint: String(fingerprint) });
        },
        (err) => {
          const text = failureText(err);
          if (text.includes("HTTP error") && DEFINITE_REFUSAL_STATUSES.some((s) => text.includes(s))) {
            reject(new Error(text));
          } else {
            failed();
          }
        },
      );
    }
  });
}

export function useDevice() {
  const [discoveredDevices, setDiscoveredDevices] = useState<DiscoveredDevice[]>([]);
  const [pairedDevices, setPairedDevicesState] = useState<PairedDeviceConfig[]>([]);
  const [activeDevice, setActiveDeviceState] = useState<PairedDeviceConfig | null>(null);
  const [isSearching, setIsSearching] = useState(false);
  const [isConnecting, setIsConnecting] = useState(false);
  // The toast hides a device's failure once no device is active; a failure of the local disks
  // still means something then, and so does the failure that made the page drop the device.
  const [failure, setFailure] = useState<{ text: string; withoutDevice: boolean } | null>(null);
  const setError = useCallback(
    (text: string | null) => setFailure(text === null ? null : { text, withoutDevice: false }),
    [],
  );
  const [authExpiredDevice, setAuthExpiredDevice] = useState<DeviceRecord | null>(null);
  const [lang, setLang] = useState<string>(() => localStorage.getItem(LANGUAGE_KEY) || "en");

  // Changes of the paired list are computed from the latest list, not from the one a render saw,
  // because several operations may change it while others are still running.
  const pairedRef = useRef<PairedDeviceConfig[]>([]);
  const activeRef = useRef<PairedDeviceConfig | null>(null);

  const setPaired = useCallback((list: PairedDeviceConfig[]) => {
    pairedRef.current = list;
    setPairedDevicesState(list);
  }, []);
  const setActive = useCallback((device: PairedDeviceConfig | null) => {
    activeRef.current = device;
    setActiveDeviceState(device);
  }, []);

  const table = translations as unknown as Record<string, Texts>;
  // Own keys only: a stored code such as "constructor" must not pick an Object prototype member.
  const t: Texts = Object.hasOwn(table, lang) ? table[lang] : table.en;

  useEffect(() => {
    invoke("load_paired_devices")
      .then((list) => {
        const devices = list ?? [];
        setPaired(devices);
        if (devices.length > 0) setActive(devices[0]);
      })
      .catch((e) => console.error("Failed to load paired devices:", e));
  }, [setPaired, setActive]);

  // The operations below close over the active device of this render: an operation keeps
  // working with the device it was obtained for, even if another becomes active meanwhile.
  const device = activeDevice;

  const searchDevices = async () => {
    setIsSearching(true);
    setError(null);
    try {
      const found = await invoke("discover_devices", { timeoutMs: DISCOVERY_TIMEOUT_MS });
      setDiscoveredDevices(found ?? []);
    } catch (e) {
      setError(failureText(e) || "Discovery error");
    } finally {
      setIsSearching(false);
    }
  };

  const pairDevice = async (target: DeviceRecord, pin: string): Promise<boolean> => {
    setIsConnecting(true);
    setError(null);
    try {
      const outcome = await pairingRace(target, pin);
      const record: PairedDeviceConfig = {
        ip: target.ip,
        id: target.id,
        name: target.name,
        port: outcome.port,
        is_tv: target.is_tv,
        auth_token: outcome.token,
        cert_fingerprint: outcome.fingerprint,
      };
      const list = [...pairedRef.current.filter((d) => d.id !== target.id), record];
      await invoke("save_paired_devices", { devices: list });
      setPaired(list);
      setActive(record);
      setAuthExpiredDevice(null);
      return true;
    } catch (e) {
      setError(failureText(e) || "Authentication failed");
      return false;
    } finally {
      setIsConnecting(false);
    }
  };

  const unpairFrom = async (id: string, obtainedActive: PairedDeviceConfig | null) => {
    const list = pairedRef.current.filter((d) => d.id !== id);
    try {
      await invoke("save_paired_devices", { devices: list });
    } catch (e) {
      console.error("Failed to unpair device:", e);
      return;
    }
    setPaired(list);
    if (obtainedActive && obtainedActive.id === id) setActive(list[0] ?? null);
  };

  const unpairDevice = (id: string) => unpairFrom(id, device);

  const selectDevice = (d: PairedDeviceConfig) => {
    setActive(d);
    setError(null);
    setAuthExpiredDevice(null);
  };

  /**
   * Sorts a failure; true when it was a refused token or a lost connection (handled here). A
   * refused token opens the PIN view, which says what happened; a lost connection drops the
   * device, and the toast says why in the failure's own words.
   */
  const classifyDeviceError = (failure: unknown, failedDevice: PairedDeviceConfig | null): boolean => {
    const text = failureText(failure);
    const kind = failureKind(text);
    if (kind === "other") return false;
    if (kind === "token-refused" && failedDevice) {
      setAuthExpiredDevice(toRecord(failedDevice));
      void unpairFrom(failedDevice.id, failedDevice);
    }
    setActive(null);
    setFailure(kind === "connection-lost" ? { text, withoutDevice: true } : null);
    return true;
  };

  const wasHandled = (failure: unknown, failedDevice: PairedDeviceConfig | null) =>
    failure instanceof ClassifiedFailure ? failure.handled : classifyDeviceError(failure, failedDevice);

  /** A request with port fallback; gives the answer and the port that gave it. */
  const requestWithPort = async (
    method: string,
    path: string,
    body?: string,
  ): Promise<{ text: string; port: number }> => {
    const dev = device;
    if (!dev) throw new Error("No active device connected");
    const attempt = (port: number) =>
      invoke("qlm_api_request", {
        method,
        url: deviceUrl(dev.ip, port, path),
        token: dev.auth_token,
        ...(body !== undefined ? { bodyJson: body } : {}),
        certFingerprint: dev.cert_fingerprint,
      });
    const adopt = async (port: number) => {
      const adopted = { ...dev, port };
      setActive(adopted);
      const list = pairedRef.current.map((d) => (d.id === dev.id ? adopted : d));
      setPaired(list);
      await invoke("save_paired_devices", { devices: list });
      return adopted;
    };
    const classified = (failure: unknown, failedDevice: PairedDeviceConfig) => {
      const text = failureText(failure);
      return new ClassifiedFailure(text, classifyDeviceError(text, failedDevice));
    };

    let firstFailure: unknown;
    try {
      return { text: await attempt(dev.port), port: dev.port };
    } catch (e) {
      firstFailure = e;
    }
    // The device answered at its own port: another port would not help.
    if (failureText(firstFailure).includes("HTTP error")) throw classified(firstFailure, dev);

    for (const port of DEVICE_PORTS) {
      if (port === dev.port) continue;
      let text: string;
      try {
        text = await attempt(port);
      } catch (e) {
        if (!failureText(e).includes("HTTP error")) continue;
        const adopted = await adopt(port); // a failed save is the request's failure, unclassified
        throw classified(e, adopted);
      }
      try {
        await adopt(port);
      } catch {
        continue;
      }
      return { text, port };
    }
    throw classified(firstFailure, dev);
  };

  const deviceRequest = async (method: string, path: string, body?: string) =>
    (await requestWithPort(method, path, body)).text;

  const getVolumes = async (): Promise<unknown> => {
    try {
      return JSON.parse(await deviceRequest("GET", deviceApi.volumes));
    } catch (e) {
      // A failure that dropped the device has set the toast already.
      if (!wasHandled(e, device)) setError(failureText(e) || "Failed to fetch storage volumes");
      return [];
    }
  };

  const browse = async (folder: string): Promise<FileEntry[]> => {
    try {
      const answer = JSON.parse(await deviceRequest("GET", deviceApi.browse(folder)));
      const items: BrowseItem[] = answer.items ?? [];
      return items.map(browseItemToEntry);
    } catch (e) {
      if (!wasHandled(e, device)) setError(failureText(e) || `${t.failed_read_folder}: ${folder}`);
      throw e;
    }
  };

  /**
   * Runs an operation whose failure goes to the toast; false when it failed. A failure that
   * dropped the device has set the toast already (only device requests are sorted: a local
   * failure's text is never read as a lost connection).
   */
  const reported = async (work: () => Promise<unknown>, fallback: string, of: "device" | "local disks") => {
    try {
      await work();
      return true;
    } catch (e) {
      if (!(e instanceof ClassifiedFailure && e.handled))
        setFailure({ text: failureText(e) || fallback, withoutDevice: of === "local disks" });
      return false;
    }
  };
  const simpleRequest = (path: string, body: object, fallback: string) =>
    reported(() => deviceRequest("POST", path, JSON.stringify(body)), fallback, "device");
  const mkdir = (parent: string, name: string) =>
    simpleRequest(deviceApi.mkdir, { path: parent, name }, t.failed_create_folder);
  const deletePath = (path: string) => simpleRequest(deviceApi.delete, { path }, t.failed_delete_item);
  const rename = (path: string, newName: string) =>
    simpleRequest(deviceApi.rename, { path, newName }, t.failed_rename_item);

  const createLocalFolder = (parentPath: string, name: string) =>
    reported(() => invoke("create_local_folder", { parentPath, name }), t.failed_create_folder, "local disks");
  const trashLocalItems = (paths: string[]) =>
    reported(() => invoke("trash_local_items", { paths }), t.failed_delete_item, "local disks");

  const transfer = async (work: (dev: PairedDeviceConfig) => Promise<void>, fallback: string) => {
    const dev = device;
    if (!dev) return false;
    try {
      await work(dev);
      return true;
    } catch (e) {
      if (!wasHandled(e, dev)) setError(failureText(e) || fallback);
      return false;
    }
  };

  const uploadLocalFile = (localPath: string, remoteFolder: string, isFolder: boolean) =>
    transfer(async (dev) => {
      if (isFolder) {
        await invoke("upload_folder_to_android", {
          localPath,
          remoteIp: deviceAddress(dev),
          token: dev.auth_token,
          remoteParentFolder: remoteFolder,
          certFingerprint: dev.cert_fingerprint,
        });
        return;
      }
      const cut = Math.max(localPath.lastIndexOf("\\"), localPath.lastIndexOf("/"));
      const fileName = cut >= 0 ? localPath.slice(cut + 1) : "file.bin";
      const remoteUrl = deviceUrl(dev.ip, dev.port, deviceApi.upload(remoteFolder, fileName));
      await invoke("upload_file_to_android", {
        localPath,
        remoteUrl,
        token: dev.auth_token,
        remoteFolder,
        certFingerprint: dev.cert_fingerprint,
      });
    }, t.failed_upload);

  const downloadRemoteFile = (remotePath: string, localPath: string, isFolder: boolean) =>
    transfer(async (dev) => {
      if (isFolder) {
        await invoke("download_folder_from_android", {
          remotePath,
          localParentPath: localPath,
          token: dev.auth_token,
          remoteIp: deviceAddress(dev),
          certFingerprint: dev.cert_fingerprint,
        });
        return;
      }
      const { text, port } = await requestWithPort("POST", deviceApi.downloadTicket, JSON.stringify({ path: remotePath }));
      const ticket = JSON.parse(text).ticket;
      if (!ticket) throw new Error("Failed to secure download ticket from remote");
      const remoteUrl = deviceUrl(dev.ip, port, deviceApi.download(ticket, remotePath));
      await invoke("download_file_from_android", {
        remoteUrl,
        token: dev.auth_token,
        localPath,
        certFingerprint: dev.cert_fingerprint,
      });
    }, t.failed_download);

  const sideloadPackage = (
    localPath: string,
    fileName: string,
    isXapk: boolean,
    onProgress?: (percent: number) => void,
  ) =>
    transfer(async (dev) => {
      const remoteUrl = deviceUrl(dev.ip, dev.port, deviceApi.install(fileName, isXapk));
      onProgress?.(40);
      await invoke("upload_file_to_android", {
        localPath,
        remoteUrl,
        token: dev.auth_token,
        remoteFolder: "apk_install",
        certFingerprint: dev.cert_fingerprint,
      });
      onProgress?.(100);
    }, t.failed_sideload);

  const handleLanguageChange = (code: string) => {
    setLang(code);
    localStorage.setItem(LANGUAGE_KEY, code);
  };

  return {
    discoveredDevices,
    pairedDevices,
    activeDevice,
    isSearching,
    isConnecting,
    error: failure === null ? null : failure.text,
    /**
     * The failure shown is of the local disks, or the one that dropped the device: it is shown
     * with no device active too.
     */
    errorShowsWithoutDevice: failure !== null && failure.withoutDevice,
    authExpiredDevice,
    lang,
    t,
    searchDevices,
    pairDevice,
    unpairDevice,
    selectDevice,
    getVolumes,
    browse,
    mkdir,
    deletePath,
    rename,
    createLocalFolder,
    trashLocalItems,
    uploadLocalFile,
    downloadRemoteFile,
    sideloadPackage,
    setError,
    handleLanguageChange,
    setAuthExpiredDevice,
    /** The device active right now, also between renders (a flow may outlive its render). */
    getActiveDevice: () => activeRef.current,
  };
}

export type DeviceLogic = ReturnType<typeof useDevice>;
