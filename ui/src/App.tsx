import { useEffect, useRef, useState, type ChangeEvent } from "react";
import { CircleAlert, CloudUpload, Copy, Download, Link, Smartphone, Square, Tv, Upload } from "lucide-react";
import logoUrl from "./assets/logo.png";
import { windowClose, windowIsMaximized, windowMinimize, windowToggleMaximize } from "./bridge";
import { DeviceModal } from "./DeviceModal";
import { FilePane } from "./FilePane";
import { LanguageMenu } from "./LanguageMenu";
import { LiveStatusBar } from "./LiveStatusBar";
import { deviceSource, localSource } from "./paneSources";
import { useDevice } from "./useDevice";
import { usePane } from "./usePane";
import { useStableCallback } from "./useStableCallback";
import { useTransferBar, type TransferWords } from "./useTransferBar";

export { DEFAULT_REMOTE_ROOT } from "./paneSources";
const INSTALL_OK_HIDE_MS = 3000;
const INSTALL_FAILED_HIDE_MS = 5000;

const UPLOAD: TransferWords = { doing: "Uploading", complete: "Upload complete!", did: "Uploaded" };
const DOWNLOAD: TransferWords = { doing: "Downloading", complete: "Download complete!", did: "Downloaded" };

/** Where a downloaded file lands: the folder, its own separator once, and the name. */
export function localTargetPath(folder: string, name: string): string {
  const sep = folder.includes("\\") ? "\\" : "/";
  return folder.endsWith(sep) ? folder + name : folder + sep + name;
}

type Pane = ReturnType<typeof usePane>;

/**
 * What a pane's buttons and clicks call, the same functions on every render: the panes are
 * memoised, and a new function would draw every row again.
 */
function usePaneActions(
  pane: Pane,
  mkdir: (parent: string, name: string) => Promise<void>,
  remove: (paths: string[]) => Promise<void>,
) {
  return {
    onNavigate: useStableCallback((p: string) => void pane.load(p)),
    onRefresh: useStableCallback(() => void pane.load(pane.currentPath)),
    onMkdir: useStableCallback((parent: string, name: string) => void mkdir(parent, name)),
    onDelete: useStableCallback((paths: string[]) => void remove(paths)),
  };
}

/** The new-folder row of a pane: the folder is listed again once the new one is in it. */
const makeFolderIn =
  (pane: Pane, make: (parent: string, name: string) => Promise<boolean>) => async (parent: string, name: string) => {
    if (await make(parent, name)) await pane.load(parent);
  };

/**
 * The delete button of a pane: asks first, then lists the folder again however the removal
 * went, since a failure part-way leaves some of the items gone.
 */
const deleteFrom = (pane: Pane, remove: (paths: string[]) => Promise<unknown>) => async (paths: string[]) => {
  if (paths.length === 0) return;
  const what = paths.length === 1 ? "this item" : `these ${paths.length} items`;
  if (!window.confirm(`Are you sure you want to delete ${what}?`)) return;
  const folder = pane.currentPath;
  await remove(paths);
  await pane.load(folder);
};

// The window buttons' glyphs are drawn, not typed: no font that a desktop is sure to have holds
// the squares of the maximize and restore glyphs.
const WINDOW_GLYPH_PX = 12;
const WINDOW_GLYPH_STROKE = 1.5;

