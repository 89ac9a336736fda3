// Prints what a harness made of a vector object from its input (its trace switch), so that two
// builds of the harness, or one before and after a change, can be shown to read an input alike.
#pragma once

#include <cstdint>
#include <cstdio>

#include "imaging/vect/ievobjects.h"

inline void FuzzTraceObject(const TIEVObject& O)
{
  int64_t poly = 0;
  double curve = 0;
  for (const TPoint& p : O.PolyPoints)
    poly += int64_t(p.X) * 3 + p.Y;
  for (const TDPoint& p : O.CurvePoints)
    curve += p.X * 7 + p.Y;
  std::fprintf(
      stderr,
      "  object kind %d box %d,%d-%d,%d pen %d/%d/%06x brush %d/%06x transparency %d shapes %d/%d %dx%d "
      "arc %g..%g shadow %d %g %d,%d text %zu rot %d font %d/%d points %zu:%lld box %d,%d-%d,%d curve "
      "%zu:%g angle %d,%d %d,%d %d,%d bitmap %d\n",
      int(O.Kind), O.x1, O.y1, O.x2, O.y2, O.PenWidth, int(O.PenStyle), unsigned(O.PenColor),
      int(O.BrushStyle), unsigned(O.BrushColor), O.Transparency, int(O.BeginShape), int(O.EndShape),
      O.ShapeWidth, O.ShapeHeight, O.ArcStartingAngle, O.ArcEndingAngle, int(O.SoftShadow.Enabled),
      O.SoftShadow.Radius, O.SoftShadow.OffsetX, O.SoftShadow.OffsetY, O.Text.size(), O.CurveCharRot,
      O.LogFont ? int(O.LogFont->lfHeight) : 0, O.LogFont ? int(O.LogFont->lfEscapement) : 0,
      O.PolyPoints.size(), static_cast<long long>(poly), O.PolyBox.Left, O.PolyBox.Top, O.PolyBox.Right,
      O.PolyBox.Bottom, O.CurvePoints.size(), curve, O.AnglePoints[0].X, O.AnglePoints[0].Y,
      O.AnglePoints[1].X, O.AnglePoints[1].Y, O.AnglePoints[2].X, O.AnglePoints[2].Y, O.BitmapIdx);
}
