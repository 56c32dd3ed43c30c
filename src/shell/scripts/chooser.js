// The file chooser: the shell answers the web view's chooser with a native dialog and first hands
// the chosen absolute paths to this script, which attaches them to the chosen File objects as
// `path` before the page's own change handlers run.
(() => {
  let chosen = null;
  Object.defineProperty(window, "__QLM_CHOSEN__", {
    value: (paths) => { chosen = paths; },
    writable: false, configurable: false, enumerable: false,
  });
  window.addEventListener("change", (e) => {
    const input = e.target;
    if (!chosen || !input || input.tagName !== "INPUT" || input.type !== "file" || !input.files) return;
    const paths = chosen;
    chosen = null;
    const files = Array.from(input.files);
    files.forEach((file, i) => {
      const byName = paths.find((p) => p.slice(p.lastIndexOf("/") + 1) === file.name);
      const path = files.length === paths.length ? paths[i] : byName;
      if (path !== undefined) Object.defineProperty(file, "path", { value: path, enumerable: true });
    });
  }, true);
})();
