#include "imaging/dialogs/iehsvbox.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/iecolor.h"
#include "platform/rtl/saturate.h"

namespace {

// A position along the square or the bar as a level of 0..Top: points beyond the control (the
// pointer held down and dragged away, any point a caller asks about) count as its edge.
int Level(double v, int Top)
{
  return SatInt32(v, TRound::HalfEven, 0, Top);
}

} // namespace

THSVBox::THSVBox(TComponent* AOwner) : TCustomControl(AOwner), FBitmap(std::make_unique<TBitmap>())
{
  FBitmap->SetPixelFormat(pf24bit);
  // A hidden control hears of its first size at once: Resize draws the picture.
  SetBounds(0, 0, 105, 105);
}

THSVBox::~THSVBox() = default;

int THSVBox::SquareWidth() const
{
  // In 64 bits: absurd bar and gap widths leave no square rather than overflowing.
  const int64_t w = int64_t{FBitmap->Width()} - FBarsDistance - FHueBarWidth;
  return static_cast<int>(std::max<int64_t>(w, -1));
}

void THSVBox::UpdateRGB()
{
  TRGB c;
  HSV2RGB(c, FHue, FSat, FVal);
  FRed = c.r;
  FGreen = c.g;
  FBlue = c.b;
  FColor = TRGB2TColor(c);
}

void THSVBox::SetHue(int Value)
{
  DrawGrips();
  const int before = FHue;
  FHue = std::clamp(Value, 0, 359);
  UpdateRGB();
  // The square shows one hue: it changes with the hue only (the grips are outlines inverted
  // over the picture, taken off above and put back below).
  if (FHue != before) DrawValSat();
  DrawGrips();
  Repaint();
}

void THSVBox::SetSat(int Value)
{
  DrawGrips();
  FSat = std::clamp(Value, 0, 99);
  UpdateRGB();
  DrawGrips();
  Repaint();
}

void THSVBox::SetVal(int Value)
{
  DrawGrips();
  FVal = std::clamp(Value, 0, 99);
  UpdateRGB();
  DrawGrips();
  Repaint();
}

void THSVBox::SetRGB(uint8_t R, uint8_t G, uint8_t B)
{
  DrawGrips();
  FRed = R;
  FGreen = G;
  FBlue = B;
  int32_t h, s, v;
  RGB2HSV(TRGB{B, G, R}, h, s, v);
  const bool hueChanged = h != FHue;
  FHue = h;
  FSat = s;
  FVal = v;
  FColor = RGB2TColor(R, G, B);
  if (hueChanged) DrawValSat();
  DrawGrips();
  Repaint();
}

void THSVBox::SetColor(TColor Value)
{
  TRGB c = TColor2TRGB(Value);
  SetRGB(c.r, c.g, c.b);
  FColor = Value;
}

void THSVBox::SetBackground(TColor Value)
{
  // Only the gap between the square and the bar shows the background; DrawHue paints both.
  DrawGrips();
  FBackground = Value;
  DrawHue();
  DrawGrips();
  Invalidate();
}

void THSVBox::SetHueBarWidth(int Value)
{
  if (Value < 0 || Value == FHueBarWidth) return;
  FHueBarWidth = Value;
  RedrawAll();
}

void THSVBox::SetBarsDistance(int Value)
{
  if (Value < 0 || Value == FBarsDistance) return;
  FBarsDistance = Value;
  RedrawAll();
}

void THSVBox::RedrawAll()
{
  DrawHue();
  DrawValSat();
  DrawGrips();
  Invalidate();
}

TColor THSVBox::GetColorAt(int X, int Y) const
{
  const int w = SquareWidth(), H = FBitmap->Height();
  if (w < 2 || X >= w || H < 2) return FColor;
  TRGB c;
  HSV2RGB(c, FHue, Level(X / double(w - 1) * 99, 99), 99 - Level(Y / double(H - 1) * 99, 99));
  return TRGB2TColor(c);
}

void THSVBox::DrawValSat()
{
  const int w = SquareWidth(), H = FBitmap->Height();
  if (w < 1 || H <= 0) return;
  const float fs = 100.0f / w, fv = 100.0f / H;
  // One row of the square per value; rows of the same value are copies.
  std::vector<int> sat(static_cast<size_t>(w));
  for (int x = 0; x < w; ++x)
    sat[static_cast<size_t>(x)] = static_cast<int>(static_cast<float>(x) * fs);
  // A hundred levels each way: a large square repeats each colour across many pixels and each
  // row across many rows, so a colour is converted once per run and a row copied when repeated.
  int prevVal = -1;
  const uint8_t* prevRow = nullptr;
  for (int r = 0; r < H; ++r) {
    const int val = static_cast<int>(static_cast<float>(r) * fv);
    auto* row = static_cast<uint8_t*>(FBitmap->ScanLine(H - 1 - r));
    if (val == prevVal && prevRow != nullptr) {
      std::memcpy(row, prevRow, size_t(w) * 3);
      continue;
    }
    TRGB c{};
    int prevSat = -1;
    for (int x = 0; x < w; ++x) {
      const int s = sat[static_cast<size_t>(x)];
      if (s != prevSat) {
        HSV2RGB(c, FHue, s, val);
        prevSat = s;
      }
      row[3 * x] = c.b;
      row[3 * x + 1] = c.g;
      row[3 * x + 2] = c.r;
    }
    prevVal = val;
    prevRow = row;
  }
  FBitmap->Modified();
}

