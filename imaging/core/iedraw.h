// Putting device-independent rows on a device context (the DrawDib entry points, served by our
// own stretch, and a halftone stretch), a boxed hint drawn on a canvas that saves what it
// covers, and TIEHint, a floating hint window that mouse clicks pass through.
#pragma once

#include <cstdint>
#include <string>

#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/ui/controls.h"

// A DrawDib context: 0 is none.
using HDRAWDIB = uintptr_t;

HDRAWDIB IEDrawDibOpen();
bool IEDrawDibClose(HDRAWDIB Context);
// Draws the source rectangle of the DIB (header and colour table, then Bits) stretched onto the
// destination rectangle; false for an unknown context.
bool IEDrawDibDraw(HDRAWDIB Context, HDC DC, int XDst, int YDst, int DstWidth, int DstHeight,
                   const BITMAPINFO* Header, const void* Bits, int XSrc, int YSrc, int SrcWidth,
                   int SrcHeight, uint32_t Flags);
// Only a screen of 8 bits or fewer (gSystemColors) has a palette. Realising a context's palette
// there in the foreground makes it the screen's palette and returns the colours that changed
// (the context's kDrawDibPaletteSize colours, 0 when the screen already shows them); a
// background realisation, a true-colour screen, an unknown context or no DC change nothing (0).
constexpr int kDrawDibPaletteSize = 256;
int IEDrawDibRealize(HDRAWDIB Context, HDC DC, bool Background);
// Halftone stretch of a DIB.
void DrawDib(HDC DC, int XDst, int YDst, int DstWidth, int DstHeight, const BITMAPINFO* Header,
             const void* Bits, int XSrc, int YSrc, int SrcWidth, int SrcHeight);
// DrawDib for 24-bit rows (a context opened for the call when none is given), the DC's own
// stretch mode otherwise.
void DrawDibDrawEmu(HDRAWDIB Context, HDC DC, int XDst, int YDst, int DstWidth, int DstHeight,
                    const BITMAPINFO* Header, const void* Bits, int XSrc, int YSrc, int SrcWidth,
                    int SrcHeight, uint32_t Flags);

// Draws a boxed Text near (X, Y), kept inside MaxX x MaxY; X and Y receive where the box went
// and Saved what it covered there.
void IEDrawHint(TCanvas* Canvas, int& X, int& Y, const std::string& Text, TFont* Font, TBrush* Brush,
                TBitmap*& Saved, int MaxX, int MaxY, TColor Color1, TColor Color2);

class TIEHint : public TCustomControl
{
public:
  explicit TIEHint(TComponent* Owner);
  ~TIEHint() override;

  const std::string& Text() const { return FText; }
  void SetText(const std::string& Text);
  TFont* Font() { return FFont.get(); }
  void SetFont(TFont* Font);

protected:
  void Paint() override;

private:
  std::string FText;
  std::unique_ptr<TFont> FFont;
};
