/*
 * Paints the backdrop of an image view: brush fills, a chessboard, crossing lines, a frame or
 * shadow around the image, or a gradient. IEDrawBackground turns away an empty area, settles the
 * style and square size, and hands the painting to small helpers; the wallpaper then goes over the
 * result. Painting goes through the canvas, except that a solid chessboard on a 24-bit bitmap is
 * written straight into its rows. The canvas's brush and pen are shared state, and colours set on
 * them are not restored.
 */
#include "imaging/view/iebackground.h"

#include <algorithm>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/ieshadows.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/classes.h"

namespace {
// The style goes back to solid after the fill, so that a hatch does not leak into the next use of
// this brush.
void Fill(TCanvas* Canvas, TColor Color, TBrushStyle Style, const TRect& R)
{
  Canvas->Brush()->SetColor(Color);
  Canvas->Brush()->SetStyle(Style);
  Canvas->FillRect(R);
  Canvas->Brush()->SetStyle(bsSolid);
}

TColor Complement(TColor Color)
{
  // System colours are resolved to RGB before inverting, and the mask clears the top byte that ~
  // would leave set: 0x0000FF gives 0xFFFF00.
  return static_cast<TColor>(~ColorToRGB(Color) & 0xFFFFFF);
}

// The chessboard written straight into the rows of a 24-bit bitmap. A counter compared after
// every pixel switches the colour, so the first run of each row (and the first band of rows)
// is Size + 1 long and the following ones Size.
void FastChessboard(TBitmap* Bitmap, TColor Color, int x, int y, int Width, int Height, int Size)
{
  TRGB c[2] = {TColor2TRGB(Color), TColor2TRGB(Complement(Color))};
  int x0 = std::max(x, 0), x1 = std::min(x + Width, Bitmap->Width());
  int y0 = std::max(y, 0), y1 = std::min(y + Height, Bitmap->Height());
  int rowStart = 0, rowCount = 0;
  // Walks the whole requested area, clipped rows and columns included, so that the counters keep
  // the pattern anchored at (x, y) when part of it lies outside the bitmap.
  for (int row = y; row < y + Height; ++row) {
    if (row >= y0 && row < y1) {
      auto* p = static_cast<TRGB*>(Bitmap->ScanLine(row));
      int cur = rowStart, cnt = 0;
      for (int col = x; col < x + Width; ++col) {
        if (col >= x0 && col < x1) p[col] = c[cur];
        if (cnt == Size) {
          cur ^= 1;
          cnt = 0;
        }
        // Also runs right after a reset, so a new run starts at 1: Size 2 gives columns 0-2, 3-4,
        // 5-6.
        ++cnt;
      }
    }
    if (rowCount == Size) {
      rowStart ^= 1;
      rowCount = 0;
    }
    ++rowCount;
  }
}

void CanvasChessboard(TCanvas* Canvas, TColor Color, TBrushStyle Style, int x, int y, int Width, int Height,
                      int Size)
{
  TColor c[2] = {Complement(Color), Color};
  int right = x + Width, bottom = y + Height;
  int band = 0;
  // Size must be at least 1, or neither loop would advance. Squares are cut at the far edges:
  // Width 10 with Size 4 gives 4, 4 and 2.
  for (int ty = y; ty < bottom; ty += Size, ++band) {
    int cur = band & 1;
    for (int tx = x; tx < right; tx += Size) {
      Fill(Canvas, c[cur], Style, Rect(tx, ty, std::min(tx + Size, right), std::min(ty + Size, bottom)));
      cur ^= 1;
    }
  }
}

void DrawWallPaper(TCanvas* Canvas, TBitmap* WallPaper, TIEWallPaperStyle Style, int Width, int Height)
{
  // The tile loops step by the bitmap's own size, so an empty one must not reach them.
  if (!WallPaper || WallPaper->Empty()) return;
  switch (Style) {
  case iewoNormal:
    Canvas->Draw(0, 0, WallPaper);
    break;
  case iewoStretch:
    Canvas->StretchDraw(Rect(0, 0, Width, Height), WallPaper);
    break;
  case iewoTile:
    for (int ty = 0; ty < Height; ty += WallPaper->Height())
      for (int tx = 0; tx < Width; tx += WallPaper->Width())
        Canvas->Draw(tx, ty, WallPaper);
    break;
  }
}
} // namespace

