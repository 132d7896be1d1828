// Keyboard and mouse input of the controls drawn through the display.
#include <algorithm>
#include <cctype>
#include <functional>
#include <memory>

#include "framework/ComCtrls.h"
#include "framework/ControlPaint.h"
#include "framework/ControlPaintInternal.h"
#include "framework/Dialogs.h"
#include "framework/ExtCtrls.h"
#include "framework/Forms.h"
#include "framework/FrameworkState.h"
#include "framework/Menus.h"
#include "framework/StdCtrls.h"
#include "platform/display/Display.h"
#include "platform/gdi/Gdi.h"

namespace fw {

using namespace plat;
using namespace paint;

namespace paint {

namespace {

bool LetterOrDigit(int vk) { return (vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9'); }

}  // namespace

std::string Utf8(uint32_t cp) {
  std::string s;
  if (cp < 0x80) {
    s += static_cast<char>(cp);
  } else if (cp < 0x800) {
    s += static_cast<char>(0xC0 | (cp >> 6));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    s += static_cast<char>(0xE0 | (cp >> 12));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x110000) {
    s += static_cast<char>(0xF0 | (cp >> 18));
    s += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    s += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    s += static_cast<char>(0x80 | (cp & 0x3F));
  }
  return s;
}

// Byte offset of the character before / after pos in UTF-8 text.
size_t PrevChar(const std::string& s, size_t pos) {
  if (pos == 0) return 0;
  --pos;
  while (pos > 0 && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) --pos;
  return pos;
}
size_t NextChar(const std::string& s, size_t pos) {
  if (pos >= s.size()) return s.size();
  ++pos;
  while (pos < s.size() && (static_cast<unsigned char>(s[pos]) & 0xC0) == 0x80) ++pos;
  return pos;
}

namespace {

// ---------------------------------------------------------------------------
// Keyboard

// The first visible, enabled control of class T on root (or below) that matches.
template <class T>
T* FindControl(TWinControl* root, const std::function<bool(T*)>& match) {
  for (int i = 0; i < root->ControlCount(); ++i) {
    TControl* c = root->Controls(i);
    if (auto* t = dynamic_cast<T*>(c); t && t->Visible() && t->Enabled() && match(t)) return t;
    if (auto* w = dynamic_cast<TWinControl*>(c); w && w->Visible()) {
      if (T* f = FindControl<T>(w, match)) return f;
    }
  }
  return nullptr;
}

TButton* FindButton(TWinControl* root, bool wantDefault) {
  return FindControl<TButton>(
      root, [wantDefault](TButton* b) { return wantDefault ? b->Default() : b->Cancel(); });
}

}  // namespace

TUpDown* UpDownOf(TCustomEdit* e) {
  TCustomForm* form = FormOf(e);
  return form ? FindControl<TUpDown>(form, [e](TUpDown* u) { return u->Associate() == e; })
              : nullptr;
}

namespace {

void CollectTabStops(TWinControl* parent, std::vector<TWinControl*>& out) {
  std::vector<std::pair<int, TWinControl*>> kids;
  int n = 0;
  for (int i = 0; i < parent->ControlCount(); ++i) {
    auto* w = dynamic_cast<TWinControl*>(parent->Controls(i));
    if (!w || !w->Visible() || !w->Enabled()) continue;
    int order = w->TabOrder() >= 0 ? w->TabOrder() : 1000000;
    kids.push_back({order * 1000 + n++, w});
  }
  std::stable_sort(kids.begin(), kids.end(), [](auto& a, auto& b) { return a.first < b.first; });
  for (auto& [o, w] : kids) {
    if (w->TabStop() && w->CanFocus()) out.push_back(w);
    CollectTabStops(w, out);
  }
}

// Tab moves to the next tab stop (Shift+Tab back), Escape closes an open
// drop-down. True when the key was used.
bool TabKey(TWinControl* c, TCustomForm* form, int vk) {
  if (vk == VK_ESCAPE && DropDownShown()) {
    CloseDropDown();
    return true;
  }
  if (vk != VK_TAB) return false;
  TWinControl* cur = c == form ? nullptr : c;
  if (TWinControl* next = FindNextTabStop(form, cur, !St().shift)) next->SetFocus();
  return true;
}

// Enter presses the default button, Escape the cancel button (when the
// control with the keyboard did not use the key). True when one was pressed.
bool DialogKey(TCustomForm* form, int vk) {
  if (vk != VK_RETURN && vk != VK_ESCAPE) return false;
  TButton* b = FindButton(form, vk == VK_RETURN);
  if (!b) return false;
  b->Click();  // last: may free the form
  return true;
}

// ---------------------------------------------------------------------------
// Mouse

TShiftState ShiftOf(WPARAM w) {
  TShiftState s;
  auto k = static_cast<uint32_t>(w);
  if (k & MK_SHIFT) s.Include(ssShift);
  if (k & MK_CONTROL) s.Include(ssCtrl);
  if (k & MK_LBUTTON) s.Include(ssLeft);
  if (k & MK_RBUTTON) s.Include(ssRight);
  if (k & MK_MBUTTON) s.Include(ssMiddle);
  return s;
}

TControl* GraphicChildAt(TWinControl* c, int32_t x, int32_t y) {
  for (int i = c->ControlCount() - 1; i >= 0; --i) {
    TControl* g = c->Controls(i);
    if (dynamic_cast<TWinControl*>(g) || !g->Visible()) continue;
    if (x >= g->Left() && x < g->Left() + g->Width() && y >= g->Top() && y < g->Top() + g->Height())
      return g;
  }
  return nullptr;
}

void TakeFocus(TWinControl* c) {
  if (c->TabStop() && c->CanFocus() && !HasFocus(c)) c->SetFocus();
}

}  // namespace

bool PressInput(TWinControl* c, TMessage& m, bool& pressed, int& part,
                const std::function<int(int32_t, int32_t)>& partAt,
                const std::function<void(int)>& push) {
  const int32_t x = LoX(m.LParam), y = HiY(m.LParam);
  const bool inside = x >= 0 && y >= 0 && x < c->Width() && y < c->Height();
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
      SetCapture(c->Handle());
      pressed = true;
      part = partAt(x, y);
      c->Invalidate();
      return true;
    case WM_MOUSEMOVE:
      if (GetCapture() == c->Handle()) {
        const bool now = inside && partAt(x, y) == part;
        if (now != pressed) {
          pressed = now;
          c->Invalidate();
        }
      }
      return true;
    case WM_LBUTTONUP: {
      if (GetCapture() != c->Handle()) return true;
      const bool fire = pressed;
      pressed = false;
      ReleaseCapture();
      c->Invalidate();
      if (fire) push(part);  // last: it may free the form
      return true;
    }
    default: return false;
  }
}

bool MouseMessage(TWinControl* c, TMessage& m) {
  int32_t x = LoX(m.LParam), y = HiY(m.LParam);
  TShiftState shift = ShiftOf(m.WParam);
  UINT msg = m.Msg;
  bool down = msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK;
  TCustomForm* form = FormOf(c);
  // A press anywhere but on the menu bar (which opens and closes its own)
  // closes an open drop-down.
  if ((down || msg == WM_RBUTTONDOWN) && DropDownShown() && !(form && MenuBarOf(form) == c))
    CloseDropDown();
  if (down) TakeFocus(c);
  if (c->DisplayMouse(m)) return true;
  if (msg == WM_MOUSEWHEEL) {
    int notches =
        static_cast<int16_t>((static_cast<uint32_t>(m.WParam) >> 16) & 0xFFFF) / WHEEL_DELTA;
    (void)notches;
    return true;
  }
  // Plain mouse events of the control, or of the label under the point.
  TControl* target = c;
  int32_t tx = x, ty = y;
  if (TControl* g = GraphicChildAt(c, x, y)) {
    target = g;
    tx -= g->Left();
    ty -= g->Top();
  }
  switch (msg) {
    case WM_LBUTTONDOWN: target->MouseDown(mbLeft, shift, tx, ty); break;
    case WM_LBUTTONDBLCLK:
      target->MouseDown(mbLeft, shift + TShiftState{ssDouble}, tx, ty);
      target->DblClick();
      break;
    case WM_RBUTTONDOWN: target->MouseDown(mbRight, shift, tx, ty); break;
    case WM_MOUSEMOVE: target->MouseMove(shift, tx, ty); break;
    case WM_RBUTTONUP: {
      target->MouseUp(mbRight, shift, tx, ty);
      if (TPopupMenu* pm = target->PopupMenu(); pm && pm->AutoPopup()) {
        TPoint sp = target->ClientToScreen(Point(tx, ty));
        RECT fr;
        TCustomForm* form = FormOf(target);
        if (form && form->HandleAllocated() && GetWindowRect(form->Handle(), &fr)) {
          sp = Point(sp.X - form->Left() + fr.left, sp.Y - form->Top() + fr.top);
        }
        pm->SetPopupComponent(target);
        pm->Popup(sp.X, sp.Y);
        OpenDropDown(target, pm->Items(), sp.X, sp.Y);
      }
      break;
    }
    case WM_LBUTTONUP:
      target->MouseUp(mbLeft, shift, tx, ty);
      if (target->ControlStyle().Contains(csClickEvents)) {
        target->Click();  // last: may free the form
      }
      break;
    default: return false;
  }
  return true;
}

void KeyDown(TWinControl* c, TMessage& m) {
  int vk = m.WParam;
  if (vk == VK_SHIFT) St().shift = true;
  St().chosenByKey = 0;
  if (MenuKey(c, vk, false) || ButtonKey(c, vk, false)) {
    if (LetterOrDigit(vk)) St().chosenByKey = vk;
    return;
  }
  TCustomForm* form = FormOf(c);
  if (form && TabKey(c, form, vk)) return;
  if (c->DisplayKey(vk)) return;
  if (form && DialogKey(form, vk)) return;
  c->DefaultHandler(m);
}

void KeyUp(TWinControl* c, TMessage& m) {
  if (m.WParam == VK_SHIFT) St().shift = false;
  c->DefaultHandler(m);
}

void CharMessage(TWinControl* c, TMessage& m) {
  auto ch = static_cast<uint32_t>(m.WParam);
  int& chosen = St().chosenByKey;
  if (chosen != 0 && ch < 0x80 && std::toupper(static_cast<int>(ch)) == chosen) {
    chosen = 0;
    return;
  }
  if (!c->DisplayChar(ch)) c->DefaultHandler(m);
}

bool ButtonKey(TWinControl* c, int vk, bool alt) {
  // Without Alt an edit takes the letter as text.
  if (!LetterOrDigit(vk) || (!alt && c->TakesText())) return false;
  TCustomForm* form = FormOf(c);
  TButton* b =
      form ? FindControl<TButton>(form, [vk](TButton* b) { return AccelOf(b->Caption()) == vk; })
           : nullptr;
  if (!b) return false;
  b->Click();  // last: may free the form
  return true;
}

}  // namespace paint

// ---------------------------------------------------------------------------
// The input of each kind of control

bool TButtonControl::DisplayMouse(TMessage& m) {
  int part = 1;
  return PressInput(
      this, m, FPressed, part, [](int32_t, int32_t) { return 1; }, [this](int) { Pushed(); });
}

bool TButtonControl::DisplayChar(uint32_t Ch) {
  if (Ch != ' ') return false;
  Pushed();
  return true;
}

bool TButton::DisplayKey(int Key) {
  if (Key != VK_RETURN) return false;
  Click();
  return true;
}

bool TUpDown::StepKey(int Key, bool Sideways) {
  const bool next = Key == VK_UP || Key == VK_PRIOR || (Sideways && Key == VK_RIGHT);
  const bool prev = Key == VK_DOWN || Key == VK_NEXT || (Sideways && Key == VK_LEFT);
  if (!ArrowKeys() || (!next && !prev)) return false;
  const int steps = Key == VK_PRIOR || Key == VK_NEXT ? 10 : 1;
  for (int i = 0; i < steps; ++i) ClickButton(next ? btNext : btPrev);
  return true;
}

bool TUpDown::DisplayMouse(TMessage& m) {
  return PressInput(
      this, m, FPressed, FPressedPart,
      [this](int32_t x, int32_t y) {
        if (Orientation() == udHorizontal) return x >= Width() / 2 ? 1 : 2;
        return y < Height() / 2 ? 1 : 2;
      },
      [this](int part) { ClickButton(part == 1 ? btNext : btPrev); });
}

void TCustomMemo::ScrollLines(int Delta) {
  FTopLine = std::max(0, FTopLine + Delta);
  FFollowEnd = false;  // the next paint tells whether the end is in view again
  Invalidate();
}

bool TCustomMemo::DisplayMouse(TMessage& m) {
  const int32_t x = LoX(m.LParam), y = HiY(m.LParam);
  if (m.Msg == WM_MOUSEWHEEL) {
    ScrollLines(-3 * (static_cast<int16_t>((static_cast<uint32_t>(m.WParam) >> 16) & 0xFFFF) /
                      WHEEL_DELTA));
    return true;
  }
  // The scroll bar: its arrow buttons a line, the track above the middle a
  // page up, below it a page down.
  if ((m.Msg != WM_LBUTTONDOWN && m.Msg != WM_LBUTTONDBLCLK) ||
      (ScrollBars() != ssVertical && ScrollBars() != ssBoth) || x < Width() - 18)
    return false;
  const int edge = BorderStyle() != bsNone ? 2 : 0;
  const int side = std::min(16, (Height() - 2 * edge) / 2);
  const int page = MemoVisibleLines(this, ScreenLineHeight());
  if (y < edge + side)
    ScrollLines(-1);
  else if (y >= Height() - edge - side)
    ScrollLines(1);
  else
    ScrollLines(y < Height() / 2 ? -page : page);
  return true;
}

bool TCustomMemo::DisplayKey(int Key) {
  const int page = MemoVisibleLines(this, ScreenLineHeight());
  switch (Key) {
    case VK_UP: ScrollLines(-1); return true;
    case VK_DOWN: ScrollLines(1); return true;
    case VK_PRIOR: ScrollLines(-page); return true;
    case VK_NEXT: ScrollLines(page); return true;
    case VK_RETURN: return !ReadOnly();  // a line break, not the default button
    default: return false;
  }
}

bool TListView::DisplayMouse(TMessage& m) {
  if (m.Msg == WM_MOUSEWHEEL) {
    const int notches =
        static_cast<int16_t>((static_cast<uint32_t>(m.WParam) >> 16) & 0xFFFF) / WHEEL_DELTA;
    FTopLine = std::max(0, FTopLine - 3 * notches);
    Invalidate();
    return true;
  }
  if (m.Msg == WM_LBUTTONDOWN || m.Msg == WM_LBUTTONDBLCLK) {
    const int lh = ScreenLineHeight(), y = HiY(m.LParam);
    const int top = 2 + (ViewStyle() == vsReport ? ListHeaderHeight(lh) : 0);
    if (y >= top) {
      const int row = (y - top) / lh + FTopLine;
      if (row >= 0 && row < Items()->Count()) SetSelected(Items()->Item(row));
    }
  }
  return false;
}

bool TListView::DisplayKey(int Key) {
  if ((Key != VK_DOWN && Key != VK_UP) || Items()->Count() == 0) return false;
  const int cur = Selected() ? Selected()->Index() : -1;
  const int next = Key == VK_DOWN ? std::min(cur + 1, Items()->Count() - 1) : std::max(cur - 1, 0);
  if (next != cur) SetSelected(Items()->Item(next));
  return true;
}

bool TPageControl::DisplayMouse(TMessage& m) {
  if (m.Msg == WM_LBUTTONDOWN || m.Msg == WM_LBUTTONDBLCLK) {
    const int32_t x = LoX(m.LParam), y = HiY(m.LParam);
    HDC dc = GetDC(0);
    HGDIOBJ old = SelectObject(dc, GuiFont());
    auto tabs = TabRects(this, dc);
    SelectObject(dc, old);
    ReleaseDC(0, dc);
    for (auto& [sheet, r] : tabs) {
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom) {
        ChangeActivePage(sheet);
        break;
      }
    }
  }
  return false;
}

bool TPageControl::DisplayKey(int Key) {
  if (Key != VK_RIGHT && Key != VK_LEFT) return false;
  SelectNextPage(Key == VK_RIGHT);
  return true;
}

TWinControl* FindNextTabStop(TCustomForm* Form, TWinControl* Current, bool GoForward) {
  if (!Form) return nullptr;
  std::vector<TWinControl*> stops;
  paint::CollectTabStops(Form, stops);
  if (stops.empty()) return nullptr;
  auto it = std::find(stops.begin(), stops.end(), Current);
  if (it == stops.end()) return GoForward ? stops.front() : stops.back();
  size_t i = static_cast<size_t>(it - stops.begin());
  size_t n = stops.size();
  return stops[GoForward ? (i + 1) % n : (i + n - 1) % n];
}

}  // namespace fw
