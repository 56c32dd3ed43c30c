import { useCallback, useEffect, useRef, useState } from "react";
import { invoke } from "./bridge";
import { failureSorting, failureText, type Failure } from "./deviceFailure";
import { pairingRace } from "./devicePorts";
import { deviceRequests } from "./deviceRequests";
import type { DeviceRecord, DiscoveredDevice, PairedDeviceConfig } from "./types";
import { useLanguage } from "./useLanguage";

const DISCOVERY_TIMEOUT_MS = 3000;

function toRecord(d: DeviceRecord): DeviceRecord {
  return { ip: d.ip, id: d.id, name: d.name, port: d.port, is_tv: d.is_tv };
}

export function useDevice() {
  const [discoveredDevices, setDiscoveredDevices] = useState<DiscoveredDevice[]>([]);
  const [pairedDevices, setPairedDevicesState] = useState<PairedDeviceConfig[]>([]);
  const [activeDevice, setActiveDeviceState] = useState<PairedDeviceConfig | null>(null);
  const [isSearching, setIsSearching] = useState(false);
  const [isConnecting, setIsConnecting] = useState(false);
  // The toast hides a device's failure once no device is active; a failure of the local disks
  // still means something then, and so does the failure that made the page drop the device.
  const [failure, setFailure] = useState<Failure | null>(null);
  const setError = useCallback(
    (text: string | null) => setFailure(text === null ? null : { text, withoutDevice: false }),
    [],
  );
  const [authExpiredDevice, setAuthExpiredDevice] = useState<DeviceRecord | null>(null);
  const { lang, t, handleLanguageChange } = useLanguage();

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

  // A refused token opens the PIN view for the device and unpairs it; a lost connection drops it.
  const failures = failureSorting<PairedDeviceConfig>({
    tokenRefused: (failedDevice) => {
      setAuthExpiredDevice(toRecord(failedDevice));
      void unpairFrom(failedDevice.id, failedDevice);
    },
    dropActive: () => setActive(null),
    setFailure,
  });

  const adoptPort = async (dev: PairedDeviceConfig, port: number) => {
    const adopted = { ...dev, port };
    setActive(adopted);
    const list = pairedRef.current.map((d) => (d.id === dev.id ? adopted : d));
    setPaired(list);
    await invoke("save_paired_devices", { devices: list });
    return adopted;
  };

  const requests = deviceRequests({ device, t, adoptPort, failures, setError });

  const createLocalFolder = (parentPath: string, name: string) =>
    failures.reported(() => invoke("create_local_folder", { parentPath, name }), t.failed_create_folder, "local disks");
  const trashLocalItems = (paths: string[]) =>
    failures.reported(() => invoke("trash_local_items", { paths }), t.failed_delete_item, "local disks");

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
    getVolumes: requests.getVolumes,
    browse: requests.browse,
    mkdir: requests.mkdir,
    deletePath: requests.deletePath,
    rename: requests.rename,
    createLocalFolder,
    trashLocalItems,
    uploadLocalFile: requests.uploadLocalFile,
    downloadRemoteFile: requests.downloadRemoteFile,
    sideloadPackage: requests.sideloadPackage,
    setError,
    handleLanguageChange,
    setAuthExpiredDevice,
    /** The device active right now, also between renders (a flow may outlive its render). */
    getActiveDevice: () => activeRef.current,
  };
}

export type DeviceLogic = ReturnType<typeof useDevice>;
