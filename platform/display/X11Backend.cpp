// The X11 backend: one X window per visible top-level window, filled from the
// window's composed backing store; X input becomes the core's input calls.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/shape.h>
#include <X11/keysym.h>

#include <poll.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "platform/display/DisplayInternal.h"
#include "platform/display/X11BackendKeys.h"
#include "platform/display/X11Manager.h"
#include "platform/display/X11Selection.h"
#include "platform/gdi/Gdi.h"

namespace plat::display {
namespace {

int IgnoreXError(Display*, XErrorEvent*) { return 0; }

int Shift(unsigned long mask) {
  int s = 0;
  while (mask && !(mask & 1)) {
    mask >>= 1;
    ++s;
  }
  return s;
}

class X11Backend : public Backend {
public:
  explicit X11Backend(Display* dpy) : FDpy(dpy) {
    FScreen = DefaultScreen(dpy);
    FRoot = RootWindow(dpy, FScreen);
    FVisual = DefaultVisual(dpy, FScreen);
    FDepth = DefaultDepth(dpy, FScreen);
    FGc = DefaultGC(dpy, FScreen);
    FDeleteWindow = XInternAtom(dpy, "WM_DELETE_WINDOW", False);
    FProtocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
    FNetWmName = XInternAtom(dpy, "_NET_WM_NAME", False);
    FUtf8 = XInternAtom(dpy, "UTF8_STRING", False);
    FNetActiveWindow = XInternAtom(dpy, "_NET_ACTIVE_WINDOW", False);
    FNetWmPid = XInternAtom(dpy, "_NET_WM_PID", False);
    FMoveResize = XInternAtom(dpy, "_NET_WM_MOVERESIZE", False);
    FNetWmState = XInternAtom(dpy, "_NET_WM_STATE", False);
    FMaxVert = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_VERT", False);
    FMaxHorz = XInternAtom(dpy, "_NET_WM_STATE_MAXIMIZED_HORZ", False);
    FHidden = XInternAtom(dpy, "_NET_WM_STATE_HIDDEN", False);
    FModal = XInternAtom(dpy, "_NET_WM_STATE_MODAL", False);
    FWmState = XInternAtom(dpy, "WM_STATE", False);
    FFrameExtents = XInternAtom(dpy, "_NET_FRAME_EXTENTS", False);
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) FHost = host;
    // Every window of the program carries its name, so that a desktop can
    // tell the programs apart (and group each one's windows): "beaconhub",
    // class "Beaconhub".
    FResName = program_invocation_short_name;
    FResClass = FResName;
    if (!FResClass.empty()) FResClass[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(FResClass[0])));
    int ev = 0, err = 0;
    FHasShape = XShapeQueryExtension(dpy, &ev, &err);
    FUserTime = ServerTime();
    FSelection = std::make_unique<X11Selection>(dpy);
    SetScreenSize(DisplayWidth(dpy, FScreen), DisplayHeight(dpy, FScreen));
    WatchFd(ConnectionNumber(dpy), EPOLLIN, [this](uint32_t) { ProcessEvents(); });
  }

  ~X11Backend() override {
    UnwatchFd(ConnectionNumber(FDpy));
    if (FServerGone) {
      close(ConnectionNumber(FDpy));  // the rest of the connection is left as it is
      return;
    }
    for (auto& [h, w] : FWindows) XDestroyWindow(FDpy, w.xwin);
    XCloseDisplay(FDpy);
  }

  void NoteServerGone() override {
    int fd = ConnectionNumber(FDpy);
    pollfd p{fd, POLLIN, 0};
    char c;
    if (poll(&p, 1, 0) > 0 && ((p.revents & (POLLHUP | POLLERR)) ||
                               recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0)) {
      FServerGone = true;
    }
  }

  void LeaveToParent() override { close(ConnectionNumber(FDpy)); }

  bool OwnSelection(bool primary, const std::string& text) override {
    const bool owned = FSelection->Own(primary, text);
    Flush(false);
    return owned;
  }
  bool ReadSelection(bool primary, std::string* text) override {
    // An owner that gives no text gives nothing to paste.
    if (!FSelection->Read(primary, text)) text->clear();
    ProcessEvents();  // what came in meanwhile waits in the connection's queue
    return true;
  }

