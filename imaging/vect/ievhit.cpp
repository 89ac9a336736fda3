// Hit testing and grips of the vector view: the distance from a point to each kind of object,
// the nearest-object search, the grips of the selected objects (numbered 1..9, 3 being the
// object itself) and the searches for a point or a segment of the selected polyline.
//
// Distances are computed in 64-bit integers and doubles: objects may stand anywhere in int32
// (the ±1000000 sentinels of unfinished objects, DXF drawings), and a rectangle may be stored
// with its corners in any order.
#include <algorithm>
#include <cmath>
#include <numbers>

#include "imaging/core/iecolor.h"
#include "imaging/core/iegeom.h"
#include "imaging/core/ieutils.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/saturate.h"

namespace {
constexpr double kNoObject = 2147483647.0;
// Samples of the ellipse outline: enough that the chord between two of them lies within a
// tenth of a pixel of the curve up to a radius of 10,000, and no more for larger ones.
constexpr int64_t kEllipseMaxSamples = 1024;

double DistToRectEdges(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2)
{
  return std::min({_DistPoint2Seg(x, y, x1, y1, x2, y1), _DistPoint2Seg(x, y, x2, y1, x2, y2),
                   _DistPoint2Seg(x, y, x2, y2, x1, y2), _DistPoint2Seg(x, y, x1, y2, x1, y1)});
}

// The distance to an ellipse in the rectangle (any corner order): 0 inside a filled one, else
// the distance to its outline, walked as a closed polygon of samples.
double EllipseDist(int32_t x, int32_t y, int32_t x1, int32_t y1, int32_t x2, int32_t y2, bool Filled)
{
  OrdCor(x1, y1, x2, y2);
  const int64_t rx = (int64_t(x2) - x1) / 2, ry = (int64_t(y2) - y1) / 2;
  const double px = double(x) - (double(x1) + rx), py = double(y) - (double(y1) + ry);
  if (Filled) {
    // Inside when (px / rx)^2 + (py / ry)^2 <= 1; a flat ellipse is inside only on its axis.
    const double nx = rx > 0 ? px / double(rx) : (px == 0 ? 0 : 2),
                 ny = ry > 0 ? py / double(ry) : (py == 0 ? 0 : 2);
    if (nx * nx + ny * ny <= 1) return 0;
  }
  const int64_t n = std::clamp<int64_t>(int64_t(double(std::max(rx, ry)) * 2 * std::numbers::pi) >> 3, 8,
                                        kEllipseMaxSamples);
  // Relative to the centre; px, py fit in int32 for any point of interest, else far.
  if (std::fabs(px) > 2e9 || std::fabs(py) > 2e9) return IEFarDistance;
  const int32_t qx = int32_t(px), qy = int32_t(py);
  int32_t prevX = SatInt32(rx), prevY = 0;
  double best = kNoObject;
  for (int64_t i = 1; i <= n; i++) {
    const double a = 2 * std::numbers::pi / double(n) * double(i);
    const int32_t sx = SatInt32(int64_t(std::cos(a) * double(rx))),
                  sy = SatInt32(int64_t(std::sin(a) * double(ry)));
    best = std::min(best, _DistPoint2Seg(qx, qy, prevX, prevY, sx, sy));
    prevX = sx, prevY = sy;
  }
  return best;
}

} // namespace

