import "@testing-library/jest-dom/vitest";
import { afterAll, afterEach } from "vitest";
import { cleanup, configure } from "@testing-library/react";

// The suites also run beside the native build and the window tests on a small machine; a wait
// that holds there is no weaker a check than the library's one second.
configure({ asyncUtilTimeout: 10_000 });

// The page's own timers outlive the test that started them: a status bar hides 2 to 5 s after its
// flow ends, and those timers are never cancelled. One that fires after a file's last test runs
// against a document that is gone and fails the whole run, so each file waits for the ones still
// pending before its environment goes (never longer than the longest such timer).
const pendingTimers = new Set<ReturnType<typeof setTimeout>>();
const realSetTimeout = globalThis.setTimeout;
const realClearTimeout = globalThis.clearTimeout;
globalThis.setTimeout = ((run: (...args: unknown[]) => void, ms?: number, ...args: unknown[]) => {
  const id = realSetTimeout(() => {
    pendingTimers.delete(id);
    run(...args);
  }, ms);
  pendingTimers.add(id);
  return id;
}) as typeof setTimeout;
globalThis.clearTimeout = ((id?: ReturnType<typeof setTimeout>) => {
  if (id !== undefined) pendingTimers.delete(id);
  realClearTimeout(id);
}) as typeof clearTimeout;
const LONGEST_PAGE_TIMER_MS = 5000;

afterEach(() => {
  cleanup();
  localStorage.clear();
});

afterAll(async () => {
  const until = Date.now() + LONGEST_PAGE_TIMER_MS + 500;
  while (pendingTimers.size > 0 && Date.now() < until) await new Promise((r) => realSetTimeout(r, 20));
});
