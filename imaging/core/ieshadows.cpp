#include "imaging/core/ieshadows.h"

#include <algorithm>
#include <cmath>

#include "platform/rtl/sysutils.h"

namespace {
// Color with each channel scaled by m and truncated.
TColor Scaled(TColor Color, double m)
{
  TColor c = ColorToRGB(Color);
  int r = Trunc((c & 0xFF) * m), g = Trunc(((c >> 8) & 0xFF) * m), b = Trunc(((c >> 16) & 0xFF) * m);
  return static_cast<TColor>(r | (g << 8) | (b << 16));
}

int GrayLevel(double e)
{
  return std::clamp(Trunc(255 * std::exp(e) / std::exp(1.0)), 0, 255);
}

void GrayPixel(TCanvas* Canvas, int x, int y, int g)
{
  Canvas->SetPixels(x, y, static_cast<TColor>(g | (g << 8) | (g << 16)));
}

void PrepareSolidPen(TCanvas* Canvas)
{
  Canvas->Pen()->SetStyle(psSolid);
  Canvas->Pen()->SetMode(pmCopy);
  Canvas->Pen()->SetWidth(1);
}
}  // namespace

void IERightShadow(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TIEShadowType Type, TColor Color)
{
  int W = X2 - X1 + 1, H = Y2 - Y1 + 1;
  if (!Canvas || W <= 0 || H <= 0)
    return;
  switch (Type) {
  case iestNone: break;
  case iestSolid: Canvas->FillRect(Rect(X1, Y1 + W, X2, Y2 + 1)); break;
  case iestSmooth1:
    PrepareSolidPen(Canvas);
    for (int k = 0; k < W; ++k) {
      double h = (W - k) / (W / 3.0);
      Canvas->Pen()->SetColor(Scaled(Color, std::exp(-0.1 - h * h / 6)));
      Canvas->MoveTo(X1 + k, Y1 + W);
      Canvas->LineTo(X1 + k, Y2 + k - W + 3);
    }
    break;
  case iestSmooth2: {
    // Rows and columns stay inside the shadow rectangle (the loops of the described routine ran
    // one row and one column past it).
    int s = 0;
    for (int j = 0; j < H; ++j) {
      int v = GrayLevel(static_cast<double>(H - 3 * j) / H);
      if (j > H - W + 1)
        ++s;
      for (int k = s; k < W; ++k)
        GrayPixel(Canvas, X1 + k, Y1 + j, std::max(GrayLevel(static_cast<double>(k) / W), v));
    }
    break;
  }
  }
}

void IEBottomShadow(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TIEShadowType Type, TColor Color)
{
  int W = X2 - X1 + 1, H = Y2 - Y1 + 1;
  if (!Canvas || W <= 0 || H <= 0)
    return;
  switch (Type) {
  case iestNone: break;
  case iestSolid: Canvas->FillRect(Rect(X1 + H, Y1, X2 + 1, Y2)); break;
  case iestSmooth1:
    PrepareSolidPen(Canvas);
    for (int k = 0; k < H; ++k) {
      double h = (k - H) / (H / 3.0);
      Canvas->Pen()->SetColor(Scaled(Color, std::exp(-0.1 - h * h / 6)));
      Canvas->MoveTo(X1 + H, Y1 + k);
      Canvas->LineTo(X2 + k - H + 3, Y1 + k);
    }
    break;
  case iestSmooth2: {
    int s = 0;
    for (int j = 0; j < W; ++j) {
      int v = GrayLevel(static_cast<double>(W - 3 * j) / W);
      if (j > W - H + 1)
        ++s;
      for (int k = s; k < H; ++k)
        GrayPixel(Canvas, X1 + j, Y1 + k, std::max(GrayLevel(static_cast<double>(k) / H), v));
    }
    break;
  }
  }
}

void IEDraw3DRect(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TColor TopLeft, TColor BottomRight)
{
  if (!Canvas)
    return;
  PrepareSolidPen(Canvas);
  Canvas->Pen()->SetColor(TopLeft);
  Canvas->MoveTo(X1, Y2);
  Canvas->LineTo(X1, Y1);
  Canvas->LineTo(X2, Y1);
  Canvas->Pen()->SetColor(BottomRight);
  Canvas->MoveTo(X1, Y2);
  Canvas->LineTo(X2, Y2);
  Canvas->LineTo(X2, Y1);
}