export default function App() {
  const device = useDevice();
  const { activeDevice, authExpiredDevice, t } = device;

  const [isLanguageMenuOpen, setIsLanguageMenuOpen] = useState(false);
  const [isModalOpen, setIsModalOpen] = useState(false);
  const [isWindowMaximized, setIsWindowMaximized] = useState(false);

  const local = usePane(localSource);
  const remote = usePane(deviceSource(device));
  const bar = useTransferBar();

  const packageInput = useRef<HTMLInputElement>(null);
  const languageBox = useRef<HTMLDivElement>(null);

  useEffect(() => {
    const closeMenuOutside = (e: MouseEvent) => {
      if (languageBox.current && !languageBox.current.contains(e.target as Node)) setIsLanguageMenuOpen(false);
    };
    document.addEventListener("mousedown", closeMenuOutside);
    return () => document.removeEventListener("mousedown", closeMenuOutside);
  }, []);

  // A refused token opens the dialog (on its PIN view); so does every later refusal.
  const [seenAuthExpiry, setSeenAuthExpiry] = useState(authExpiredDevice);
  if (authExpiredDevice !== seenAuthExpiry) {
    setSeenAuthExpiry(authExpiredDevice);
    if (authExpiredDevice) setIsModalOpen(true);
  }

  const handleLocalMkdir = makeFolderIn(local, device.createLocalFolder);
  const handleRemoteMkdir = makeFolderIn(remote, device.mkdir);
  const handleLocalDelete = deleteFrom(local, device.trashLocalItems);
  const handleRemoteDelete = deleteFrom(remote, async (paths) => {
    for (const p of paths) await device.deletePath(p);
  });
  const localActions = usePaneActions(local, handleLocalMkdir, handleLocalDelete);
  const remoteActions = usePaneActions(remote, handleRemoteMkdir, handleRemoteDelete);

  const handleUpload = async () => {
    if (local.selection.length === 0 || !activeDevice) return;
    await remote.receive(
      local.selection,
      (item, folder) => device.uploadLocalFile(item.path, folder, item.is_dir),
      bar.reportAs(UPLOAD),
    );
  };

  const handleDownload = async () => {
    if (remote.selection.length === 0 || !activeDevice) return;
    await local.receive(
      remote.selection,
      // A folder goes under the local folder itself: the native side creates it by its own name.
      (item, folder) =>
        device.downloadRemoteFile(item.path, item.is_dir ? folder : localTargetPath(folder, item.name), item.is_dir),
      bar.reportAs(DOWNLOAD),
    );
  };

  const handleSideload = async (path: string, name: string, isXapk: boolean) => {
    if (!activeDevice) return;
    bar.show(`Uploading & installing ${name}...`);
    const ok = await device.sideloadPackage(path, name, isXapk, (p) => bar.setProgress(p));
    if (ok) bar.finish("Installation request sent successfully!", INSTALL_OK_HIDE_MS);
    else bar.finish("Installation failed. View device screen for details.", INSTALL_FAILED_HIDE_MS);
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

  const canUpload = local.selection.length > 0 && activeDevice !== null;
  const canDownload = remote.selection.length > 0 && activeDevice !== null;

  return (
    <>
      <div className="titlebar" data-drag-region="true">
        <div className="titlebar-logo" data-drag-region="true">
          <img src={logoUrl} alt="QLM Logo" className="titlebar-logo-image" />
          <span className="titlebar-logo-text">{t.app_title}</span>
        </div>
        <div className="titlebar-title" data-drag-region="true">
          {t.companion_console}
        </div>
        <div className="titlebar-controls">
          <button className="titlebar-btn" title="Minimize" onClick={handleMinimize}>
            —
          </button>
          <button className="titlebar-btn" title="Maximize" onClick={handleToggleMaximize}>
            {isWindowMaximized ? (
              <Copy size={WINDOW_GLYPH_PX} strokeWidth={WINDOW_GLYPH_STROKE} />
            ) : (
              <Square size={WINDOW_GLYPH_PX} strokeWidth={WINDOW_GLYPH_STROKE} />
            )}
          </button>
          <button className="titlebar-btn close-btn" title="Close" onClick={handleClose}>
            ✕
          </button>
        </div>
      </div>

      <div className="app-container">
        <header className="app-header glass-panel">
          <div className="brand-section">
            <img src={logoUrl} alt="QLM Logo" className="brand-logo" />
            <span className="app-title">{t.app_title}</span>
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
                  <span className="device-status-name">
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
            files={local.files}
            currentPath={local.currentPath}
            roots={local.roots}
            isLoading={local.isLoading}
            onNavigate={localActions.onNavigate}
            onRefresh={localActions.onRefresh}
            onMkdir={localActions.onMkdir}
            onDelete={localActions.onDelete}
            onFileSelect={local.setSelection}
            selectedFiles={local.selection}
            t={t}
          />

          <div className="transfer-buttons">
            <button
              className="btn-primary round-button"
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
              className="package-chooser"
              onChange={handlePackageChosen}
              data-testid="package-chooser"
            />
            <button
              className="btn-primary round-button"
              title="Sideload APK/XAPK to Android"
              disabled={activeDevice === null}
              onClick={() => packageInput.current?.click()}
            >
              <CloudUpload size={20} />
            </button>
            <button
              className="btn-primary round-button"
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
              files={remote.files}
              currentPath={remote.currentPath}
              roots={remote.roots}
              isLoading={remote.isLoading}
              onNavigate={remoteActions.onNavigate}
              onRefresh={remoteActions.onRefresh}
              onMkdir={remoteActions.onMkdir}
              onDelete={remoteActions.onDelete}
              onFileSelect={remote.setSelection}
              selectedFiles={remote.selection}
              t={t}
            />
          ) : (
            // Its room is inside its box, like the remote pane's, so that it takes the same share of the
            // width as the pane that replaces it (the flex sizes leave padding out of the share).
            <div className="file-pane glass-panel no-device-pane">
              <div className="no-device-card">
                <Smartphone size={48} className="no-device-icon" />
                <div className="no-device-title">{t.no_device_connected}</div>
                <div className="no-device-steps">
                  <div className="no-device-steps-title">{t.to_connect_device}</div>
                  <ol className="no-device-steps-list">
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

        <LiveStatusBar label={bar.label} progress={bar.progress} visible={bar.visible} />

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

        {device.error && (activeDevice || device.errorShowsWithoutDevice) && (
          <div
            role="alert"
            className={bar.visible ? "error-toast over-status-bar" : "error-toast"}
          >
            <CircleAlert size={16} />
            <span className="error-toast-text">{device.error}</span>
            <button className="error-toast-close" onClick={() => device.setError(null)}>
              ✕
            </button>
          </div>
        )}
      </div>
    </>
  );
}
