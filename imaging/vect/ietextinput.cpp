// Editing the formatted text with keys, mouse and clipboard: caret steps by character, word and
// line on the places the last painting recorded, Shift selections, the key commands, and the
// clipboard as UTF-8 text for other programs plus a block of our own that keeps every
// character's format. The windowed control around the layout is in ietextcontrol.cpp.
#include <algorithm>
#include <cmath>

#include "imaging/vect/iecp1252.h"
#include "imaging/vect/ietextcontrol.h"
#include "platform/ui/caret.h"
#include "platform/ui/clipboard.h"
#include "platform/ui/cursors.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/keytext.h"

// ---- the clipboard block ----------------------------------------------------------------------

std::vector<uint8_t> TIETextMemoBlock::Write() const
{
  const size_t n = Chars.size();
  std::vector<uint8_t> b(n + 1 + TIECharInfo::RecordSize * n, 0);
  std::copy(Chars.begin(), Chars.end(), b.begin());
  for (size_t k = 0; k < n && k < Formats.size(); ++k)
    Formats[k].Write(b.data() + n + 1 + TIECharInfo::RecordSize * k);
  return b;
}

bool TIETextMemoBlock::Parse(const uint8_t* Data, size_t Size)
{
  if (!Data || Size == 0) return false;
  const auto* zero = static_cast<const uint8_t*>(std::memchr(Data, 0, Size));
  if (!zero) return false;
  const size_t n = size_t(zero - Data);
  // The records must all be there: a block from another program may say more than it holds.
  if (n > (Size - 1) / (TIECharInfo::RecordSize + 1) || Size < n * (TIECharInfo::RecordSize + 1) + 1)
    return false;
  std::vector<TIECharInfo> formats(n);
  for (size_t k = 0; k < n; ++k)
    formats[k].Read(Data + n + 1 + TIECharInfo::RecordSize * k);
  Chars.assign(reinterpret_cast<const char*>(Data), n);
  Formats = std::move(formats);
  return true;
}

uint32_t IETextMemoClipboardFormat()
{
  static const uint32_t format = RegisterClipboardFormatA("VAVEVOD TEXTMEMO");
  return format;
}

// ---- index steps --------------------------------------------------------------------------------

bool TIETextLayout::GoBackIdx(int32_t& I) const
{
  if (I > 0) {
    --I;
    return true;
  }
  return false;
}

void TIETextLayout::GoForwardIdx(int32_t& I) const
{
  if (I < TextLen) ++I;
}

namespace {
bool Blank(const std::string& T, int32_t I)
{
  return uint8_t(T[size_t(I)]) < 33;
}
} // namespace

// Both word steps keep the index inside the text, and at 0 on an empty text (never -1).
void TIETextLayout::GoWordBackIdx(int32_t& I) const
{
  I = std::min(I, TextLen) - 1;
  while (I > 0 && Blank(TextBuf, I))
    --I;
  while (I > 0 && !Blank(TextBuf, I))
    --I;
  if (I < 0) I = 0;
  if (I < TextLen && Blank(TextBuf, I)) ++I;
  I = std::clamp(I, 0, std::max(0, TextLen - 1));
}

void TIETextLayout::GoWordForwardIdx(int32_t& I) const
{
  I = std::max(I, -1) + 1;
  while (I < TextLen && Blank(TextBuf, I))
    ++I;
  while (I < TextLen && !Blank(TextBuf, I))
    ++I;
  I = std::clamp(I, 0, std::max(0, TextLen - 1));
}

// ---- line moves and hit test (on the last painting's places) -----------------------------------

// Each walks off the caret's line and steps back onto it; a caret whose line the last painting
// does not place (nothing painted since the text changed) stays where it is, inside the text.
void TIETextLayout::MoveHome()
{
  const int32_t from = CaretPos;
  while (CaretPos > 0 && CharY[size_t(CaretPos)] >= CaretY)
    --CaretPos;
  if (CaretPos > 0 && CaretPos < from) ++CaretPos;
}

