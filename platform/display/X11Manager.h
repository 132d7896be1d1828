// What the X11 backend asks of and reads from a window manager: its requests
// and the properties it keeps on windows and the root (internal to this folder).
#pragma once

#include <X11/Xlib.h>

#include <initializer_list>
#include <vector>

#include "platform/display/Display.h"

namespace plat::display::x11 {

// A manager owns the WM_Sn selection or names its check window on the root.
bool WindowManagerRunning(Display* dpy, int screen);
// The atoms a window property lists (none when it is missing).
std::vector<Atom> AtomList(Display* dpy, Window w, Atom property);
// A request to the manager about a window (a client message to the root).
void AskManager(Display* dpy, Window w, Atom what, std::initializer_list<long> data);
// The ICCCM state the manager gave a window: NormalState, IconicState, or
// WithdrawnState when it gave none.
long WmState(Display* dpy, Window w);
// The widths of the frame round a window (left, right, top, bottom); false
// while the manager has not named them.
bool FrameExtents(Display* dpy, Window w, long extents[4]);
// The frame and the functions the manager offers, and the window's type.
void SetFrameHints(Display* dpy, Window w, const WindowHints& hints);
// A window's place moved just enough for its frame (extents as above) to lie
// on a screen of this size; a frame larger than the screen keeps its top left
// corner on it.
void KeepFrameOnScreen(const long extents[4], int screenW, int screenH, int w, int h, int* x,
                       int* y);

}  // namespace plat::display::x11
