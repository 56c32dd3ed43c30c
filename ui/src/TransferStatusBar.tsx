export interface TransferStatusBarProps {
  label: string;
  progress: number;
  visible: boolean;
}

export function TransferStatusBar({ label, progress, visible }: TransferStatusBarProps) {
  if (!visible) return null;
  return (
    <div className="transfer-status-bar glass-panel" style={{ width: "100%", margin: "8px 0" }}>
      <div className="transfer-info">
        <span className="transfer-label" style={{ fontWeight: 600, fontSize: "0.85rem" }}>
          {label}
        </span>
        <span className="transfer-percent">{progress}%</span>
      </div>
      <div className="transfer-progress-bg">
        <div className="transfer-progress-fill" style={{ width: `${progress}%` }} />
      </div>
    </div>
  );
}

export default TransferStatusBar;
