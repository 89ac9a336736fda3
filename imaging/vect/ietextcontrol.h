// The formatted text editor: multi-line text in which every character has its own format (face,
// height, style, colours, background and paragraph alignment), laid out in a box with word
// wrap, margins, zoom and a growing box, and edited with keys, mouse and the clipboard.
//
// TIETextLayout is the whole editor without a window: the text, the format pool, the caches, the
// layout that paints into any canvas, the caret moves and the key and mouse commands. The vector
// layer paints memos through one of these (no widget is made) and edits them through
// TIETextControl, the windowed control that adds painting into its window, the system caret,
// focus and the mouse capture. Text crosses the library's edge as UTF-8 (SetText, Text, typed
// characters, the desktop clipboard); inside, one byte is one Windows-1252 character, because the
// index arrays, caches and the clipboard block count characters as bytes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/vect/ietextformat.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"
#include "platform/ui/controls.h"
#include "platform/ui/stdctrls.h"

// Clipboard messages the control answers like the keys Ctrl+X, Ctrl+C and Ctrl+V.
constexpr uint32_t WM_CUT = 0x0300;
constexpr uint32_t WM_COPY = 0x0301;
constexpr uint32_t WM_PASTE = 0x0302;
// A character sent to the control; it answers 1.
constexpr uint32_t CN_CHAR = 0xBD02;

// Measures characters for the layout. The platform's fonts measure through the canvas; tests
// use fixed glyphs so that positions are exact whatever fonts are installed.
class TIETextMetrics
{
public:
  virtual ~TIETextMetrics() = default;
  // Advance of one Windows-1252 character in the canvas's font.
  virtual int CharWidth(TCanvas* Canvas, uint8_t Char) = 0;
  // Cell height (ascent plus descent) and internal leading of the canvas's font.
  virtual void FontHeights(TCanvas* Canvas, int& Height, int& Leading) = 0;
};

// The canvas's own fonts (GetTextMetricsA and the text width), shared by every editor.
TIETextMetrics* IECanvasTextMetrics();

// Every character Width pixels wide, every font Height high with Leading of internal leading.
class TIEFixedTextMetrics : public TIETextMetrics
{
public:
  explicit TIEFixedTextMetrics(int Width = 10, int Height = 10, int Leading = 0)
      : FWidth(Width), FHeight(Height), FLeading(Leading)
  {
  }
  int CharWidth(TCanvas*, uint8_t) override { return FWidth; }
  void FontHeights(TCanvas*, int& Height, int& Leading) override
  {
    Height = FHeight;
    Leading = FLeading;
  }

private:
  int FWidth, FHeight, FLeading;
};

// The "VAVEVOD TEXTMEMO" clipboard block of n characters: the characters (line feeds as 10), a
// zero, then n records of 280 bytes. Parse refuses a block that is shorter than its text says
// (281 x n + 1 bytes) and returns false, filling nothing.
struct TIETextMemoBlock
{
  std::string Chars; // Windows-1252
  std::vector<TIECharInfo> Formats;

  std::vector<uint8_t> Write() const;
  bool Parse(const uint8_t* Data, size_t Size);
};

// The clipboard format number of "VAVEVOD TEXTMEMO" (registered once per process).
uint32_t IETextMemoClipboardFormat();

class TIETextLayout
{
public:
  TIETextLayout();
  virtual ~TIETextLayout();
  TIETextLayout(const TIETextLayout&) = delete;
  TIETextLayout& operator=(const TIETextLayout&) = delete;

