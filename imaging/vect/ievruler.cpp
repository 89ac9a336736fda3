// Rulers, angles and measures: the ruler and angle painters, the angle value, lengths, areas and
// centroids of polylines, objects and the view's selection, and the scale setters.
//
// Lengths of an object's rectangle count its pixels, |x2 - x1| + 1 per axis, whichever way the
// object was drawn. A ruler's ticks are walked only over the part of the ruler inside the
// target, and tick levels closer than two pixels are left out, so any unit at any zoom costs at
// most a few ticks per target pixel.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "imaging/core/iemask.h"
#include "imaging/core/ieutils.h"
#include "imaging/vect/ievdrawutil.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/gdi.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/textnumbers.h"

namespace {

constexpr int32_t kUnset = -1000000;
constexpr int32_t kSeparator = 0xFFFFF;
const double kPi = 3.14159265358979323846;

// The pen and font both painters use; the font's size follows the vertical zoom.
void SetUpPenAndFont(TCanvas* C, TColor Colour, int Width, double InvZoomY, const LOGFONTA* LogFont)
{
  C->Pen()->SetMode(pmCopy);
  C->Pen()->SetWidth(std::max(1, Width));
  C->Pen()->SetStyle(psSolid);
  C->Pen()->SetColor(Colour);
  const LOGFONTA lf = LogFont ? *LogFont : LOGFONTA{};
  C->Font()->SetName(std::string(lf.lfFaceName, strnlen(lf.lfFaceName, LF_FACESIZE)));
  const double size = InvZoomY > 0 ? std::fabs(double(lf.lfHeight)) / InvZoomY : 0;
  // Sizes past a few thousand points only cost time in the rasteriser.
  C->Font()->SetSize(std::clamp(SatInt32(size, TRound::Trunc), 3, 4000));
  C->Font()->SetColor(Colour);
  C->Font()->SetOrientation(0);
  C->Brush()->SetStyle(bsClear);
}

void Grow(TRect& A, int64_t x, int64_t y)
{
  IESetplim(A, SatInt32(x), SatInt32(y));
}

// Whether a line from (x1, y1) to (x2, y2) drawn with the ruler's pen (round ends, Width wide)
// covers every pixel of a TW x TH target: each corner of the target lies within half the width
// of the line, less two pixels for the rasteriser's flattening of the round ends.
bool CoversTarget(int64_t x1, int64_t y1, int64_t x2, int64_t y2, int Width, int TW, int TH)
{
  if (TW <= 0 || TH <= 0) return false;
  const double dx = double(x2) - double(x1), dy = double(y2) - double(y1), L2 = dx * dx + dy * dy;
  const double reach = Width / 2.0 - 2;
  for (const double cx : {0.0, double(TW)})
    for (const double cy : {0.0, double(TH)}) {
      const double ox = cx - double(x1), oy = cy - double(y1);
      const double t = L2 > 0 ? std::clamp((ox * dx + oy * dy) / L2, 0.0, 1.0) : 0;
      if (!(std::hypot(ox - t * dx, oy - t * dy) <= reach)) return false;
    }
  return true;
}

// Arc cosine of a cosine that rounding may have pushed just past ±1; acos(-1) is a straight angle.
double ArcCos(double x)
{
  return std::acos(std::clamp(x, -1.0, 1.0));
}

} // namespace

