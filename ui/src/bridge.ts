// The one door to the native shell. Everything the page asks of the native side (commands,
// window operations, the progress event) goes through these functions; tests replace this
// module with an in-memory fake.
import type { DiscoveredDevice, LocalFileEntry, PairedDeviceConfig } from "./types";

type Unlisten = () => Promise<void>;

interface WindowArgs {
  label: string;
}

/**
 * Every command the native side answers, with the arguments the page sends (the native side
 * reads them by these exact camelCase keys) and the answer it gives. A command without
 * arguments has `args: undefined`. Commands that only report success answer `null`.
 */
export interface Commands {
  get_system_roots: { args: undefined; answer: string[] };
  list_local_directory: { args: { pathStr: string }; answer: LocalFileEntry[] };
  create_local_folder: { args: { parentPath: string; name: string }; answer: null };
  trash_local_items: { args: { paths: string[] }; answer: null };

  discover_devices: { args: { timeoutMs: number }; answer: DiscoveredDevice[] };
  load_paired_devices: { args: undefined; answer: PairedDeviceConfig[] | null };
  save_paired_devices: { args: { devices: PairedDeviceConfig[] }; answer: null };

  /** The device's answer body as text; an HTTP failure rejects with "HTTP error <status>: ...". */
  qlm_api_request: {
    args: { method: string; url: string; token: string | null; bodyJson?: string; certFingerprint: string };
    answer: string;
  };
  upload_file_to_android: {
    args: { localPath: string; remoteUrl: string; token: string; remoteFolder: string; certFingerprint: string };
    answer: string;
  };
  upload_folder_to_android: {
    args: { localPath: string; remoteIp: string; token: string; remoteParentFolder: string; certFingerprint: string };
    answer: null;
  };
  download_file_from_android: {
    args: { remoteUrl: string; token: string; localPath: string; certFingerprint: string };
    answer: null;
  };
  download_folder_from_android: {
    args: { remotePath: string; localParentPath: string; token: string; remoteIp: string; certFingerprint: string };
    answer: null;
  };

  "plugin:window|minimize": { args: WindowArgs; answer: null };
  "plugin:window|toggle_maximize": { args: WindowArgs; answer: null };
  "plugin:window|is_maximized": { args: WindowArgs; answer: boolean };
  "plugin:window|close": { args: WindowArgs; answer: null };
}

export type Command = keyof Commands;
export type ArgsOf<C extends Command> = Commands[C]["args"];
export type AnswerOf<C extends Command> = Commands[C]["answer"];
/** What follows the command name in a call: nothing, or its arguments. */
export type InvokeRest<C extends Command> = ArgsOf<C> extends undefined ? [] : [args: ArgsOf<C>];

/** The events the native side sends, with their payloads. */
export interface Events {
  /** Percent done of the transfer under way. */
  "transfer-progress": number;
}

export type EventName = keyof Events;

interface ShellBridge {
  invoke(cmd: string, args?: object): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

function shell(): ShellBridge {
  const ipc = (window as unknown as { __QLM_IPC__?: ShellBridge }).__QLM_IPC__;
  if (!ipc) throw new Error("Native bridge is not available");
  return ipc;
}

/** Calls a command; rejects with the shell's error text (a plain string). */
export function invoke<C extends Command>(cmd: C, ...rest: InvokeRest<C>): Promise<AnswerOf<C>> {
  try {
    // The native side is trusted to answer as the map says; nothing here checks it.
    return shell().invoke(cmd, rest[0]) as Promise<AnswerOf<C>>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<E extends EventName>(event: E, handler: (payload: Events[E]) => void): Promise<Unlisten> {
  try {
    return shell().listen(event, handler as (payload: unknown) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

const WINDOW: WindowArgs = { label: "main" };
export const windowMinimize = () => invoke("plugin:window|minimize", WINDOW);
export const windowToggleMaximize = () => invoke("plugin:window|toggle_maximize", WINDOW);
export const windowIsMaximized = () => invoke("plugin:window|is_maximized", WINDOW);
export const windowClose = () => invoke("plugin:window|close", WINDOW);