void THSVBox::DrawHue()
{
  const int W = FBitmap->Width(), H = FBitmap->Height(), w = SquareWidth();
  if (w <= 0 || H <= 0) return;
  const float fh = 360.0f / H;
  const TColor bg = ColorToRGB(FBackground);
  for (int r = 0; r < H; ++r) {
    auto* row = static_cast<uint8_t*>(FBitmap->ScanLine(H - 1 - r));
    TRGB c;
    HSV2RGB(c, static_cast<int>(static_cast<float>(r) * fh), 99, 99);
    for (int x = w; x < W; ++x) {
      const bool gap = x < w + FBarsDistance;
      row[3 * x] = gap ? GetBValue(bg) : c.b;
      row[3 * x + 1] = gap ? GetGValue(bg) : c.g;
      row[3 * x + 2] = gap ? GetRValue(bg) : c.r;
    }
  }
  FBitmap->Modified();
}

void THSVBox::DrawGrips()
{
  const int w = SquareWidth(), H = FBitmap->Height();
  if (w < 2 || H <= 1) return;
  TCanvas* c = FBitmap->Canvas();
  c->Pen()->SetMode(pmNot);
  c->Pen()->SetStyle(psSolid);
  c->Pen()->SetWidth(1);
  c->Brush()->SetStyle(bsClear);
  const int yh = SatInt32((H - 1) * (359 - FHue) / 360.0, TRound::HalfEven);
  c->Rectangle(w + FBarsDistance, yh - 2, FBitmap->Width(), yh + 2);
  const int x = SatInt32(FSat / 99.0 * (w - 1), TRound::HalfEven);
  const int y = H - 1 - SatInt32((H - 1) * FVal / 99.0, TRound::HalfEven);
  c->Rectangle(x - 3, y - 3, x + 3, y + 3);
  c->Pen()->SetMode(pmCopy);
  c->Brush()->SetStyle(bsSolid);
}

void THSVBox::XMouseMove(int X, int Y)
{
  const int w = SquareWidth(), H = FBitmap->Height();
  if (w < 2 || H < 2) return;
  DrawGrips();
  if (X < w) {
    FSat = Level(X / double(w - 1) * 99, 99);
    FVal = 99 - Level(Y / double(H - 1) * 99, 99);
  } else {
    FHue = 359 - Level(Y / double(H - 1) * 359, 359);
    DrawValSat();
  }
  UpdateRGB();
  if (auto keep = OnChange) keep(this);
  DrawGrips();
  Repaint();
}

void THSVBox::Paint()
{
  Canvas()->Draw(0, 0, FBitmap.get());
}

void THSVBox::Resize()
{
  int w = 0, h = 0;
  BoundedSurfaceSize(ClientWidth(), ClientHeight(), w, h);
  // Past the surface bound a new client size can leave the surface as it was, picture and all.
  const bool same = w == FBitmap->Width() && h == FBitmap->Height();
  FBitmap->SetSize(w, h);
  TCustomControl::Resize();
  if (!same) RedrawAll();
}

void THSVBox::MouseDown(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  TCustomControl::MouseDown(Button, Shift, X, Y);
  const int w = SquareWidth();
  if (Button != mbLeft || w <= 0) return;
  if (X < w)
    FDrag = TDrag::Square;
  else if (X >= FBitmap->Width() - FHueBarWidth)
    FDrag = TDrag::Hue;
  else
    return;
  XMouseMove(X, Y);
}

void THSVBox::MouseMove(TShiftState Shift, int X, int Y)
{
  TCustomControl::MouseMove(Shift, X, Y);
  const int w = SquareWidth(), W = FBitmap->Width(), H = FBitmap->Height();
  if (FDrag == TDrag::None || w <= 0 || H <= 0) return;
  X = std::max(X, 0);
  Y = std::clamp(Y, 0, H - 1);
  if (FDrag == TDrag::Square)
    X = std::min(X, w - 1);
  else
    X = std::clamp(X, w + FBarsDistance, std::max(W - 1, w + FBarsDistance));
  XMouseMove(X, Y);
}

void THSVBox::MouseUp(TMouseButton Button, TShiftState Shift, int X, int Y)
{
  TCustomControl::MouseUp(Button, Shift, X, Y);
  if (Button == mbLeft) FDrag = TDrag::None;
}
