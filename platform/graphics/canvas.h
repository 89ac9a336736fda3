// TCanvas: drawing on a TBitmap's own pixel memory, with TPen, TBrush and TFont. Every call
// goes through the canvas's device context (Handle()) and the GDI functions of gdi.h, so GDI's
// rules hold: a line leaves out its end point, rectangles exclude their right and bottom
// edges, copy modes are raster operations on the bitmap's own values. The pen, brush and font
// are selected into the context when they changed since the last drawing call; a font selected
// into Handle() by hand stays in use until the canvas's own font changes, as callers expect.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/graphics/gdi.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/types.h"

// Qt's text and font services need a GUI application object; this makes one (once, offscreen
// when no display is there) unless the program already has one.
void EnsureGuiApplication();

enum TPenStyle : uint8_t
{
  psSolid,
  psDash,
  psDot,
  psDashDot,
  psDashDotDot,
  psClear,
  psInsideFrame
};
enum TPenMode : uint8_t
{
  pmBlack,
  pmWhite,
  pmNop,
  pmNot,
  pmCopy,
  pmNotCopy,
  pmMergePenNot,
  pmMaskPenNot,
  pmMergeNotPen,
  pmMaskNotPen,
  pmMerge,
  pmNotMerge,
  pmMask,
  pmNotMask,
  pmXor,
  pmNotXor
};
enum TBrushStyle : uint8_t
{
  bsSolid,
  bsClear,
  bsHorizontal,
  bsVertical,
  bsFDiagonal,
  bsBDiagonal,
  bsCross,
  bsDiagCross
};

// Font styles: a set of these bits.
using TFontStyles = uint8_t;
constexpr TFontStyles fsBold = 1;
constexpr TFontStyles fsItalic = 2;
constexpr TFontStyles fsUnderline = 4;
constexpr TFontStyles fsStrikeOut = 8;

using TCopyMode = uint32_t;
constexpr TCopyMode cmBlackness = BLACKNESS;
constexpr TCopyMode cmDstInvert = DSTINVERT;
constexpr TCopyMode cmMergeCopy = MERGECOPY;
constexpr TCopyMode cmMergePaint = MERGEPAINT;
constexpr TCopyMode cmNotSrcCopy = NOTSRCCOPY;
constexpr TCopyMode cmNotSrcErase = NOTSRCERASE;
constexpr TCopyMode cmPatCopy = PATCOPY;
constexpr TCopyMode cmPatInvert = PATINVERT;
constexpr TCopyMode cmPatPaint = PATPAINT;
constexpr TCopyMode cmSrcAnd = SRCAND;
constexpr TCopyMode cmSrcCopy = SRCCOPY;
constexpr TCopyMode cmSrcErase = SRCERASE;
constexpr TCopyMode cmSrcInvert = SRCINVERT;
constexpr TCopyMode cmSrcPaint = SRCPAINT;
constexpr TCopyMode cmWhiteness = WHITENESS;

// The common part of pens, brushes and fonts: a change notification and an owned handle that
// is made on demand and dropped on every change.
class TGraphicsObject : public TPersistent
{
public:
  std::function<void(TObject* Sender)> OnChange;

protected:
  void Changed();
  virtual void FreeHandle() = 0;
};

class TPen : public TGraphicsObject
{
public:
  TPen() = default;
  ~TPen() override;
  TPen(const TPen&) = delete;
  TPen& operator=(const TPen&) = delete;
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  int Width() const { return FWidth; }
  void SetWidth(int Value);
  TPenStyle Style() const { return FStyle; }
  void SetStyle(TPenStyle Value);
  TPenMode Mode() const { return FMode; }
  void SetMode(TPenMode Value);
  HPEN Handle();
  void Assign(TPersistent* Source) override;

protected:
  void FreeHandle() override;

private:
  TColor FColor = clBlack;
  int FWidth = 1;
  TPenStyle FStyle = psSolid;
  TPenMode FMode = pmCopy;
  HPEN FHandle = nullptr;
};

class TBrush : public TGraphicsObject
{
public:
  TBrush() = default;
  ~TBrush() override;
  TBrush(const TBrush&) = delete;
  TBrush& operator=(const TBrush&) = delete;
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TBrushStyle Style() const { return FStyle; }
  void SetStyle(TBrushStyle Value);
  HBRUSH Handle();
  void Assign(TPersistent* Source) override;

protected:
  void FreeHandle() override;

private:
  TColor FColor = clWhite;
  TBrushStyle FStyle = bsSolid;
  HBRUSH FHandle = nullptr;
};

