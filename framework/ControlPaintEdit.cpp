// Edit boxes through the display: the selection (mouse drag, double-click,
// Shift with the caret keys, Ctrl+A), the clipboard (Ctrl+C, Ctrl+X, Ctrl+V),
// typing over the selection, and the text drawn with it highlighted.
#include <algorithm>

#include "framework/ComCtrls.h"
#include "framework/ControlPaint.h"
#include "framework/ControlPaintInternal.h"
#include "framework/FrameworkState.h"
#include "framework/StdCtrls.h"
#include "platform/display/Clipboard.h"
#include "platform/display/Display.h"
#include "platform/gdi/Gdi.h"

namespace fw {

using namespace plat;
using namespace paint;

namespace {

// Control characters typing makes with Ctrl held.
constexpr uint32_t kCtrlA = 1, kCtrlC = 3, kBackspace = 8, kCtrlV = 0x16, kCtrlX = 0x18;

// A double-click selects the word under the pointer: the run of characters
// up to the blanks on either side (an address or a number is one word).
bool Blank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

namespace paint {

size_t OffsetAtX(const std::string& text, int32_t x) {
  HDC dc = GetDC(0);
  HGDIOBJ old = SelectObject(dc, GuiFont());
  size_t pos = 0;
  int left = 0;
  while (pos < text.size()) {
    const size_t next = NextChar(text, pos);
    const int right = TextWidth(dc, text.substr(0, next));
    if (x < (left + right + 1) / 2) break;  // nearer the character's left edge
    pos = next;
    left = right;
  }
  SelectObject(dc, old);
  ReleaseDC(0, dc);
  return pos;
}

}  // namespace paint

size_t TCustomEdit::Caret() const { return std::min(FCaret, Text().size()); }
size_t TCustomEdit::Anchor() const { return std::min(FAnchor, Text().size()); }
int TCustomEdit::SelStart() const { return static_cast<int>(std::min(Caret(), Anchor())); }
int TCustomEdit::SelLength() const {
  return static_cast<int>(std::max(Caret(), Anchor())) - SelStart();
}

std::string TCustomEdit::SelText() const {
  return Text().substr(static_cast<size_t>(SelStart()), static_cast<size_t>(SelLength()));
}

void TCustomEdit::Select(int AnchorAt, int CaretAt) {
  const int size = static_cast<int>(Text().size());
  FAnchor = static_cast<size_t>(std::clamp(AnchorAt, 0, size));
  FCaret = static_cast<size_t>(std::clamp(CaretAt, 0, size));
  Invalidate();
}

void TCustomEdit::SelectAll() { Select(0, static_cast<int>(Text().size())); }

// What of Value fits over the selection within the length limit (whole characters).
std::string TCustomEdit::Fitting(const std::string& Value) const {
  std::string put = Value;
  if (FMaxLength > 0) {
    const size_t keep =
        std::min(Text().size() - static_cast<size_t>(SelLength()), static_cast<size_t>(FMaxLength));
    while (put.size() > static_cast<size_t>(FMaxLength) - keep)
      put.erase(PrevChar(put, put.size()));
  }
  return put;
}

void TCustomEdit::SetSelText(const std::string& Value) {
  std::string t = Text();
  const size_t from = static_cast<size_t>(SelStart());
  const std::string put = Fitting(Value);
  t.replace(from, static_cast<size_t>(SelLength()), put);
  SetText(t);
  Select(static_cast<int>(from + put.size()), static_cast<int>(from + put.size()));
}

void TCustomEdit::UserInsert(const std::string& Value) {
  const std::string put = Fitting(Value);
  if (ReadOnly() || put.empty()) return;
  std::string t = Text();
  t.replace(static_cast<size_t>(SelStart()), static_cast<size_t>(SelLength()), put);
  if (AcceptsText && !AcceptsText(t)) return;
  SetSelText(put);
}

void TCustomEdit::PublishSelection() {
  if (SelLength() > 0) SetPrimarySelection(SelText());
}

void TCustomEdit::CopyToClipboard() {
  if (SelLength() > 0) SetClipboardText(SelText());
}

void TCustomEdit::CutToClipboard() {
  if (SelLength() == 0) return;
  CopyToClipboard();
  SetSelText("");
}

// One line comes in: the text up to its first line break.
void TCustomEdit::PasteFromClipboard() {
  const std::string t = GetClipboardText();
  UserInsert(t.substr(0, t.find_first_of("\r\n")));
}

void TCustomEdit::PaintWindow(HDC dc) {
  RECT edge{0, 0, Width(), Height()};
  DrawEdge(dc, &edge, EDGE_SUNKEN, BF_RECT | BF_ADJUST);
  Fill(dc, edge, Enabled() ? COLOR_WINDOW : COLOR_BTNFACE);
  const std::string text = Text();
  // Scroll only as far as keeps the caret in view, and no further than the
  // text's end needs.
  const int caretX = TextWidth(dc, text.substr(0, Caret()));
  const int avail = std::max(1, static_cast<int>(edge.right - edge.left) - 4);
  FScrollX = std::clamp(FScrollX, std::max(0, caretX - avail), caretX);
  FScrollX = std::min(FScrollX, std::max(0, TextWidth(dc, text) - avail));
  IntersectClipRect(dc, edge.left, edge.top, edge.right, edge.bottom);
  const int lh = LineHeight(dc);
  const int cy = (edge.top + edge.bottom - lh) / 2;
  const int x0 = edge.left + 2 - FScrollX;
  RECT tr{x0, edge.top, edge.right + 1000, edge.bottom};
  paint::Text(dc, text, tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
              GetSysColor(Enabled() ? COLOR_WINDOWTEXT : COLOR_GRAYTEXT));
  const bool focused = HasFocus(this);
  if (focused && SelLength() > 0) {
    // The selection: its text light on the highlight, over the plain text.
    const size_t from = static_cast<size_t>(SelStart());
    const int sx = x0 + TextWidth(dc, text.substr(0, from));
    const int ex = x0 + TextWidth(dc, text.substr(0, from + static_cast<size_t>(SelLength())));
    Fill(dc, RECT{sx, cy, ex, cy + lh}, COLOR_HIGHLIGHT);
    int saved = SaveDC(dc);
    IntersectClipRect(dc, sx, cy, ex, cy + lh);
    paint::Text(dc, text, tr, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX,
                GetSysColor(COLOR_HIGHLIGHTTEXT));
    RestoreDC(dc, saved);
  }
  if (focused) {
    const int x = x0 + caretX;
    Line(dc, x, cy + 1, x, cy + lh - 1, GetSysColor(COLOR_WINDOWTEXT));
  }
}

bool TCustomEdit::DisplayMouse(TMessage& m) {
  const bool shift = (static_cast<uint32_t>(m.WParam) & MK_SHIFT) != 0;
  const auto at = [&] { return static_cast<int>(OffsetAtX(Text(), LoX(m.LParam) - 4 + FScrollX)); };
  switch (m.Msg) {
    case WM_LBUTTONDOWN:
      Select(shift ? static_cast<int>(Anchor()) : at(), at());
      FSelecting = true;
      SetCapture(Handle());
      break;
    case WM_LBUTTONDBLCLK: {
      const std::string t = Text();
      size_t from = static_cast<size_t>(at()), to = from;
      while (from > 0 && !Blank(t[from - 1])) --from;
      while (to < t.size() && !Blank(t[to])) ++to;
      Select(static_cast<int>(from), static_cast<int>(to));
      PublishSelection();
      break;
    }
    case WM_MOUSEMOVE:
      if (FSelecting && GetCapture() == Handle()) Select(static_cast<int>(Anchor()), at());
      break;
    case WM_LBUTTONUP:
      if (!FSelecting) break;
      FSelecting = false;
      if (GetCapture() == Handle()) ReleaseCapture();
      PublishSelection();
      break;
    default: break;
  }
  return false;  // the mouse events follow
}

bool TCustomEdit::DisplayKey(int Key) {
  // The box of an up-down steps its value; Left and Right stay the caret's.
  if (TUpDown* u = UpDownOf(this); u && u->StepKey(Key, false)) return true;
  const bool shift = St().shift;
  const std::string t = Text();
  size_t caret = Caret();
  const size_t anchor = Anchor(), from = std::min(caret, anchor), to = std::max(caret, anchor);
  switch (Key) {
    case VK_LEFT: caret = !shift && from != to ? from : PrevChar(t, caret); break;
    case VK_RIGHT: caret = !shift && from != to ? to : NextChar(t, caret); break;
    case VK_HOME: caret = 0; break;
    case VK_END: caret = t.size(); break;
    case VK_INSERT:
      if (shift) PasteFromClipboard();
      return true;
    case VK_DELETE:
      if (ReadOnly()) return true;
      if (shift) {
        CutToClipboard();
      } else {
        if (from == to) Select(static_cast<int>(caret), static_cast<int>(NextChar(t, caret)));
        SetSelText("");
      }
      return true;
    default: return false;
  }
  Select(static_cast<int>(shift ? anchor : caret), static_cast<int>(caret));
  if (shift) PublishSelection();
  return true;
}

bool TCustomEdit::DisplayChar(uint32_t Ch) {
  switch (Ch) {
    case kCtrlA:
      SelectAll();
      PublishSelection();
      return true;
    case kCtrlC: CopyToClipboard(); return true;
    case kCtrlX:
      if (!ReadOnly()) CutToClipboard();
      return true;
    case kCtrlV: PasteFromClipboard(); return true;
    default: break;
  }
  if (ReadOnly()) return true;
  if (Ch == kBackspace) {
    if (SelLength() == 0 && Caret() > 0)
      Select(static_cast<int>(PrevChar(Text(), Caret())), static_cast<int>(Caret()));
    SetSelText("");
    return true;
  }
  if (Ch >= 32 && Ch != 0x7F) UserInsert(Utf8(Ch));
  return true;
}

bool TCustomEdit::DisplayFocus(bool Gained) {
  FSelecting = false;
  // Coming to the box selects its text, so that typing replaces it; a press
  // of the mouse then places the caret where it went down.
  if (Gained && FAutoSelect) SelectAll();
  return false;
}

}  // namespace fw