double TVavevOdVect::CalcDistPtObj(const TIEVObject& O, int32_t x, int32_t y)
{
  switch (O.Kind) {
  case iekLINE:
  case iekLINELABEL: {
    const double d = _DistPoint2Seg(x, y, O.x1, O.y1, O.x2, O.y2);
    if (O.PenWidth < 2) return d;
    const double half = O.PenWidth / 2.0;
    return half > d ? 0 : d - half;
  }
  case iekRULER:
    return _DistPoint2Seg(x, y, O.x1, O.y1, O.x2, O.y2);
  case iekBOX:
  case iekBITMAP:
  case iekTEXT:
  case iekMEMO: {
    const bool filled = O.Kind != iekBOX || O.BrushStyle != bsClear;
    if (filled &&
        _InRect(x, y, std::min(O.x1, O.x2), std::min(O.y1, O.y2), std::max(O.x1, O.x2), std::max(O.y1, O.y2)))
      return 0;
    return DistToRectEdges(x, y, O.x1, O.y1, O.x2, O.y2);
  }
  case iekELLIPSE:
    return EllipseDist(x, y, O.x1, O.y1, O.x2, O.y2, O.BrushStyle != bsClear);
  case iekARC:
    return EllipseDist(x, y, O.x1, O.y1, O.x2, O.y2, false);
  case iekPOLYLINE: {
    if (O.PolyPoints.size() < 2) return -1;
    double zx, zy;
    CalcZxZyPolyline(O, zx, zy);
    return _DistPoint2Polyline(x, y, O.PolyPoints.data(),
                               int32_t(std::min<size_t>(O.PolyPoints.size(), INT32_MAX)), O.PolyBox.Left,
                               O.PolyBox.Top, O.x1, O.y1, zx, zy);
  }
  case iekANGLE: {
    const int32_t n = CountAnglePoints(O.AnglePoints, 2);
    if (n < 2) return -1;
    return _DistPoint2Polyline(x, y, O.AnglePoints, n, 0, 0, 0, 0, 1.0, 1.0);
  }
  default:
    return -1;
  }
}

namespace {
// A lower bound of CalcDistPtObj for the kinds whose outline lies within their rectangle (the
// distance to the rectangle, less half a line's pen, capped where the segment distance caps);
// 0 (no bound) for the others.
double DistLowerBound(const TIEVObject& O, int32_t x, int32_t y)
{
  switch (O.Kind) {
  case iekLINE:
  case iekLINELABEL:
  case iekRULER:
  case iekBOX:
  case iekBITMAP:
  case iekTEXT:
  case iekMEMO:
  case iekELLIPSE:
  case iekARC: {
    const double dx = std::max({double(std::min(O.x1, O.x2)) - x, double(x) - std::max(O.x1, O.x2), 0.0});
    const double dy = std::max({double(std::min(O.y1, O.y2)) - y, double(y) - std::max(O.y1, O.y2), 0.0});
    double lb = std::min(std::hypot(dx, dy), IEFarDistance);
    if ((O.Kind == iekLINE || O.Kind == iekLINELABEL) && O.PenWidth >= 2)
      lb = std::max(0.0, lb - O.PenWidth / 2.0);
    return lb;
  }
  default:
    return 0;
  }
}
} // namespace

int32_t TVavevOdVect::FindNearObj(int32_t x, int32_t y, double& dist, bool selectableOnly)
{
  const double sx = D100ZoomX(), sy = D100ZoomY();
  auto tr = [](double v) { return SatInt32(v, TRound::Trunc); };
  const int32_t vx1 = tr(ViewX() * sx), vy1 = tr(ViewY() * sy),
                vx2 = tr((double(ViewX()) + DrawWidth()) * sx),
                vy2 = tr((double(ViewY()) + DrawHeight()) * sy);
  dist = kNoObject;
  int32_t result = -3;
  for (auto it = FStore.DrawList.rbegin(); it != FStore.DrawList.rend(); ++it) {
    const TIEVObject* o = FStore.GetObj(*it);
    if (!o || (selectableOnly && !(o->Style & ievsSelectable))) continue;
    if (!_RectXRect(o->x1, o->y1, o->x2, o->y2, vx1, vy1, vx2, vy2)) continue;
    // An object that cannot come nearer than the nearest found is not measured.
    if (result >= 0 && DistLowerBound(*o, x, y) >= dist) continue;
    const double d = CalcDistPtObj(*o, x, y);
    // An object with nothing to hit is never the nearest.
    if (d >= 0 && d < dist) {
      dist = d;
      result = *it;
    }
  }
  if (MaxSelectionDistance >= 0 && dist > MaxSelectionDistance * sx) result = -3;
  return result;
}

int32_t TVavevOdVect::FindObjectAt(int32_t X, int32_t Y, double& Distance)
{
  return FindNearObj(XScr2Bmp(X), YScr2Bmp(Y), Distance, false);
}

