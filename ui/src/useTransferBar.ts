import { useEffect, useState, useSyncExternalStore } from "react";
import { listen } from "./bridge";
import type { TransferReport } from "./usePane";

const TRANSFER_HIDE_MS = 2000;

/** The words of one direction: "Uploading", "Upload complete!", "Uploaded". */
export interface TransferWords {
  doing: string;
  complete: string;
  did: string;
}

/**
 * The percent the native side reports. It changes many times a second during a transfer, so it
 * is kept outside the page's state: only the bar that shows it is drawn again, never the panes.
 * Its watchers hear of a change at an animation frame, once for all the changes before it, and
 * at most once every PROGRESS_DRAW_MS. A fast transfer changes the percent at nearly every frame,
 * and each drawing of the bar costs the web view a repaint across the window's width: drawn at
 * every frame while the transfer kept the machine's other core busy, it made a third to a half of
 * the frames late. A change after a quiet spell still shows at the next frame.
 */
export interface ProgressValue {
  get(): number;
  set(percent: number): void;
  subscribe(heard: () => void): () => void;
}

export const PROGRESS_DRAW_MS = 100;

function progressValue(): ProgressValue {
  let percent = 0;
  let pending = false;
  let toldAt = -Infinity;
  const listeners = new Set<() => void>();
  const tell = () => {
    pending = false;
    toldAt = performance.now();
    for (const heard of listeners) heard();
  };
  return {
    get: () => percent,
    set: (next) => {
      if (Object.is(next, percent)) return;
      percent = next;
      if (pending) return;
      pending = true;
      const wait = toldAt + PROGRESS_DRAW_MS - performance.now();
      if (wait <= 0) requestAnimationFrame(tell);
      else setTimeout(() => requestAnimationFrame(tell), wait);
    },
    subscribe: (heard) => {
      listeners.add(heard);
      return () => listeners.delete(heard);
    },
  };
}

/** The percent now, for the component that shows it. */
export function useProgress(value: ProgressValue): number {
  return useSyncExternalStore(value.subscribe, value.get);
}

/** The transfer status bar: its text, the percent the native side reports, and when it shows. */
export function useTransferBar() {
  const [label, setLabel] = useState("");
  const [progress] = useState(progressValue);
  const setProgress = progress.set;
  const [visible, setVisible] = useState(false);

  useEffect(() => {
    let unlisten: (() => Promise<void>) | null = null;
    let gone = false;
    listen("transfer-progress", (p) => setProgress(p))
      .then((fn) => {
        if (gone) void fn().catch(() => {});
        else unlisten = fn;
      })
      .catch((e) => console.error("Failed to listen for transfer progress:", e));
    return () => {
      gone = true;
      if (unlisten) void unlisten().catch(() => {});
    };
  }, []);

  const show = (text: string) => {
    setVisible(true);
    setLabel(text);
  };

  /** The last text of a run, shown for `ms` before the bar goes. */
  const finish = (text: string, ms: number) => {
    setLabel(text);
    setTimeout(() => setVisible(false), ms);
  };

  const reportAs = (words: TransferWords): TransferReport => ({
    begin: () => {
      setVisible(true);
      setProgress(0);
    },
    item: (name, index, count) => setLabel(`${words.doing} ${name} (${index + 1}/${count})...`),
    end: (succeeded, count) =>
      finish(
        succeeded === count ? words.complete : `${words.did} ${succeeded} of ${count} successfully.`,
        TRANSFER_HIDE_MS,
      ),
  });

  return { label, progress, visible, setProgress, show, finish, reportAs };
}
