// Polygon geometry of the vector layer: outlines traced around a colour region, polylines thinned
// to a number of points, and the view's selection made into a bitmap object with a soft edge.
#include <algorithm>
#include <cmath>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iewand.h"
#include "imaging/vect/vavevodvect.h"

int32_t TVavevOdVect::CreatePolygonFromEdge(int32_t X, int32_t Y, bool Flag, int32_t Tolerance)
{
  TIEBitmap* image = GetIEBitmap();
  if (!image || image->IsEmpty()) return -1;
  int count = 0;
  const std::unique_ptr<TPoint[]> pts =
      _MakeMagicWandPoints(image, XScr2Bmp(X), YScr2Bmp(Y), Flag, Tolerance, count);
  if (!pts || count < 1) return -1;
  const int32_t h = FStore.AddVObject(FStore.Default);
  FStore.Objs[size_t(h)].Kind = iekPOLYLINE;
  SetObjPolylinePoints(h, std::span<const TPoint>(pts.get(), size_t(count)));
  // The outline ends where it starts.
  FStore.AddPolyLinePoint(h, pts[0].X, pts[0].Y);
  Update();
  return h;
}

namespace {
double SegDist2(const TPoint& P, const TPoint& A, const TPoint& B)
{
  const double dx = double(B.X) - A.X, dy = double(B.Y) - A.Y;
  double px = double(P.X) - A.X, py = double(P.Y) - A.Y;
  const double len2 = dx * dx + dy * dy;
  if (len2 > 0) {
    const double t = (px * dx + py * dy) / len2;
    if (t >= 1) {
      px = double(P.X) - B.X;
      py = double(P.Y) - B.Y;
    } else if (t > 0) {
      px -= t * dx;
      py -= t * dy;
    }
  }
  return px * px + py * py;
}

// Douglas-Peucker over [First, Last] with an explicit stack (no recursion depth to exhaust).
void KeepFar(const std::vector<TPoint>& P, double T2, std::vector<char>& Keep)
{
  std::vector<std::pair<size_t, size_t>> spans{{0, P.size() - 1}};
  while (!spans.empty()) {
    const auto [a, b] = spans.back();
    spans.pop_back();
    double best = -1;
    size_t c = a;
    for (size_t i = a + 1; i < b; i++) {
      const double d = SegDist2(P[i], P[a], P[b]);
      if (d > best) best = d, c = i;
    }
    if (c != a && best > T2) {
      Keep[c] = 1;
      spans.push_back({c, b});
      spans.push_back({a, c});
    }
  }
}
} // namespace

void TVavevOdVect::SimplifyPolygon(int32_t hobj, int32_t MaxPoints)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o || o->Kind != iekPOLYLINE) {
    Update();
    return;
  }
  // Fewer than two points cannot be reached (the ends always stay): asking for it would never end.
  const size_t target = size_t(std::max(2, MaxPoints));
  double t = 0.1, step = 0.1;
  for (;;) {
    o = FStore.GetObj(hobj);
    const size_t before = o->PolyPoints.size();
    std::vector<TPoint> shown(before);
    for (size_t i = 0; i < before; i++)
      shown[i] = PolylinePointShown(*o, int32_t(i));
    std::vector<TPoint> radial;
    radial.reserve(before);
    const double t2 = t * t;
    size_t lastKept = 0;
    for (size_t i = 0; i < shown.size(); i++) {
      if (i == 0) {
        radial.push_back(shown[0]);
        continue;
      }
      const double dx = double(shown[i].X) - radial.back().X, dy = double(shown[i].Y) - radial.back().Y;
      if (dx * dx + dy * dy >= t2) {
        radial.push_back(shown[i]);
        lastKept = i;
      }
    }
    if (shown.size() > 1 && lastKept != shown.size() - 1) radial.push_back(shown.back());
    std::vector<TPoint> kept;
    if (radial.size() > 2) {
      std::vector<char> keep(radial.size(), 0);
      keep.front() = keep.back() = 1;
      KeepFar(radial, t2, keep);
      for (size_t i = 0; i < radial.size(); i++)
        if (keep[i]) kept.push_back(radial[i]);
    } else {
      kept = radial;
    }
    SetObjPolylinePointsNU(hobj, kept);
    const size_t after = FStore.GetObj(hobj)->PolyPoints.size();
    if (after <= target) break;
    // Passes that remove nothing widen the step, so points far apart cost a few passes, not
    // billions.
    step = after < before ? 0.1 : step * 2;
    t += step;
  }
  Update();
}