  // ---- state (public, as the borrowers read and set it) ----
  // The text, one Windows-1252 byte per character; line breaks are single line feeds. The
  // text, the index array and the format pool are lent by the memo being edited: moved in
  // before Init and moved back afterwards.
  std::string TextBuf;
  int32_t TextLen = 0;
  int32_t CaretPos = 0;
  std::unique_ptr<TBitmap> PaintBitmap;
  int32_t CaretX = 0, CaretY = 0, CaretHeight = 0;
  TFont DefaultFont;
  TBrush DefaultBack;
  TPen BorderPen;
  TBrush FillBrush;
  bool InsertMode = true;
  TIEAlignment DefaultAlign = iejLeft;
  double ZoomFactor = 1.0;
  int32_t SelStart = 0, SelStop = 0;
  int32_t AnchorX = 0, AnchorY = 0;
  TIECharInfo CurCharInfo;
  bool KeepColors = false;
  bool FontLocked = false;
  bool AutoGrow = false;
  int32_t LineSpace = 0;
  int32_t FixedHeight = 0;
  // Measured height, width and internal leading of each character (0: not measured yet), and
  // the place of each character in the last layout (-1: unknown); one entry more than the
  // text, for the end where a caret may stand. Kept in full integers, so fonts over 255
  // pixels lay out right.
  std::vector<int32_t> CharHeights, CharWidths, CharLeadings;
  std::vector<int32_t> CharX, CharY;
  // The format pool and each character's record in it (lent, see TextBuf).
  std::vector<TIECharInfo> CharInfos;
  std::vector<int32_t> CharIndexes;
  bool CollectText = false;
  // The text as the last painting laid it out (UTF-8), lines joined by a line feed.
  std::string FormattedText;
  TNotifyEvent OnCursorMoved;
  // The picture under the control, shown through a fill that is not solid (lent).
  TBitmap* BackBitmap = nullptr;
  // Paints the frame and the fill over (X1, Y1)-(X2, Y2) with the canvas's pen and brush in
  // place of the layout's own runs when set and it returns true (the vector view's alpha
  // renderer paints them as exact coverage).
  std::function<bool(TCanvas*, int, int, int, int)> OnPaintFrame;
  double MarginLeft = 0, MarginTop = 0, MarginRight = 0, MarginBottom = 0;
  // How characters are measured (not owned; the canvas's fonts by default).
  TIETextMetrics* Metrics = nullptr;
  // Set by a painter that wants the picture alone (a memo painted by the vector view): the walk
  // ends at the first line wholly below the box, so a paint costs what shows. The places of
  // the characters past it are left unknown.
  bool PaintOnly = false;
  // The characters whose caches a paint-only layout starts with.
  static constexpr size_t kPaintOnlyCache = 4096;

  // ---- set-up ----
  void Init();
  void SetFontLocked(bool Value);
  // Asks for a repaint (a windowless layout has nothing to repaint).
  virtual void Update() {}
  void DoCursorMoved();
  void RemoveUnreferenced();
  // The text as UTF-8, and a new text given as UTF-8 (Init follows; characters the code page
  // lacks become '?').
  std::string Text() const;
  void SetText(const std::string& Utf8);

  // ---- text and formats ----
  void AddChar(char C);
  // Inserts characters at the caret in one step, each in its own format (Formats: one per
  // character) or in the current one (null); the caret moves past them.
  void InsertChars(std::string_view Chars, const TIECharInfo* Formats);
  int32_t DelChar(int32_t Index);
  void ResetCache(int32_t Index, int32_t Count);
  int32_t FindCharInfo(const TIECharInfo& Record) const;
  void SaveCharInfo(int32_t Index, const TIECharInfo& Record);
  void CopyCharInfoTo(int32_t Index, TIECharInfo& Record) const;
  void IncFontSize();
  void DecFontSize();
  void SetXFont(TFont* Font);
  void SetXBackColor(TColor Color);
  void SwitchFontStyle(TFontStyles Style);
  void InsertAlign(TIEAlignment Align);

  // ---- layout and painting ----
  void PaintTo(TCanvas* Canvas, int X, int Y, int W, int H);
  void ClearBitmap();
  void RestoreCharInfo(int32_t Index, TCanvas* Canvas);

  // ---- caret, selection and commands ----
  void MoveHome();
  void MoveEnd();
  void MoveUp();
  void MoveDown();
  void MoveTo(int X, int Y);
  bool GoBackIdx(int32_t& Index) const;
  void GoForwardIdx(int32_t& Index) const;
  void GoWordBackIdx(int32_t& Index) const;
  void GoWordForwardIdx(int32_t& Index) const;
  void SStop(int32_t Old, TShiftState Shift);
  void ResetSelection() { SelStart = SelStop = 0; }
  void RemoveSelected();
  // False when the clipboard could not be opened or nothing is selected.
  bool CopyToClipboard();
  bool PasteFromClipboard();
  // The key commands and typing (the control's KeyDown and KeyPress run these first). A
  // character is one Windows-1252 byte; TypeText takes UTF-8 and refuses what the code page
  // lacks.
  void EditKeyDown(uint16_t Key, TShiftState Shift);
  void EditKeyPress(char Key);
  void TypeText(const std::string& Utf8);
  // The mouse commands (client coordinates).
  void EditMouseDown(TShiftState Shift, int X, int Y);
  void EditMouseMove(TShiftState Shift, int X, int Y);
  void EditDblClick(TShiftState Shift);

