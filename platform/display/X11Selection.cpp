// The X selections: requests answered with UTF8_STRING, STRING (Latin-1) or
// the list of TARGETS; another owner's text read as UTF8_STRING, else STRING.
#include "platform/display/X11Selection.h"

#include <X11/Xatom.h>
#include <poll.h>

#include <chrono>

namespace plat::display {

namespace {

// What one request or answer may carry: far above any text a box holds,
// well below what a server takes in one request.
constexpr size_t kMaxText = 256 * 1024;

std::string Latin1(const std::string& utf8) {
  std::string out;
  for (size_t i = 0; i < utf8.size();) {
    const auto b = static_cast<unsigned char>(utf8[i]);
    const size_t len = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : 2;
    uint32_t cp = len == 1 ? b : b & (0x3F >> (len - 1));
    for (size_t k = 1; k < len && i + k < utf8.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    out += cp <= 0xFF ? static_cast<char>(cp) : '?';
    i += len;
  }
  return out;
}

std::string FromLatin1(const std::string& latin1) {
  std::string out;
  for (char c : latin1) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80) {
      out += c;
    } else {
      out += static_cast<char>(0xC0 | (b >> 6));
      out += static_cast<char>(0x80 | (b & 0x3F));
    }
  }
  return out;
}

}  // namespace

X11Selection::X11Selection(Display* dpy) : FDpy(dpy) {
  FWin = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), -10, -10, 1, 1, 0, 0, 0);
  FClipboard = XInternAtom(dpy, "CLIPBOARD", False);
  FTargets = XInternAtom(dpy, "TARGETS", False);
  FUtf8 = XInternAtom(dpy, "UTF8_STRING", False);
  FProperty = XInternAtom(dpy, "VEXA_SELECTION", False);
}

bool X11Selection::Own(bool primary, const std::string& text) {
  const Atom sel = Selection(primary);
  FText[primary] = text.substr(0, kMaxText);
  XSetSelectionOwner(FDpy, sel, FWin, CurrentTime);
  FOwned[primary] = XGetSelectionOwner(FDpy, sel) == FWin;
  return FOwned[primary];
}

bool X11Selection::Read(bool primary, std::string* text) {
  const Atom sel = Selection(primary);
  const Window owner = XGetSelectionOwner(FDpy, sel);
  if (owner == FWin) {
    *text = FText[primary];
    return true;
  }
  text->clear();
  if (owner == None) return true;
  if (Convert(sel, FUtf8, text)) return true;
  return Convert(sel, XA_STRING, text);
}

bool X11Selection::Convert(Atom selection, Atom target, std::string* text) {
  XDeleteProperty(FDpy, FWin, FProperty);
  XConvertSelection(FDpy, selection, target, FProperty, FWin, CurrentTime);
  XFlush(FDpy);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
  XEvent ev;
  while (!XCheckTypedWindowEvent(FDpy, FWin, SelectionNotify, &ev)) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd p{ConnectionNumber(FDpy), POLLIN, 0};
    poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 50)));
  }
  if (ev.xselection.property == None) return false;
  Atom type = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  const bool got = XGetWindowProperty(FDpy, FWin, FProperty, 0, kMaxText / 4, True, AnyPropertyType,
                                      &type, &format, &count, &after, &data) == Success;
  // Text comes in 8-bit items; an owner sending it in parts (INCR) is not read.
  const bool ok = got && data && format == 8 && (type == FUtf8 || type == XA_STRING);
  if (ok) {
    std::string raw(reinterpret_cast<const char*>(data), count);
    *text = type == XA_STRING ? FromLatin1(raw) : raw;
  }
  if (data) XFree(data);
  return ok;
}

bool X11Selection::Handle(const XEvent& ev) {
  if (ev.type == SelectionRequest && ev.xselectionrequest.owner == FWin) {
    Answer(ev.xselectionrequest);
    return true;
  }
  if (ev.type == SelectionClear && ev.xselectionclear.window == FWin) {
    const bool primary = ev.xselectionclear.selection == XA_PRIMARY;
    if (primary || ev.xselectionclear.selection == FClipboard) FOwned[primary] = false;
    return true;
  }
  return ev.type == SelectionNotify && ev.xselection.requestor == FWin;
}

void X11Selection::Answer(const XSelectionRequestEvent& req) {
  XSelectionEvent reply{};
  reply.type = SelectionNotify;
  reply.display = req.display;
  reply.requestor = req.requestor;
  reply.selection = req.selection;
  reply.target = req.target;
  reply.time = req.time;
  reply.property = None;
  const bool primary = req.selection == XA_PRIMARY;
  // Clients before the current conventions name no property: the target then.
  const Atom prop = req.property == None ? req.target : req.property;
  if ((primary || req.selection == FClipboard) && FOwned[primary]) {
    const std::string& text = FText[primary];
    if (req.target == FTargets) {
      const Atom targets[] = {FTargets, FUtf8, XA_STRING};
      XChangeProperty(FDpy, req.requestor, prop, XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(targets), 3);
      reply.property = prop;
    } else if (req.target == FUtf8 || req.target == XA_STRING) {
      const std::string out = req.target == FUtf8 ? text : Latin1(text);
      XChangeProperty(FDpy, req.requestor, prop, req.target, 8, PropModeReplace,
                      reinterpret_cast<const unsigned char*>(out.data()),
                      static_cast<int>(out.size()));
      reply.property = prop;
    }
  }
  XSendEvent(FDpy, req.requestor, False, NoEventMask, reinterpret_cast<XEvent*>(&reply));
  XFlush(FDpy);
}

}  // namespace plat::display
