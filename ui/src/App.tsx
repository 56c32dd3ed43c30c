import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { CircleAlert, CloudUpload, Download, Link, Smartphone, Tv, Upload } from "lucide-react";
import logoUrl from "./assets/logo.png";
import {
  invoke,
  listen,
  windowClose,
  windowIsMaximized,
  windowMinimize,
  windowToggleMaximize,
} from "./bridge";
import { DeviceModal } from "./DeviceModal";
import { FilePane } from "./FilePane";
import { LanguageMenu } from "./LanguageMenu";
import { TransferStatusBar } from "./TransferStatusBar";
import { useDevice } from "./useDevice";
import type { FileEntry, LocalFileEntry } from "./types";

export const DEFAULT_REMOTE_ROOT = "/storage/emulated/0";
const LAST_LOCAL_KEY = "qlm_last_local_path";
const LAST_REMOTE_PREFIX = "qlm_last_remote_path_";
const TRANSFER_HIDE_MS = 2000;
const INSTALL_OK_HIDE_MS = 3000;
const INSTALL_FAILED_HIDE_MS = 5000;

/** Where a downloaded file lands: the folder, its own separator once, and the name. */
export function localTargetPath(folder: string, name: string): string {
  const sep = folder.includes("\\") ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

const roundButton = (enabled: boolean) =>
  ({
    width: 48,
    height: 48,
    padding: 0,
    borderRadius: "50%",
    justifyContent: "center",
    alignItems: "center",
    opacity: enabled ? 1 : 0.4,
  }) as const;

export default function App() {
  const device = useDevice();
  const { activeDevice, authExpiredDevice, t } = device;

  const [isLanguageMenuOpen, setIsLanguageMenuOpen] = useState(false);
  const [isModalOpen, setIsModalOpen] = useState(false);
  const [isWindowMaximized, setIsWindowMaximized] = useState(false);

  const [localRoots, setLocalRoots] = useState<string[]>([]);
  const [currentLocalPath, setCurrentLocalPath] = useState("");
  const [localFiles, setLocalFiles] = useState<FileEntry[]>([]);
  const [isLocalLoading, setIsLocalLoading] = useState(false);
  const [localSelection, setLocalSelection] = useState<FileEntry[]>([]);

  const [remoteRoots, setRemoteRoots] = useState<string[]>([]);
  const [currentRemotePath, setCurrentRemotePath] = useState("");
  const [remoteFiles, setRemoteFiles] = useState<FileEntry[]>([]);
  const [isRemoteLoading, setIsRemoteLoading] = useState(false);
  const [remoteSelection, setRemoteSelection] = useState<FileEntry[]>([]);

  const [transferLabel, setTransferLabel] = useState("");
  const [progress, setProgress] = useState(0);
  const [isTransferVisible, setIsTransferVisible] = useState(false);

  const packageInput = useRef<HTMLInputElement>(null);
  const languageBox = useRef<HTMLDivElement>(null);
  // The fallbacks of a listing need the roots as they are now, not as the render that started it saw.
  const localRootsRef = useRef<string[]>([]);
  const remoteRootsRef = useRef<string[]>([]);

  const loadLocalDirectory = async (folder: string, fallback?: string): Promise<void> => {
    setIsLocalLoading(true);
    setLocalSelection([]);
    try {
      const entries = await invoke<LocalFileEntry[]>("list_local_directory", { pathStr: folder });
      setLocalFiles(
        entries.map((e) => ({ name: e.name, path: e.path, is_dir: e.is_dir, size: e.size, modified: e.modified })),
      );
      setCurrentLocalPath(folder);
      localStorage.setItem(LAST_LOCAL_KEY, folder);
    } catch (e) {
      console.error("Failed to load local directory:", e);
      const first = localRootsRef.current[0];
      if (fallback !== undefined) await loadLocalDirectory(fallback);
      else if (first !== undefined && folder !== first) await loadLocalDirectory(first);
    } finally {
      setIsLocalLoading(false);
    }
  };

  const initLocalFilesystem = async () => {
    try {
      const roots = await invoke<string[]>("get_system_roots");
      localRootsRef.current = roots;
      setLocalRoots(roots);
      if (roots.length > 0) {
        const start = localStorage.getItem(LAST_LOCAL_KEY) || roots[0];
        setCurrentLocalPath(start);
        await loadLocalDirectory(start, roots[0]);
      }
    } catch (e) {
      console.error("Failed to init local filesystem:", e);
    }
  };

  const loadRemoteDirectory = async (folder: string, fallback?: string): Promise<void> => {
    const dev = device.activeDevice;
    if (!dev || !device.getActiveDevice()) return;
    setIsRemoteLoading(true);
    setRemoteSelection([]);
    try {
      const rows = await device.browse(folder);
      setRemoteFiles(rows);
      setCurrentRemotePath(folder);
      localStorage.setItem(LAST_REMOTE_PREFIX + dev.id, folder);
    } catch (e) {
      console.error("Failed to read remote directory:", e);
      const first = remoteRootsRef.current[0];
      if (fallback !== undefined) await loadRemoteDirectory(fallback);
      else if (first !== undefined && folder !== first) await loadRemoteDirectory(first);
    } finally {
      setIsRemoteLoading(false);
    }
  };

  const initRemoteFilesystem = async () => {
    const dev = device.activeDevice;
    if (!dev) return;
    setIsRemoteLoading(true);
    try {
      const volumes = await device.getVolumes();
      let roots = [DEFAULT_REMOTE_ROOT];
      if (Array.isArray(volumes) && volumes.length > 0) roots = volumes.map((v: { path: string }) => v.path);
      const defaultFolder = roots[0];
      remoteRootsRef.current = roots;
      setRemoteRoots(roots);
      const start = localStorage.getItem(LAST_REMOTE_PREFIX + dev.id) || defaultFolder;
      setCurrentRemotePath(start);
      await loadRemoteDirectory(start, defaultFolder);
    } catch (e) {
      console.error("Failed to fetch remote volumes:", e);
    } finally {
      setIsRemoteLoading(false);
    }
  };

  useEffect(() => {
    const closeMenuOutside = (e: MouseEvent) => {
      if (languageBox.current && !languageBox.current.contains(e.target as Node)) setIsLanguageMenuOpen(false);
    };
    document.addEventListener("mousedown", closeMenuOutside);
    void initLocalFilesystem();

    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    listen<number>("transfer-progress", (p) => setProgress(p))
      .then((fn) => {
        if (gone) void fn().catch(() => {});
        else unlisten = fn;
      })
      .catch((e) => console.error("Failed to listen for transfer progress:", e));
    return () => {
      gone = true;
      document.removeEventListener("mousedown", closeMenuOutside);
      if (unlisten) void unlisten().catch(() => {});
    };
    // Runs once, when the page starts.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  useEffect(() => {
    if (activeDevice) {
      void initRemoteFilesystem();
    } else {
      setRemoteFiles([]);
      setRemoteRoots([]);
      remoteRootsRef.current = [];
      setRemoteSelection([]);
      setCurrentRemotePath("");
    }
    // Every new active device value (also a new port or token) sets the remote pane up again.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [activeDevice]);

  useEffect(() => {
    if (authExpiredDevice) setIsModalOpen(true);
  }, [authExpiredDevice]);

  const handleRemoteMkdir = async (parent: string, name: string) => {
    if (await device.mkdir(parent, name)) await loadRemoteDirectory(parent);
  };

  const handleRemoteDelete = async (paths: string[]) => {
    if (paths.length === 0) return;
    const what = paths.length === 1 ? "this item" : `these ${paths.length} items`;
    if (!window.confirm(`Are you sure you want to delete ${what}?`)) return;
    const folder = currentRemotePath;
    for (const p of paths) await device.deletePath(p);
    await loadRemoteDirectory(folder);
  };

  const handleUpload = async () => {
    if (localSelection.length === 0 || !activeDevice) return;
    const items = localSelection;
    const target = currentRemotePath;
    setIsTransferVisible(true);
    setProgress(0);
    let done = 0;
    for (let i = 0; i < items.length; i++) {
      setTransferLabel(`Uploading ${items[i].name} (${i + 1}/${items.length})...`);
      if (await device.uploadLocalFile(items[i].path, target, items[i].is_dir)) done++;
    }
    setTransferLabel(done === items.length ? "Upload complete!" : `Uploaded ${done} of ${items.length} successfully.`);
    void loadRemoteDirectory(target);
    setTimeout(() => setIsTransferVisible(false), TRANSFER_HIDE_MS);
  };

  const handleDownload = async () => {
    if (remoteSelection.length === 0 || !activeDevice) return;
    const items = remoteSelection;
    const folder = currentLocalPath;
    setIsTransferVisible(true);
    setProgress(0);
    let done = 0;
    for (let i = 0; i < items.length; i++) {
      setTransferLabel(`Downloading ${items[i].name} (${i + 1}/${items.length})...`);
      // A folder goes under the local folder itself: the native side creates it by its own name.
      const target = items[i].is_dir ? folder : localTargetPath(folder, items[i].name);
      if (await device.downloadRemoteFile(items[i].path, target, items[i].is_dir)) done++;
    }
    setTransferLabel(
      done === items.length ? "Download complete!" : `Downloaded ${done} of ${items.length} successfully.`,
    );
    void loadLocalDirectory(folder);
    setTimeout(() => setIsTransferVisible(false), TRANSFER_HIDE_MS);
  };

  const handleSideload = async (path: string, name: string, isXapk: boolean) => {
    if (!activeDevice) return;
    setIsTransferVisible(true);
    setTransferLabel(`Uploading & installing ${name}...`);
    const ok = await device.sideloadPackage(path, name, isXapk, (p) => setProgress(p));
    if (ok) {
      setTransferLabel("Installation request sent successfully!");
      setTimeout(() => setIsTransferVisible(false), INSTALL_OK_HIDE_MS);
    } else {
      setTransferLabel("Installation failed. View device screen for details.");
      setTimeout(() => setIsTransferVisible(false), INSTALL_FAILED_HIDE_MS);
    }
  };

  const handlePackageChosen = (e: ChangeEvent<HTMLInputElement>) => {
    const files = e.target.files;
    if (!files || files.length === 0) return;
    const file = files[0];
    const path = (file as unknown as { path?: string }).path;
    if (!path) {
      window.alert("Could not determine absolute file path.");
      return;
    }
    void handleSideload(path, file.name, file.name.toLowerCase().endsWith(".xapk"));
  };

  const handleMinimize = () => void windowMinimize().catch(() => {});
  const handleToggleMaximize = async () => {
    try {
      await windowToggleMaximize();
      setIsWindowMaximized(Boolean(await windowIsMaximized()));
    } catch {
      // A window command that fails changes nothing on the page.
    }
  };
  const handleClose = () => void windowClose().catch(() => {});

  const handleConnect = () => {
    void device.searchDevices();
    setIsModalOpen(true);
  };

  const canUpload = localSelection.length > 0 && activeDevice !== null;
  const canDownload = remoteSelection.length > 0 && activeDevice !== null;

  return (
    <>
      <div className="titlebar" data-drag-region="true">
        <div className="titlebar-logo" data-drag-region="true">
          <img
            src={logoUrl}
            alt="QLM Logo"
            style={{ width: 16, height: 16, objectFit: "contain", borderRadius: 3, pointerEvents: "none" }}
          />
          <span style={{ fontSize: "0.75rem", fontWeight: 600, color: "var(--text-hint)", pointerEvents: "none" }}>
            {t.app_title}
          </span>
        </div>
        <div className="titlebar-title" data-drag-region="true">
          {t.companion_console}
        </div>
        <div className="titlebar-controls">
          <button className="titlebar-btn" title="Minimize" onClick={handleMinimize}>
            —
          </button>
          <button className="titlebar-btn" title="Maximize" onClick={handleToggleMaximize}>
            {isWindowMaximized ? "❐" : "⬜"}
          </button>
          <button className="titlebar-btn close-btn" title="Close" onClick={handleClose}>
            ✕
          </button>
        </div>
      </div>

      <div className="app-container" style={{ height: "calc(100vh - 32px)" }}>
        <header className="app-header glass-panel">
          <div className="brand-section">
            <img src={logoUrl} alt="QLM Logo" style={{ width: 28, height: 28, objectFit: "contain", borderRadius: 6 }} />
            <span className="app-title" style={{ marginLeft: 10 }}>
              {t.app_title}
            </span>
          </div>
          <div className="connection-section">
            <LanguageMenu
              lang={device.lang}
              isOpen={isLanguageMenuOpen}
              onToggle={() => setIsLanguageMenuOpen((open) => !open)}
              onChoose={(code) => {
                device.handleLanguageChange(code);
                setIsLanguageMenuOpen(false);
              }}
              boxRef={languageBox}
            />
            <div className="device-status">
              {activeDevice ? (
                <>
                  <span className="status-dot connected" />
                  {activeDevice.is_tv ? <Tv size={14} /> : <Smartphone size={14} />}
                  <span>
                    {activeDevice.name} ({activeDevice.ip})
                  </span>
                </>
              ) : (
                <>
                  <span className="status-dot" />
                  <span>{t.disconnected}</span>
                </>
              )}
            </div>
            <button className="btn-primary" onClick={handleConnect}>
              <Link size={16} />
              {t.connect_device}
            </button>
          </div>
        </header>

        <div className="panes-container">
          <FilePane
            title={t.local_storage}
            isRemote={false}
            files={localFiles}
            currentPath={currentLocalPath}
            roots={localRoots}
            isLoading={isLocalLoading}
            onNavigate={(p) => void loadLocalDirectory(p)}
            onRefresh={() => void loadLocalDirectory(currentLocalPath)}
            onMkdir={() => {}}
            onDelete={() => {}}
            onFileSelect={setLocalSelection}
            selectedFiles={localSelection}
            t={t}
          />

          <div style={{ display: "flex", flexDirection: "column", justifyContent: "center", gap: 16 }}>
            <button
              className="btn-primary"
              style={roundButton(canUpload)}
              title="Upload selected PC file(s) to Android"
              disabled={!canUpload}
              onClick={handleUpload}
            >
              <Upload size={20} />
            </button>
            <input
              ref={packageInput}
              type="file"
              accept=".apk,.xapk"
              style={{ display: "none" }}
              onChange={handlePackageChosen}
              data-testid="package-chooser"
            />
            <button
              className="btn-primary"
              style={roundButton(activeDevice !== null)}
              title="Sideload APK/XAPK to Android"
              disabled={activeDevice === null}
              onClick={() => packageInput.current?.click()}
            >
              <CloudUpload size={20} />
            </button>
            <button
              className="btn-primary"
              style={roundButton(canDownload)}
              title="Download selected Android file(s) to PC"
              disabled={!canDownload}
              onClick={handleDownload}
            >
              <Download size={20} />
            </button>
          </div>

          {activeDevice ? (
            <FilePane
              title={t.remote_storage}
              isRemote={true}
              isTv={activeDevice.is_tv}
              files={remoteFiles}
              currentPath={currentRemotePath}
              roots={remoteRoots}
              isLoading={isRemoteLoading}
              onNavigate={(p) => void loadRemoteDirectory(p)}
              onRefresh={() => void loadRemoteDirectory(currentRemotePath)}
              onMkdir={(parent, name) => void handleRemoteMkdir(parent, name)}
              onDelete={(paths) => void handleRemoteDelete(paths)}
              onFileSelect={setRemoteSelection}
              selectedFiles={remoteSelection}
              t={t}
            />
          ) : (
            <div
              className="file-pane glass-panel"
              style={{ justifyContent: "center", alignItems: "center", padding: 40 }}
            >
              <div style={{ maxWidth: 450, textAlign: "center", display: "flex", flexDirection: "column", alignItems: "center" }}>
                <Smartphone size={48} style={{ color: "var(--text-hint)", marginBottom: 16 }} />
                <div style={{ fontWeight: 600, fontSize: "1.1rem", color: "var(--text)", marginBottom: 12 }}>
                  {t.no_device_connected}
                </div>
                <div
                  style={{
                    textAlign: "left",
                    background: "rgba(255, 255, 255, 0.02)",
                    border: "1px solid var(--glass-border)",
                    borderRadius: "var(--radius-sm)",
                    padding: 16,
                    marginTop: 8,
                    marginBottom: 16,
                    fontSize: "0.85rem",
                    lineHeight: 1.6,
                    color: "var(--text-sec)",
                  }}
                >
                  <div style={{ fontWeight: 600, color: "var(--text)", marginBottom: 10 }}>{t.to_connect_device}</div>
                  <ol style={{ margin: 0, paddingLeft: "1.2rem", display: "flex", flexDirection: "column", gap: 6 }}>
                    <li>{t.open_qlm_pro}</li>
                    <li>{t.go_to_remote_manage}</li>
                    <li>{t.select_windows_app}</li>
                    <li>{t.follow_instructions}</li>
                  </ol>
                </div>
              </div>
            </div>
          )}
        </div>

        <TransferStatusBar label={transferLabel} progress={progress} visible={isTransferVisible} />

        {isModalOpen && (
          <DeviceModal
            discovered={device.discoveredDevices}
            paired={device.pairedDevices}
            active={activeDevice}
            isSearching={device.isSearching}
            isConnecting={device.isConnecting}
            onSearch={device.searchDevices}
            onSelect={device.selectDevice}
            onPair={device.pairDevice}
            onUnpair={device.unpairDevice}
            t={t}
            initialPairDevice={authExpiredDevice}
            onClose={() => {
              setIsModalOpen(false);
              device.setAuthExpiredDevice(null);
            }}
          />
        )}

        {device.error && activeDevice && (
          <div
            role="alert"
            style={{
              position: "fixed",
              bottom: 24,
              left: 24,
              background: "rgba(239, 68, 68, 0.95)",
              color: "white",
              fontSize: "0.8rem",
              padding: "12px 20px",
              borderRadius: 8,
              boxShadow: "0 10px 15px -3px rgba(0,0,0,0.3)",
              zIndex: 5000,
              display: "flex",
              alignItems: "center",
              gap: 10,
            }}
          >
            <CircleAlert size={16} />
            <span>{device.error}</span>
            <button
              onClick={() => device.setError(null)}
              style={{ background: "none", border: "none", color: "white", marginLeft: 10, cursor: "pointer" }}
            >
              ✕
            </button>
          </div>
        )}
      </div>
    </>
  );
}
