// Loaded before the page script in screenshot runs: answers the commands with fixed sample data.
(function () {
  var dev = { ip: "192.168.1.42", id: "pixel-8", name: "Pixel 8", port: 8444, is_tv: false, auth_token: "t", cert_fingerprint: "" };
  var now = 1718000000;
  var local = [
    { name: "Documents", path: "/home/user/Documents", is_dir: true, size: 4096, modified: now },
    { name: "Downloads", path: "/home/user/Downloads", is_dir: true, size: 4096, modified: now - 3600 },
    { name: "Pictures", path: "/home/user/Pictures", is_dir: true, size: 4096, modified: now - 86400 },
    { name: "report-2024.pdf", path: "/home/user/report-2024.pdf", is_dir: false, size: 1289456, modified: now - 7200 },
    { name: "Game.XAPK", path: "/home/user/Game.XAPK", is_dir: false, size: 98765432, modified: now - 600 },
    { name: "notes.txt", path: "/home/user/notes.txt", is_dir: false, size: 1536, modified: now - 60 }
  ];
  var remote = { items: [
    { name: "DCIM", path: "/storage/emulated/0/DCIM", isDirectory: true, size: 0, lastModified: now * 1000 },
    { name: "Download", path: "/storage/emulated/0/Download", isDirectory: true, size: 0, lastModified: now * 1000 },
    { name: "Music", path: "/storage/emulated/0/Music", isDirectory: true, size: 0, lastModified: now * 1000 },
    { name: "app-release.apk", path: "/storage/emulated/0/app-release.apk", isDirectory: false, size: 23456789, lastModified: now * 1000 },
    { name: "holiday.mp4", path: "/storage/emulated/0/holiday.mp4", isDirectory: false, size: 734003200, lastModified: now * 1000 }
  ] };
  var withDevice = location.hash !== "#none";
  var answers = {
    load_paired_devices: withDevice ? [dev] : [],
    get_system_roots: ["/", "/home/user"],
    list_local_directory: local,
    save_paired_devices: null,
    discover_devices: [{ ip: "192.168.1.50", id: "tv-1", name: "Living Room TV", port: 8444, is_tv: true }]
  };
  Object.defineProperty(window, "__QLM_IPC__", { value: {
    invoke: function (cmd, args) {
      if (cmd === "qlm_api_request") {
        if (args.url.indexOf("/api/volumes") >= 0) return Promise.resolve(JSON.stringify([{ path: "/storage/emulated/0" }]));
        return Promise.resolve(JSON.stringify(remote));
      }
      if (cmd in answers) return Promise.resolve(answers[cmd]);
      return Promise.resolve(null);
    },
    listen: function () { return Promise.resolve(function () { return Promise.resolve(); }); }
  } });
  if (location.hash === "#home") localStorage.setItem("qlm_last_local_path", "/home/user");
})();
(function () {
  function clickText(text) {
    var els = Array.prototype.slice.call(document.querySelectorAll("button, .device-item"));
    var el = els.find(function (e) { return e.textContent.indexOf(text) >= 0; });
    if (el) el.click();
  }
  if (location.hash === "#modal" || location.hash === "#pin") setTimeout(function () { clickText("Connect Device"); }, 500);
  if (location.hash === "#pin") setTimeout(function () { clickText("Living Room TV"); }, 1500);
})();
