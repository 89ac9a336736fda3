// The GDI region functions: rectangle, ellipse, rounded-rectangle and polygon regions (the
// curved ones built row by row from integer tests), combining, offsetting and testing them,
// painting them (fill, paint, frame, invert), regions from packed rectangle data under a
// transform, and a context's clip region and clip rectangles. The helpers they share with the
// drawing functions of gdi.cpp (target, brush paint, path rasterising) are in gdiprivate.h.
#include <QPainterPath>
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "platform/graphics/gdi.h"
#include "platform/graphics/gdiprivate.h"
#include "platform/graphics/raster.h"

using namespace gdishared;

HRGN CreateRectRgn(int Left, int Top, int Right, int Bottom)
{
  if (Right < Left) std::swap(Left, Right);
  if (Bottom < Top) std::swap(Top, Bottom);
  return new TGdiRegion{QRegion(Left, Top, Right - Left, Bottom - Top)};
}

// Rounded rectangles and ellipses are built row by row from exact integer tests, not rasterised
// from a curve, so that small and odd sizes come out the same every time:
// - the region lies in the box (Left, Top, Right, Bottom), right and bottom exclusive, and
//   reaches all four of its sides (a circle of diameter 129 is 129 pixels across);
// - a pixel of a corner is inside when its centre is inside the corner's ellipse (ends
//   included); the middle row(s) and column(s) of that ellipse always are, so every row is one
//   span and the shape is the same under both mirrorings;
// - a 1 x 1 box is one pixel, boxes one or two pixels thin are whole rectangles, a corner
//   ellipse under 3 pixels leaves the rectangle, one larger than the box is cut to the box.
// Rows farther than 2^20 from the origin are not kept: no picture reaches them, and a hostile
// size must not cost memory in proportion to itself.
namespace {
constexpr int64_t kRegionReach = int64_t(1) << 20;

// Of the ellipse of an EW x EH box, centre at doubled offsets (dx2, dy2) from its middle.
bool InCornerEllipse(int64_t dx2, int64_t dy2, int64_t EW, int64_t EH)
{
  if (dx2 >= -1 && dx2 <= 1) return true;
  if (dy2 >= -1 && dy2 <= 1) return true;
  if (EW <= (int64_t(1) << 30) && EH <= (int64_t(1) << 30)) {
    using i128 = __int128;
    return i128(dx2) * dx2 * EH * EH + i128(dy2) * dy2 * EW * EW <= i128(EW) * EW * EH * EH;
  }
  // Past any picture's size exactness no longer shows; the test stays symmetric.
  const long double u = static_cast<long double>(dx2) / EW, v = static_cast<long double>(dy2) / EH;
  return u * u + v * v <= 1;
}

// How many pixels a row at doubled vertical offset dy2 loses at each end of an EW-wide corner
// ellipse: the first column from the left whose centre is inside.
int64_t CornerInset(int64_t dy2, int64_t EW, int64_t EH)
{
  // |dx2| <= EW sqrt(EH^2 - dy2^2) / EH, estimated in floating point, then made exact.
  const long double lim = static_cast<long double>(EW) *
                          std::sqrt(std::max<long double>(0, static_cast<long double>(EH) * EH -
                                                                 static_cast<long double>(dy2) * dy2)) /
                          static_cast<long double>(EH);
  int64_t m = static_cast<int64_t>(lim);
  while (m > 0 && !InCornerEllipse(m, dy2, EW, EH))
    --m;
  while (m < EW && InCornerEllipse(m + 1, dy2, EW, EH))
    ++m;
  // Columns ex of the left half have dx2 = 2 ex + 1 - EW; the first inside has dx2 >= -m.
  const int64_t inset = (EW - 1 - m + 1) / 2;
  return std::clamp<int64_t>(inset, 0, EW / 2);
}

TQtRegion RoundRectRegion(int Left, int Top, int Right, int Bottom, int64_t WEllipse, int64_t HEllipse)
{
  int64_t l = std::min(Left, Right), r = std::max(Left, Right);
  int64_t t = std::min(Top, Bottom), b = std::max(Top, Bottom);
  const int64_t w = r - l, h = b - t;
  if (w == 0 || h == 0) return TQtRegion();
  const int64_t ew = std::min<int64_t>(std::abs(WEllipse), w);
  const int64_t eh = std::min<int64_t>(std::abs(HEllipse), h);
  const int64_t y0 = std::max(t, -kRegionReach), y1 = std::min(b, kRegionReach);
  const int64_t x0 = std::max(l, -kRegionReach), x1 = std::min(r, kRegionReach);
  if (y0 >= y1 || x0 >= x1) return TQtRegion();
  std::vector<QRect> rects;
  // Rows y to y + n - 1 cut by inset at both ends; rows with the same span become one rectangle.
  auto add = [&](int64_t y, int64_t n, int64_t inset) {
    const int64_t a = std::max(l + inset, x0), e = std::min(r - inset, x1);
    if (a >= e) return;
    if (!rects.empty() && rects.back().left() == a && rects.back().right() + 1 == e &&
        rects.back().bottom() + 1 == y) {
      rects.back().setBottom(static_cast<int>(y + n - 1));
      return;
    }
    rects.emplace_back(static_cast<int>(a), static_cast<int>(y), static_cast<int>(e - a),
                       static_cast<int>(n));
  };
  // Corner rows: those of the top half of the corner ellipse, mirrored at the bottom; between
  // them the straight middle in one piece.
  const int64_t corner = ew >= 3 && eh >= 3 ? eh / 2 : 0;
  for (int64_t y = y0; y < y1;) {
    const int64_t ey = std::min(y - t, b - 1 - y);
    if (ey < corner) {
      add(y, 1, CornerInset(2 * ey + 1 - eh, ew, eh));
      ++y;
    } else {
      const int64_t end = std::min(y1, b - corner);
      add(y, end - y, 0);
      y = end;
    }
  }
  TQtRegion region;
  if (!rects.empty()) region.setRects(rects.data(), static_cast<int>(rects.size()));
  return region;
}
} // namespace

