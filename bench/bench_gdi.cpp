// Software drawing speed on a typical 600 x 240 window: background fills,
// bevel edges and framed panels, small image blits and a dozen lines of text,
// each measured alone and together as one repaint; then a form of that size
// with the standard controls (a log memo, boxes, buttons, a list) repainted
// whole through the controls' own drawing, headless.
//   bench_gdi [seconds per figure]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>

#include "framework/ComCtrls.h"
#include "framework/Forms.h"
#include "framework/StdCtrls.h"
#include "platform/display/Display.h"
#include "platform/gdi/Gdi.h"

using namespace plat;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kW = 600, kH = 240;

double Rate(double seconds, const std::function<void()>& work) {
  work();  // warm caches (glyphs, faces)
  int n = 0;
  auto start = Clock::now();
  double elapsed = 0;
  do {
    work();
    ++n;
    elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  } while (elapsed < seconds);
  return n / elapsed;
}

}  // namespace

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 1.0;
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bm = CreateBitmap(kW, kH, 1, 24, nullptr);
  HGDIOBJ oldBm = SelectObject(dc, bm);
  HDC img = CreateCompatibleDC(0);
  HBITMAP icon = CreateBitmap(16, 16, 1, 24, nullptr);
  HGDIOBJ oldIcon = SelectObject(img, icon);
  RECT all{0, 0, 16, 16};
  FillRect(img, &all, (HBRUSH)GetStockObject(GRAY_BRUSH));
  HFONT font =
      CreateFont(-11, 0, 0, 0, FW_NORMAL, false, false, false, DEFAULT_CHARSET, "MS Sans Serif");
  HGDIOBJ oldFont = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);

  auto fills = [&] {
    RECT r{0, 0, kW, kH};
    FillRect(dc, &r, GetSysColorBrush(COLOR_BTNFACE));
    RECT memo{8, 8, kW - 8, kH - 40};
    FillRect(dc, &memo, GetSysColorBrush(COLOR_WINDOW));
  };
  auto edges = [&] {
    RECT memo{8, 8, kW - 8, kH - 40};
    DrawEdge(dc, &memo, EDGE_SUNKEN, BF_RECT);
    for (int i = 0; i < 3; ++i) {
      RECT panel{3 + i * 200, kH - 19, 3 + i * 200 + 195, kH};
      DrawEdge(dc, &panel, BDR_SUNKENOUTER, BF_RECT | BF_ADJUST);
    }
  };
  auto blits = [&] {
    for (int i = 0; i < 8; ++i) BitBlt(dc, 12 + i * 20, kH - 36, 16, 16, img, 0, 0, SRCCOPY);
  };
  auto text = [&] {
    for (int i = 0; i < 12; ++i) {
      RECT line{12, 12 + i * 14, kW - 12, 26 + i * 14};
      DrawText(dc, "12:00:0" + std::to_string(i % 10) + " Client 127.0.0.1 subscribed to table " +
                       std::to_string(i + 1),
               &line, DT_SINGLELINE | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
  };
  auto repaint = [&] { fills(); edges(); blits(); text(); };

  std::printf("gdi 600x240 fills (2 rects):      %10.0f /s\n", Rate(seconds, fills));
  std::printf("gdi 600x240 edges (4 edges):      %10.0f /s\n", Rate(seconds, edges));
  std::printf("gdi 600x240 blits (8 x 16x16):    %10.0f /s\n", Rate(seconds, blits));
  std::printf("gdi 600x240 text (12 lines):      %10.0f /s\n", Rate(seconds, text));
  std::printf("gdi 600x240 whole repaint:        %10.0f /s\n", Rate(seconds, repaint));

  // The form: every control asks for a paint, the display paints them all.
  setenv("VEXA_HEADLESS", "1", 1);
  fw::Application->Initialize();
  auto* form = fw::CreateFormOf<fw::TForm>(nullptr);
  form->SetBounds(0, 0, kW, kH);
  auto* memo = new fw::TMemo(form);
  memo->SetParent(form);
  memo->SetBounds(8, 8, 380, kH - 48);
  memo->SetScrollBars(fw::ssVertical);
  for (int i = 0; i < 60; ++i)
    memo->Lines()->Add("12:00:0" + std::to_string(i % 10) +
                       " Client 127.0.0.1 subscribed to table " + std::to_string(i + 1));
  auto* list = new fw::TListView(form);
  list->SetParent(form);
  list->SetBounds(396, 8, 196, kH - 48);
  list->SetViewStyle(fw::vsReport);
  list->Columns()->Add()->SetCaption("Table");
  for (int i = 0; i < 12; ++i) list->Items()->Add()->SetCaption("Table " + std::to_string(i));
  int x = 8;
  for (int i = 0; i < 2; ++i, x += 140) {
    auto* edit = new fw::TEdit(form);
    edit->SetParent(form);
    edit->SetBounds(x, kH - 32, 130, 21);
    edit->SetText("127.0.0.1");
  }
  auto* check = new fw::TCheckBox(form);
  check->SetParent(form);
  check->SetBounds(x, kH - 30, 100, 17);
  check->SetCaption("Display Trace");
  auto* button = new fw::TButton(form);
  button->SetParent(form);
  button->SetBounds(kW - 83, kH - 34, 75, 25);
  button->SetCaption("OK");
  auto* label = new fw::TLabel(form);
  label->SetParent(form);
  label->SetBounds(x + 110, kH - 30, 80, 13);
  label->SetCaption("Port:");
  form->Show();
  auto formRepaint = [&] {
    for (int i = 0; i < form->ControlCount(); ++i) form->Controls(i)->Invalidate();
    form->Invalidate();
    FlushDisplay();
  };
  std::printf("form 600x240 standard controls:   %10.0f /s\n", Rate(seconds, formRepaint));
  fw::Free(form);

  SelectObject(dc, oldFont);
  DeleteObject(font);
  SelectObject(img, oldIcon);
  DeleteObject(icon);
  DeleteDC(img);
  SelectObject(dc, oldBm);
  DeleteObject(bm);
  DeleteDC(dc);
  return 0;
}