void TVavevOdVect::DrawRuler(TCanvas* Canvas, int x1, int y1, int x2, int y2, TIEUnits Units, TColor Colour,
                             int Width, TIEVRulerType RulerType, double InvZoomX, double InvZoomY,
                             TRect& DrawnArea, const LOGFONTA* LogFont, double PixelsX, double PixelsY)
{
  if (!Canvas || (x1 == x2 && y1 == y2)) return;
  if (!(InvZoomX > 0) || !(InvZoomY > 0) || !std::isfinite(InvZoomX) || !std::isfinite(InvZoomY)) return;
  const TFont* before = Canvas->Font();
  TFont savedFont;
  savedFont.Assign(const_cast<TFont*>(before));
  SetUpPenAndFont(Canvas, Colour, Width, InvZoomY, LogFont);
  const int TW = Canvas->Bitmap() ? Canvas->Bitmap()->Width() : 0,
            TH = Canvas->Bitmap() ? Canvas->Bitmap()->Height() : 0;

  // 1. The line, its direction and its upward normal.
  // Everything the ruler draws is one colour over what is there: once a stroke has covered the
  // whole target, the later ticks and numbers change no pixel and are only measured (with a pen
  // of a million pixels, each of thousands of ticks would otherwise fill the target).
  bool covered = false;
  int lx1 = x1, ly1 = y1, lx2 = x2, ly2 = y2;
  if (IEVClipSegment(lx1, ly1, lx2, ly2, TW, TH, Width)) {
    const TPoint pts[2] = {{lx1, ly1}, {lx2, ly2}};
    Canvas->Polygon(pts, 2);
    covered = CoversTarget(lx1, ly1, lx2, ly2, Width, TW, TH);
  }
  Grow(DrawnArea, x1, y1);
  Grow(DrawnArea, x2, y2);
  const double dx = double(x2) - x1, dy = double(y2) - y1, L = std::hypot(dx, dy);
  const double ux = dx / L, uy = dy / L;
  double nx, ny;
  if (dx == 0) {
    nx = y1 < y2 ? 1 : -1, ny = 0;
  } else if (dy == 0) {
    nx = 0, ny = 1;
  } else {
    nx = -uy, ny = ux;
    if (ny > 0) nx = -nx, ny = -ny;
  }

  if (RulerType == iertRULER) {
    double cx, cy;
    CalcCoef(cx, cy, Units);
    const double M = cx * InvZoomX * 10, N = cy * InvZoomY * 10;
    if (M != 0 && N != 0 && std::isfinite(M) && std::isfinite(N)) {
      const double sx = 1 / M, sy = 1 / N;
      const int minor = SatInt32(6 / InvZoomY, TRound::Trunc), half = SatInt32(8 / InvZoomY, TRound::Trunc),
                whole = SatInt32(12 / InvZoomY, TRound::Trunc);
      // Distance between two ticks on the target; levels closer than 2 pixels are skipped
      // (every 5th, 10th, 50th, ... tick remains, so the numbers keep their places).
      const double pitch = std::hypot(sx * ux, sy * uy);
      int64_t step = 1;
      for (bool five = true; pitch * double(step) < 2 && step < (int64_t(1) << 40); five = !five)
        step *= five ? 5 : 2;
      // Only the ticks whose foot can show: the ruler's parameter range inside the target
      // widened by the longest tick and a number's size.
      const double margin = double(whole) + 4.0 * std::max(1, Canvas->TextHeight("0")) + 40;
      double t0 = 0, t1 = L;
      {
        const double p[4] = {-ux, ux, -uy, uy};
        const double q[4] = {x1 + margin, TW + margin - x1, y1 + margin, TH + margin - y1};
        for (int i = 0; i < 4 && t0 <= t1; i++) {
          if (p[i] == 0) {
            if (q[i] < 0) t1 = -1;
            continue;
          }
          const double r = q[i] / p[i];
          if (p[i] < 0)
            t0 = std::max(t0, r);
          else
            t1 = std::min(t1, r);
        }
      }
      if (t0 <= t1 && pitch > 0) {
        const int64_t kFirst = int64_t(std::floor(t0 / pitch / double(step))) * step;
        const int64_t kLast = int64_t(std::ceil(t1 / pitch)) + step;
        const int bl = std::min(x1, x2), br = std::max(x1, x2), bt = std::min(y1, y2), bb = std::max(y1, y2);
        for (int64_t k = std::max<int64_t>(kFirst, 0); k <= kLast; k += step) {
          const double ox = double(k) * sx * ux, oy = double(k) * sy * uy;
          const int64_t fx = x1 + int64_t(SatInt32(ox, TRound::Trunc)),
                        fy = y1 + int64_t(SatInt32(oy, TRound::Trunc));
          if (fx < bl || fx > br || fy < bt || fy > bb) {
            if (std::trunc(std::hypot(ox, oy)) >= L) break;
            continue;
          }
          const int len = k % 10 == 0 ? whole : k % 5 == 0 ? half : minor;
          const int64_t ax = x1 + int64_t(SatInt32(nx * len + ox, TRound::Trunc)),
                        ay = y1 + int64_t(SatInt32(ny * len + oy, TRound::Trunc));
          const int64_t bx = x1 + int64_t(SatInt32(-nx * len + ox, TRound::Trunc)),
                        by = y1 + int64_t(SatInt32(-ny * len + oy, TRound::Trunc));
          if (!covered) {
            Canvas->MoveTo(SatInt32(ax), SatInt32(ay));
            Canvas->LineTo(SatInt32(bx), SatInt32(by));
            covered = CoversTarget(SatInt32(ax), SatInt32(ay), SatInt32(bx), SatInt32(by), Width, TW, TH);
          }
          Grow(DrawnArea, ax, ay);
          Grow(DrawnArea, bx, by);
          if (k % 10 == 0) {
            const std::string number = std::to_string(k / 10);
            const TSize ext = Canvas->TextExtent(number);
            const double D = 2.0 * ext.cy, Cw = ext.cx / 2;
            const double v = double(ax), w = double(ay);
            int64_t X, Y;
            if ((x1 > x2 && y1 > y2) || (x1 < x2 && y1 < y2)) {
              X = SatInt32(D * nx + v - 2 * Cw * nx + Cw * ny, TRound::Trunc);
              Y = int64_t(SatInt32(D * ny + w - Cw * nx, TRound::Trunc)) + 20;
            } else {
              X = SatInt32(D * nx + v + Cw * ny, TRound::Trunc);
              Y = int64_t(SatInt32(D * ny + w + Cw * nx, TRound::Trunc)) + 20;
            }
            if (!covered && !IEVShapeTooLarge(SatInt32(X), SatInt32(Y), SatInt32(X), SatInt32(Y)))
              Canvas->TextOut(SatInt32(X), SatInt32(Y), number);
            Grow(DrawnArea, X - 15, Y - 15);
            Grow(DrawnArea, X + 15, Y + 15);
            Grow(DrawnArea, X + ext.cx, Y + ext.cy);
          }
        }
      }
    }
  } else {
    // 3. Quotes: end marks and the length written along the ruler.
    const int Lx = SatInt32(9 / InvZoomX, TRound::Trunc), Ly = SatInt32(9 / InvZoomY, TRound::Trunc);
    for (const TPoint& P : {TPoint{x1, y1}, TPoint{x2, y2}}) {
      const int64_t ax = P.X + int64_t(SatInt32(nx * Lx, TRound::Trunc)),
                    ay = P.Y + int64_t(SatInt32(ny * Ly, TRound::Trunc));
      const int64_t bx = P.X + int64_t(SatInt32(-nx * Lx, TRound::Trunc)),
                    by = P.Y + int64_t(SatInt32(-ny * Ly, TRound::Trunc));
      if (!IEVShapeTooLarge(SatInt32(ax), SatInt32(ay), SatInt32(bx), SatInt32(by))) {
        Canvas->MoveTo(SatInt32(ax), SatInt32(ay));
        Canvas->LineTo(SatInt32(bx), SatInt32(by));
      }
      Grow(DrawnArea, ax, ay);
      Grow(DrawnArea, bx, by);
    }
    const double phi = SegmentDirection(x1, y1, x2, y2);
    double cx, cy;
    CalcCoef(cx, cy, Units);
    // Counted in bitmap pixels, so the value holds at any zoom: the extra end pixel a count on
    // the screen takes would shrink it as the view zooms in (a 251-pixel ruler reading 250.62 at
    // 250 %).
    if (!(PixelsX >= 0) || !(PixelsY >= 0))
      PixelsX = std::fabs(double(x2) - x1) * InvZoomX + 1,
      PixelsY = std::fabs(double(y2) - y1) * InvZoomY + 1;
    const double lx = PixelsX * cx, ly = PixelsY * cy;
    std::string text =
        IEFloatToStrFixed(std::hypot(lx, ly), FloatPrecision, FloatDigits, LocaleDecimalPoint()) + " " +
        strunits[Units < 8 ? Units : 0];
    if (RulerType == iertQUOTEBEGIN) text = " " + text;
    if (RulerType == iertQUOTEEND) text += " ";
    Canvas->Font()->SetOrientation(SatInt32(-(2 * kPi - phi) * 180 / kPi * 10, TRound::Trunc));
    const TSize ext = Canvas->TextExtent(text);
    const double Tw = ext.cx, Th = ext.cy;
    int64_t v = x1, w = y1;
    if (RulerType == iertQUOTECENTER) {
      v = x1 + int64_t(SatInt32(ux * (L - Tw) / 2, TRound::Trunc)),
      w = y1 + int64_t(SatInt32(uy * (L - Tw) / 2, TRound::Trunc));
    } else if (RulerType == iertQUOTEEND) {
      v = x1 + int64_t(SatInt32(ux * (L - Tw), TRound::Trunc)),
      w = y1 + int64_t(SatInt32(uy * (L - Tw), TRound::Trunc));
    }
    if (!IEVShapeTooLarge(SatInt32(v), SatInt32(w), SatInt32(v), SatInt32(w)))
      Canvas->TextOut(SatInt32(v), SatInt32(w), text);
    const int64_t A = SatInt32(ux * Tw - uy * Th, TRound::Trunc),
                  B = SatInt32(uy * Tw + ux * Th, TRound::Trunc);
    Grow(DrawnArea, v, w);
    Grow(DrawnArea, v + A, w + B);
    Grow(DrawnArea, v - 15, w - 15);
    Grow(DrawnArea, v + 15, w + 15);
    Grow(DrawnArea, v + A + 15, w + B + 15);
    Grow(DrawnArea, v + A - 15, w + B - 15);
    // The turned text's own box (its height turned too), for large fonts.
    const int64_t hx = SatInt32(uy * Th, TRound::Trunc), hy = SatInt32(-ux * Th, TRound::Trunc);
    Grow(DrawnArea, v + hx, w + hy);
    Grow(DrawnArea, v - hx, w - hy);
    Grow(DrawnArea, v + A + hx, w + B + hy);
  }
  Canvas->Font()->Assign(&savedFont);
}