bool TVavevOdVect::InGrip(int32_t gx, int32_t gy, int32_t x, int32_t y)
{
  return int64_t(gx) - 4 <= x && x < int64_t(gx) + 4 && int64_t(gy) - 4 <= y && y < int64_t(gy) + 4;
}

TRect TVavevOdVect::ObjectClientCorners(const TIEVObject& O)
{
  TRect r{XBmp2Scr(O.x1), YBmp2Scr(O.y1), XBmp2Scr(O.x2), YBmp2Scr(O.y2)};
  // An image covers its last pixel whole at any zoom.
  if (O.Kind == iekBITMAP) {
    if (ZoomD100X() != 1) r.Right = SatInt32(int64_t(XBmp2Scr(SatInt32(int64_t(O.x2) + 1))) - 1);
    if (ZoomD100Y() != 1) r.Bottom = SatInt32(int64_t(YBmp2Scr(SatInt32(int64_t(O.y2) + 1))) - 1);
  }
  return r;
}

void TVavevOdVect::DrawGrip(TCanvas* C, int32_t x, int32_t y, int32_t Shape)
{
  if (!C) return;
  C->Pen()->SetColor(clBlack);
  C->Pen()->SetStyle(psSolid);
  C->Pen()->SetMode(pmCopy);
  C->Pen()->SetWidth(1);
  C->Brush()->SetColor(clBlack);
  C->Brush()->SetStyle(bsSolid);
  // A grip far off any canvas is not drawn (and its corners would leave int32).
  if (std::llabs(int64_t(x)) > 1000000000 || std::llabs(int64_t(y)) > 1000000000) return;
  const int h = FGripHalf;
  if (Shape == 0) {
    C->Rectangle(x - h, y - h, x + h, y + h);
  } else if (Shape == 1) {
    C->MoveTo(x, y - h);
    C->LineTo(x + h, y);
    C->LineTo(x, y + h);
    C->LineTo(x - h, y);
    C->LineTo(x, y - h);
  }
}

namespace {
bool EndsOnly(TIEVObjectKind K)
{
  return K == iekLINE || K == iekRULER || K == iekLINELABEL;
}

TPoint CentreGrip(const TRect& r)
{
  int64_t ox1 = r.Left, oy1 = r.Top, ox2 = r.Right, oy2 = r.Bottom;
  if (ox1 > ox2) std::swap(ox1, ox2);
  if (oy1 > oy2) std::swap(oy1, oy2);
  return TPoint{SatInt32(((ox2 - ox1 + 1) >> 1) + ox1), SatInt32(((oy2 - oy1 + 1) >> 1) + oy1)};
}

int32_t Mid(int32_t a, int32_t b)
{
  return int32_t((int64_t(a) + b) / 2);
}
} // namespace

void TVavevOdVect::DrawObjectGrips(TCanvas* C, const TIEVObject& O)
{
  const TRect r = ObjectClientCorners(O);
  if (!_RectXRect(r.Left, r.Top, r.Right, r.Bottom, OffX(), OffY(), OffX() + DrawWidth(),
                  OffY() + DrawHeight()))
    return;
  if (O.Kind == iekANGLE) {
    for (int i = 0; i < CountAnglePoints(O.AnglePoints, 2); i++)
      DrawGrip(C, XBmp2Scr(O.AnglePoints[i].X), YBmp2Scr(O.AnglePoints[i].Y), 0);
  } else {
    DrawGrip(C, r.Left, r.Top, 0);
    DrawGrip(C, r.Right, r.Bottom, 0);
    if (!EndsOnly(O.Kind)) {
      DrawGrip(C, r.Right, r.Top, 0);
      DrawGrip(C, r.Left, r.Bottom, 0);
      DrawGrip(C, r.Left, Mid(r.Top, r.Bottom), 0);
      DrawGrip(C, r.Right, Mid(r.Top, r.Bottom), 0);
      DrawGrip(C, Mid(r.Left, r.Right), r.Top, 0);
      DrawGrip(C, Mid(r.Left, r.Right), r.Bottom, 0);
    }
  }
  if (CenterMoveGrip) {
    const TPoint c = CentreGrip(r);
    DrawGrip(C, c.X, c.Y, 1);
  }
}

