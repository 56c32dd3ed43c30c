import { invoke } from "./bridge";
import type { PaneSource } from "./usePane";
import type { DeviceLogic } from "./useDevice";

export const DEFAULT_REMOTE_ROOT = "/storage/emulated/0";
const LAST_LOCAL_KEY = "qlm_last_local_path";
const LAST_REMOTE_PREFIX = "qlm_last_remote_path_";

/** The computer's own disks, through the native commands. */
export const localSource: PaneSource = {
  subject: "local",
  lastFolderKey: LAST_LOCAL_KEY,
  roots: () => invoke("get_system_roots"),
  list: async (folder) => {
    const entries = await invoke("list_local_directory", { pathStr: folder });
    return entries.map((e) => ({ name: e.name, path: e.path, is_dir: e.is_dir, size: e.size, modified: e.modified }));
  },
  slowStart: false,
  startFailure: "Failed to init local filesystem:",
  listFailure: "Failed to load local directory:",
};

/**
 * The storage of the device active in this render, through its requests; null without one.
 * Each folder is remembered per device.
 */
export function deviceSource(device: DeviceLogic): PaneSource | null {
  const active = device.activeDevice;
  if (!active) return null;
  return {
    subject: active,
    lastFolderKey: LAST_REMOTE_PREFIX + active.id,
    roots: async () => {
      const volumes = await device.getVolumes();
      if (Array.isArray(volumes) && volumes.length > 0) return volumes.map((v: { path: string }) => v.path);
      return [DEFAULT_REMOTE_ROOT];
    },
    list: (folder) => device.browse(folder),
    // The device of this render may have been dropped since (a refused token, a lost connection).
    isReachable: () => device.getActiveDevice() !== null,
    slowStart: true,
    startFailure: "Failed to fetch remote volumes:",
    listFailure: "Failed to read remote directory:",
  };
}