HRGN CreateEllipticRgn(int Left, int Top, int Right, int Bottom)
{
  return new TGdiRegion{
      RoundRectRegion(Left, Top, Right, Bottom, int64_t(Right) - Left, int64_t(Bottom) - Top)};
}

HRGN CreateRoundRectRgn(int Left, int Top, int Right, int Bottom, int WEllipse, int HEllipse)
{
  return new TGdiRegion{RoundRectRegion(Left, Top, Right, Bottom, WEllipse, HEllipse)};
}

static HRGN PolygonRegion(const TPoint* Points, int Count, int FillMode, const QRect* Within)
{
  if (!Points || Count < 3) return new TGdiRegion{};
  QPolygonF poly;
  for (int i = 0; i < Count; ++i)
    poly << QPointF(Points[i].X, Points[i].Y);
  QPainterPath p;
  p.addPolygon(poly);
  p.closeSubpath();
  TQtRegion r;
  if (!RegionFromPath(p, FillMode == WINDING ? Qt::WindingFill : Qt::OddEvenFill, Within, r) && !Within)
    return nullptr;
  // Within a box the caller has a surface for, a mask that cannot be made leaves the region
  // empty rather than null: a null clip would clip nothing.
  return new TGdiRegion{r};
}

HRGN CreatePolygonRgn(const TPoint* Points, int Count, int FillMode)
{
  return PolygonRegion(Points, Count, FillMode, nullptr);
}

HRGN CreatePolygonRgnWithin(const TPoint* Points, int Count, int FillMode, const TRect& Bounds)
{
  if (Bounds.Right <= Bounds.Left || Bounds.Bottom <= Bounds.Top) return new TGdiRegion{};
  const QRect within(QPoint(Bounds.Left, Bounds.Top), QPoint(Bounds.Right - 1, Bounds.Bottom - 1));
  return PolygonRegion(Points, Count, FillMode, &within);
}

int CombineRgn(HRGN Dest, HRGN Src1, HRGN Src2, int Mode)
{
  if (!Dest || !Src1 || (Mode != RGN_COPY && !Src2)) return RGN_ERROR;
  switch (Mode) {
  case RGN_AND:
    Dest->Region = Src1->Region.intersected(Src2->Region);
    break;
  case RGN_OR:
    Dest->Region = Src1->Region.united(Src2->Region);
    break;
  case RGN_XOR:
    Dest->Region = Src1->Region.xored(Src2->Region);
    break;
  case RGN_DIFF:
    Dest->Region = Src1->Region.subtracted(Src2->Region);
    break;
  case RGN_COPY:
    Dest->Region = Src1->Region;
    break;
  default:
    return RGN_ERROR;
  }
  return RegionKind(Dest->Region);
}

int OffsetRgn(HRGN Region, int X, int Y)
{
  if (!Region) return RGN_ERROR;
  Region->Region.translate(X, Y);
  return RegionKind(Region->Region);
}

bool PtInRegion(HRGN Region, int X, int Y)
{
  return Region && Region->Region.contains(QPoint(X, Y));
}

bool RectInRegion(HRGN Region, const TRect& R)
{
  const TRect B = Bounded(R);
  return Region && !B.IsEmpty() && Region->Region.intersects(QRect(B.Left, B.Top, B.Width(), B.Height()));
}

bool EqualRgn(HRGN A, HRGN B)
{
  return A && B && A->Region == B->Region;
}

