import { Fragment, memo, useEffect, useMemo, useRef, useState, type CSSProperties, type MouseEvent } from "react";
import {
  ArrowUp,
  ChevronRight,
  File,
  Folder,
  FolderPlus,
  HardDrive,
  RefreshCw,
  Smartphone,
  Trash2,
  Tv,
} from "lucide-react";
import { emptyFolderText } from "./i18n";
import type { FileEntry, Texts } from "./types";
import { useCutAtStart } from "./useCutAtStart";
import { useTooNarrow } from "./useTooNarrow";
import {
  formatDate,
  formatSize,
  getBreadcrumbs,
  goUpTarget,
  isPackageName,
  rootOf,
  selectAfterClick,
} from "./paneLogic";
import { useStableCallback } from "./useStableCallback";

export { formatDate, formatSize, getBreadcrumbs } from "./paneLogic";

export interface FilePaneProps {
  title: string;
  isRemote: boolean;
  isTv?: boolean;
  files: FileEntry[];
  currentPath: string;
  roots: string[];
  isLoading: boolean;
  onNavigate: (path: string) => void;
  onRefresh: () => void;
  onMkdir: (parent: string, name: string) => void;
  onDelete: (paths: string[]) => void;
  onFileSelect?: (selection: FileEntry[]) => void;
  selectedFiles: FileEntry[];
  t: Texts;
}

interface FileRowProps {
  f: FileEntry;
  index: number;
  selected: boolean;
  onItemClick: (e: MouseEvent, index: number) => void;
  onOpen: (f: FileEntry) => void;
}

// A listing again of the same folder brings new objects with the same fields: the row is the
// same row, and is not drawn again.
const sameEntry = (a: FileEntry, b: FileEntry) =>
  a === b ||
  (a.path === b.path && a.name === b.name && a.is_dir === b.is_dir && a.size === b.size && a.modified === b.modified);

const sameRow = (a: FileRowProps, b: FileRowProps) =>
  sameEntry(a.f, b.f) &&
  a.index === b.index &&
  a.selected === b.selected &&
  a.onItemClick === b.onItemClick &&
  a.onOpen === b.onOpen;

// Rows go to the web view in runs of this many, each in a box that it lays out and paints only
// while the box is near the view (content-visibility in the style sheet); every row is in the
// document all the same. A screen shows a few dozen rows; laid out all at once, a listing of
// 10,000 held the window still for seconds.
const ROWS_PER_RUN = 50;

const FileRow = memo(function FileRow({ f, index, selected, onItemClick, onOpen }: FileRowProps) {
  const isPackage = isPackageName(f.name);
  return (
    <div
      className={selected ? "file-item selected" : "file-item"}
      onClick={(e) => onItemClick(e, index)}
      onDoubleClick={() => onOpen(f)}
      data-path={f.path}
    >
      <div className="file-info">
        {f.is_dir ? (
          <Folder size={20} className="file-icon folder" />
        ) : (
          <File size={20} className={isPackage ? "file-icon apk" : "file-icon file"} />
        )}
        {/* Other names take the text colour from the page: an element with a style of its own
            shares none of its neighbours' computed style, and a folder has thousands of them. */}
        <span className="file-name" style={isPackage ? { color: "var(--primary-light)" } : undefined}>
          {f.name}
        </span>
      </div>
      <div className="file-meta">
        <span>{formatSize(f.size)}</span>
        <span>{formatDate(f.modified)}</span>
      </div>
    </div>
  );
}, sameRow);

