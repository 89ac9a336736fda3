#include "imaging/core/ieshadows.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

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

// Coordinates from callers may lie at the ends of the int range: sums are made in 64 bits and
// clamped to a range far beyond any canvas, where the platform's own rectangle arithmetic still
// has room.
int Sat(int64_t V)
{
  constexpr int64_t kFar = int64_t(1) << 30;
  return static_cast<int>(std::clamp<int64_t>(V, -kFar, kFar));
}

// The shadow strip's width and height, 0 when the rectangle is empty or wider than the int range.
bool StripSize(int X1, int Y1, int X2, int Y2, int& W, int& H)
{
  const int64_t w = int64_t(X2) - X1 + 1, h = int64_t(Y2) - Y1 + 1;
  if (w <= 0 || h <= 0 || w > INT32_MAX || h > INT32_MAX) return false;
  W = int(w);
  H = int(h);
  return true;
}

void PrepareSolidPen(TCanvas* Canvas)
{
  Canvas->Pen()->SetStyle(psSolid);
  Canvas->Pen()->SetMode(pmCopy);
  Canvas->Pen()->SetWidth(1);
}
} // namespace

void IERightShadow(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TIEShadowType Type, TColor Color)
{
  int W = 0, H = 0;
  if (!Canvas || !StripSize(X1, Y1, X2, Y2, W, H)) return;
  switch (Type) {
  case iestNone:
    break;
  case iestSolid:
    Canvas->FillRect(Rect(Sat(X1), Sat(int64_t(Y1) + W), Sat(X2), Sat(int64_t(Y2) + 1)));
    break;
  case iestSmooth1:
    PrepareSolidPen(Canvas);
    for (int k = 0; k < W; ++k) {
      double h = (W - k) / (W / 3.0);
      Canvas->Pen()->SetColor(Scaled(Color, std::exp(-0.1 - h * h / 6)));
      Canvas->MoveTo(Sat(int64_t(X1) + k), Sat(int64_t(Y1) + W));
      Canvas->LineTo(Sat(int64_t(X1) + k), Sat(int64_t(Y2) + k - W + 3));
    }
    break;
  case iestSmooth2: {
    // Rows and columns stay inside the shadow rectangle (the loops of the described routine ran
    // one row and one column past it).
    int s = 0;
    for (int j = 0; j < H; ++j) {
      int v = GrayLevel((double(H) - 3.0 * j) / H);
      if (j > int64_t(H) - W + 1) ++s;
      for (int k = s; k < W; ++k)
        GrayPixel(Canvas, Sat(int64_t(X1) + k), Sat(int64_t(Y1) + j),
                  std::max(GrayLevel(static_cast<double>(k) / W), v));
    }
    break;
  }
  }
}

void IEBottomShadow(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TIEShadowType Type, TColor Color)
{
  int W = 0, H = 0;
  if (!Canvas || !StripSize(X1, Y1, X2, Y2, W, H)) return;
  switch (Type) {
  case iestNone:
    break;
  case iestSolid:
    Canvas->FillRect(Rect(Sat(int64_t(X1) + H), Sat(Y1), Sat(int64_t(X2) + 1), Sat(Y2)));
    break;
  case iestSmooth1:
    PrepareSolidPen(Canvas);
    for (int k = 0; k < H; ++k) {
      double h = (k - H) / (H / 3.0);
      Canvas->Pen()->SetColor(Scaled(Color, std::exp(-0.1 - h * h / 6)));
      Canvas->MoveTo(Sat(int64_t(X1) + H), Sat(int64_t(Y1) + k));
      Canvas->LineTo(Sat(int64_t(X2) + k - H + 3), Sat(int64_t(Y1) + k));
    }
    break;
  case iestSmooth2: {
    int s = 0;
    for (int j = 0; j < W; ++j) {
      int v = GrayLevel((double(W) - 3.0 * j) / W);
      if (j > int64_t(W) - H + 1) ++s;
      for (int k = s; k < H; ++k)
        GrayPixel(Canvas, Sat(int64_t(X1) + j), Sat(int64_t(Y1) + k),
                  std::max(GrayLevel(static_cast<double>(k) / H), v));
    }
    break;
  }
  }
}

void IEDraw3DRect(TCanvas* Canvas, int X1, int Y1, int X2, int Y2, TColor TopLeft, TColor BottomRight)
{
  if (!Canvas) return;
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
