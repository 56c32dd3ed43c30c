// The drag area: a primary-button press inside an element marked data-drag-region moves the
// window (one click) or toggles maximize (double click). The page only sets the attribute.
(() => {
  const CLICKABLE_TAGS = new Set(["A", "BUTTON", "INPUT", "SELECT", "TEXTAREA", "LABEL", "SUMMARY"]);
  const CLICKABLE_ROLES = new Set(["button", "link", "menuitem", "tab", "checkbox", "radio", "switch", "option"]);
  const ATTR = "data-drag-region";

  const isClickable = (el) => {
    if (CLICKABLE_TAGS.has(String(el.tagName).toUpperCase())) return true;
    if (el.hasAttribute("contenteditable") && el.getAttribute("contenteditable") !== "false") return true;
    if (el.hasAttribute("tabindex") && el.getAttribute("tabindex") !== "-1") return true;
    return CLICKABLE_ROLES.has(el.getAttribute("role"));
  };

  // From the pressed element outward, the first rule that applies decides.
  const inDragArea = (pressed) => {
    for (let el = pressed; el && el.nodeType === 1; el = el.parentElement) {
      const marked = el.hasAttribute(ATTR);
      if (!marked) {
        if (isClickable(el)) return false;
        continue;
      }
      const value = el.getAttribute(ATTR);
      if (value === "false") return false;
      if (value === "deep") return true;
      if (value === "" || value === "true") return el === pressed;
    }
    return false;
  };

  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || (e.detail !== 1 && e.detail !== 2)) return;
    if (!inDragArea(e.target)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    const cmd = e.detail === 1 ? "plugin:window|start_dragging" : "plugin:window|internal_toggle_maximize";
    window.__QLM_IPC__.invoke(cmd).catch((err) => console.error(err));
  });
})();
