// The one door to the native shell. Everything the page asks of the native side (commands,
// window operations, the progress event) goes through these functions; tests replace this
// module with an in-memory fake.

type Unlisten = () => Promise<void>;

interface ShellBridge {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<Unlisten>;
}

function shell(): ShellBridge {
  const ipc = (window as unknown as { __QLM_IPC__?: ShellBridge }).__QLM_IPC__;
  if (!ipc) throw new Error("Native bridge is not available");
  return ipc;
}

/** Calls a command; rejects with the shell's error text (a plain string). */
export function invoke<T = unknown>(cmd: string, args?: Record<string, unknown>): Promise<T> {
  try {
    return shell().invoke(cmd, args) as Promise<T>;
  } catch (e) {
    return Promise.reject(e);
  }
}

export function listen<T = unknown>(event: string, handler: (payload: T) => void): Promise<Unlisten> {
  try {
    return shell().listen(event, handler as (payload: unknown) => void);
  } catch (e) {
    return Promise.reject(e);
  }
}

const WINDOW = { label: "main" };
export const windowMinimize = () => invoke("plugin:window|minimize", WINDOW);
export const windowToggleMaximize = () => invoke("plugin:window|toggle_maximize", WINDOW);
export const windowIsMaximized = () => invoke<boolean>("plugin:window|is_maximized", WINDOW);
export const windowClose = () => invoke("plugin:window|close", WINDOW);
