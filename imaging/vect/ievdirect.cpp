// The alpha renderer's direct road (see ievdirect.h).
#include "imaging/vect/ievdirect.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace {
bool gDirectRoad = true;
}

void IEVUseDirectRoad(bool On)
{
  gDirectRoad = On;
}
bool IEVDirectRoad()
{
  return gDirectRoad;
}

void TIEVDirect::Begin(int Width, int Height, int Factor)
{
  FWidth = Width, FHeight = Height, FFactor = std::max(Factor, 1);
  FUsed = 0;
  FFailed = false;
}

TCoverage& TIEVDirect::NewPiece(TFillRule Rule, TColor Colour)
{
  if (FUsed == FPieces.size()) FPieces.push_back(std::make_unique<TPiece>());
  TPiece& p = *FPieces[FUsed++];
  p.Path.Reset(FWidth, FHeight);
  p.Rule = Rule;
  p.Colour = Colour;
  return p.Path;
}

double TIEVDirect::PenWidth(TCanvas* C)
{
  if (C->Pen()->Style() == psClear) return 0;
  // Pens of one work pixel are cosmetic lines (and dashed) on the work bitmaps; wider ones are
  // solid outlines whatever their style, as drawn here.
  if (C->Pen()->Width() <= 1) {
    Fail();
    return 0;
  }
  return double(C->Pen()->Width()) / FFactor;
}

bool TIEVDirect::BrushFills(TCanvas* C, TColor& Colour)
{
  if (C->Brush()->Style() == bsClear) return false;
  if (C->Brush()->Style() != bsSolid) {
    Fail(); // hatches follow the work bitmap's pixel grid
    return false;
  }
  Colour = ColorToRGB(C->Brush()->Color());
  return true;
}

void TIEVDirect::ClosedShape(TCanvas* C, const std::vector<TCoverPoint>& Points)
{
  TColor brush;
  // The canvas's polygons fill by the alternate rule.
  if (Points.size() > 2 && BrushFills(C, brush))
    NewPiece(TFillRule::EvenOdd, brush).AddPolygon(Points.data(), int(Points.size()));
  if (const double w = PenWidth(C); w > 0)
    NewPiece(TFillRule::NonZero, ColorToRGB(C->Pen()->Color()))
        .AddPolylineStroke(Points.data(), int(Points.size()), true, w);
}

void TIEVDirect::Line(int X1, int Y1, int X2, int Y2, int Pen, TColor Colour)
{
  const TCoverPoint p[2] = {Map(X1, Y1), Map(X2, Y2)};
  NewPiece(TFillRule::NonZero, ColorToRGB(Colour)).AddPolylineStroke(p, 2, false, double(Pen) / FFactor);
}

void TIEVDirect::Polygon(TCanvas* C, const TPoint* Points, int Count)
{
  if (!Points || Count < 2) return;
  std::vector<TCoverPoint> p(static_cast<size_t>(Count));
  for (int i = 0; i < Count; i++)
    p[size_t(i)] = Map(Points[i].X, Points[i].Y);
  ClosedShape(C, p);
}

void TIEVDirect::Polyline(TCanvas* C, const std::vector<TPoint>& Points, bool Closed)
{
  if (Closed) {
    Polygon(C, Points.data(), int(Points.size()));
    return;
  }
  if (Points.size() < 2) return;
  const double w = PenWidth(C);
  if (w <= 0) return;
  std::vector<TCoverPoint> p(Points.size());
  for (size_t i = 0; i < Points.size(); i++)
    p[i] = Map(Points[i].X, Points[i].Y);
  NewPiece(TFillRule::NonZero, ColorToRGB(C->Pen()->Color()))
      .AddPolylineStroke(p.data(), int(p.size()), false, w);
}

void TIEVDirect::Rectangle(TCanvas* C, int Left, int Top, int Right, int Bottom)
{
  if (Right < Left) std::swap(Left, Right);
  if (Bottom < Top) std::swap(Top, Bottom);
  // The outline runs through the centres of the first and the last pixel of the box.
  const double r = std::max(double(Right) - 1, double(Left)), b = std::max(double(Bottom) - 1, double(Top));
  ClosedShape(C, {Map(Left, Top), Map(r, Top), Map(r, b), Map(Left, b)});
}

