// The environment set up before GTK and WebKit start: what this machine lacks, told to them so
// that they neither start helpers that outlive the program nor paint through a software GL.
#include "shell/gtk/environment.hpp"

#include <glib.h>

#include <sys/stat.h>

#include <string>

namespace qlm::shell {

namespace {

// True when the machine has a GPU that WebKit could paint with.
bool has_render_node() {
  GDir* dri = g_dir_open("/dev/dri", 0, nullptr);
  if (!dri)
    return false;
  bool found = false;
  while (const char* name = g_dir_read_name(dri))
    found = found || g_str_has_prefix(name, "renderD");
  g_dir_close(dri);
  return found;
}

} // namespace

// Without a GPU, GL is a software rasteriser (llvmpipe), and Skia painting the page's tiles
// through it costs the web process seconds of CPU at start and a GL copy of every tile. Skia's
// CPU painting draws the same pixels for far less. Compositing itself stays on: the page's
// backdrop blur (its glass panels, the dialog's veil) exists only there, and turning it off
// (hardware acceleration "never") would draw those unblurred. A value the user set wins.
void paint_on_cpu_without_gpu() {
  if (!has_render_node())
    g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);
}

// Without a session bus, GIO and libdbus start one of their own on first use (dbus-launch
// --autolaunch), and the accessibility bridges of GTK and of the web process start the
// accessibility bus on it: each detaches from the program and outlives it. Where no bus is
// there to find, the program, and the web processes that inherit its environment, are told so
// before anything looks for one; libsecret then fails at once and the token key falls back to
// its key file.
void stay_off_missing_session_bus() {
  if (g_getenv("DBUS_SESSION_BUS_ADDRESS"))
    return;
  // The per-user bus that GIO and libdbus look for when the variable is unset.
  if (const char* runtime = g_getenv("XDG_RUNTIME_DIR")) {
    std::string bus = std::string(runtime) + "/bus";
    struct stat st {};
    if (stat(bus.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
      return;
  }
  // An address of no transport: every connection attempt fails without launching anything.
  g_setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", TRUE);
  g_setenv("NO_AT_BRIDGE", "1", TRUE);
}

} // namespace qlm::shell
