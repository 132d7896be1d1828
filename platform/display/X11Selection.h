// The X selections of the X11 backend: PRIMARY and CLIPBOARD offered from an
// unmapped window of the program's own, and read from other programs.
#pragma once

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <string>

namespace plat::display {

class X11Selection {
public:
  explicit X11Selection(Display* dpy);
  // Takes the selection with the text; false when the server gave it to none.
  bool Own(bool primary, const std::string& text);
  // The text of the selection (empty when no program owns it), converted by
  // its owner within a second; false when the owner gave no text in time.
  bool Read(bool primary, std::string* text);
  // Answers a request for a selection it owns and notes losing one; true
  // when the event was one of these.
  bool Handle(const XEvent& ev);

private:
  Atom Selection(bool primary) const { return primary ? XA_PRIMARY : FClipboard; }
  void Answer(const XSelectionRequestEvent& req);
  bool Convert(Atom selection, Atom target, std::string* text);

  Display* FDpy;
  Window FWin = 0;
  Atom FClipboard, FTargets, FUtf8, FProperty;
  bool FOwned[2] = {false, false};  // clipboard, primary
  std::string FText[2];
};

}  // namespace plat::display