void TVavevOdVect::SetObjPolylinePointsNU(int32_t hobj, std::span<const TPoint> Points)
{
  TIEVObject* o = FStore.GetObj(hobj);
  if (!o) return;
  o->PolyPoints.clear();
  o->PolyBox = TRect{};
  o->x1 = o->y1 = 1000000;
  o->x2 = o->y2 = -1000000;
  o->PolyPoints.reserve(Points.size());
  for (const TPoint& p : Points)
    FStore.AddPolyLinePoint(hobj, p.X, p.Y);
}

int32_t TVavevOdVect::CreateImageFromSelectedArea(int32_t Feather, bool Smooth)
{
  TIEBitmap* image = GetIEBitmap();
  TIEMask* mask = SelectionMask();
  if (!image || image->IsEmpty() || !mask) return -1;
  TIEBitmap cut;
  CopySelectionToIEBitmap(&cut);
  if (cut.IsEmpty()) return -1;
  const int x0 = SelX1(), y0 = SelY1(), w = cut.GetWidth(), h = cut.GetHeight();
  TIEBitmap* alpha = cut.GetAlphaChannel();
  for (int y = 0; y < h; y++) {
    auto* row = static_cast<uint8_t*>(alpha->GetScanLine(y));
    for (int x = 0; x < w; x++)
      row[x] = mask->IsPointInside(x + x0, y + y0) ? 255 : 0;
  }
  if (Feather > 0) {
    // Each sweep raises the alpha by s per pixel from the border; a feather wider than 256 steps
    // still raises by one (it cleared the image).
    const int s = std::max(1, 256 / Feather);
    // One step of a sweep: V is what the sweep reached before this pixel.
    auto step = [s](uint8_t& a, int& v) {
      if (a > v) {
        v = std::min(255, v + s);
        a = uint8_t(v);
      } else {
        v = a;
      }
    };
    for (int y = 0; y < h; y++) {
      auto* row = static_cast<uint8_t*>(alpha->GetScanLine(y));
      int v = 0;
      for (int x = 0; x < w; x++)
        step(row[x], v);
      v = 0;
      for (int x = w - 1; x >= 0; x--)
        step(row[x], v);
    }
    // The columns are swept row by row, each keeping its own value: a row's address holds only
    // until the next row is asked for (an image in a temporary file maps one row at a time).
    std::vector<int> v(size_t(w), 0);
    for (int y = 0; y < h; y++) {
      auto* row = static_cast<uint8_t*>(alpha->GetScanLine(y));
      for (int x = 0; x < w; x++)
        step(row[x], v[size_t(x)]);
    }
    std::fill(v.begin(), v.end(), 0);
    for (int y = h - 1; y >= 0; y--) {
      auto* row = static_cast<uint8_t*>(alpha->GetScanLine(y));
      for (int x = 0; x < w; x++)
        step(row[x], v[size_t(x)]);
    }
  }
  if (Smooth) {
    // In place: the row above is already smoothed, the row below not yet. Both are copies, as
    // only the last row asked for stays at its address.
    std::vector<uint8_t> up, down;
    for (int y = 0; y < h; y++) {
      if (y + 1 < h) {
        const auto* d = static_cast<const uint8_t*>(alpha->GetScanLine(y + 1));
        down.assign(d, d + w);
      }
      auto* row = static_cast<uint8_t*>(alpha->GetScanLine(y));
      for (int x = 0; x < w; x++) {
        if (!row[x]) continue;
        const int sum = (x > 0 ? row[x - 1] : 0) + (x + 1 < w ? row[x + 1] : 0) +
                        (y > 0 ? up[size_t(x)] : 0) + (y + 1 < h ? down[size_t(x)] : 0);
        row[x] = uint8_t(sum / 4);
      }
      up.assign(row, row + w);
    }
  }
  const int32_t o = AddNewObject();
  SetObjKind(o, iekBITMAP);
  SetObjBitmap(o, &cut);
  SetObjRect(o, TRect{SelX1(), SelY1(), SelX2(), SelY2()});
  return o;
}