class TFont : public TGraphicsObject
{
public:
  TFont();
  ~TFont() override;
  TFont(const TFont&) = delete;
  TFont& operator=(const TFont&) = delete;
  const std::string& Name() const { return FName; }
  void SetName(const std::string& Value);
  // Size in points at PixelsPerInch; Height in pixels: negative for the character height,
  // positive for the cell height (as a LOGFONT's).
  int Size() const;
  void SetSize(int Value);
  int Height() const { return FHeight; }
  void SetHeight(int Value);
  TColor Color() const { return FColor; }
  void SetColor(TColor Value);
  TFontStyles Style() const { return FStyle; }
  void SetStyle(TFontStyles Value);
  uint8_t Charset() const { return FCharset; }
  void SetCharset(uint8_t Value);
  int Orientation() const { return FOrientation; } // tenths of a degree
  void SetOrientation(int Value);
  int PixelsPerInch() const { return FPixelsPerInch; }
  // The font as a LOGFONT, and a font handle made from it (owned by the font).
  LOGFONT LogFont() const;
  HFONT Handle();
  // Takes the attributes of a font handle (the handle stays the caller's).
  void SetHandle(HFONT Value);
  void Assign(TPersistent* Source) override;

protected:
  void FreeHandle() override;

private:
  std::string FName;
  int FHeight = -11;
  TColor FColor = clWindowText;
  TFontStyles FStyle = 0;
  uint8_t FCharset = DEFAULT_CHARSET;
  int FOrientation = 0;
  int FPixelsPerInch = ScreenPixelsPerInch;
  uint8_t FQuality = DEFAULT_QUALITY;
  HFONT FHandle = nullptr;
};

class TCanvas : public TPersistent
{
public:
  explicit TCanvas(TBitmap* ABitmap);
  ~TCanvas() override;
  TCanvas(const TCanvas&) = delete;
  TCanvas& operator=(const TCanvas&) = delete;

  TBitmap* Bitmap() const { return FBitmap; }
  // The device context, with the canvas's pen, brush and font selected.
  HDC Handle();

  TPen* Pen() { return &FPen; }
  TBrush* Brush() { return &FBrush; }
  TFont* Font() { return &FFont; }
  void SetPen(TPen* Value) { FPen.Assign(Value); }
  void SetBrush(TBrush* Value) { FBrush.Assign(Value); }
  void SetFont(TFont* Value) { FFont.Assign(Value); }
  TCopyMode CopyMode() const { return FCopyMode; }
  void SetCopyMode(TCopyMode Value) { FCopyMode = Value; }
  TPoint PenPos();
  void SetPenPos(TPoint Value) { MoveTo(Value.X, Value.Y); }
  TColor Pixels(int X, int Y);
  void SetPixels(int X, int Y, TColor Value);
  TRect ClipRect();

  void MoveTo(int X, int Y);
  void LineTo(int X, int Y);
  void Rectangle(int X1, int Y1, int X2, int Y2);
  void Rectangle(const TRect& R) { Rectangle(R.Left, R.Top, R.Right, R.Bottom); }
  void RoundRect(int X1, int Y1, int X2, int Y2, int X3, int Y3);
  void Ellipse(int X1, int Y1, int X2, int Y2);
  void Ellipse(const TRect& R) { Ellipse(R.Left, R.Top, R.Right, R.Bottom); }
  void Arc(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4);
  void Pie(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4);
  void Chord(int X1, int Y1, int X2, int Y2, int X3, int Y3, int X4, int Y4);
  void Polygon(const TPoint* Points, int Count);
  void Polygon(const std::vector<TPoint>& Points) { Polygon(Points.data(), static_cast<int>(Points.size())); }
  void Polyline(const TPoint* Points, int Count);
  void Polyline(const std::vector<TPoint>& Points)
  {
    Polyline(Points.data(), static_cast<int>(Points.size()));
  }
  void FillRect(const TRect& R);
  void FrameRect(const TRect& R);
  void DrawFocusRect(const TRect& R);

  void TextOut(int X, int Y, const std::string& Text);
  void TextRect(const TRect& R, int X, int Y, const std::string& Text);
  TSize TextExtent(const std::string& Text);
  int TextWidth(const std::string& Text) { return TextExtent(Text).cx; }
  int TextHeight(const std::string& Text) { return TextExtent(Text).cy; }

  // Bitmaps: at their own size, stretched, and rectangles of another canvas (which stretch,
  // and mirror when a rectangle is given right-to-left or bottom-to-top), all in CopyMode.
  void Draw(int X, int Y, TBitmap* Graphic);
  void StretchDraw(const TRect& R, TBitmap* Graphic);
  void CopyRect(const TRect& Dest, TCanvas* Canvas, const TRect& Source);

  // Exclusive use across threads.
  void Lock();
  void Unlock();
  bool TryLock();
  int LockCount() const { return FLockCount; }

private:
  void RequiredState();

  TBitmap* FBitmap;
  std::unique_ptr<TDeviceContext> FDC;
  TPen FPen;
  TBrush FBrush;
  TFont FFont;
  TCopyMode FCopyMode = cmSrcCopy;
  bool FPenValid = false, FBrushValid = false, FFontValid = false;
  std::recursive_mutex FLock;
  int FLockCount = 0;
};
