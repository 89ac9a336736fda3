// An antialiasing rasteriser of exact area coverage: the edges of a path (polygons, flattened
// ellipses and arcs, stroke outlines) are clipped to the device rectangle and swept row by row;
// each edge adds, in every pixel cell it crosses, its signed height (the cover) and the part of
// that height lying right of it within the cell (the area), so that a running sum along the row
// gives each pixel's winding-weighted covered area. Cells between edges share one value and come
// out as runs. Non-zero and even-odd rules fold that value into a coverage of 0..255.
//
// Coordinates are device pixels: pixel (x, y) covers [x, x + 1) x [y, y + 1). No Qt type is
// seen here (the imaging code uses it); strokes of general polylines take their outline from
// Qt's stroker inside the implementation.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/graphics/graphics.h"

struct TCoverPoint
{
  double X, Y;
};

enum class TFillRule : uint8_t
{
  NonZero,
  EvenOdd
};

class TCoverage
{
public:
  // Forgets the path; the clip becomes [0, Width) x [0, Height).
  void Reset(int Width, int Height);
  int Width() const { return FWidth; }
  int Height() const { return FHeight; }
  // Nothing of the path reaches the clip (or the path was refused: a NaN or infinite point).
  bool Empty() const { return FBad || FEdges.empty(); }

  // Path building. A new figure closes the last one; the sweep closes the figure left open.
  void MoveTo(double X, double Y);
  void LineTo(double X, double Y);
  void Close();
  void AddPolygon(const TCoverPoint* Points, int Count);
  // The ellipse of centre (Cx, Cy) and radii Rx, Ry, flattened within a tenth of a pixel.
  void AddEllipse(double Cx, double Cy, double Rx, double Ry);

  // Outlines of strokes of width Width with round caps and joins, filled with the non-zero rule.
  void AddEllipseStroke(double Cx, double Cy, double Rx, double Ry, double Width);
  // The arc from StartDeg over SweepDeg degrees (counter-clockwise on screen, angles of the
  // ellipse's parameter: the point at a is (Cx + Rx cos a, Cy - Ry sin a)).
  void AddArcStroke(double Cx, double Cy, double Rx, double Ry, double StartDeg, double SweepDeg,
                    double Width);
  void AddPolylineStroke(const TCoverPoint* Points, int Count, bool Closed, double Width);

  // Calls Emit(y, x, n, a) for every run of n pixels of coverage a (1..255) in row y: rows top
  // down, runs left to right, every pixel once.
  template <class Fn> void Sweep(TFillRule Rule, Fn&& Emit)
  {
    SweepRuns(
        Rule, [](void* c, int y, int x, int n, uint8_t a) { (*static_cast<Fn*>(c))(y, x, n, a); }, &Emit);
  }

  // Edges as the sweep keeps them: top to bottom, Dir +1 where the path runs down, -1 up.
  struct TEdge
  {
    float X0, Y0, X1, Y1;
    float Slope; // dx / dy
    int8_t Dir;
  };

private:
  using TRunFn = void (*)(void*, int, int, int, uint8_t);
  void SweepRuns(TFillRule Rule, TRunFn Fn, void* Ctx);
  void AddEdge(double X0, double Y0, double X1, double Y1);
  void AddClipped(double X0, double Y0, double X1, double Y1, int Dir);
  void AddLoop(const std::vector<TCoverPoint>& Loop);

  int FWidth = 0, FHeight = 0;
  std::vector<TEdge> FEdges;
  TCoverPoint FStart{0, 0}, FLast{0, 0};
  bool FOpen = false, FBad = false;
};

// Blends Colour over the 24-bit Target (other formats are left alone) through the coverage of
// the path, times Alpha / 255: each pixel moves from its colour towards Colour by that share.
void BlendCoverage(TBitmap* Target, TCoverage& Path, TFillRule Rule, TColor Colour, uint8_t Alpha);