void TIETextLayout::MoveEnd()
{
  const int32_t from = CaretPos;
  while (CaretPos < TextLen && CharY[size_t(CaretPos)] == CaretY)
    ++CaretPos;
  if (CaretPos < TextLen && CaretPos > from) --CaretPos;
}

void TIETextLayout::MoveUp()
{
  int32_t p = CaretPos;
  while (p > 0 && CharY[size_t(p)] >= CaretY)
    --p;
  if (CharY[size_t(CaretPos)] == CharY[size_t(p)]) return;
  CaretPos = p;
  while (CaretPos > 0 && CharX[size_t(CaretPos)] > CaretX)
    --CaretPos;
  if (CaretPos + 1 <= TextLen && CharY[size_t(CaretPos) + 1] == CharY[size_t(CaretPos)] &&
      std::abs(CharX[size_t(CaretPos) + 1] - CaretX) < std::abs(CharX[size_t(CaretPos)] - CaretX))
    ++CaretPos;
  if (CharY[size_t(CaretPos)] != CharY[size_t(p)]) CaretPos = p;
}

void TIETextLayout::MoveDown()
{
  int32_t p = CaretPos;
  while (p < TextLen && CharY[size_t(p)] == CaretY)
    ++p;
  if (CharY[size_t(CaretPos)] == CharY[size_t(p)]) return;
  CaretPos = p;
  while (CaretPos < TextLen && CharX[size_t(CaretPos)] < CaretX)
    ++CaretPos;
  if (CaretPos > 0 && CharY[size_t(CaretPos) - 1] == CharY[size_t(CaretPos)] &&
      std::abs(CharX[size_t(CaretPos) - 1] - CaretX) < std::abs(CharX[size_t(CaretPos)] - CaretX))
    --CaretPos;
  if (CharY[size_t(CaretPos)] != CharY[size_t(p)]) CaretPos = p;
}

void TIETextLayout::MoveTo(int X, int Y)
{
  int32_t c = 0;
  while (c < TextLen && CharY[size_t(c)] < Y)
    ++c;
  if (c > 0 && Y <= CharY[size_t(c)]) --c;
  // Back over the characters right of the point, but not past the first of the line: a click
  // in the left margin lands at the line's start, not at the start of the text.
  const int32_t line = CharY[size_t(c)];
  while (c > 0 && CharY[size_t(c) - 1] == line && X < CharX[size_t(c)] - 1)
    --c;
  CaretPos = std::max(0, c);
  CopyCharInfoTo(CaretPos - 1, CurCharInfo);
}

// ---- selection ----------------------------------------------------------------------------------

void TIETextLayout::SStop(int32_t Old, TShiftState Shift)
{
  if (!(Shift & ssShift)) {
    ResetSelection();
    return;
  }
  if (SelStop == 0) {
    SelStart = Old;
    SelStop = CaretPos;
  } else if (Old < CaretPos) {
    if (SelStop >= CaretPos)
      SelStart = CaretPos;
    else
      SelStop = CaretPos;
  } else {
    if (CaretPos < SelStart)
      SelStart = CaretPos;
    else
      SelStop = CaretPos;
  }
  if (SelStart > SelStop) std::swap(SelStart, SelStop);
}

void TIETextLayout::RemoveSelected()
{
  const int32_t lo = std::max(0, SelStart), hi = std::min(SelStop, TextLen);
  if (SelStart >= SelStop) return;
  for (int32_t i = hi - 1; i >= lo; --i)
    DelChar(i);
  CaretPos = std::min(lo, TextLen);
  ResetSelection();
}

// ---- clipboard ----------------------------------------------------------------------------------