int TVavevOdVect::CountAnglePoints(const TPoint* Points, int High)
{
  int n = 0;
  if (!Points) return 0;
  while (n <= High && n < 3 && Points[n].X != kUnset)
    n++;
  return n;
}

void TVavevOdVect::DrawAngle(TCanvas* Canvas, const TPoint* Points, int High, TColor Colour, int Width,
                             TRect& DrawnArea, bool ScreenCoords, int Factor, double InvZoomX,
                             double InvZoomY, const LOGFONTA* LogFont)
{
  (void)InvZoomX;
  const int n = CountAnglePoints(Points, High);
  if (!Canvas || n == 0 || !(InvZoomY > 0) || !std::isfinite(InvZoomY)) return;
  TFont savedFont;
  savedFont.Assign(Canvas->Font());
  SetUpPenAndFont(Canvas, Colour, Width, InvZoomY, LogFont);
  TPoint m[3];
  for (int i = 0; i < n; i++)
    m[i] = TPoint{VXBmp2Scr(Points[i].X, ScreenCoords, Factor), VYBmp2Scr(Points[i].Y, ScreenCoords, Factor)};
  const int TW = Canvas->Bitmap() ? Canvas->Bitmap()->Width() : 0,
            TH = Canvas->Bitmap() ? Canvas->Bitmap()->Height() : 0;
  Grow(DrawnArea, m[0].X, m[0].Y);
  for (int i = 1; i < n; i++) {
    int ax = m[i - 1].X, ay = m[i - 1].Y, bx = m[i].X, by = m[i].Y;
    if (IEVClipSegment(ax, ay, bx, by, TW, TH, Width)) {
      Canvas->MoveTo(ax, ay);
      Canvas->LineTo(bx, by);
    }
    Grow(DrawnArea, m[i].X, m[i].Y);
  }
  if (n == 3) {
    const double deg = AngleOfPoints(Points[0], Points[1], Points[2]) * 180 / kPi;
    const std::string text =
        IEFloatToStrFixed(deg, FloatPrecision, FloatDigits, LocaleDecimalPoint()) + "\xC2\xB0";
    const TPoint V = m[1];
    if (!IEVShapeTooLarge(V.X, V.Y, V.X, V.Y)) Canvas->TextOut(V.X, V.Y, text);
    const TSize ext = Canvas->TextExtent(text);
    Grow(DrawnArea, V.X, V.Y);
    Grow(DrawnArea, int64_t(V.X) + ext.cx, int64_t(V.Y) + ext.cy);
    const double rc = std::hypot(double(m[2].X) - V.X, double(m[2].Y) - V.Y);
    const double ra = std::hypot(double(m[0].X) - V.X, double(m[0].Y) - V.Y);
    const int R = std::min(SatInt32(rc, TRound::Trunc) / 4, SatInt32(ra, TRound::Trunc) / 4);
    if (R > 0 && !IEVShapeTooLarge(SatInt32(int64_t(V.X) - R), SatInt32(int64_t(V.Y) - R),
                                   SatInt32(int64_t(V.X) + R), SatInt32(int64_t(V.Y) + R))) {
      Canvas->Arc(V.X - R, V.Y - R, V.X + R, V.Y + R, m[0].X, m[0].Y, m[2].X, m[2].Y);
    }
    Grow(DrawnArea, int64_t(V.X) - R, int64_t(V.Y) - R);
    Grow(DrawnArea, int64_t(V.X) + R, int64_t(V.Y) + R);
  }
  Canvas->Font()->Assign(&savedFont);
}

