import { useEffect, useEffectEvent, useRef, useState } from "react";
import type { FileEntry } from "./types";

/** How a pane reaches its folders: the local disks through native commands, or a device's storage. */
export interface PaneSource {
  /**
   * What the pane shows, compared by identity. Each new value sets the pane up again (for a
   * device that includes a new port or token); a listing keeps the source of its own render.
   */
  subject: unknown;
  /** The local storage key of the folder last opened, so that the next run starts there. */
  lastFolderKey: string;
  /** The folders to start from; the first is the default and the last resort of a failed listing. */
  roots(): Promise<string[]>;
  list(folder: string): Promise<FileEntry[]>;
  /** False once a listing would reach nothing (the device has gone); unset means always. */
  isReachable?(): boolean;
  /** The roots come over the network: the pane shows as loading while they do. */
  slowStart: boolean;
  /** What the console says before a failure of the start-up or of a listing. */
  startFailure: string;
  listFailure: string;
}

/** How a run of transfers into a pane shows itself. */
export interface TransferReport {
  begin(): void;
  item(name: string, index: number, count: number): void;
  end(succeeded: number, count: number): void;
}

/** Sends one item into a folder; false when it failed (the failure is shown elsewhere). */
export type SendItem = (item: FileEntry, folder: string) => Promise<boolean>;

/**
 * Runs `then` once the frame being drawn now is on screen: after the next animation frame, or
 * within 100 ms when no frame comes (a hidden window draws none).
 */
function afterNextFrame(then: () => void): void {
  let ran = false;
  const once = () => {
    if (ran) return;
    ran = true;
    then();
  };
  requestAnimationFrame(() => setTimeout(once, 0));
  setTimeout(once, 100);
}

/**
 * The state and the operations of one file pane. `null` is a pane with nothing to show: it is
 * emptied, and lists nothing until a source comes.
 */
export function usePane(source: PaneSource | null) {
  const [roots, setRoots] = useState<string[]>([]);
  const [currentPath, setCurrentPath] = useState("");
  const [files, setFiles] = useState<FileEntry[]>([]);
  const [isLoading, setIsLoading] = useState(false);
  const [selection, setSelection] = useState<FileEntry[]>([]);
  // The fallbacks of a listing need the roots as they are now, not as the render that started it saw.
  const rootsRef = useRef<string[]>([]);

  const subject = source === null ? null : source.subject;
  const [shownSubject, setShownSubject] = useState(subject);
  if (!Object.is(subject, shownSubject)) {
    setShownSubject(subject);
    // A new subject keeps the old rows until its own listing replaces them; none empties the pane.
    if (subject === null) {
      setFiles([]);
      setRoots([]);
      setSelection([]);
      setCurrentPath("");
    }
  }

  const load = async (folder: string, fallback?: string): Promise<void> => {
    if (source === null || source.isReachable?.() === false) return;
    setIsLoading(true);
    setSelection([]);
    try {
      setFiles(await source.list(folder));
      setCurrentPath(folder);
      localStorage.setItem(source.lastFolderKey, folder);
    } catch (e) {
      console.error(source.listFailure, e);
      const first = rootsRef.current[0];
      if (fallback !== undefined) await load(fallback);
      else if (first !== undefined && folder !== first) await load(first);
    } finally {
      setIsLoading(false);
    }
  };

  const start = async () => {
    if (source === null) return;
    if (source.slowStart) setIsLoading(true);
    try {
      const found = await source.roots();
      rootsRef.current = found;
      setRoots(found);
      if (found.length === 0) return;
      const opening = localStorage.getItem(source.lastFolderKey) || found[0];
      setCurrentPath(opening);
      await load(opening, found[0]);
    } catch (e) {
      console.error(source.startFailure, e);
    } finally {
      if (source.slowStart) setIsLoading(false);
    }
  };

  // Started from the render that brought the subject, so it works with that render's source.
  const startUp = useEffectEvent(() => void start());
  useEffect(() => {
    if (subject === null) {
      // A listing still under way for the subject that went must not fall back to its roots.
      rootsRef.current = [];
      return;
    }
    startUp();
  }, [subject]);

  /** Sends the items one after another into the folder open now, then lists that folder again. */
  const receive = async (items: FileEntry[], send: SendItem, report: TransferReport): Promise<void> => {
    const folder = currentPath;
    report.begin();
    let succeeded = 0;
    for (let i = 0; i < items.length; i++) {
      report.item(items[i].name, i, items.length);
      if (await send(items[i], folder)) succeeded++;
    }
    report.end(succeeded, items.length);
    // The run's last text is drawn first: in a folder of thousands of rows, giving the rows up
    // for the loading indicator takes a frame of its own, and the text would wait for it.
    afterNextFrame(() => void load(folder));
  };

  return { roots, currentPath, files, isLoading, selection, setSelection, load, receive };
}