bool TIETextLayout::CopyToClipboard()
{
  const int32_t lo = std::max(0, SelStart), hi = std::min(SelStop, TextLen);
  if (hi - lo <= 0 || !OpenClipboard(OwnerWindow())) return false;
  EmptyClipboard();
  const std::string_view chars = std::string_view(TextBuf).substr(size_t(lo), size_t(hi - lo));
  std::string text;
  for (char c : IECp1252ToUtf8(chars)) {
    if (c == '\n') text += '\r';
    text += c;
  }
  std::vector<uint8_t> plain(text.begin(), text.end());
  plain.push_back(0);
  SetClipboardData(CF_TEXT, plain);
  TIETextMemoBlock block;
  block.Chars = std::string(chars);
  for (int32_t i = lo; i < hi; ++i) {
    TIECharInfo r;
    CopyCharInfoTo(i, r);
    block.Formats.push_back(r);
  }
  SetClipboardData(IETextMemoClipboardFormat(), block.Write());
  CloseClipboard();
  return true;
}

bool TIETextLayout::PasteFromClipboard()
{
  return Paste(false);
}

bool TIETextLayout::Paste(bool ReplaceSelection)
{
  if (!OpenClipboard(OwnerWindow())) return false;
  struct TClose
  {
    ~TClose() { CloseClipboard(); }
  } close;
  const uint32_t memo = IETextMemoClipboardFormat();
  if (IsClipboardFormatAvailable(memo)) {
    const std::vector<uint8_t> data = GetClipboardData(memo);
    if (!data.empty()) {
      // A block that holds less than its text says is refused whole: nothing is inserted.
      TIETextMemoBlock block;
      if (!block.Parse(data.data(), data.size())) return false;
      if (ReplaceSelection) RemoveSelected();
      InsertChars(block.Chars, block.Formats.data());
      // Typing goes on in the format of the last character pasted.
      if (!block.Formats.empty()) CurCharInfo = block.Formats.back();
      return true;
    }
  }
  if (!IsClipboardFormatAvailable(CF_TEXT)) return false;
  const std::vector<uint8_t> data = GetClipboardData(CF_TEXT);
  const auto end = std::find(data.begin(), data.end(), uint8_t(0));
  const std::string text = IEUtf8ToCp1252(
      std::string_view(reinterpret_cast<const char*>(data.data()), size_t(end - data.begin())));
  if (ReplaceSelection) RemoveSelected();
  std::string chars;
  chars.reserve(text.size());
  for (char c : text)
    if (c != '\r') chars += c;
  InsertChars(chars, nullptr);
  return true;
}

// ---- keys ----------------------------------------------------------------------------------------

void TIETextLayout::MoveRule(int32_t Old, TShiftState Shift)
{
  if (CaretPos == Old) return;
  CopyCharInfoTo(CaretPos - 1, CurCharInfo);
  SStop(Old, Shift);
  Update();
}

