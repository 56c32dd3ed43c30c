// The file chooser: the shell answers the web view's chooser with a native dialog and first hands
// the chosen absolute paths to this script, which attaches them to the chosen File objects as
// `path` before the page's own change handlers run.
//
// The web view tells the shell only the media types of the input's accept list, not its
// extensions (".apk,.xapk"): the shell asks this script for the accept list of the file input
// that was last clicked, which is the one whose chooser opens.
(() => {
  let chosen = null;
  let accept = "";
  Object.defineProperty(window, "__QLM_CHOSEN__", {
    value: (paths) => { chosen = paths; },
    writable: false, configurable: false, enumerable: false,
  });
  Object.defineProperty(window, "__QLM_ACCEPT__", {
    value: () => accept,
    writable: false, configurable: false, enumerable: false,
  });
  window.addEventListener("click", (e) => {
    const input = e.target;
    if (input && input.tagName === "INPUT" && input.type === "file") accept = String(input.accept || "");
  }, true);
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
