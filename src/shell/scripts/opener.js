// The link opener: a link that would open a new window (target "_blank", or Ctrl/Shift with the
// primary button) to an http, https, mailto or tel address goes to the desktop's default handler
// instead of the application window. Other clicks are the web view's.
(() => {
  const SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);
  document.addEventListener("click", (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.altKey || e.metaKey) return;
    const link = e.target && e.target.closest ? e.target.closest("a[href]") : null;
    if (!link) return;
    const newWindow = link.target === "_blank" || e.ctrlKey || e.shiftKey;
    if (!newWindow) return;
    let url;
    try {
      url = new URL(link.href, document.baseURI);
    } catch {
      return;
    }
    if (!SCHEMES.has(url.protocol)) return;
    e.preventDefault();
    window.__QLM_IPC__.invoke("plugin:opener|open_url", { url: url.href }).catch((err) => console.error(err));
  });
})();