double TVavevOdVect::AngleOfPoints(TPoint A, TPoint V, TPoint Cp)
{
  auto len = [](double x, double y) {
    const double l = std::hypot(x, y);
    return l == 0 ? 1.0 : l;
  };
  const double a = len(double(Cp.X) - V.X, double(Cp.Y) - V.Y), b = len(double(V.X) - A.X, double(V.Y) - A.Y),
               c = len(double(Cp.X) - A.X, double(Cp.Y) - A.Y);
  double angle = ArcCos((a * a + b * b - c * c) / (2 * a * b));
  // The turn from the first leg to the second decides the side.
  const double d1x = double(V.X) - A.X, d1y = double(V.Y) - A.Y, d2x = double(Cp.X) - A.X,
               d2y = double(Cp.Y) - A.Y;
  int turn;
  if (d1y * d2x < d1x * d2y)
    turn = 1;
  else if (d1x * d2y < d1y * d2x)
    turn = -1;
  else if (d1x * d2x < 0 || d1y * d2y < 0)
    turn = -1;
  else
    turn = d1x * d1x + d1y * d1y < d2x * d2x + d2y * d2y ? 1 : 0;
  if (turn == -1) angle = 2 * kPi - angle;
  return angle;
}

double TVavevOdVect::GetAngleValue(int32_t hobj)
{
  const TIEVObject* o = FStore.GetObj(hobj);
  if (!o || o->Kind != iekANGLE || CountAnglePoints(o->AnglePoints, 2) != 3) return 0;
  return AngleOfPoints(o->AnglePoints[0], o->AnglePoints[1], o->AnglePoints[2]) * 180 / kPi;
}

