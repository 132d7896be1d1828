// Standard controls: label, edit, memo, button, check box.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "framework/Controls.h"
#include "framework/Graphics.h"

namespace fw {

class TCustomLabel : public TGraphicControl {
public:
  explicit TCustomLabel(TComponent* AOwner);
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value);
  bool AutoSize() const { return FAutoSize; }
  void SetAutoSize(bool Value) { FAutoSize = Value; }
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  bool Transparent() const { return FTransparent; }
  void SetTransparent(bool Value);
  bool ShowAccelChar() const { return FShowAccelChar; }
  void SetShowAccelChar(bool Value);
  TWinControl* FocusControl() const { return FFocusControl; }
  void SetFocusControl(TWinControl* Value);
  void DisplayPaint(plat::HDC DC) override;
  // The label's font. Labels draw in the dialog font; its Style (bold,
  // italic, underline, strike-out) is what a label changes; a change repaints.
  TFont* Font() const { return FFont.get(); }

protected:
  void Notification(TComponent* AComponent, TOperation Operation) override;

private:
  std::unique_ptr<TFont> FFont;
  TAlignment FAlignment = taLeftJustify;
  bool FAutoSize = true;
  bool FWordWrap = false;
  bool FTransparent = false;
  bool FShowAccelChar = true;
  TWinControl* FFocusControl = nullptr;
};

class TLabel : public TCustomLabel {
public:
  explicit TLabel(TComponent* AOwner) : TCustomLabel(AOwner) {}
};

// A single-line text box. OnChange fires after every change of the text.
class TCustomEdit : public TWinControl {
public:
  explicit TCustomEdit(TComponent* AOwner);
  void SetText(const std::string& Value) override;
  bool ReadOnly() const { return FReadOnly; }
  void SetReadOnly(bool Value) { FReadOnly = Value; }
  int MaxLength() const { return FMaxLength; }  // 0: no limit
  void SetMaxLength(int Value);
  bool Modified() const { return FModified; }
  void SetModified(bool Value) { FModified = Value; }
  void Clear() { SetText(""); }

  // The selection: SelLength bytes of the text from SelStart (UTF-8 byte
  // offsets); the caret stands at its moving end. A new text leaves the
  // caret at its end with nothing selected.
  int SelStart() const;
  int SelLength() const;
  void SetSelStart(int Value) { Select(Value, Value); }
  void SetSelLength(int Value) { Select(SelStart(), SelStart() + Value); }
  std::string SelText() const;
  // Replaces the selection (or inserts at the caret) with Value, as typing does.
  void SetSelText(const std::string& Value);
  // Selects from Anchor to Caret (byte offsets, kept within the text).
  void Select(int Anchor, int Caret);
  void SelectAll();
  // The clipboard: the selection copied or cut to it, its text pasted over
  // the selection. The selection is also the display's primary selection.
  void CopyToClipboard();
  void CutToClipboard();
  void PasteFromClipboard();
  // The whole text is selected when the keyboard comes to the box.
  bool AutoSelect() const { return FAutoSelect; }
  void SetAutoSelect(bool Value) { FAutoSelect = Value; }
  // What typing and pasting may make of the text: a change to a text this
  // refuses is not made (a number box takes digits only). Empty: any text.
  std::function<bool(const std::string& NewText)> AcceptsText;

  void PaintWindow(plat::HDC DC) override;
  bool DisplayMouse(TMessage& Message) override;
  bool DisplayKey(int Key) override;
  bool DisplayChar(uint32_t Ch) override;
  bool TakesText() const override { return true; }
  bool DisplayFocus(bool Gained) override;

  TNotifyEvent OnChange;

protected:
  virtual void Change();
  friend class TMemoStrings;

private:
  size_t Caret() const;
  size_t Anchor() const;
  void PublishSelection();
  // Puts the user's text over the selection when the box takes it.
  void UserInsert(const std::string& Value);
  std::string Fitting(const std::string& Value) const;
  bool FReadOnly = false;
  int FMaxLength = 0;
  bool FModified = false;
  bool FAutoSelect = true;
  bool FSelecting = false;  // the left button drags the selection
  size_t FCaret = std::string::npos, FAnchor = std::string::npos;  // npos: the end
  int FScrollX = 0;  // pixels of the text scrolled out to the left
};

class TEdit : public TCustomEdit {
public:
  explicit TEdit(TComponent* AOwner) : TCustomEdit(AOwner) {}
};

enum TScrollStyle { ssNone, ssHorizontal, ssVertical, ssBoth };

class TCustomMemo;

