// The windowed text editor: the control that owns a layout, paints it, and hands it the keys,
// mouse and focus messages it receives; and the one-line edit that keeps Tab for focus moves.
// The layout itself is in ietextlayout.cpp, its editing input in ietextinput.cpp.
#include "imaging/vect/ietextcontrol.h"

#include <cmath>
#include <string>

#include "imaging/vect/iecp1252.h"
#include "platform/ui/caret.h"
#include "platform/ui/cursors.h"
#include "platform/ui/keytext.h"

TIETextControl::TIETextControl(TComponent* AOwner) : TCustomControl(AOwner)
{
  TabStop = true;
  SetControlCursor(this, crIBeam);
}

TIETextControl::~TIETextControl()
{
  // The caret is destroyed only while this window owns it, so closing one editor leaves another
  // window's caret alone.
  if (SystemCaretState().Owner == Handle()) DestroyCaret();
}

void TIETextControl::Update()
{
  // Only marks the layout stale; the work waits for the next Paint or EnsureLayout, so several
  // changes in a row cost one layout.
  FDirty = true;
  Invalidate();
}

void TIETextControl::EnsureLayout()
{
  if (FDirty || PaintBitmap->Width() != ClientWidth() || PaintBitmap->Height() != ClientHeight()) Relayout();
}

void TIETextControl::Relayout()
{
  // Cleared before PaintTo runs, so an Update raised during the layout stays pending instead of
  // being lost.
  FDirty = false;
  const int w = ClientWidth(), h = ClientHeight();
  if (PaintBitmap->Width() != w) PaintBitmap->SetWidth(w);
  if (PaintBitmap->Height() != h) PaintBitmap->SetHeight(h);
  ClearBitmap();
  // A zoom that is zero, negative, infinite or NaN counts as 1, which keeps the divisions below
  // valid. At zoom 2, a 301 pixel wide client gives a layout width of 150.
  const double z = std::isfinite(ZoomFactor) && ZoomFactor > 0 ? ZoomFactor : 1.0;
  PaintTo(PaintBitmap->Canvas(), 0, 0, int(std::trunc(w / z)), int(std::trunc(h / z)));
}

void TIETextControl::Paint()
{
  if (!Visible()) return;
  EnsureLayout();
  Canvas()->Draw(0, 0, PaintBitmap.get());
  // The caret shows only in the window that has the focus.
  const TSystemCaretState caret = SystemCaretState();
  if (Focused()) {
    // A caret owned by another window or of the wrong height has to be created again; otherwise
    // moving it is enough.
    if (caret.Owner != Handle() || caret.Bounds.Height() != CaretHeight) {
      CreateCaret(Handle(), nullptr, 0, CaretHeight);
      SetCaretPos(CaretX, CaretY);
      ShowCaret(Handle());
    } else {
      SetCaretPos(CaretX, CaretY);
    }
  } else if (caret.Owner == Handle()) {
    DestroyCaret();
  }
}

void TIETextControl::PaintNow()
{
  FDirty = true;
  Repaint();
}

void TIETextControl::Resize()
{
  TCustomControl::Resize();
  Update();
}

void TIETextControl::WndProc(TMessage& M)
{
  switch (M.Msg) {
  case CM_WANTSPECIALKEY:
    TCustomControl::WndProc(M);
    // Tab (9) and Page Up to Down arrow (33 to 40) are claimed after the base class has answered,
    // so its result cannot override the 1. KeyUp takes a reference, hence the local copy.
    if (M.WParam == 9 || (M.WParam >= 33 && M.WParam <= 40)) {
      M.Result = 1;
      auto key = uint16_t(M.WParam);
      KeyUp(key, TShiftState(M.LParam));
    }
    return;
  case CM_KEYTEXT:
    if (M.WParam) KeyPressText(*reinterpret_cast<const std::string*>(M.WParam));
    return;
  case CN_CHAR: {
    char c = char(M.WParam);
    KeyPress(c);
    M.Result = 1;
    return;
  }
  case WM_CUT:
  case WM_COPY:
  case WM_PASTE: {
    // The virtual key codes of X, C and V: the message takes the same path through KeyDown as the
    // shortcut typed with Ctrl.
    uint16_t key = M.Msg == WM_CUT ? 88 : M.Msg == WM_COPY ? 67 : 86;
    KeyDown(key, ssCtrl);
    return;
  }
  case WM_SETFOCUS:
    TCustomControl::WndProc(M);
    // The repaint this asks for is what creates the caret, since Paint does so once the window is
    // focused.
    Update();
    return;
  case WM_KILLFOCUS:
    TCustomControl::WndProc(M);
    if (SystemCaretState().Owner == Handle()) {
      HideCaret(Handle());
      DestroyCaret();
    }
    return;
  default:
    TCustomControl::WndProc(M);
  }
}

void TIETextControl::KeyDown(uint16_t& Key, TShiftState Shift)
{
  EditKeyDown(Key, Shift);
  TCustomControl::KeyDown(Key, Shift);
}

void TIETextControl::KeyUp(uint16_t& Key, TShiftState Shift)
{
  TCustomControl::KeyUp(Key, Shift);
}

void TIETextControl::KeyPress(char& Key)
{
  EditKeyPress(Key);
  TCustomControl::KeyPress(Key);
}

void TIETextControl::KeyPressText(const std::string& Utf8)
{
  IEEachCp1252Char(
      Utf8, [this](char C) { KeyPress(C); }, [this] { PaintNow(); });
}

void TIETextControl::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  TCustomControl::MouseDown(Button, Shift, X, Y);
  // Set before EditMouseDown, so MouseCaptured already answers true while the press is handled.
  FCaptured = true;
  EditMouseDown(Shift, X, Y);
}

void TIETextControl::MouseMove(TShiftState Shift, int X, int Y)
{
  TCustomControl::MouseMove(Shift, X, Y);
  EditMouseMove(Shift, X, Y);
}

void TIETextControl::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  FCaptured = false;
  TCustomControl::MouseUp(Button, Shift, X, Y);
}

void TIETextControl::DblClick()
{
  TCustomControl::DblClick();
  EditDblClick(0);
}

// ---- the single-line editor ----------------------------------------------------------------------

void TIEEdit::WndProc(TMessage& M)
{
  if (M.Msg == CM_WANTSPECIALKEY) {
    TEdit::WndProc(M);
    if (M.WParam == 9 || (M.WParam >= 33 && M.WParam <= 40)) {
      M.Result = 1;
      auto key = uint16_t(M.WParam);
      KeyUp(key, TShiftState(M.LParam));
    }
    return;
  }
  if (M.Msg == WM_UNDO) {
    // A swap, not a stack: with "ab" stored and "abc" shown, the first undo shows "ab" and stores
    // "abc", and the second brings "abc" back.
    std::string before = FUndoText;
    FUndoText = Text();
    SetText(before);
    M.Result = 1;
    return;
  }
  TEdit::WndProc(M);
}

void TIEEdit::SetEditText(const std::string& Value)
{
  FUndoText = Value;
  SetText(Value);
}

void TIEEdit::KeyPress(char& Key)
{
  // Tab is zeroed through the reference and never reaches the base class.
  if (Key == 9)
    Key = 0;
  else
    TEdit::KeyPress(Key);
}
