#include "platform/display/X11Manager.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <string>

namespace plat::display::x11 {

namespace {

// Up to n 32-bit items of a property of the type (none when it is missing).
std::vector<long> Longs(Display* dpy, Window w, Atom property, Atom type, long n) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::vector<long> v;
  if (XGetWindowProperty(dpy, w, property, 0, n, False, type, &actual, &format, &count, &after,
                         &data) == Success &&
      data && format == 32)
    v.assign(reinterpret_cast<long*>(data), reinterpret_cast<long*>(data) + count);
  if (data) XFree(data);
  return v;
}

}  // namespace

bool WindowManagerRunning(Display* dpy, int screen) {
  const std::string sel = "WM_S" + std::to_string(screen);
  if (XGetSelectionOwner(dpy, XInternAtom(dpy, sel.c_str(), False)) != None) return true;
  const auto check = Longs(dpy, RootWindow(dpy, screen),
                           XInternAtom(dpy, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 1);
  XWindowAttributes a;
  return check.size() == 1 && check[0] != None &&
         XGetWindowAttributes(dpy, static_cast<Window>(check[0]), &a);
}

std::vector<Atom> AtomList(Display* dpy, Window w, Atom property) {
  std::vector<Atom> atoms;
  for (long v : Longs(dpy, w, property, XA_ATOM, 4096)) atoms.push_back(static_cast<Atom>(v));
  return atoms;
}

void AskManager(Display* dpy, Window w, Atom what, std::initializer_list<long> data) {
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = what;
  ev.xclient.format = 32;
  int i = 0;
  for (long v : data) ev.xclient.data.l[i++] = v;
  XSendEvent(dpy, DefaultRootWindow(dpy), False, SubstructureRedirectMask | SubstructureNotifyMask,
             &ev);
}

long WmState(Display* dpy, Window w) {
  const Atom state = XInternAtom(dpy, "WM_STATE", False);
  const auto v = Longs(dpy, w, state, state, 2);
  return v.empty() ? WithdrawnState : v[0];
}

bool FrameExtents(Display* dpy, Window w, long extents[4]) {
  const auto v = Longs(dpy, w, XInternAtom(dpy, "_NET_FRAME_EXTENTS", False), XA_CARDINAL, 4);
  if (v.size() != 4) return false;
  for (int i = 0; i < 4; ++i) extents[i] = std::clamp(v[static_cast<size_t>(i)], 0L, 1000L);
  return true;
}

// The published layout of the _MOTIF_WM_HINTS property: flags, functions,
// decorations, input mode, status.
void SetFrameHints(Display* dpy, Window w, const WindowHints& h) {
  constexpr long kFunctions = 1, kDecorations = 2;
  constexpr long kFnResize = 2, kFnMove = 4, kFnMinimize = 8, kFnMaximize = 16, kFnClose = 32;
  constexpr long kDcBorder = 2, kDcResizeH = 4, kDcTitle = 8, kDcMenu = 16, kDcMinimize = 32,
                 kDcMaximize = 64;
  long fn = kFnMove | (h.resizable ? kFnResize : 0) | (h.minimizable ? kFnMinimize : 0) |
            (h.maximizable ? kFnMaximize : 0) | (h.closable ? kFnClose : 0);
  long dc = 0;
  if (h.decorated)
    dc = kDcBorder | kDcTitle | (h.closable ? kDcMenu : 0) | (h.resizable ? kDcResizeH : 0) |
         (h.minimizable ? kDcMinimize : 0) | (h.maximizable ? kDcMaximize : 0);
  long mwm[5] = {kFunctions | kDecorations, fn, dc, 0, 0};
  const Atom motif = XInternAtom(dpy, "_MOTIF_WM_HINTS", False);
  XChangeProperty(dpy, w, motif, motif, 32, PropModeReplace, reinterpret_cast<unsigned char*>(mwm),
                  5);
  Atom type = XInternAtom(
      dpy, h.dialog ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL", False);
  XChangeProperty(dpy, w, XInternAtom(dpy, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&type), 1);
}

void KeepFrameOnScreen(const long e[4], int screenW, int screenH, int w, int h, int* x, int* y) {
  const long left = e[0], right = e[1], top = e[2], bottom = e[3];
  *x = static_cast<int>(std::max<long>(left, std::min<long>(*x, screenW - right - w)));
  *y = static_cast<int>(std::max<long>(top, std::min<long>(*y, screenH - bottom - h)));
}

}  // namespace plat::display::x11