int GetRgnBox(HRGN Region, TRect* Box)
{
  if (!Region || !Box) return RGN_ERROR;
  QRect b = Region->Region.boundingRect();
  *Box = Region->Region.isEmpty() ? TRect{} : TRect{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  return RegionKind(Region->Region);
}

bool FillRgn(HDC DC, HRGN Region, HBRUSH Brush)
{
  TRasterView v = Target(DC);
  if (!DC || !Region || !Brush) return false;
  if (v.Bits && Brush->Style != BS_NULL)
    FillRegion(v, EffectiveClip(*DC).intersected(Region->Region), BrushPaint(*DC, v, *Brush, true),
               R2_COPYPEN);
  return true;
}

bool PaintRgn(HDC DC, HRGN Region)
{
  TRasterView v = Target(DC);
  if (!DC || !Region) return false;
  if (v.Bits && BrushVisible(*DC))
    FillRegion(v, EffectiveClip(*DC).intersected(Region->Region), BrushPaint(*DC, v, DC->S.Brush, true),
               DC->S.Rop2);
  return true;
}

bool FrameRgn(HDC DC, HRGN Region, HBRUSH Brush, int Width, int Height)
{
  TRasterView v = Target(DC);
  if (!DC || !Region || !Brush || Width <= 0 || Height <= 0) return false;
  if (!v.Bits || Brush->Style == BS_NULL) return true;
  // What stays inside when the region moves by the frame's width each way is its interior.
  const QRegion& r = Region->Region;
  const int w = std::min(Width, 1 << 20), h = std::min(Height, 1 << 20);
  QRegion inner = r.intersected(r.translated(w, 0)).intersected(r.translated(-w, 0));
  inner = inner.intersected(r.translated(0, h)).intersected(r.translated(0, -h));
  FillRegion(v, EffectiveClip(*DC).intersected(r.subtracted(inner)), BrushPaint(*DC, v, *Brush, true),
             R2_COPYPEN);
  return true;
}

bool InvertRgn(HDC DC, HRGN Region)
{
  TRasterView v = Target(DC);
  if (!DC || !Region) return false;
  if (v.Bits) FillRegion(v, EffectiveClip(*DC).intersected(Region->Region), TPaint{}, R2_NOT);
  return true;
}

HRGN ExtCreateRegion(const XFORM* Xform, uint32_t Size, const RGNDATAHEADER* Data)
{
  if (!Data || Size < sizeof(RGNDATAHEADER)) return nullptr;
  RGNDATAHEADER h;
  std::memcpy(&h, Data, sizeof h);
  if (h.dwSize < sizeof h || h.dwSize > Size || h.iType != RDH_RECTANGLES || h.nCount > (1u << 20) ||
      h.nCount > (Size - h.dwSize) / sizeof(TRect))
    return nullptr;
  const auto* bytes = reinterpret_cast<const uint8_t*>(Data) + h.dwSize;
  const bool turned = Xform && (Xform->eM12 != 0 || Xform->eM21 != 0);
  constexpr double kLimit = 1 << 24; // device coordinates beyond this are clamped
  int rowBudget = 1 << 21;
  auto at = [&](double x, double y) {
    double tx = x, ty = y;
    if (Xform) {
      tx = x * Xform->eM11 + y * Xform->eM21 + Xform->eDx;
      ty = x * Xform->eM12 + y * Xform->eM22 + Xform->eDy;
    }
    if (!std::isfinite(tx) || !std::isfinite(ty)) tx = ty = 0;
    return QPointF(std::clamp(tx, -kLimit, kLimit), std::clamp(ty, -kLimit, kLimit));
  };
  std::vector<TQtRegion> parts;
  parts.reserve(h.nCount);
  for (uint32_t i = 0; i < h.nCount; ++i) {
    TRect r;
    std::memcpy(&r, bytes + i * sizeof(TRect), sizeof r);
    if (r.IsEmpty()) continue;
    if (!turned) {
      const QPointF a = at(r.Left, r.Top), b = at(r.Right, r.Bottom);
      const int l = static_cast<int>(std::lround(std::min(a.x(), b.x()))),
                t = static_cast<int>(std::lround(std::min(a.y(), b.y())));
      const int rr = static_cast<int>(std::lround(std::max(a.x(), b.x()))),
                bb = static_cast<int>(std::lround(std::max(a.y(), b.y())));
      if (rr > l && bb > t) parts.emplace_back(l, t, rr - l, bb - t);
      continue;
    }
    // A turned rectangle: its rows of pixel centres, within a budget of rows for all of them.
    const QPointF q[4] = {at(r.Left, r.Top), at(r.Right, r.Top), at(r.Right, r.Bottom), at(r.Left, r.Bottom)};
    double top = q[0].y(), bottom = q[0].y();
    for (const QPointF& c : q)
      top = std::min(top, c.y()), bottom = std::max(bottom, c.y());
    const int y0 = static_cast<int>(std::ceil(top - 0.5)), y1 = static_cast<int>(std::ceil(bottom - 0.5));
    if (y1 - y0 > rowBudget) return nullptr;
    rowBudget -= y1 - y0;
    std::vector<QRect> rows;
    for (int y = y0; y < y1; ++y) {
      const double yc = y + 0.5;
      double lo = HUGE_VAL, hi = -HUGE_VAL;
      for (int e = 0; e < 4; ++e) {
        const QPointF &a = q[e], &b = q[(e + 1) % 4];
        if ((a.y() <= yc) == (b.y() <= yc)) continue;
        const double x = a.x() + (yc - a.y()) * (b.x() - a.x()) / (b.y() - a.y());
        lo = std::min(lo, x), hi = std::max(hi, x);
      }
      const int x0 = static_cast<int>(std::ceil(lo - 0.5)), x1 = static_cast<int>(std::ceil(hi - 0.5));
      if (lo <= hi && x1 > x0) rows.emplace_back(x0, y, x1 - x0, 1);
    }
    TQtRegion turnedRgn;
    if (!rows.empty()) turnedRgn.setRects(rows.data(), static_cast<int>(rows.size()));
    parts.push_back(turnedRgn);
  }
  // Pairwise unions keep many rectangles from costing quadratic time.
  while (parts.size() > 1) {
    std::vector<TQtRegion> next;
    next.reserve((parts.size() + 1) / 2);
    for (size_t i = 0; i + 1 < parts.size(); i += 2)
      next.push_back(parts[i].united(parts[i + 1]));
    if (parts.size() % 2) next.push_back(parts.back());
    parts.swap(next);
  }
  return new TGdiRegion{parts.empty() ? TQtRegion() : parts.front()};
}

int ExtSelectClipRgn(HDC DC, HRGN Region, int Mode)
{
  if (!DC) return RGN_ERROR;
  if (Mode == RGN_COPY) return SelectClipRgn(DC, Region);
  if (!Region) return RGN_ERROR;
  QRegion cur = EffectiveClip(*DC);
  switch (Mode) {
  case RGN_AND:
    DC->S.Clip = cur.intersected(Region->Region);
    break;
  case RGN_OR:
    DC->S.Clip = cur.united(Region->Region);
    break;
  case RGN_XOR:
    DC->S.Clip = cur.xored(Region->Region);
    break;
  case RGN_DIFF:
    DC->S.Clip = cur.subtracted(Region->Region);
    break;
  default:
    return RGN_ERROR;
  }
  return RegionKind(*DC->S.Clip);
}

int GetClipRgn(HDC DC, HRGN Region)
{
  if (!DC || !Region) return -1;
  if (!DC->S.Clip) return 0;
  Region->Region = *DC->S.Clip;
  return 1;
}

int OffsetClipRgn(HDC DC, int X, int Y)
{
  if (!DC) return RGN_ERROR;
  if (!DC->S.Clip) return SIMPLEREGION;
  DC->S.Clip->translate(X, Y);
  return RegionKind(*DC->S.Clip);
}

int SelectClipRgn(HDC DC, HRGN Region)
{
  if (!DC) return RGN_ERROR;
  if (!Region) {
    DC->S.Clip.reset();
    return SIMPLEREGION;
  }
  DC->S.Clip = Region->Region;
  return RegionKind(*DC->S.Clip);
}

int IntersectClipRect(HDC DC, int Left, int Top, int Right, int Bottom)
{
  if (!DC) return RGN_ERROR;
  QRegion cur = EffectiveClip(*DC);
  DC->S.Clip = cur.intersected(QRect(Left, Top, std::max(0, Right - Left), std::max(0, Bottom - Top)));
  return RegionKind(*DC->S.Clip);
}

int ExcludeClipRect(HDC DC, int Left, int Top, int Right, int Bottom)
{
  if (!DC) return RGN_ERROR;
  QRegion cur = EffectiveClip(*DC);
  DC->S.Clip = cur.subtracted(QRect(Left, Top, std::max(0, Right - Left), std::max(0, Bottom - Top)));
  return RegionKind(*DC->S.Clip);
}

int GetClipBox(HDC DC, TRect* R)
{
  if (!DC || !R) return RGN_ERROR;
  QRegion c = EffectiveClip(*DC);
  QRect b = c.boundingRect();
  *R = c.isEmpty() ? TRect{} : TRect{b.left(), b.top(), b.right() + 1, b.bottom() + 1};
  return RegionKind(c);
}