// ---- measures ----

std::vector<TDPoint> TVavevOdVect::PolylineBitmapPoints(const TIEVObject& O) const
{
  std::vector<TDPoint> pts;
  if (O.Kind != iekPOLYLINE) return pts;
  double zx, zy;
  CalcZxZyPolyline(O, zx, zy);
  pts.reserve(O.PolyPoints.size());
  for (const TPoint& p : O.PolyPoints)
    pts.push_back(
        TDPoint{(double(p.X) - O.PolyBox.Left) * zx + O.x1, (double(p.Y) - O.PolyBox.Top) * zy + O.y1});
  return pts;
}

double TVavevOdVect::GetPolylineLen(int32_t hobj)
{
  const TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return 0;
  const std::vector<TDPoint> p = PolylineBitmapPoints(*o);
  double cx, cy;
  CalcCoef(cx, cy, FMUnit);
  auto seg = [&](const TDPoint& a, const TDPoint& b) {
    return std::hypot((b.X - a.X) * cx, (b.Y - a.Y) * cy);
  };
  double len = 0;
  for (size_t i = 1; i < p.size(); i++)
    len += seg(p[i - 1], p[i]);
  if (o->PolyClosed && p.size() > 2) len += seg(p.back(), p.front());
  return len;
}

double TVavevOdVect::GetPolylineArea(int32_t hobj)
{
  const TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return 0;
  const std::vector<TDPoint> p = PolylineBitmapPoints(*o);
  if (p.size() < 3) return 0;
  double cx, cy;
  CalcCoef(cx, cy, FMUnit);
  // Closed from the last point to the first: nothing more when the last repeats the first.
  double sum = 0;
  for (size_t i = 0; i < p.size(); i++) {
    const TDPoint& a = p[i];
    const TDPoint& b = p[(i + 1) % p.size()];
    sum += (a.X - b.X) * (a.Y + b.Y);
  }
  return std::fabs(sum * cx * cy) / 2;
}