void TIETextLayout::EditKeyDown(uint16_t Key, TShiftState Shift)
{
  const bool ctrl = Shift & ssCtrl, shift = Shift & ssShift;
  const int32_t old = CaretPos;
  switch (Key) {
  case 8:
    if (SelStart < SelStop) {
      RemoveSelected();
      Update();
    } else if (CaretPos > 0) {
      --CaretPos;
      DelChar(CaretPos);
      Update();
    }
    break;
  case 13:
    AddChar('\n');
    Update();
    break;
  case 35:
  case 36:
  case 37:
  case 38:
  case 39:
  case 40:
    EnsureLayout();
    if (Key == 35)
      ctrl ? void(CaretPos = TextLen) : MoveEnd();
    else if (Key == 36)
      ctrl ? void(CaretPos = 0) : MoveHome();
    else if (Key == 37)
      ctrl ? GoWordBackIdx(CaretPos) : void(GoBackIdx(CaretPos));
    else if (Key == 38)
      MoveUp();
    else if (Key == 39)
      ctrl ? GoWordForwardIdx(CaretPos) : GoForwardIdx(CaretPos);
    else
      MoveDown();
    MoveRule(old, Shift);
    break;
  case 45:
    InsertMode = !InsertMode;
    break;
  case 46:
    if (SelStart < SelStop)
      RemoveSelected();
    else
      DelChar(CaretPos);
    Update();
    break;
  case 'B':
  case 'I':
  case 'U':
    if (ctrl) {
      SwitchFontStyle(Key == 'B' ? fsBold : Key == 'I' ? fsItalic : fsUnderline);
      Update();
    }
    break;
  case 'C':
    if (ctrl) CopyToClipboard();
    break;
  case 'E':
  case 'J':
  case 'L':
  case 'R':
    if (ctrl) {
      InsertAlign(Key == 'E' ? iejCenter : Key == 'J' ? iejJustify : Key == 'L' ? iejLeft : iejRight);
      Update();
    }
    break;
  case 'F':
    if (ctrl && !FontLocked) {
      TFontDialog dlg(nullptr);
      TFont* f = dlg.Font();
      f->SetName(IECp1252ToUtf8(CurCharInfo.FontNameBytes()));
      f->SetHeight(CurCharInfo.FontHeight);
      f->SetStyle(CurCharInfo.FontStyle);
      f->SetColor(CurCharInfo.FontColor);
      if (dlg.Execute()) SetXFont(dlg.Font());
      Update();
    }
    break;
  case 'G':
    if (ctrl && !FontLocked) {
      TColorDialog dlg(nullptr);
      dlg.SetColor(CurCharInfo.BackColor);
      if (dlg.Execute()) SetXBackColor(dlg.Color());
      Update();
    }
    break;
  case 'V':
    // The selection goes only when something replaces it.
    if (ctrl) {
      Paste(true);
      Update();
    }
    break;
  case 'X':
    // Cut removes only what the clipboard now holds.
    if (ctrl) {
      if (CopyToClipboard()) RemoveSelected();
      Update();
    }
    break;
  case 112:
  case 113:
    if (shift) {
      Key == 112 ? DecFontSize() : IncFontSize();
      Update();
    }
    break;
  default:
    break;
  }
}

void TIETextLayout::EditKeyPress(char Key)
{
  const auto c = uint8_t(Key);
  if (c >= 32 && c != 127) {
    RemoveSelected();
    if (!InsertMode && CaretPos < TextLen) DelChar(CaretPos);
    AddChar(Key);
  }
  PaintNow();
}

void TIETextLayout::TypeText(const std::string& Utf8)
{
  IEEachCp1252Char(
      Utf8, [this](char C) { EditKeyPress(C); }, [this] { PaintNow(); });
}

// ---- mouse ---------------------------------------------------------------------------------------

void TIETextLayout::EditMouseDown(TShiftState Shift, int X, int Y)
{
  if (!HasFocus()) TakeFocus();
  EnsureLayout();
  if (Shift & ssShift) {
    MoveTo(AnchorX, AnchorY);
    const int32_t old = CaretPos;
    MoveTo(X, Y);
    if (CaretPos != old) {
      SStop(old, Shift);
      Update();
    }
  } else {
    ResetSelection();
    MoveTo(X, Y);
  }
  AnchorX = X;
  AnchorY = Y;
  Update();
  DoCursorMoved();
}

void TIETextLayout::EditMouseMove(TShiftState Shift, int X, int Y)
{
  if (!MouseCaptured()) return;
  EnsureLayout();
  ResetSelection();
  MoveTo(AnchorX, AnchorY);
  const int32_t old = CaretPos;
  MoveTo(X, Y);
  if (CaretPos != old) {
    // A drag selects from the anchor to the point, with or without Shift held.
    SStop(old, Shift | ssShift);
    Update();
  }
  DoCursorMoved();
}

void TIETextLayout::EditDblClick(TShiftState Shift)
{
  if (TextLen <= 0) return;
  ResetSelection();
  int32_t s = CaretPos;
  GoWordBackIdx(s);
  GoWordForwardIdx(CaretPos);
  while (CaretPos > 0 && Blank(TextBuf, CaretPos))
    --CaretPos;
  ++CaretPos;
  CopyCharInfoTo(CaretPos - 1, CurCharInfo);
  // The word is selected whatever keys are held.
  SStop(s, Shift | ssShift);
  Update();
}
