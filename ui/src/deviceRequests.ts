// The requests to the paired device: listing, folder changes and transfers. Each goes to the
// device active in the render it was obtained in, and its failure is sorted before it is shown.
import { invoke } from "./bridge";
import { deviceAddress, deviceApi, deviceUrl } from "./deviceApi";
import { ClassifiedFailure, failureText, type FailureSorting } from "./deviceFailure";
import { withPortFallback } from "./devicePorts";
import type { FileEntry, PairedDeviceConfig, Texts } from "./types";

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

export interface RequestContext {
  device: PairedDeviceConfig | null;
  t: Texts;
  /** Makes a port the device's own and saves the paired list; gives the device as it is now. */
  adoptPort: (dev: PairedDeviceConfig, port: number) => Promise<PairedDeviceConfig>;
  failures: FailureSorting<PairedDeviceConfig>;
  setError: (text: string | null) => void;
}

export function deviceRequests({ device, t, adoptPort, failures, setError }: RequestContext) {
  const { classify, wasHandled, reported } = failures;

  /** A request with port fallback; gives the answer and the port that gave it. */
  const requestWithPort = async (
    method: string,
    path: string,
    body?: string,
  ): Promise<{ text: string; port: number }> => {
    const dev = device;
    if (!dev) throw new Error("No active device connected");
    return withPortFallback(dev, {
      attempt: (port) =>
        invoke("qlm_api_request", {
          method,
          url: deviceUrl(dev.ip, port, path),
          token: dev.auth_token,
          ...(body !== undefined ? { bodyJson: body } : {}),
          certFingerprint: dev.cert_fingerprint,
        }),
      adopt: (port) => adoptPort(dev, port),
      fail: (failure, failedDevice) => {
        const text = failureText(failure);
        return new ClassifiedFailure(text, classify(text, failedDevice));
      },
    });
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

  const simpleRequest = (path: string, body: object, fallback: string) =>
    reported(() => deviceRequest("POST", path, JSON.stringify(body)), fallback, "device");
  const mkdir = (parent: string, name: string) =>
    simpleRequest(deviceApi.mkdir, { path: parent, name }, t.failed_create_folder);
  const deletePath = (path: string) => simpleRequest(deviceApi.delete, { path }, t.failed_delete_item);
  const rename = (path: string, newName: string) =>
    simpleRequest(deviceApi.rename, { path, newName }, t.failed_rename_item);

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

  return {
    getVolumes,
    browse,
    mkdir,
    deletePath,
    rename,
    uploadLocalFile,
    downloadRemoteFile,
    sideloadPackage,
  };
}
