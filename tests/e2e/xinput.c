/* Drives X windows that WebDriver cannot reach (the native file chooser) with real input events
 * through the XTest extension. Steps run in order:
 *
 *   qlm-e2e-xinput [wait TITLE SECONDS] [click X Y] [key COMBO] [type TEXT] [sleep MS] ...
 *
 *   wait   waits until a managed window whose title is TITLE exists, then gives it the focus
 *   click  moves the pointer to the screen point and clicks the primary button
 *   key    one key with modifiers, such as "ctrl+l" or "Return" (X keysym names)
 *   type   types TEXT character by character (Latin-1 characters of the US layout)
 *   sleep  waits MS milliseconds
 *
 * Exit code 0 when every step ran, 1 with a message otherwise.
 */
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

static void pause_ms(long ms) {
  struct timespec ts = {ms / 1000, (ms % 1000) * 1000000L};
  nanosleep(&ts, NULL);
}

static int title_is(Display* d, Window w, const char* title) {
  Atom net_name = XInternAtom(d, "_NET_WM_NAME", False);
  Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  int same = 0;
  if (XGetWindowProperty(d, w, net_name, 0, 1024, False, utf8, &type, &format, &n, &after, &data) == Success &&
      data) {
    same = strcmp((const char*)data, title) == 0;
    XFree(data);
    if (same) return 1;
  }
  char* name = NULL;
  if (XFetchName(d, w, &name) && name) {
    same = strcmp(name, title) == 0;
    XFree(name);
  }
  return same;
}

/* The window manager's client list holds the application windows, not its frames. */
static Window find_window(Display* d, const char* title) {
  Atom list = XInternAtom(d, "_NET_CLIENT_LIST", False);
  Atom type;
  int format;
  unsigned long n, after;
  unsigned char* data = NULL;
  Window found = 0;
  if (XGetWindowProperty(d, DefaultRootWindow(d), list, 0, 4096, False, XA_WINDOW, &type, &format, &n, &after,
                         &data) == Success &&
      data) {
    Window* ws = (Window*)data;
    for (unsigned long i = 0; i < n && !found; i++)
      if (title_is(d, ws[i], title)) found = ws[i];
    XFree(data);
  }
  return found;
}

static void activate(Display* d, Window w) {
  XEvent e;
  memset(&e, 0, sizeof e);
  e.xclient.type = ClientMessage;
  e.xclient.window = w;
  e.xclient.message_type = XInternAtom(d, "_NET_ACTIVE_WINDOW", False);
  e.xclient.format = 32;
  e.xclient.data.l[0] = 2; /* from a pager: the window manager obeys without a focus-stealing check */
  e.xclient.data.l[1] = CurrentTime;
  XSendEvent(d, DefaultRootWindow(d), False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
  XFlush(d);
}

static int press_keysym(Display* d, KeySym sym, int with_shift, int with_ctrl) {
  KeyCode code = XKeysymToKeycode(d, sym);
  if (!code) return 0;
  /* A character that sits on the shifted level of its key needs Shift. */
  if (!with_shift && XkbKeycodeToKeysym(d, code, 0, 0) != sym && XkbKeycodeToKeysym(d, code, 0, 1) == sym)
    with_shift = 1;
  KeyCode shift = XKeysymToKeycode(d, XK_Shift_L), ctrl = XKeysymToKeycode(d, XK_Control_L);
  if (with_ctrl) XTestFakeKeyEvent(d, ctrl, True, 0);
  if (with_shift) XTestFakeKeyEvent(d, shift, True, 0);
  XTestFakeKeyEvent(d, code, True, 0);
  XTestFakeKeyEvent(d, code, False, 0);
  if (with_shift) XTestFakeKeyEvent(d, shift, False, 0);
  if (with_ctrl) XTestFakeKeyEvent(d, ctrl, False, 0);
  XSync(d, False);
  pause_ms(15);
  return 1;
}

int main(int argc, char** argv) {
  Display* d = XOpenDisplay(NULL);
  if (!d) {
    fprintf(stderr, "qlm-e2e-xinput: cannot open the display\n");
    return 1;
  }
  int ev, er, maj, min;
  if (!XTestQueryExtension(d, &ev, &er, &maj, &min)) {
    fprintf(stderr, "qlm-e2e-xinput: the display has no XTest extension\n");
    return 1;
  }
  for (int i = 1; i < argc; i++) {
    const char* step = argv[i];
    if (!strcmp(step, "wait") && i + 2 < argc) {
      const char* title = argv[++i];
      long seconds = atol(argv[++i]);
      Window w = 0;
      for (long t = 0; t < seconds * 10 && !w; t++) {
        w = find_window(d, title);
        if (!w) pause_ms(100);
      }
      if (!w) {
        fprintf(stderr, "qlm-e2e-xinput: no window titled \"%s\" within %ld s\n", title, seconds);
        return 1;
      }
      activate(d, w);
      pause_ms(500);
      printf("0x%lx\n", (unsigned long)w);
      fflush(stdout);
    } else if (!strcmp(step, "click") && i + 2 < argc) {
      int x = atoi(argv[++i]), y = atoi(argv[++i]);
      XTestFakeMotionEvent(d, -1, x, y, 0);
      XSync(d, False);
      pause_ms(100);
      XTestFakeButtonEvent(d, 1, True, 0);
      XTestFakeButtonEvent(d, 1, False, 0);
      XSync(d, False);
      pause_ms(100);
    } else if (!strcmp(step, "key") && i + 1 < argc) {
      char combo[128];
      snprintf(combo, sizeof combo, "%s", argv[++i]);
      int shift = 0, ctrl = 0;
      char* name = combo;
      for (char* plus; (plus = strchr(name, '+')) != NULL; name = plus + 1) {
        *plus = 0;
        if (!strcmp(name, "ctrl")) ctrl = 1;
        else if (!strcmp(name, "shift")) shift = 1;
      }
      KeySym sym = XStringToKeysym(name);
      if (sym == NoSymbol || !press_keysym(d, sym, shift, ctrl)) {
        fprintf(stderr, "qlm-e2e-xinput: no key for \"%s\"\n", argv[i]);
        return 1;
      }
    } else if (!strcmp(step, "type") && i + 1 < argc) {
      for (const unsigned char* c = (const unsigned char*)argv[++i]; *c; c++) {
        /* Latin-1 characters are their own keysyms. */
        if (!press_keysym(d, (KeySym)*c, 0, 0)) {
          fprintf(stderr, "qlm-e2e-xinput: no key for '%c'\n", *c);
          return 1;
        }
      }
    } else if (!strcmp(step, "sleep") && i + 1 < argc) {
      pause_ms(atol(argv[++i]));
    } else {
      fprintf(stderr, "qlm-e2e-xinput: bad step \"%s\"\n", step);
      return 1;
    }
  }
  XCloseDisplay(d);
  return 0;
}
