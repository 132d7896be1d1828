// What the files of the ControlPaint unit share among themselves; nothing else includes it.
// Drawing owns the look of each control, the menu part the drop-down and the menu bars,
// input the keys, the handlers whether painting through the display is on; what of it
// lasts between messages is kept in the framework's state (FrameworkState.h).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "framework/ComCtrls.h"
#include "framework/Controls.h"
#include "framework/Dialogs.h"
#include "framework/Forms.h"
#include "framework/Menus.h"
#include "framework/StdCtrls.h"
#include "platform/gdi/Gdi.h"

namespace fw::paint {

inline plat::RECT ToRect(const TRect& r) { return plat::RECT{r.Left, r.Top, r.Right, r.Bottom}; }

inline int32_t LoX(plat::LPARAM l) {
  return static_cast<int16_t>(static_cast<uint32_t>(l) & 0xFFFF);
}
inline int32_t HiY(plat::LPARAM l) {
  return static_cast<int16_t>((static_cast<uint32_t>(l) >> 16) & 0xFFFF);
}

inline TCustomForm* FormOf(TControl* c) {
  TControl* top = c;
  while (top->Parent()) top = top->Parent();
  return dynamic_cast<TCustomForm*>(top);
}

// Drawing (ControlPaintDraw.cpp)
bool HasFocus(TWinControl* c);
plat::HFONT GuiFont();
int LineHeight(plat::HDC dc);
int ScreenLineHeight();
int TextWidth(plat::HDC dc, const std::string& s);
void Fill(plat::HDC dc, const plat::RECT& r, int sysColor);
void Text(plat::HDC dc, const std::string& s, plat::RECT r, uint32_t fmt, plat::COLORREF color);
void Line(plat::HDC dc, int x1, int y1, int x2, int y2, plat::COLORREF color);
// The window of c with the controls without a window on it.
void PaintControl(TWinControl* c, plat::HDC dc);
void FillColor(plat::HDC dc, const plat::RECT& r, TColor color);
// A press, drag and release of the left button on a control that acts on
// release (a button, an arrow): the pointer capture, `pressed` while the
// pointer stays on the part pressed (partAt names it, 1 when the control has
// one), then push(part) when released there. True when the message was one
// of these.
bool PressInput(TWinControl* c, TMessage& m, bool& pressed, int& part,
                const std::function<int(int32_t, int32_t)>& partAt,
                const std::function<void(int)>& push);
int MemoVisibleLines(TCustomMemo* m, int lh);
int ListHeaderHeight(int lh);
std::vector<std::pair<TTabSheet*, plat::RECT>> TabRects(TPageControl* p, plat::HDC dc);

// The icon of a message box: a 32 x 32 picture in its bounds.
class TDialogIconControl : public TGraphicControl {
public:
  TDialogIconControl(TComponent* AOwner, TDialogIcon Icon) : TGraphicControl(AOwner), FIcon(Icon) {}
  TDialogIcon Icon() const { return FIcon; }
  void DisplayPaint(plat::HDC DC) override;

private:
  TDialogIcon FIcon;
};

// The menu bar: a control along the top of a form with a main menu (ControlPaintMenu.cpp).
class TMenuBar : public TCustomControl {
public:
  TMenuBar(TCustomForm* Form, TMainMenu* Menu);
  ~TMenuBar() override;
  TMainMenu* Menu() const { return FMenu; }
  // Item rectangles in the bar's client coordinates.
  std::vector<plat::RECT> ItemRects();
  void PaintWindow(plat::HDC DC) override;
  bool DisplayMouse(TMessage& Message) override;

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  TMainMenu* FMenu;
};

TMenuBar* MenuBarOf(TCustomForm* form);
bool MenuKey(TWinControl* c, int vk, bool alt);
// The letter a caption underlines (after a single "&"), upper case; 0 for none.
int AccelOf(const std::string& caption);
// A letter or digit key (or Alt with one) that chooses a button of the form by
// its underlined letter; true when one was pressed.
bool ButtonKey(TWinControl* c, int vk, bool alt);
void OpenDropDown(TControl* owner, TMenuItem* root, int32_t screenX, int32_t screenY);
void CloseDropDown();
// A drop-down is open (anywhere; within the form when one is given).
bool DropDownShown();
bool DropDownShownIn(TControl* form);

// Input (ControlPaintInput.cpp); each returns after handling the message or passing it on.
bool MouseMessage(TWinControl* c, TMessage& m);  // true when used
void KeyDown(TWinControl* c, TMessage& m);
void KeyUp(TWinControl* c, TMessage& m);
void CharMessage(TWinControl* c, TMessage& m);
// The byte offset in one line of text (drawn from x 0 in the GUI font)
// nearest to x.
size_t OffsetAtX(const std::string& text, int32_t x);
size_t PrevChar(const std::string& s, size_t pos);
size_t NextChar(const std::string& s, size_t pos);
std::string Utf8(uint32_t cp);
// The arrows an edit is bound to (its up-down's Associate), null for none.
TUpDown* UpDownOf(TCustomEdit* e);

}  // namespace fw::paint