void TIEVDirect::Ellipse(TCanvas* C, int Left, int Top, int Right, int Bottom)
{
  if (Right < Left) std::swap(Left, Right);
  if (Bottom < Top) std::swap(Top, Bottom);
  const TCoverPoint a = Map(Left, Top), z = Map(std::max(double(Right) - 1, double(Left)),
                                                std::max(double(Bottom) - 1, double(Top)));
  const double cx = (a.X + z.X) / 2, cy = (a.Y + z.Y) / 2, rx = (z.X - a.X) / 2, ry = (z.Y - a.Y) / 2;
  TColor brush;
  if (BrushFills(C, brush)) NewPiece(TFillRule::NonZero, brush).AddEllipse(cx, cy, rx, ry);
  if (const double w = PenWidth(C); w > 0)
    NewPiece(TFillRule::NonZero, ColorToRGB(C->Pen()->Color())).AddEllipseStroke(cx, cy, rx, ry, w);
}

void TIEVDirect::Arc(TCanvas* C, int Left, int Top, int Right, int Bottom, int XStart, int YStart, int XEnd,
                     int YEnd)
{
  const double w = PenWidth(C);
  if (w <= 0) return;
  if (Right < Left) std::swap(Left, Right);
  if (Bottom < Top) std::swap(Top, Bottom);
  const TCoverPoint a = Map(Left, Top), z = Map(std::max(double(Right) - 1, double(Left)),
                                                std::max(double(Bottom) - 1, double(Top)));
  const double cx = (a.X + z.X) / 2, cy = (a.Y + z.Y) / 2, rx = (z.X - a.X) / 2, ry = (z.Y - a.Y) / 2;
  // The radials from the centre through the two points meet the ellipse at these parameters
  // (degrees, counter-clockwise on screen); the arc runs counter-clockwise from one to the other.
  auto angle = [&](int X, int Y) {
    const TCoverPoint p = Map(X, Y);
    return std::atan2(-(p.Y - cy) / std::max(ry, 1e-9), (p.X - cx) / std::max(rx, 1e-9)) * 180 /
           std::numbers::pi;
  };
  const double a0 = angle(XStart, YStart);
  double sweep = angle(XEnd, YEnd) - a0;
  if (sweep <= 0) sweep += 360;
  NewPiece(TFillRule::NonZero, ColorToRGB(C->Pen()->Color())).AddArcStroke(cx, cy, rx, ry, a0, sweep, w);
}

bool TIEVDirect::Blend(TBitmap* Target, uint8_t Alpha)
{
  if (FFailed) return false;
  size_t drawn = 0;
  for (size_t i = 0; i < FUsed; i++)
    drawn += FPieces[i]->Path.Empty() ? 0 : 1;
  if (Alpha < 255 && drawn > 1) return false;
  for (size_t i = 0; i < FUsed; i++)
    BlendCoverage(Target, FPieces[i]->Path, FPieces[i]->Rule, FPieces[i]->Colour, Alpha);
  return true;
}

bool IEVPaintMemoFrame(TCanvas* C, int X1, int Y1, int X2, int Y2)
{
  TBitmap* b = C->Bitmap();
  const TPenStyle pen = C->Pen()->Style();
  const TBrushStyle brush = C->Brush()->Style();
  if (!b || b->PixelFormat() != pf24bit || (pen != psSolid && pen != psClear) ||
      (brush != bsSolid && brush != bsClear) || int64_t(X2) - X1 < 2 || int64_t(Y2) - Y1 < 2)
    return false;
  thread_local TCoverage path;
  const double l = X1, t = Y1, r = X2, bo = Y2, out = pen == psSolid ? 0 : 0.5;
  // Without a frame the box's fill stopped at the centre of its last work pixel, a half target
  // pixel inside the right and bottom edges; with one, the frame's half pixel runs round it. The
  // fill is laid under the frame too: blended one after the other, two pieces sharing a pixel
  // would otherwise mix as if they overlapped.
  if (brush == bsSolid) {
    path.Reset(b->Width(), b->Height());
    const TCoverPoint fill[4] = {{l, t}, {r - out, t}, {r - out, bo - out}, {l, bo - out}};
    path.AddPolygon(fill, 4);
    BlendCoverage(b, path, TFillRule::NonZero, ColorToRGB(C->Brush()->Color()), 255);
  }
  if (pen == psSolid) {
    path.Reset(b->Width(), b->Height());
    const TCoverPoint outer[4] = {{l, t}, {r, t}, {r, bo}, {l, bo}};
    const TCoverPoint inner[4] = {
        {l + 0.5, t + 0.5}, {l + 0.5, bo - 0.5}, {r - 0.5, bo - 0.5}, {r - 0.5, t + 0.5}};
    path.AddPolygon(outer, 4);
    path.AddPolygon(inner, 4);
    BlendCoverage(b, path, TFillRule::NonZero, ColorToRGB(C->Pen()->Color()), 255);
  }
  return true;
}