  void Sync(HWND top, const TopState& st) override {
    auto it = FWindows.find(top);
    if (!st.visible) {
      if (it == FWindows.end() && st.create) {
        Create(top, st);
        return;
      }
      if (it != FWindows.end() && it->second.mapped) {
        ReleasePointer(it->second);
        XWithdrawWindow(FDpy, it->second.xwin, FScreen);
        it->second.mapped = false;
      }
      Flush(false);
      return;
    }
    int32_t w = std::max(1, st.rect.right - st.rect.left);
    int32_t h = std::max(1, st.rect.bottom - st.rect.top);
    if (it == FWindows.end()) it = FWindows.find(Create(top, st));
    Win& win = it->second;
    if (win.title != st.title || !win.titled) {
      win.title = st.title;
      win.titled = true;
      XStoreName(FDpy, win.xwin, st.title.c_str());
      XChangeProperty(FDpy, win.xwin, FNetWmName, FUtf8, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(st.title.data()),
                      static_cast<int>(st.title.size()));
    }
    if (!(win.hints == st.hints)) ApplyHints(top, win, st.hints);
    const RECT want = OnScreen(win, st.rect);
    if (win.rect.left != want.left || win.rect.top != want.top || win.rect.right != want.right ||
        win.rect.bottom != want.bottom) {
      XMoveResizeWindow(FDpy, win.xwin, want.left, want.top, static_cast<unsigned>(w),
                        static_cast<unsigned>(h));
      win.rect = want;
    }
    // Minimising is the window manager's work. Without one the window would
    // stay on the screen but never be painted again nor take input, so it
    // stays a normal, live window instead.
    bool iconic = st.iconic;
    if (iconic && !x11::WindowManagerRunning(FDpy, FScreen)) {
      iconic = false;
      BackendRestoreLater(top);
    }
    // A manager that let the window go may have left its last state on it
    // (iconic, when it was hidden from there), and the next one to take it
    // would restore that state.
    if (!win.mapped) XDeleteProperty(FDpy, win.xwin, FWmState);
    if (iconic) {
      win.restoring = false;
      if (win.mapped) XIconifyWindow(FDpy, win.xwin, FScreen);
      else {
        XWMHints wmh{};
        wmh.flags = StateHint;
        wmh.initial_state = IconicState;
        XSetWMHints(FDpy, win.xwin, &wmh);
        XMapWindow(FDpy, win.xwin);
        win.mapped = true;
      }
    } else if (!win.mapped) {
      XWMHints wmh{};
      wmh.flags = StateHint | InputHint;
      wmh.initial_state = NormalState;
      wmh.input = win.popup ? False : True;
      XSetWMHints(FDpy, win.xwin, &wmh);
      // Shown again after hiding, a window keeps its place (or the one it
      // was moved to for its frame to show).
      SetNormalHints(win);
      SetModal(win);
      XMapRaised(FDpy, win.xwin);
      win.mapped = true;
      win.framed = false;
      win.restoring = x11::WindowManagerRunning(FDpy, FScreen);
      win.placed = true;
      win.wantFocus = !win.popup;
    } else if (win.iconic) {
      XMapRaised(FDpy, win.xwin);
      win.restoring = x11::WindowManagerRunning(FDpy, FScreen);
    }
    win.iconic = iconic;
    Flush(false);
  }

  void Destroy(HWND top) override {
    auto it = FWindows.find(top);
    if (it == FWindows.end()) return;
    ReleasePointer(it->second);
    FByXid.erase(it->second.xwin);
    XDestroyWindow(FDpy, it->second.xwin);
    FWindows.erase(it);
    Flush(false);
  }

