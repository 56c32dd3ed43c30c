import { useEffect, useState } from "react";
import { listen } from "./bridge";
import type { TransferReport } from "./usePane";

const TRANSFER_HIDE_MS = 2000;

/** The words of one direction: "Uploading", "Upload complete!", "Uploaded". */
export interface TransferWords {
  doing: string;
  complete: string;
  did: string;
}

/** The transfer status bar: its text, the percent the native side reports, and when it shows. */
export function useTransferBar() {
  const [label, setLabel] = useState("");
  const [progress, setProgress] = useState(0);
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
