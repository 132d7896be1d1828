#include "gateway/ProviderSettings.h"

#include "platform/gdi/Gdi.h"

namespace vexa {

TFrmProviderSettings* FrmProviderSettings = nullptr;

namespace {

constexpr int kMaxPort = 32000;

template <class T>
T* Place(fw::TWinControl* parent, int left, int top, int width, int height) {
  T* c = new T(parent);
  c->SetParent(parent);
  c->SetBounds(left, top, width, height);
  return c;
}

// How wide the name label's text draws: the dialog font in bold.
int BoldTextWidth(const std::string& text) {
  plat::LOGFONT lf{};
  plat::GetObject(plat::GetStockObject(plat::DEFAULT_GUI_FONT), sizeof lf, &lf);
  lf.lfWeight = plat::FW_BOLD;
  plat::HFONT font = plat::CreateFontIndirect(lf);
  plat::HDC dc = plat::GetDC(0);
  plat::HGDIOBJ old = plat::SelectObject(dc, font);
  plat::SIZE size{};
  plat::GetTextExtentPoint32(dc, text, &size);
  plat::SelectObject(dc, old);
  plat::ReleaseDC(0, dc);
  plat::DeleteObject(font);
  return size.cx;
}

}  // namespace

TFrmProviderSettings::TFrmProviderSettings(fw::TComponent* AOwner) : fw::TForm(AOwner) {
  SetBorderStyle(fw::bsDialog);
  SetCaption("VEXA Client Gateway Settings");
  SetClientWidth(248);
  SetClientHeight(171);
  SetFormStyle(fw::fsStayOnTop);
  SetPosition(fw::poMainFormCenter);

  Label1 = Place<fw::TLabel>(this, 8, 8, 88, 13);
  Label1->SetCaption("Provider Name:");
  lblProviderName = Place<fw::TLabel>(this, 100, 8, 140, 13);
  lblProviderName->SetName("lblProviderName");
  lblProviderName->Font()->SetStyle(fw::TFontStyles{fw::fsBold});
  Label2 = Place<fw::TLabel>(this, 8, 32, 88, 13);
  Label2->SetCaption("IP Address:");
  edtIP = Place<fw::TEdit>(this, 100, 28, 140, 21);
  edtIP->SetName("edtIP");
  edtIP->SetText("");
  Label3 = Place<fw::TLabel>(this, 8, 58, 88, 13);
  Label3->SetCaption("Port:");
  edtPort = Place<fw::TEdit>(this, 100, 54, 57, 21);
  edtPort->SetName("edtPort");
  // Digits only, and no number past the arrows' end.
  edtPort->AcceptsText = [](const std::string& t) {
    return t.size() <= 5 && t.find_first_not_of("0123456789") == std::string::npos &&
           (t.empty() || std::stoi(t) <= kMaxPort);
  };
  updPort = Place<fw::TUpDown>(this, 157, 54, 15, 21);
  updPort->SetName("updPort");
  updPort->SetMin(0);
  updPort->SetMax(kMaxPort);
  updPort->SetThousands(false);
  updPort->SetWrap(false);
  updPort->SetAssociate(edtPort);
  // The bold "Warning:" needs its own column beside the wrapped text.
  Label4 = Place<fw::TLabel>(this, 8, 82, 62, 13);
  Label4->SetCaption("Warning:");
  Label4->Font()->SetStyle(fw::TFontStyles{fw::fsBold});
  Label5 = Place<fw::TLabel>(this, 72, 82, 170, 56);
  Label5->SetWordWrap(true);
  Label5->SetCaption("Changing notify server location will close any currently connected client sessions.");
  btnOK = Place<fw::TButton>(this, 84, 140, 75, 25);
  btnOK->SetName("btnOK");
  btnOK->SetCaption("&OK");
  btnOK->SetDefault(true);
  btnOK->SetModalResult(fw::mrOk);
  btnCancel = Place<fw::TButton>(this, 165, 140, 75, 25);
  btnCancel->SetName("btnCancel");
  btnCancel->SetCaption("Cancel");
  btnCancel->SetCancel(true);
  btnCancel->SetModalResult(fw::mrCancel);
  btnCancel->OnClick = [this](fw::TObject* s) { btnCancelClick(s); };
}

void TFrmProviderSettings::btnCancelClick(fw::TObject*) { Close(); }

// A channel name wider than its place widens the dialog to show it whole;
// the buttons keep to the right edge.
fw::TModalResult TFrmProviderSettings::ShowModal() {
  const int need = BoldTextWidth(lblProviderName->Caption());
  const int extra = lblProviderName->Left() + need + 8 - ClientWidth();
  if (extra > 0) {
    SetClientWidth(ClientWidth() + extra);
    lblProviderName->SetWidth(need);
    for (fw::TButton* b : {btnOK, btnCancel}) b->SetLeft(b->Left() + extra);
  }
  return fw::TForm::ShowModal();
}

}  // namespace vexa
