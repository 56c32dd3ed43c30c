// In-memory stand-in for ../bridge: tests register how each command answers and read the calls.
import { vi } from "vitest";

export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
export const calls: { cmd: string; args: Record<string, unknown> }[] = [];

/** Sets how a command answers: a value resolves, a thrown string rejects with that text. */
export function on(cmd: string, handler: Handler) {
  handlers.set(cmd, handler);
}

export function resetBridge() {
  handlers.clear();
  listeners.clear();
  calls.length = 0;
}

export function callsOf(cmd: string) {
  return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

export function emit(event: string, payload: unknown) {
  for (const h of listeners.get(event) ?? []) h(payload);
}

export const invoke = vi.fn(async (cmd: string, args: Record<string, unknown> = {}) => {
  calls.push({ cmd, args });
  const h = handlers.get(cmd);
  if (!h) {
    if (cmd.startsWith("plugin:")) return null;
    throw `Command ${cmd} not found`;
  }
  return await h(args);
});

export const listen = vi.fn(async (event: string, handler: (payload: unknown) => void) => {
  if (!listeners.has(event)) listeners.set(event, new Set());
  listeners.get(event)!.add(handler);
  return async () => {
    listeners.get(event)?.delete(handler);
  };
});

const WINDOW = { label: "main" };
export const windowMinimize = () => invoke("plugin:window|minimize", WINDOW);
export const windowToggleMaximize = () => invoke("plugin:window|toggle_maximize", WINDOW);
export const windowIsMaximized = () => invoke("plugin:window|is_maximized", WINDOW) as Promise<boolean>;
export const windowClose = () => invoke("plugin:window|close", WINDOW);