namespace {
// The centroid of a closed polygon in pixels, (0, 0) without area.
TPoint Centroid(const std::vector<TDPoint>& p)
{
  double A = 0, Sx = 0, Sy = 0;
  for (size_t i = 0; i < p.size(); i++) {
    const TDPoint& P = p[i == 0 ? p.size() - 1 : i - 1];
    const TDPoint& Q = p[i];
    const double e = P.X * Q.Y - Q.X * P.Y;
    A += e;
    Sx += e * (P.X + Q.X);
    Sy += e * (P.Y + Q.Y);
  }
  if (A == 0 || !std::isfinite(A)) return TPoint{0, 0};
  return TPoint{SatInt32(Sx / (3 * A), TRound::Trunc), SatInt32(Sy / (3 * A), TRound::Trunc)};
}
} // namespace

TPoint TVavevOdVect::GetPolylineCentroid(int32_t hobj)
{
  // In pixels, whatever the unit: the unit is not touched.
  const TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return TPoint{0, 0};
  const std::vector<TDPoint> p = PolylineBitmapPoints(*o);
  return p.empty() ? TPoint{0, 0} : Centroid(p);
}

double TVavevOdVect::GetObjDiagLen(int32_t hobj)
{
  const TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return 0;
  double cx, cy;
  CalcCoef(cx, cy, FMUnit);
  return std::hypot((std::fabs(double(o->x2) - o->x1) + 1) * cx, (std::fabs(double(o->y2) - o->y1) + 1) * cy);
}

double TVavevOdVect::GetSelectionArea()
{
  double cx, cy;
  CalcCoef(cx, cy, FMUnit);
  const int n = GetPolySelCount();
  const TPoint* p = GetPolySelArray();
  if (n > 2 && p) {
    double sum = 0;
    int start = 0;
    for (int i = 0; i <= n; i++) {
      if (i < n && p[i].X != kSeparator) continue;
      // The polygon start..i-1, closed.
      for (int k = start; k < i; k++) {
        const TPoint& a = p[k];
        const TPoint& b = p[k + 1 < i ? k + 1 : start];
        sum += (double(a.X) - b.X) * (double(b.Y) + a.Y);
      }
      start = i + 1;
    }
    return std::fabs(sum * cx * cy) / 2;
  }
  TIEMask* m = SelectionMask();
  if (!m || m->IsEmpty() || m->BitsPerPixel() != 1) return 0;
  // Counted a byte (and eight bytes) at a time: the hint measures it at every paint.
  int64_t count = 0;
  const int xa = std::max(m->X1(), 0), xb = std::min(m->X2(), m->Width() - 1);
  for (int y = std::max(m->Y1(), 0); y <= std::min(m->Y2(), m->Height() - 1) && xa <= xb; y++) {
    const auto* row = static_cast<const uint8_t*>(m->GetScanLine(y));
    const int ba = xa >> 3, bb = xb >> 3;
    // The bits of x .. 7 of the first byte and 0 .. x of the last (the leftmost pixel is bit 7).
    const uint8_t first = uint8_t(0xFF >> (xa & 7)), last = uint8_t(0xFF << (7 - (xb & 7)));
    if (ba == bb) {
      count += std::popcount(unsigned(row[ba] & first & last));
      continue;
    }
    count += std::popcount(unsigned(row[ba] & first)) + std::popcount(unsigned(row[bb] & last));
    int b = ba + 1;
    for (; b + 8 <= bb; b += 8) {
      uint64_t w;
      std::memcpy(&w, row + b, 8);
      count += std::popcount(w);
    }
    for (; b < bb; b++)
      count += std::popcount(unsigned(row[b]));
  }
  return double(count) * cx * cy;
}