  void Present(HWND top, int32_t width, int32_t height, const std::vector<uint8_t>& pixels) override {
    auto it = FWindows.find(top);
    if (it == FWindows.end() || !it->second.mapped || width <= 0 || height <= 0) return;
    int32_t stride = DibStride(width, 24);
    if (pixels.size() < static_cast<size_t>(stride) * static_cast<size_t>(height)) return;
    XImage* img = XCreateImage(FDpy, FVisual, static_cast<unsigned>(FDepth), ZPixmap, 0, nullptr,
                               static_cast<unsigned>(width), static_cast<unsigned>(height), 32, 0);
    if (!img) return;
    img->data = static_cast<char*>(malloc(static_cast<size_t>(img->bytes_per_line) * static_cast<size_t>(height)));
    if (!img->data) {
      XDestroyImage(img);
      return;
    }
    bool direct = img->bits_per_pixel == 32 && img->byte_order == LSBFirst &&
                  img->red_mask == 0xFF0000 && img->green_mask == 0xFF00 && img->blue_mask == 0xFF;
    int rs = Shift(img->red_mask), gs = Shift(img->green_mask), bs = Shift(img->blue_mask);
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t* src = pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(stride);
      if (direct) {
        auto* dst = reinterpret_cast<uint8_t*>(img->data) + static_cast<size_t>(y) * static_cast<size_t>(img->bytes_per_line);
        for (int32_t x = 0; x < width; ++x) {
          dst[4 * x] = src[3 * x];
          dst[4 * x + 1] = src[3 * x + 1];
          dst[4 * x + 2] = src[3 * x + 2];
          dst[4 * x + 3] = 0;
        }
      } else {
        for (int32_t x = 0; x < width; ++x) {
          unsigned long p = ((static_cast<unsigned long>(src[3 * x + 2]) << rs) & img->red_mask) |
                            ((static_cast<unsigned long>(src[3 * x + 1]) << gs) & img->green_mask) |
                            ((static_cast<unsigned long>(src[3 * x]) << bs) & img->blue_mask);
          XPutPixel(img, x, y, p);
        }
      }
    }
    XPutImage(FDpy, it->second.xwin, FGc, img, 0, 0, 0, 0, static_cast<unsigned>(width),
              static_cast<unsigned>(height));
    XDestroyImage(img);
  }

  void Shape(HWND top, const std::vector<RECT>& rects, bool none) override {
    auto it = FWindows.find(top);
    if (it == FWindows.end() || !FHasShape) return;
    if (none) {
      XShapeCombineMask(FDpy, it->second.xwin, ShapeBounding, 0, 0, None, ShapeSet);
      return;
    }
    std::vector<XRectangle> xr;
    for (const RECT& r : rects) {
      if (r.right <= r.left || r.bottom <= r.top) continue;
      XRectangle x;
      x.x = static_cast<short>(std::clamp(r.left, -32768, 32767));
      x.y = static_cast<short>(std::clamp(r.top, -32768, 32767));
      x.width = static_cast<unsigned short>(std::clamp(r.right - r.left, 0, 65535));
      x.height = static_cast<unsigned short>(std::clamp(r.bottom - r.top, 0, 65535));
      xr.push_back(x);
    }
    XShapeCombineRectangles(FDpy, it->second.xwin, ShapeBounding, 0, 0, xr.data(),
                            static_cast<int>(xr.size()), ShapeSet, Unsorted);
  }

  void Flush(bool wait) override {
    if (wait) {
      XSync(FDpy, False);
    } else {
      XFlush(FDpy);
    }
    // A round trip may have read events into Xlib's queue: handle them now,
    // as the descriptor will not wake us for them.
    if (XQLength(FDpy) > 0) ProcessEvents();
  }

  void Activate(HWND top) override {
    auto it = FWindows.find(top);
    if (it != FWindows.end() && it->second.mapped && it->second.viewable)
      XSetInputFocus(FDpy, it->second.xwin, RevertToParent, FUserTime);
  }

  bool ManagerPassesKeyboard() override { return x11::WindowManagerRunning(FDpy, FScreen); }

  void NoteUserTime(unsigned long time) override { FUserTime = std::max<Time>(FUserTime, time); }

  void BringToFront(HWND top) override {
    auto it = FWindows.find(top);
    if (it == FWindows.end() || !it->second.mapped) return;
    Win& win = it->second;
    if (x11::WindowManagerRunning(FDpy, FScreen)) {
      // Raising and the keyboard are the manager's: ask it as a taskbar does,
      // for a user's action (source 2), which it does not refuse as stealing focus.
      XRaiseWindow(FDpy, win.xwin);
      x11::AskManager(FDpy, win.xwin, FNetActiveWindow, {2, static_cast<long>(FUserTime)});
    } else if (win.viewable) {
      TakeKeyboard(win);
    } else {
      win.wantFocus = true;
    }
    Flush(false);
  }

  void ActivateInstead(HWND top) override {
    // The manager activated a window a modal one disables, for a click of the
    // user's: this request is as of now, so that the manager does not take
    // it for one older than that click (which it may not have passed on yet).
    if (x11::WindowManagerRunning(FDpy, FScreen)) {
      NoteUserTime(ServerTime());
      BringToFront(top);
    } else {
      Activate(top);
    }
  }

  bool ManagerSizeDrag(HWND top) override {
    auto it = FWindows.find(top);
    if (it == FWindows.end() || !it->second.viewable || FPress.window != it->second.xwin ||
        !ManagerSupports(FMoveResize))
      return false;
    // The manager takes the pointer for the drag: the press's own grab goes
    // first, then the manager sizes the window from where the button went down.
    XUngrabPointer(FDpy, FPress.time);
    // From the bottom-right corner (4), with the left button, asked by an application.
    x11::AskManager(FDpy, it->second.xwin, FMoveResize, {FPress.x, FPress.y, 4, 1, 1});
    Flush(false);
    return true;
  }

  bool DefaultPosition(int32_t width, int32_t height, int32_t* x, int32_t* y) override {
    if (x11::WindowManagerRunning(FDpy, FScreen)) return false;
    // The top-left corners of the windows on the screen now.
    std::set<std::pair<int, int>> taken;
    Window root, parent, *kids = nullptr;
    unsigned n = 0;
    if (XQueryTree(FDpy, FRoot, &root, &parent, &kids, &n)) {
      for (unsigned i = 0; i < n; ++i) {
        XWindowAttributes a;
        if (XGetWindowAttributes(FDpy, kids[i], &a) && a.map_state == IsViewable && !a.override_redirect)
          taken.emplace(a.x, a.y);
      }
      if (kids) XFree(kids);
    }
    const int step = 24;
    const int sw = DisplayWidth(FDpy, FScreen), sh = DisplayHeight(FDpy, FScreen);
    int at = step;
    while (taken.count({at, at}) && at + step + width <= sw && at + step + height <= sh) at += step;
    *x = at;
    *y = at;
    return true;
  }

  unsigned long WindowId(HWND top) const override {
    auto it = FWindows.find(top);
    return it == FWindows.end() ? 0 : it->second.xwin;
  }
  void* Connection() const override { return FDpy; }
  bool FServerGone = false;
  bool IsX11() const override { return true; }

