// The alpha renderer's direct road: the shapes of lines, arrows, boxes, ellipses, arcs and
// polylines are rasterised as exact area coverage at the target's own resolution and blended
// straight onto it, instead of being drawn twice (colour and mask) into work bitmaps at twice
// the resolution and reduced 2:1.
//
// The painters keep their GDI-shaped calls in work coordinates (the target's times the
// supersampling factor); this sink takes them in place of the canvas, with the canvas's pen and
// brush, and maps GDI's geometry (outlines through pixel centres, the pen centred on them) to
// the target. A call it cannot draw the way the work bitmaps would (a cosmetic pen, a hatched
// brush) marks it failed, and the object goes the work bitmaps' road.
#pragma once

#include <memory>
#include <vector>

#include "platform/graphics/canvas.h"
#include "platform/graphics/coverage.h"

// Whether the alpha renderer takes the direct road (on by default); tests and benchmarks turn
// it off to hold it against the work bitmaps' road.
void IEVUseDirectRoad(bool On);
bool IEVDirectRoad();

// A memo's frame and fill as the work bitmaps at twice the resolution gave them, painted onto
// the canvas's 24-bit bitmap at its own resolution: the memo's one-pixel frame pen was one work
// pixel, so half a target pixel, along the inside of (X1, Y1)-(X2, Y2), the fill within it. The
// canvas's pen (solid or clear) and brush (solid or clear) are taken. False for what it does not
// paint this way (a frame of under two pixels, another style).
bool IEVPaintMemoFrame(TCanvas* C, int X1, int Y1, int X2, int Y2);

class TIEVDirect
{
public:
  // A new object onto a target of Width x Height, the painters' coordinates Factor times it.
  void Begin(int Width, int Height, int Factor);
  void Fail() { FFailed = true; }
  bool Failed() const { return FFailed; }

  // A line with the geometric round pen of width Pen (a capsule).
  void Line(int X1, int Y1, int X2, int Y2, int Pen, TColor Colour);
  void Polygon(TCanvas* C, const TPoint* Points, int Count);
  void Polyline(TCanvas* C, const std::vector<TPoint>& Points, bool Closed);
  void Rectangle(TCanvas* C, int Left, int Top, int Right, int Bottom);
  void Ellipse(TCanvas* C, int Left, int Top, int Right, int Bottom);
  void Arc(TCanvas* C, int Left, int Top, int Right, int Bottom, int XStart, int YStart, int XEnd, int YEnd);

  // Blends what was drawn onto Target in drawing order, with the object's opacity Alpha. False
  // (nothing blended) when the pieces overlap under partial opacity: the union of their
  // coverage is the work bitmaps' business then.
  bool Blend(TBitmap* Target, uint8_t Alpha);

private:
  struct TPiece
  {
    TCoverage Path;
    TFillRule Rule = TFillRule::NonZero;
    TColor Colour = 0;
  };
  TCoverage& NewPiece(TFillRule Rule, TColor Colour);
  // The pen's width in target pixels, 0 when the pen draws nothing.
  double PenWidth(TCanvas* C);
  // Whether the brush fills, with its colour.
  bool BrushFills(TCanvas* C, TColor& Colour);
  // A point of the painters' pixel grid, as the target's position of that pixel's centre.
  TCoverPoint Map(double X, double Y) const { return TCoverPoint{X / FFactor + 0.5, Y / FFactor + 0.5}; }
  void ClosedShape(TCanvas* C, const std::vector<TCoverPoint>& Points);

  std::vector<std::unique_ptr<TPiece>> FPieces;
  size_t FUsed = 0;
  int FWidth = 0, FHeight = 0, FFactor = 1;
  bool FFailed = false;
};