void TVavevOdVect::DrawSelGrips(TCanvas* C)
{
  // The object being edited has its editor's window over it, which would cut its grips in
  // halves; a press anywhere ends the editing and brings them back.
  for (int32_t h : FStore.SelList)
    if (const TIEVObject* o = FStore.GetObj(h); o && h != FTextEditHandle) DrawObjectGrips(C, *o);
}

int32_t TVavevOdVect::FindSelGrip(int32_t x, int32_t y, int32_t& Grip)
{
  Grip = 0;
  for (size_t i = 0; i < FStore.SelList.size(); i++) {
    const TIEVObject* o = FStore.GetObj(FStore.SelList[i]);
    if (!o) continue;
    const TRect r = ObjectClientCorners(*o);
    if (!_RectXRect(r.Left, r.Top, r.Right, r.Bottom, OffX(), OffY(), OffX() + DrawWidth(),
                    OffY() + DrawHeight()))
      continue;
    const TPoint c = CentreGrip(r);
    if (InGrip(r.Left, r.Top, x, y)) {
      Grip = 1;
    } else if (InGrip(r.Right, r.Bottom, x, y)) {
      Grip = 2;
    } else if (!CenterMoveGrip) {
      const double d = CalcDistPtObj(*o, XScr2Bmp(x), YScr2Bmp(y));
      if (d >= 0 && d < 1.0) Grip = 3;
    }
    if (Grip == 0 && InGrip(c.X, c.Y, x, y)) Grip = 3;
    if (!EndsOnly(o->Kind)) {
      const int32_t my = Mid(r.Top, r.Bottom), mx = Mid(r.Left, r.Right);
      if (InGrip(r.Right, r.Top, x, y))
        Grip = 4;
      else if (InGrip(r.Left, r.Bottom, x, y))
        Grip = 5;
      else if (InGrip(r.Left, my, x, y))
        Grip = 6;
      else if (InGrip(r.Right, my, x, y))
        Grip = 7;
      else if (InGrip(mx, r.Top, x, y))
        Grip = 8;
      else if (InGrip(mx, r.Bottom, x, y))
        Grip = 9;
    }
    if (Grip != 0 && (o->Kind == iekANGLE || !(o->Style & ievsSizeable))) Grip = 3;
    if (Grip != 0) return int32_t(i);
  }
  return -4;
}

std::vector<TPoint> TVavevOdVect::PolylineClientPoints(const TIEVObject& O)
{
  std::vector<TPoint> pts(O.PolyPoints.size());
  for (size_t i = 0; i < pts.size(); i++) {
    const TPoint p = PolylinePointShown(O, int32_t(i));
    pts[i] = TPoint{XBmp2Scr(p.X), YBmp2Scr(p.Y)};
  }
  return pts;
}

int32_t TVavevOdVect::FindPolylinePoint(int32_t x, int32_t y)
{
  if (FStore.SelList.size() != 1) return -1;
  const TIEVObject* o = FStore.GetObj(FStore.SelList[0]);
  if (!o || o->Kind != iekPOLYLINE) return -1;
  const std::vector<TPoint> pts = PolylineClientPoints(*o);
  for (size_t i = 0; i < pts.size(); i++)
    if (std::llabs(int64_t(pts[i].X) - x) <= 3 && std::llabs(int64_t(pts[i].Y) - y) <= 3) return int32_t(i);
  return -1;
}

int32_t TVavevOdVect::FindPolylineIntraPoint(int32_t x, int32_t y)
{
  if (FStore.SelList.size() != 1) return -1;
  const TIEVObject* o = FStore.GetObj(FStore.SelList[0]);
  if (!o || o->Kind != iekPOLYLINE) return -1;
  const std::vector<TPoint> pts = PolylineClientPoints(*o);
  const size_t n = pts.size();
  for (size_t i = 0; i + 1 < n; i++)
    if (_DistPoint2Seg(x, y, pts[i].X, pts[i].Y, pts[i + 1].X, pts[i + 1].Y) < 1.5) return int32_t(i);
  if (o->PolyClosed && n >= 2 && _DistPoint2Seg(x, y, pts[n - 1].X, pts[n - 1].Y, pts[0].X, pts[0].Y) < 1.5)
    return int32_t(n - 1);
  return -1;
}
