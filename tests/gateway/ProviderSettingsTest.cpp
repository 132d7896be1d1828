// labels: integration
// The provider settings dialog opened from the gateway's main form, without a
// display: what OK writes back to the channel's registry key, and where the
// dialog stands.
#include "gateway/ProviderSettings.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "framework/Dialogs.h"
#include "gateway/KWVReg.h"
#include "gateway/MainGateway.h"
#include "platform/gdi/Gdi.h"
#include "tests/support/TestSession.h"

namespace vexa {
namespace {

class ProviderSettingsTest : public ::testing::Test {
protected:
  test::TestSession Session;
  TFrmGatewayMain* Form = nullptr;

  void SetUp() override { std::remove(TFrmGatewayMain::IniFileName().c_str()); }
  void TearDown() override {
    fw::SetDialogResponder(nullptr);
    if (Form) fw::Free(Form);
    std::remove(TFrmGatewayMain::IniFileName().c_str());
  }
  // The gateway's form as the program makes it: the application's main form.
  void Make(const std::string& channel) {
    SetGatewayArguments({channel});
    fw::Application->CreateForm(Form);
  }
  // Answers the settings dialog with what the callback returns.
  void Respond(std::function<int(TFrmProviderSettings*)> answer) {
    fw::SetDialogResponder([answer](const fw::TDialogRequest& r) {
      auto* dialog = dynamic_cast<TFrmProviderSettings*>(r.Form);
      return dialog ? answer(dialog) : 0;
    });
  }
};

// The port box's arrows keep to 0..32000, but a working stored port beyond
// shows as it is and OK writes it back unchanged: the server stays found.
TEST_F(ProviderSettingsTest, AStoredPortBeyondTheArrowsSurvivesOk) {
  WriteProviderSettings("High", "127.0.0.1", "36313");
  Make("High");
  std::string shown;
  int position = 0;
  Respond([&](TFrmProviderSettings* d) {
    shown = d->edtPort->Text();
    position = d->updPort->Position();
    return fw::mrOk;
  });
  Form->ProviderSettings1Click(Form);
  EXPECT_EQ(shown, "36313");
  EXPECT_EQ(position, 32000);
  std::string address, port;
  ASSERT_TRUE(ReadProviderSettings("High", address, port));
  EXPECT_EQ(address, "127.0.0.1");
  EXPECT_EQ(port, "36313");
  EXPECT_EQ(Form->VexaNotifyProvider1->NotifyServerPort(), 36313);

  WriteProviderSettings("High", "127.0.0.1", "31999");
  Form->ProviderSettings1Click(Form);
  EXPECT_EQ(shown, "31999");
}

TEST_F(ProviderSettingsTest, DialogStandsCentredOnTheMainFormWithItsFixedClientArea) {
  WriteProviderSettings("Place", "127.0.0.1", "5501");
  Make("Place");
  Form->SetBounds(100, 200, 606, 162);
  int left = -1, top = -1, width = 0, height = 0, clientW = 0, clientH = 0;
  Respond([&](TFrmProviderSettings* d) {
    left = d->Left();
    top = d->Top();
    width = d->Width();
    height = d->Height();
    clientW = d->ClientWidth();
    clientH = d->ClientHeight();
    EXPECT_EQ(d->Caption(), "VEXA Client Gateway Settings");
    EXPECT_EQ(d->FormStyle(), fw::fsStayOnTop);
    EXPECT_EQ(d->BorderStyle(), fw::bsDialog);
    EXPECT_TRUE(d->lblProviderName->Font()->Style().Contains(fw::fsBold));
    EXPECT_TRUE(d->Label4->Font()->Style().Contains(fw::fsBold));
    EXPECT_FALSE(d->Label5->Font()->Style().Contains(fw::fsBold));
    return fw::mrCancel;
  });
  Form->ProviderSettings1Click(Form);
  EXPECT_EQ(clientW, 248);
  EXPECT_EQ(clientH, 171);
  EXPECT_EQ(left, 100 + (606 - width) / 2);
  EXPECT_EQ(top, 200 + (162 - height) / 2);
}

// A long channel name widens the dialog to show it whole, the buttons at the right edge.
TEST_F(ProviderSettingsTest, ALongChannelNameShowsWhole) {
  const std::string name = "Warehouse and Dispatch Notifications of the North Building";
  WriteProviderSettings(name, "127.0.0.1", "5500");
  Make(name);
  int nameRight = 0, clientW = 0, cancelRight = 0;
  Respond([&](TFrmProviderSettings* d) {
    nameRight = d->lblProviderName->Left() + d->lblProviderName->Width();
    clientW = d->ClientWidth();
    cancelRight = d->btnCancel->Left() + d->btnCancel->Width();
    return fw::mrCancel;
  });
  Form->ProviderSettings1Click(Form);
  plat::HDC dc = plat::GetDC(0);
  plat::SelectObject(dc, plat::GetStockObject(plat::DEFAULT_GUI_FONT));
  plat::SIZE plain{};
  plat::GetTextExtentPoint32(dc, name, &plain);
  plat::ReleaseDC(0, dc);
  EXPECT_GT(nameRight - 100, plain.cx);  // bold is wider still
  EXPECT_LE(nameRight, clientW - 8);
  EXPECT_EQ(cancelRight, clientW - 8);
}

}  // namespace
}  // namespace vexa
