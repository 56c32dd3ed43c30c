// In-memory stand-in for ../bridge: tests register how each command answers and read the calls.
import { vi, type Mock } from "vitest";
import type * as Bridge from "../bridge";
import type { AnswerOf, Command, EventName, Events, InvokeRest } from "../bridge";

// Arguments and answers stay loose here: a test may answer with anything the native side could
// send, malformed answers included. Only the command names are held to the real map.
export type Handler = (args: Record<string, unknown>) => unknown | Promise<unknown>;

const handlers = new Map<string, Handler>();
const listeners = new Map<string, Set<(payload: unknown) => void>>();
export const calls: { cmd: string; args: Record<string, unknown> }[] = [];

/** Sets how a command answers: a value resolves, a thrown string rejects with that text. */
export function on(cmd: Command, handler: Handler) {
  handlers.set(cmd, handler);
}

export function resetBridge() {
  handlers.clear();
  listeners.clear();
  calls.length = 0;
}

export function callsOf(cmd: Command) {
  return calls.filter((c) => c.cmd === cmd).map((c) => c.args);
}

export function emit<E extends EventName>(event: E, payload: Events[E]) {
  for (const h of listeners.get(event) ?? []) h(payload);
}

async function answer<C extends Command>(cmd: C, ...rest: InvokeRest<C>): Promise<AnswerOf<C>> {
  const args = (rest[0] ?? {}) as Record<string, unknown>;
  calls.push({ cmd, args });
  const h = handlers.get(cmd);
  if (!h) {
    if (cmd.startsWith("plugin:")) return null as AnswerOf<C>;
    throw `Command ${cmd} not found`;
  }
  return (await h(args)) as AnswerOf<C>;
}

async function subscribe<E extends EventName>(event: E, handler: (payload: Events[E]) => void) {
  if (!listeners.has(event)) listeners.set(event, new Set());
  const heard = handler as (payload: unknown) => void;
  listeners.get(event)!.add(heard);
  return async () => {
    listeners.get(event)?.delete(heard);
  };
}

// A mock's own call type drops the type parameters; the plain signature comes first so that
// calls through the fake are typed per command, as through the real module.
export const invoke = vi.fn(answer) as typeof answer & Mock<typeof answer>;
export const listen = vi.fn(subscribe) as typeof subscribe & Mock<typeof subscribe>;

const WINDOW = { label: "main" };
export const windowMinimize = () => invoke("plugin:window|minimize", WINDOW);
export const windowToggleMaximize = () => invoke("plugin:window|toggle_maximize", WINDOW);
export const windowIsMaximized = () => invoke("plugin:window|is_maximized", WINDOW);
export const windowClose = () => invoke("plugin:window|close", WINDOW);

// The fake replaces the whole module, so the compiler holds it to every export of the real one.
void ({
  invoke,
  listen,
  windowMinimize,
  windowToggleMaximize,
  windowIsMaximized,
  windowClose,
} satisfies typeof Bridge);