private:
  struct Win {
    Window xwin = 0;
    bool mapped = false;
    bool viewable = false;
    bool iconic = false;
    bool wantFocus = false;
    bool titled = false;
    bool popup = false;
    bool grabbing = false;  // holds the pointer (popups, while viewable)
    bool placed = false;    // shown once: its place is its own from then on
    bool maximized = false;  // as the window manager shows it
    bool framed = false;     // the manager named its frame since it was shown
    // Asked to be shown: until the manager says it shows it, an iconic state
    // it still names, or an unmapping it still reports, is from before.
    bool restoring = false;
    std::string title;
    RECT rect{-1, -1, -1, -1};
    WindowHints hints;
  };

  HWND Create(HWND top, const TopState& st) {
    int32_t w = std::max(1, st.rect.right - st.rect.left);
    int32_t h = std::max(1, st.rect.bottom - st.rect.top);
    XSetWindowAttributes a{};
    a.background_pixmap = None;
    a.bit_gravity = NorthWestGravity;
    a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask |
                   KeyPressMask | KeyReleaseMask | StructureNotifyMask | FocusChangeMask |
                   PropertyChangeMask;
    // A popup is placed where the program puts it, undecorated, like a menu.
    a.override_redirect = st.popup ? True : False;
    Window xw = XCreateWindow(FDpy, FRoot, st.rect.left, st.rect.top, static_cast<unsigned>(w),
                              static_cast<unsigned>(h), 0, FDepth, InputOutput, FVisual,
                              CWBackPixmap | CWBitGravity | CWEventMask | CWOverrideRedirect, &a);
    XSetWMProtocols(FDpy, xw, &FDeleteWindow, 1);
    XClassHint cls{};
    cls.res_name = FResName.data();
    cls.res_class = FResClass.data();
    XSetClassHint(FDpy, xw, &cls);
    // Which process and machine the window is of, so that a desktop (or a
    // script driving it) can tell two copies of a program apart.
    long pid = getpid();
    XChangeProperty(FDpy, xw, FNetWmPid, XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XChangeProperty(FDpy, xw, XA_WM_CLIENT_MACHINE, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(FHost.data()),
                    static_cast<int>(FHost.size()));
    Win& win = FWindows.emplace(top, Win{}).first->second;
    win.xwin = xw;
    win.popup = st.popup;
    win.rect = st.rect;
    FByXid[xw] = top;
    ApplyHints(top, win, st.hints);
    return top;
  }

  void ApplyHints(HWND top, Win& win, const WindowHints& hints) {
    const bool modalChanged = win.hints.modal != hints.modal;
    win.hints = hints;
    SetNormalHints(win);
    if (!win.popup) x11::SetFrameHints(FDpy, win.xwin, hints);
    if (modalChanged && win.mapped) SetModal(win);
    auto o = FWindows.find(hints.owner);
    if (hints.owner && hints.owner != top && o != FWindows.end())
      XSetTransientForHint(FDpy, win.xwin, o->second.xwin);
    else
      XDeleteProperty(FDpy, win.xwin, XA_WM_TRANSIENT_FOR);
  }

  // The program chose the window's place (the manager is not to).
  static bool OwnPlace(const Win& win) { return !win.hints.defaultPosition || win.placed; }

  // The place a window of ours takes under a manager: where the program put
  // it, moved just enough for its frame (as the manager framed our last
  // window of its kind) to lie on the screen.
  RECT OnScreen(const Win& win, RECT r) {
    const int kind = win.hints.dialog ? 1 : 0;
    if (win.popup || !OwnPlace(win) || !FKnowExtents[kind]) return r;
    const int w = r.right - r.left, h = r.bottom - r.top;
    int x = r.left, y = r.top;
    x11::KeepFrameOnScreen(FExtents[kind], DisplayWidth(FDpy, FScreen),
                           DisplayHeight(FDpy, FScreen), w, h, &x, &y);
    return RECT{x, y, x + w, y + h};
  }

  // The manager named the frame round a window: noted for the next window of
  // its kind, and a window it framed partly off the screen moves on.
  void FrameNamed(Win& win) {
    long e[4];
    if (win.popup || !x11::FrameExtents(FDpy, win.xwin, e)) return;
    const int kind = win.hints.dialog ? 1 : 0;
    std::copy(e, e + 4, FExtents[kind]);
    FKnowExtents[kind] = true;
    if (!win.mapped || win.framed) return;
    win.framed = true;
    const RECT r = OnScreen(win, win.rect);
    if (r.left != win.rect.left || r.top != win.rect.top)
      XMoveWindow(FDpy, win.xwin, r.left, r.top);
  }

  // Shown modal, the window asks the manager to keep it in front of the
  // program's others and to activate it in their place (named in its state
  // before it is shown, asked for while it shows).
  void SetModal(Win& win) {
    if (win.popup) return;
    if (win.mapped) {
      x11::AskManager(FDpy, win.xwin, FNetWmState,
                      {win.hints.modal ? 1 : 0, static_cast<long>(FModal), 0, 1});
      return;
    }
    auto atoms = x11::AtomList(FDpy, win.xwin, FNetWmState);
    const auto named = std::remove(atoms.begin(), atoms.end(), FModal);
    if (named == atoms.end() && !win.hints.modal) return;
    atoms.erase(named, atoms.end());
    if (win.hints.modal) atoms.push_back(FModal);
    XChangeProperty(FDpy, win.xwin, FNetWmState, XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(atoms.data()), static_cast<int>(atoms.size()));
  }

  // Size limits, and the place unless the manager is to choose it. The place
  // is the window's own (static gravity): a frame goes round it, so a dialog
  // centred on its main window stays centred and a window shown again does
  // not move by the frame's height. It is given as the user's (some managers
  // place every window themselves unless it is).
  void SetNormalHints(Win& win) {
    XSizeHints h{};
    h.flags = USSize | PWinGravity;
    h.width = win.rect.right - win.rect.left;
    h.height = win.rect.bottom - win.rect.top;
    h.win_gravity = StaticGravity;
    if (OwnPlace(win)) {
      h.flags |= PPosition | USPosition;
      h.x = win.rect.left;
      h.y = win.rect.top;
    }
    if (win.hints.minWidth > 0 || win.hints.minHeight > 0) {
      h.flags |= PMinSize;
      h.min_width = std::max(1, win.hints.minWidth);
      h.min_height = std::max(1, win.hints.minHeight);
    }
    if (win.hints.maxWidth > 0 || win.hints.maxHeight > 0) {
      h.flags |= PMaxSize;
      h.max_width = win.hints.maxWidth > 0 ? win.hints.maxWidth : 32767;
      h.max_height = win.hints.maxHeight > 0 ? win.hints.maxHeight : 32767;
    }
    XSetWMNormalHints(FDpy, win.xwin, &h);
  }

  // The manager names what it can do in _NET_SUPPORTED on the root.
  bool ManagerSupports(Atom what) {
    if (!x11::WindowManagerRunning(FDpy, FScreen)) return false;
    const auto atoms = x11::AtomList(FDpy, FRoot, XInternAtom(FDpy, "_NET_SUPPORTED", False));
    return std::find(atoms.begin(), atoms.end(), what) != atoms.end();
  }

  // The manager changed the window's state: maximised is both ways at once. A
  // window that cannot be maximised asks to be given its size back.
  void StateChanged(HWND top, Win& win) {
    const auto atoms = x11::AtomList(FDpy, win.xwin, FNetWmState);
    const bool maximized = std::count(atoms.begin(), atoms.end(), FMaxVert) != 0 &&
                           std::count(atoms.begin(), atoms.end(), FMaxHorz) != 0;
    if (maximized && !win.hints.maximizable) {
      x11::AskManager(
          FDpy, win.xwin, FNetWmState,
          {0 /* remove */, static_cast<long>(FMaxVert), static_cast<long>(FMaxHorz), 1});
      return;
    }
    if (maximized == win.maximized) return;
    win.maximized = maximized;
    BackendMaximized(top, maximized);
  }

  // The manager minimised a window we want shown. One that has no minimising
  // (a dialog, say) is shown again at once: some managers offer it on every
  // window.
  void Minimised(HWND top, Win& win) {
    if (!win.mapped || win.iconic || win.restoring) return;
    if (!win.hints.minimizable) {
      XMapWindow(FDpy, win.xwin);
      x11::AskManager(FDpy, win.xwin, FNetActiveWindow, {2, static_cast<long>(FUserTime)});
      return;
    }
    win.iconic = true;
    win.restoring = false;
    BackendIconic(top, true);
  }

  // The manager's word on a window's state: some minimise a window by
  // unmapping only its frame, so its WM_STATE (and _NET_WM_STATE_HIDDEN) tell
  // that it went and came back.
  void IconicNamed(HWND top, Win& win) {
    if (!win.mapped) return;
    const long state = x11::WmState(FDpy, win.xwin);
    const auto atoms = x11::AtomList(FDpy, win.xwin, FNetWmState);
    const bool hidden = std::find(atoms.begin(), atoms.end(), FHidden) != atoms.end();
    if (state == NormalState && !hidden) {
      win.restoring = false;
      if (win.iconic) {
        win.iconic = false;
        BackendIconic(top, false);
      }
    } else if (state == IconicState) {
      Minimised(top, win);
    }
  }

  // A popup holds the pointer while it shows: presses on the program's own
  // windows still go to them, presses anywhere else come to the popup. When
  // the pointer cannot be had (another program holds it), the popup closes.
  void HoldPointer(HWND top, Win& win) {
    if (!win.popup || win.grabbing) return;
    int r = XGrabPointer(FDpy, win.xwin, True, ButtonPressMask | ButtonReleaseMask | PointerMotionMask,
                         GrabModeAsync, GrabModeAsync, None, None, CurrentTime);
    if (r == GrabSuccess) {
      win.grabbing = true;
    } else {
      PostMessage(top, WM_CANCELMODE, 0, 0);
    }
  }
  void CancelPopups() {
    for (auto& [h, w] : FWindows)
      if (w.popup && w.mapped) PostMessage(h, WM_CANCELMODE, 0, 0);
  }
  void ReleasePointer(Win& win) {
    if (!win.grabbing) return;
    win.grabbing = false;
    XUngrabPointer(FDpy, CurrentTime);
  }

  // Gives a window the keyboard and raises it, as of the user's last action:
  // when the user went on to another window since (the program was slow to
  // get here), the server keeps the keyboard there and this window stays where
  // it is.
  void TakeKeyboard(Win& win) {
    XSetInputFocus(FDpy, win.xwin, RevertToParent, FUserTime);
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(FDpy, &focus, &revert);
    if (focus == win.xwin) XRaiseWindow(FDpy, win.xwin);
  }

  // The server's time now: the time stamp of a change to a window of our own
  // (kept for the connection's life: a window that comes and goes at once
  // trips up programs that list the windows of the screen).
  Time ServerTime() {
    if (!FClock) FClock = XCreateSimpleWindow(FDpy, FRoot, 0, 0, 1, 1, 0, 0, 0);
    const Window w = FClock;
    XSelectInput(FDpy, w, PropertyChangeMask);
    XChangeProperty(FDpy, w, XA_WM_NAME, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent ev;
    XWindowEvent(FDpy, w, PropertyChangeMask, &ev);
    XSelectInput(FDpy, w, NoEventMask);
    return ev.xproperty.time;
  }

  HWND Find(Window xw) const {
    auto it = FByXid.find(xw);
    return it == FByXid.end() ? 0 : it->second;
  }

  void ProcessEvents() {
    if (FInEvents) return;
    FInEvents = true;
    while (XPending(FDpy) > 0) {
      XEvent ev;
      XNextEvent(FDpy, &ev);
      Handle(ev);
    }
    FInEvents = false;
  }

  void Handle(XEvent& ev) {
    if (FSelection->Handle(ev)) return;
    HWND top = Find(ev.xany.window);
    if (!top) return;
    switch (ev.type) {
      case Expose:
        if (ev.xexpose.count == 0) BackendExposed(top);
        break;
      case ConfigureNotify: {
        auto it = FWindows.find(top);
        if (it == FWindows.end()) break;
        int x = ev.xconfigure.x, y = ev.xconfigure.y;
        Window child;
        XTranslateCoordinates(FDpy, ev.xconfigure.window, FRoot, 0, 0, &x, &y, &child);
        RECT r{x, y, x + ev.xconfigure.width, y + ev.xconfigure.height};
        it->second.rect = r;
        BackendConfigured(top, r);
        break;
      }
      case MapNotify: {
        auto it = FWindows.find(top);
        if (it == FWindows.end()) break;
        it->second.viewable = true;
        if (it->second.iconic) {
          it->second.iconic = false;
          BackendIconic(top, false);
        }
        if (it->second.wantFocus) {
          it->second.wantFocus = false;
          TakeKeyboard(it->second);
        }
        HoldPointer(top, it->second);
        BackendExposed(top);
        break;
      }
      case UnmapNotify: {
        auto it = FWindows.find(top);
        if (it == FWindows.end()) break;
        it->second.viewable = false;
        it->second.grabbing = false;  // the server let the pointer go with the window
        // Unmapped while we still want it shown: the window manager minimised it.
        Minimised(top, it->second);
        break;
      }
      case FocusIn:
        if (ev.xfocus.detail != NotifyPointer) BackendActivated(top, true);
        break;
      case FocusOut:
        // Another program took the keyboard: a popup of ours gives up.
        if (ev.xfocus.mode == NotifyNormal && ev.xfocus.detail == NotifyNonlinear) CancelPopups();
        if (ev.xfocus.detail != NotifyPointer && ev.xfocus.detail != NotifyInferior &&
            ev.xfocus.mode == NotifyNormal)
          BackendActivated(top, false);
        break;
      case PropertyNotify: {
        auto it = FWindows.find(top);
        if (it == FWindows.end()) break;
        const Atom a = ev.xproperty.atom;
        if (a == FNetWmState) StateChanged(top, it->second);
        if (a == FNetWmState || a == FWmState) IconicNamed(top, it->second);
        if (a == FFrameExtents) FrameNamed(it->second);
        break;
      }
      case ClientMessage:
        if (ev.xclient.message_type == FProtocols && ev.xclient.format == 32 &&
            static_cast<Atom>(ev.xclient.data.l[0]) == FDeleteWindow)
          DeliverClose(top);
        break;
      case ButtonPress:
      case ButtonRelease: {
        unsigned b = ev.xbutton.button;
        bool down = ev.type == ButtonPress;
        uint32_t mk = KeyState(ev.xbutton.state);
        if (b == 4 || b == 5) {
          if (down)
            DeliverMouse(top, MouseAction::Wheel, 0, ev.xbutton.x, ev.xbutton.y, mk,
                         b == 4 ? WHEEL_DELTA : -WHEEL_DELTA, static_cast<DWORD>(ev.xbutton.time));
          break;
        }
        int button = b == 1 ? 0 : b == 3 ? 1 : b == 2 ? 2 : -1;
        if (button < 0) break;
        NoteUserTime(ev.xbutton.time);
        if (down)
          FPress = Press{ev.xbutton.window, ev.xbutton.x_root, ev.xbutton.y_root, ev.xbutton.time};
        if (down) {
          auto it = FWindows.find(top);
          if (it != FWindows.end() && it->second.grabbing &&
              (ev.xbutton.x < 0 || ev.xbutton.y < 0 ||
               ev.xbutton.x >= it->second.rect.right - it->second.rect.left ||
               ev.xbutton.y >= it->second.rect.bottom - it->second.rect.top)) {
            // A press outside every window of ours, e.g. on another program.
            PostMessage(top, WM_CANCELMODE, 0, 0);
            break;
          }
        }
        // A popup never takes the keyboard: its owner keeps it, so that the
        // popup is not cancelled as if another program had taken it. Under a
        // window manager the click gives the keyboard through the manager: a
        // program slow to handle its click would take it back afterwards from
        // a window activated since.
        if (down && IsWindowEnabled(top) && !x11::WindowManagerRunning(FDpy, FScreen)) {
          auto it = FWindows.find(top);
          if (it != FWindows.end() && it->second.viewable && !it->second.popup)
            XSetInputFocus(FDpy, it->second.xwin, RevertToParent, ev.xbutton.time);
        }
        DeliverMouse(top, down ? MouseAction::Down : MouseAction::Up, button, ev.xbutton.x,
                     ev.xbutton.y, mk, 0, static_cast<DWORD>(ev.xbutton.time));
        break;
      }
      case MotionNotify:
        DeliverMouse(top, MouseAction::Move, 0, ev.xmotion.x, ev.xmotion.y,
                     KeyState(ev.xmotion.state), 0, static_cast<DWORD>(ev.xmotion.time));
        break;
      case KeyPress:
      case KeyRelease: {
        char buf[16];
        KeySym ks = 0;
        int n = XLookupString(&ev.xkey, buf, sizeof buf, &ks, nullptr);
        int vk = VirtualKey(ks);
        uint32_t ch = ev.type == KeyPress ? FirstCodePoint(buf, n) : 0;
        if (ch == 0x7F) ch = 0;  // Delete makes no character
        bool alt = (ev.xkey.state & Mod1Mask) != 0;
        NoteUserTime(ev.xkey.time);
        DeliverKey(top, ev.type == KeyPress, vk, ch, alt);
        break;
      }
      default: break;
    }
  }

  Display* FDpy;
  int FScreen = 0;
  Window FRoot = 0;
  Visual* FVisual = nullptr;
  int FDepth = 24;
  GC FGc = nullptr;
  Atom FDeleteWindow = 0, FProtocols = 0, FNetWmName = 0, FUtf8 = 0, FNetActiveWindow = 0;
  Atom FNetWmPid = 0, FMoveResize = 0;
  Atom FNetWmState = 0, FMaxVert = 0, FMaxHorz = 0, FHidden = 0, FModal = 0, FWmState = 0,
       FFrameExtents = 0;
  // The frames the manager gave our windows last (left, right, top, bottom),
  // of normal windows [0] and dialogs [1]: a new window's frame is kept on
  // the screen before the manager names its own.
  long FExtents[2][4] = {};
  bool FKnowExtents[2] = {false, false};
  std::string FResName, FResClass, FHost;
  // Where and when a button went down last (root coordinates).
  struct Press {
    Window window = 0;
    int x = 0, y = 0;
    Time time = CurrentTime;
  } FPress;
  // Of the latest click or key the program saw (at first, of its start): the
  // program gives the keyboard as of then, so that a window it gets to late
  // never takes it from one the user went to since.
  Time FUserTime = CurrentTime;
  Window FClock = 0;  // the window ServerTime changes
  bool FHasShape = false;
  bool FInEvents = false;
  std::map<HWND, Win> FWindows;
  std::map<Window, HWND> FByXid;
  std::unique_ptr<X11Selection> FSelection;
};

}  // namespace

std::unique_ptr<Backend> OpenX11Backend() {
  Display* dpy = XOpenDisplay(nullptr);
  if (!dpy) return nullptr;
  XSetErrorHandler(IgnoreXError);
  return std::make_unique<X11Backend>(dpy);
}

}  // namespace plat::display
