import { TransferStatusBar } from "./TransferStatusBar";
import { useProgress, type ProgressValue } from "./useTransferBar";

export interface LiveStatusBarProps {
  label: string;
  progress: ProgressValue;
  visible: boolean;
}

/** The status bar with its percent read where it is drawn, so a progress event draws the bar alone. */
export function LiveStatusBar({ label, progress, visible }: LiveStatusBarProps) {
  const percent = useProgress(progress);
  return <TransferStatusBar label={label} progress={percent} visible={visible} />;
}