// Drawn again only when a prop changes: the owner's other state (the transfer's text, the
// dialog) leaves the rows alone.
export const FilePane = memo(function FilePane(props: FilePaneProps) {
  const { title, isRemote, isTv = false, files, currentPath, roots, isLoading, t, selectedFiles } = props;
  const [isNewFolderOpen, setIsNewFolderOpen] = useState(false);
  const [newFolderName, setNewFolderName] = useState("");
  const [anchorIndex, setAnchorIndex] = useState<number | null>(null);
  const newFolderField = useRef<HTMLInputElement>(null);

  useEffect(() => {
    if (isNewFolderOpen) newFolderField.current?.focus();
  }, [isNewFolderOpen]);

  const handleGoUp = () => {
    const parent = goUpTarget(currentPath, roots);
    if (parent !== null) props.onNavigate(parent);
  };

  // Stable, so that a click, which changes the selection, draws only the rows it marks or unmarks.
  const handleItemClick = useStableCallback((e: MouseEvent, index: number) => {
    const next = selectAfterClick(files, selectedFiles, anchorIndex, index, {
      ctrl: e.ctrlKey,
      shift: e.shiftKey,
    });
    setAnchorIndex(next.anchor);
    props.onFileSelect?.(next.selection);
  });
  const handleOpen = useStableCallback((f: FileEntry) => {
    if (f.is_dir) props.onNavigate(f.path);
  });
  const selectedPaths = useMemo(() => new Set(selectedFiles.map((s) => s.path)), [selectedFiles]);

  const handleCreateFolder = () => {
    const name = newFolderName.trim();
    if (!name) return;
    props.onMkdir(currentPath, name);
    setNewFolderName("");
    setIsNewFolderOpen(false);
  };

  const sideIcon = isRemote ? (
    isTv ? (
      <Tv size={24} style={{ color: "var(--accent)", flexShrink: 0 }} />
    ) : (
      <Smartphone size={24} style={{ color: "var(--primary-light)", flexShrink: 0 }} />
    )
  ) : (
    <HardDrive size={24} style={{ color: "var(--text-sec)", flexShrink: 0 }} />
  );

  const crumbs = getBreadcrumbs(currentPath, roots);
  const [crumbRow, crumbsCut] = useCutAtStart<HTMLDivElement>(crumbs.map((c) => c.label).join("\0"));
  const [titleBox, titleTooNarrow] = useTooNarrow<HTMLSpanElement>(title);
  const hasSelection = selectedFiles.length > 0;

  let list;
  if (isLoading) {
    list = (
      <div key="loading" className="empty-state">
        <RefreshCw size={32} className="status-dot pulsing" />
        <span>{t.refresh}...</span>
      </div>
    );
  } else if (files.length === 0) {
    list = (
      <div className="empty-state">
        <Folder size={32} style={{ color: "var(--text-hint)" }} />
        <span>{emptyFolderText(t)}</span>
      </div>
    );
  } else {
    // The rows sit in a box of their own inside the scrolled list. When the list's height changes
    // (the status bar comes or goes under the panes) the web view lays out every child of the
    // list again; with one plain box in between, that is the box alone, which finds its width and
    // its rows unchanged, rather than each row of a folder of thousands (most of a second).
    const runs = [];
    for (let start = 0; start < files.length; start += ROWS_PER_RUN) {
      const run = files.slice(start, start + ROWS_PER_RUN);
      runs.push(
        <div key={start} className="row-run" style={{ "--run-rows": run.length } as CSSProperties}>
          {run.map((f, i) => (
            <FileRow
              key={f.path}
              f={f}
              index={start + i}
              selected={selectedPaths.has(f.path)}
              onItemClick={handleItemClick}
              onOpen={handleOpen}
            />
          ))}
        </div>,
      );
    }
    list = <div key="rows">{runs}</div>;
  }

  return (
    <div className="file-pane glass-panel">
      <div className="pane-header">
        <div className="pane-title">
          {sideIcon}
          <span
            className="pane-title-text"
            ref={titleBox}
            data-given-way={titleTooNarrow || undefined}
            aria-hidden={titleTooNarrow || undefined}
          >
            {title}
          </span>
          <span className="pane-badge">{isRemote ? t.remote_storage : t.local_storage}</span>
        </div>
        <div className="root-select-box">
          <div className="root-select-fit">
            <span className="root-select-sizer" aria-hidden="true">
              {rootOf(currentPath, roots)}
            </span>
            <select
              className="root-select"
              value={rootOf(currentPath, roots)}
              onChange={(e) => props.onNavigate(e.target.value)}
            >
              {roots.map((r) => (
                <option key={r} value={r} style={{ background: "var(--surface)" }}>
                  {r}
                </option>
              ))}
            </select>
          </div>
        </div>
        <button className="btn-secondary pane-header-button" title={t.go_up} onClick={handleGoUp}>
          <ArrowUp size={14} />
        </button>
        <button className="btn-secondary pane-header-button" title={t.refresh} onClick={props.onRefresh}>
          <RefreshCw size={14} className={isLoading ? "status-dot pulsing" : undefined} />
        </button>
        <button
          className="btn-secondary pane-header-button"
          title={t.new_folder}
          onClick={() => setIsNewFolderOpen(true)}
        >
          <FolderPlus size={14} />
        </button>
        <button
          className="btn-secondary pane-header-button"
          title={t.delete}
          disabled={!hasSelection}
          onClick={() => props.onDelete(selectedFiles.map((f) => f.path))}
        >
          <Trash2 size={14} style={{ color: hasSelection ? "var(--danger)" : "var(--text-hint)" }} />
        </button>
      </div>

      <div className="path-bar">
        {crumbsCut && (
          <span className="path-cut" aria-hidden="true">
            …
          </span>
        )}
        <div className="path-crumbs" ref={crumbRow}>
          {crumbs.map((c, i) => (
            <Fragment key={c.path + i}>
              {i > 0 && <ChevronRight size={12} className="path-separator" />}
              <span className="path-segment" onClick={() => props.onNavigate(c.path)}>
                {c.label}
              </span>
            </Fragment>
          ))}
        </div>
      </div>

      {isNewFolderOpen && (
        <div
          style={{
            display: "flex",
            gap: 8,
            padding: "8px 16px",
            background: "rgba(255, 255, 255, 0.02)",
            borderBottom: "1px solid var(--glass-border)",
          }}
        >
          <input
            ref={newFolderField}
            type="text"
            value={newFolderName}
            placeholder={`${t.new_folder}...`}
            onChange={(e) => setNewFolderName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") handleCreateFolder();
              else if (e.key === "Escape") setIsNewFolderOpen(false);
            }}
            style={{
              flex: 1,
              padding: "6px 12px",
              background: "rgba(0,0,0,0.2)",
              border: "1px solid var(--primary-light)",
              borderRadius: 4,
              color: "white",
              fontSize: "0.8rem",
              outline: "none",
            }}
          />
          <button className="btn-primary small-button" onClick={handleCreateFolder}>
            {t.new_folder}
          </button>
          <button className="btn-secondary small-button" onClick={() => setIsNewFolderOpen(false)}>
            {t.cancel}
          </button>
        </div>
      )}

      <div className="file-list">{list}</div>
    </div>
  );
});

export default FilePane;