TPoint TVavevOdVect::GetSelectionCentroid()
{
  const int n = GetPolySelCount();
  const TPoint* p = GetPolySelArray();
  if (n > 2 && p) {
    std::vector<TDPoint> first;
    for (int i = 0; i < n && p[i].X != kSeparator; i++)
      first.push_back(TDPoint{double(p[i].X), double(p[i].Y)});
    return first.empty() ? TPoint{0, 0} : Centroid(first);
  }
  TIEMask* m = SelectionMask();
  if (!m || m->IsEmpty() || m->BitsPerPixel() != 1) return TPoint{0, 0};
  int64_t count = 0, sx = 0, sy = 0;
  for (int y = std::max(m->Y1(), 0); y <= std::min(m->Y2(), m->Height() - 1); y++) {
    const auto* row = static_cast<const uint8_t*>(m->GetScanLine(y));
    for (int x = std::max(m->X1(), 0); x <= std::min(m->X2(), m->Width() - 1); x++)
      if ((row[x >> 3] >> (7 - (x & 7))) & 1) count++, sx += x, sy += y;
  }
  if (count == 0) return TPoint{0, 0};
  return TPoint{int(IEVRoundI(double(sx) / count + 1)), int(IEVRoundI(double(sy) / count + 1))};
}

TRect TVavevOdVect::GetObjectsExtents()
{
  TRect r{0, 0, 0, 0};
  bool any = false;
  for (int32_t h : FStore.DrawList) {
    const TIEVObject* o = FStore.GetObj(h);
    if (!o) continue;
    const int right = SatInt32(int64_t(std::max(o->x1, o->x2)) + 1),
              bottom = SatInt32(int64_t(std::max(o->y1, o->y2)) + 1);
    r.Right = any ? std::max(r.Right, right) : right;
    r.Bottom = any ? std::max(r.Bottom, bottom) : bottom;
    any = true;
  }
  return r;
}

// ---- scale ----

void TVavevOdVect::SetScaleFromPixels(int32_t Pixels, double Value)
{
  if (Pixels == 0) return;
  double cx, cy;
  CalcCoef(cx, cy, FMUnit);
  const double unit = FScale != 0 ? cx / FScale : 0;
  const double scale = Value / Pixels / unit;
  // A scale that is not a finite number would turn every measure into one.
  if (!std::isfinite(scale) || scale == 0) return;
  SetScale(scale);
}

void TVavevOdVect::SetScaleFromSelectionLen(double Value)
{
  // The selection's length in plain pixels.
  const TIEUnits unit = FMUnit;
  const double scale = FScale;
  FMUnit = ieuPIXELS;
  FScale = 1.0;
  double len;
  try {
    len = GetSelectionLen();
  } catch (...) {
    FMUnit = unit, FScale = scale;
    throw;
  }
  FMUnit = unit, FScale = scale;
  const int64_t pixels = IEVRoundI(len);
  if (pixels <= 0 || pixels > INT32_MAX) return;
  SetScaleFromPixels(int32_t(pixels), Value);
}