bool IEDrawGradient(const TRect& R, HDC DC, TColor From, TColor To, bool Vertical)
{
  TColor f = ColorToRGB(From), t = ColorToRGB(To);
  TRIVERTEX v[2];
  // TRIVERTEX takes 16-bit channels, so each colour byte moves to the high half: 0x336699 gives
  // red 0x9900, green 0x6600, blue 0x3300.
  v[0] = {R.Left,
          R.Top,
          static_cast<uint16_t>((f & 0xFF) << 8),
          static_cast<uint16_t>(f & 0xFF00),
          static_cast<uint16_t>((f >> 8) & 0xFF00),
          0};
  v[1] = {R.Right,
          R.Bottom,
          static_cast<uint16_t>((t & 0xFF) << 8),
          static_cast<uint16_t>(t & 0xFF00),
          static_cast<uint16_t>((t >> 8) & 0xFF00),
          0};
  GRADIENT_RECT g{0, 1};
  return GradientFill(DC, v, 2, &g, 1, Vertical ? GRADIENT_FILL_RECT_V : GRADIENT_FILL_RECT_H);
}

void IEDrawBackground(uint8_t ComponentState, TCanvas* Canvas, TBitmap* Bitmap, TIEBackgroundStyle Style,
                      TColor Color, int x, int y, int Width, int Height, int ImgLeft, int ImgTop,
                      int ImgRight, int ImgBottom, int ChessboardSize, TBrushStyle ChessboardBrushStyle,
                      TColor GradientEndColor, TBitmap* WallPaper, TIEWallPaperStyle WallPaperStyle)
{
  if (!Canvas || Width <= 0 || Height <= 0) return;
  // Indexed by Style itself, so the order must match the first seven TIEBackgroundStyle values.
  static const TBrushStyle kHatch[] = {bsSolid,     bsHorizontal, bsVertical, bsFDiagonal,
                                       bsBDiagonal, bsCross,      bsDiagCross};
  const TRect area = Rect(x, y, x + Width, y + Height);
  const bool designing = (ComponentState & csDesigning) != 0;
  const bool imageShown = ImgRight - ImgLeft >= 2 && ImgBottom - ImgTop >= 2;
  // At design time the cropped style ends as a plain fill in Color, because the shadow case skips
  // its strips when designing.
  if (Style == iebsCropped && designing) Style = iebsCropShadow;
  // A square size below 1 would never switch colour; one pixel is the smallest square.
  int size = std::max(ChessboardSize, 1);
  switch (Style) {
  case iebsSolid:
  case iebsHorizontal:
  case iebsVertical:
  case iebsFDiagonal:
  case iebsBDiagonal:
  case iebsCross:
  case iebsDiagCross:
    Fill(Canvas, Color, kHatch[Style], area);
    break;
  case iebsChessboard:
    // The direct write treats rows as TRGB and knows no hatches, hence the format and brush tests.
    if (Bitmap && ChessboardBrushStyle == bsSolid && Bitmap->PixelFormat() == pf24bit)
      FastChessboard(Bitmap, Color, x, y, Width, Height, size);
    else
      CanvasChessboard(Canvas, Color, ChessboardBrushStyle, x, y, Width, Height, size);
    break;
  case iebsDiagonals:
    Fill(Canvas, Color, bsSolid, area);
    Canvas->Pen()->SetColor(Complement(Color));
    Canvas->Pen()->SetStyle(psSolid);
    Canvas->Pen()->SetMode(pmCopy);
    Canvas->MoveTo(x, y);
    Canvas->LineTo(area.Right, area.Bottom);
    Canvas->MoveTo(area.Right, y);
    Canvas->LineTo(x, area.Bottom);
    break;
  case iebsCropped:
    Fill(Canvas, clBtnFace, bsSolid, area);
    if (imageShown) {
      // Grown by the edge size so that the frame surrounds the image instead of covering its
      // border.
      TRect r = Rect(ImgLeft - gEdgeX, ImgTop - gEdgeY, ImgRight + gEdgeX, ImgBottom + gEdgeY);
      DrawEdge(Canvas->Handle(), r, EDGE_SUNKEN, BF_RECT);
    }
    break;
  case iebsCropShadow:
    Fill(Canvas, Color, bsSolid, area);
    if (!designing && imageShown) {
      // The image may reach the end of the int range at a high zoom: the strips stop there.
      auto plus = [](int V, int D) { return static_cast<int>(std::min<int64_t>(int64_t(V) + D, INT32_MAX)); };
      // For an image ending at (100, 80) this strip reaches (105, 83) and the bottom one (104,
      // 85).
      IERightShadow(Canvas, ImgRight, ImgTop, plus(ImgRight, 5), plus(ImgBottom, 3), iestSmooth1, Color);
      IEBottomShadow(Canvas, ImgLeft, ImgBottom, plus(ImgRight, 4), plus(ImgBottom, 5), iestSmooth1, Color);
    }
    break;
  case iebsGradient:
    IEDrawGradient(area, Canvas->Handle(), Color, GradientEndColor, true);
    break;
  }
  DrawWallPaper(Canvas, WallPaper, WallPaperStyle, Width, Height);
}