// The lines of a memo: a string list that keeps the memo's text and fires its
// OnChange after each change (once at the end of an update bracket).
class TMemoStrings : public TStringList {
public:
  explicit TMemoStrings(TCustomMemo* Memo) : FMemo(Memo) {}

protected:
  void Changed() override;
  void SetUpdateState(bool Updating) override;

private:
  TCustomMemo* FMemo;
};

class TCustomMemo : public TCustomEdit {
public:
  explicit TCustomMemo(TComponent* AOwner);
  ~TCustomMemo() override;
  TStrings* Lines() const { return FLines.get(); }
  void SetLines(TStrings* Value) { FLines->Assign(Value); }
  // The text is the lines joined with CR LF (see TStrings::Text).
  std::string Text() const override;
  void SetText(const std::string& Value) override;
  TScrollStyle ScrollBars() const { return FScrollBars; }
  void SetScrollBars(TScrollStyle Value) { FScrollBars = Value; }
  bool WordWrap() const { return FWordWrap; }
  void SetWordWrap(bool Value);
  // The background behind the lines; a log memo may take its form's colour.
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  // bsNone draws no sunken edge: the lines reach the memo's bounds.
  TBorderStyle BorderStyle() const { return FBorderStyle; }
  void SetBorderStyle(TBorderStyle Value);

  void PaintWindow(plat::HDC DC) override;
  bool DisplayMouse(TMessage& Message) override;
  bool DisplayKey(int Key) override;
  bool DisplayChar(uint32_t) override { return false; }
  bool DisplayFocus(bool) override { return false; }

private:
  friend class TMemoStrings;
  void ScrollLines(int Delta);
  int FTopLine = 0;        // the first row in view (a wrapped line takes several)
  int FLineCount = -1;     // lines at the last paint: new ones bring the last into view
  bool FFollowEnd = true;  // the last row was in view: it stays so when the memo is resized
  // The rows the lines make at a width, kept until the lines or the width change.
  std::vector<std::string> FRows;
  int FRowsWidth = -1;
  void LinesChanged();
  std::unique_ptr<TMemoStrings> FLines;
  TScrollStyle FScrollBars = ssNone;
  bool FWordWrap = true;
  TColor FColor = clWindow;
  TBorderStyle FBorderStyle = bsSingle;
  bool FSettingText = false;
};

class TMemo : public TCustomMemo {
public:
  explicit TMemo(TComponent* AOwner) : TCustomMemo(AOwner) {}
};

class TButtonControl : public TWinControl {
public:
  explicit TButtonControl(TComponent* AOwner);
  // Held down with the mouse, the pointer on it.
  bool Pressed() const { return FPressed; }
  bool DisplayMouse(TMessage& Message) override;

protected:
  // A click with the mouse or the space bar.
  virtual void Pushed() { Click(); }
  bool DisplayChar(uint32_t Ch) override;

private:
  bool FPressed = false;
};

// A push button. Click fires OnClick and, with a ModalResult, sets it on the
// parent form (which ends a modal form).
class TButton : public TButtonControl {
public:
  explicit TButton(TComponent* AOwner);
  void Click() override;
  bool Default() const { return FDefault; }
  void SetDefault(bool Value) { FDefault = Value; }
  bool Cancel() const { return FCancel; }
  void SetCancel(bool Value) { FCancel = Value; }
  int32_t ModalResult() const { return FModalResult; }
  void SetModalResult(int32_t Value) { FModalResult = Value; }
  void PaintWindow(plat::HDC DC) override;
  bool DisplayKey(int Key) override;

private:
  bool FDefault = false;
  bool FCancel = false;
  int32_t FModalResult = 0;
};

enum TCheckBoxState { cbUnchecked, cbChecked, cbGrayed };

// A check box. Changing Checked (or State) fires OnClick, as a user's click does.
class TCheckBox : public TButtonControl {
public:
  explicit TCheckBox(TComponent* AOwner);
  bool Checked() const { return FState == cbChecked; }
  void SetChecked(bool Value) { SetState(Value ? cbChecked : cbUnchecked); }
  TCheckBoxState State() const { return FState; }
  void SetState(TCheckBoxState Value);
  bool AllowGrayed() const { return FAllowGrayed; }
  void SetAllowGrayed(bool Value) { FAllowGrayed = Value; }
  TAlignment Alignment() const { return FAlignment; }
  void SetAlignment(TAlignment Value) { FAlignment = Value; }
  // A user's click: checked <-> unchecked (through grayed when allowed).
  void Toggle();
  void PaintWindow(plat::HDC DC) override;

protected:
  void Pushed() override { Toggle(); }

private:
  TCheckBoxState FState = cbUnchecked;
  bool FAllowGrayed = false;
  TAlignment FAlignment = taRightJustify;
};

}  // namespace fw