  // The box the layout stands for: a windowless layout keeps its own height and place.
  virtual int BoxHeight() const { return FBoxHeight; }
  virtual void SetBoxHeight(int Value) { FBoxHeight = Value; }
  virtual bool BoxVisible() const { return FBoxVisible; }
  void SetBoxVisible(bool Value) { FBoxVisible = Value; }
  virtual TPoint BoxOrigin() const { return FBoxOrigin; }
  void SetBoxOrigin(TPoint Value) { FBoxOrigin = Value; }

protected:
  // Painting after a key press (the control repaints its window; a layout does nothing).
  virtual void PaintNow() {}
  virtual bool HasFocus() const { return false; }
  virtual void TakeFocus() {}
  virtual bool MouseCaptured() const { return false; }
  virtual HWND OwnerWindow() const { return 0; }
  // Brings the recorded places up to date before a caret move or hit test reads them (the
  // control lays out at once what is pending; a layout is painted by its borrower).
  virtual void EnsureLayout() {}

private:
  bool Paste(bool ReplaceSelection);
  void Restore(int32_t Index, TCanvas* Canvas, double HeightScale);
  void MoveRule(int32_t Old, TShiftState Shift);
  void ApplyToSelection(void (*Change)(TIECharInfo&, intptr_t), intptr_t Arg);
  void FillRecordFromDefaults(TIECharInfo& R) const;
  void GrowCaches();
  void EnsureIndexesValid();
  int32_t FormatOf(int32_t Index) const;

  int FBoxHeight = 0;
  bool FBoxVisible = true;
  TPoint FBoxOrigin{0, 0};
};

class TIETextControl : public TCustomControl, public TIETextLayout
{
public:
  explicit TIETextControl(TComponent* AOwner);
  ~TIETextControl() override;

  void Update() override;
  void WndProc(TMessage& Message) override;

  int BoxHeight() const override { return Height(); }
  void SetBoxHeight(int Value) override { SetHeight(Value); }
  bool BoxVisible() const override { return Visible(); }
  TPoint BoxOrigin() const override { return TPoint{FLeft, FTop}; }

protected:
  void Paint() override;
  void KeyDown(uint16_t& Key, TShiftState Shift) override;
  void KeyUp(uint16_t& Key, TShiftState Shift) override;
  void KeyPress(char& Key) override;
  // A typed character of more than one byte (CM_KEYTEXT).
  void KeyPressText(const std::string& Utf8);
  void MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void MouseMove(TShiftState Shift, int X, int Y) override;
  void MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y) override;
  void DblClick() override;
  void Resize() override;

  void PaintNow() override;
  void EnsureLayout() override;
  bool HasFocus() const override { return Focused(); }
  void TakeFocus() override { SetFocus(); }
  bool MouseCaptured() const override { return FCaptured; }
  HWND OwnerWindow() const override { return Handle(); }

private:
  // Lays the text out into PaintBitmap at the client size.
  void Relayout();
  bool FCaptured = false;
  bool FDirty = true;
};

// Undoes the last change of an edit's text (a second one redoes it).
constexpr uint32_t WM_UNDO = 0x0304;

// The single-line in-place editor of text objects: it keeps Tab and the navigation keys, and
// types no Tab character. WM_UNDO swaps the text with the one it had before the last change,
// where typing since the text was set (or since the last undo) counts as one change.
class TIEEdit : public TEdit
{
public:
  explicit TIEEdit(TComponent* AOwner) : TEdit(AOwner) {}
  void WndProc(TMessage& Message) override;
  // Sets the text and makes it the one an undo returns to.
  void SetEditText(const std::string& Value);
  bool CanUndo() const { return Text() != FUndoText; }

protected:
  void KeyPress(char& Key) override;

private:
  std::string FUndoText;
};
