// The coverage rasteriser (see coverage.h). Edges are clipped once when added: the parts above
// and below the device are dropped, the parts right of it too (a cell's value only depends on
// the edges at or left of it), and the parts left of it are laid on its left border, where they
// keep their winding. So no cell outside the device is ever touched, and an absurd coordinate
// costs what its clipped edge costs.
#include "platform/graphics/coverage.h"

#include <QPainterPath>
#include <QPainterPathStroker>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <numbers>

namespace {

constexpr double kPi = std::numbers::pi;
// Coordinates are brought within this before clipping, so that differences stay finite; the
// clipping itself works with fractions of an edge, which cannot overflow.
constexpr double kCoordLimit = 1e100;
// Curves are flattened within this distance (pixels); each flattened loop is widened from its
// centre so that it keeps the curve's area instead of falling inside it.
constexpr double kTolerance = 0.1;
constexpr int kMaxSteps = 1 << 16;

// Segments for an arc of Sweep radians on radius R, within kTolerance.
int Steps(double R, double Sweep)
{
  Sweep = std::fabs(Sweep);
  double step = kPi / 2;
  if (R > kTolerance) step = std::min(step, 2 * std::acos(1 - kTolerance / R));
  const double n = std::ceil(Sweep / step);
  return int(std::clamp(n, 1.0, double(kMaxSteps)));
}

// The factor that gives a regular polygon of this angular step the area of its circle.
double AreaScale(double Step)
{
  const double s = std::fabs(Step);
  return s > 1e-6 ? std::sqrt(s / std::sin(s)) : 1.0;
}

// The same for a fan of N steps whose two end points stay on the circle (caps and round joins
// end where the straight sides begin): the factor of its N - 1 middle points.
double FanScale(int N, double Step)
{
  const double s = std::sin(std::fabs(Step));
  if (N < 2 || !(s > 1e-9)) return 1.0;
  const double a = N - 2, c = N * std::fabs(Step) / s;
  return a == 0 ? c / 2 : (-2 + std::sqrt(4 + 4 * a * c)) / (2 * a);
}

double Cross(double ax, double ay, double bx, double by)
{
  return ax * by - ay * bx;
}

// Per-thread sweep scratch: a cell accumulator of the row (kept all zero between rows), the
// ranges of cells the row's edge pieces touched, the active edges.
struct TCellRange
{
  int L, R;
};
struct TScratch
{
  std::vector<float> Acc;
  std::vector<TCellRange> Touched;
  std::vector<uint32_t> Active;
};

TScratch& Scratch()
{
  thread_local TScratch s;
  return s;
}

uint8_t Fold(float Cov, TFillRule Rule)
{
  float v = std::fabs(Cov);
  if (Rule == TFillRule::EvenOdd) {
    v -= 2 * std::floor(v * 0.5f);
    if (v > 1) v = 2 - v;
  } else if (v >= 1) {
    return 255;
  }
  return uint8_t(v * 255 + 0.5f);
}

// round(V / 255) for V in 0 .. 255 * 255.
inline uint32_t Div255(uint32_t V)
{
  V += 128;
  return (V + (V >> 8)) >> 8;
}

} // namespace

void TCoverage::Reset(int Width, int Height)
{
  FWidth = std::max(Width, 0);
  FHeight = std::max(Height, 0);
  FEdges.clear();
  FOpen = FBad = false;
}

void TCoverage::MoveTo(double X, double Y)
{
  Close();
  FStart = FLast = TCoverPoint{X, Y};
  FOpen = true;
}

void TCoverage::LineTo(double X, double Y)
{
  if (!FOpen) {
    MoveTo(X, Y);
    return;
  }
  AddEdge(FLast.X, FLast.Y, X, Y);
  FLast = TCoverPoint{X, Y};
}

void TCoverage::Close()
{
  if (!FOpen) return;
  AddEdge(FLast.X, FLast.Y, FStart.X, FStart.Y);
  FOpen = false;
}

void TCoverage::AddPolygon(const TCoverPoint* Points, int Count)
{
  if (!Points || Count < 1) return;
  MoveTo(Points[0].X, Points[0].Y);
  for (int i = 1; i < Count; i++)
    LineTo(Points[i].X, Points[i].Y);
  Close();
}

void TCoverage::AddLoop(const std::vector<TCoverPoint>& Loop)
{
  AddPolygon(Loop.data(), int(Loop.size()));
}

void TCoverage::AddEdge(double X0, double Y0, double X1, double Y1)
{
  if (!std::isfinite(X0) || !std::isfinite(Y0) || !std::isfinite(X1) || !std::isfinite(Y1)) {
    // A path with such a point has no shape to show; leaving the edge out would unbalance its
    // winding and fill to the right border instead.
    FBad = true;
    return;
  }
  X0 = std::clamp(X0, -kCoordLimit, kCoordLimit), Y0 = std::clamp(Y0, -kCoordLimit, kCoordLimit);
  X1 = std::clamp(X1, -kCoordLimit, kCoordLimit), Y1 = std::clamp(Y1, -kCoordLimit, kCoordLimit);
  if (Y0 == Y1) return; // a horizontal edge covers no height
  int dir = 1;
  if (Y0 > Y1) {
    std::swap(X0, X1);
    std::swap(Y0, Y1);
    dir = -1;
  }
  const double H = FHeight;
  if (Y1 <= 0 || Y0 >= H || FWidth <= 0) return;
  const double ax = X0, ay = Y0, dx = X1 - X0, dy = Y1 - Y0;
  if (Y0 < 0) X0 = ax + dx * ((0 - ay) / dy), Y0 = 0;
  if (Y1 > H) X1 = ax + dx * ((H - ay) / dy), Y1 = H;
  AddClipped(X0, Y0, X1, Y1, dir);
}

void TCoverage::AddClipped(double X0, double Y0, double X1, double Y1, int Dir)
{
  const double W = FWidth;
  auto push = [&](double xa, double ya, double xb, double yb) {
    const float fy0 = float(ya), fy1 = float(yb);
    if (!(fy1 > fy0)) return;
    const float fx0 = float(std::clamp(xa, 0.0, W)), fx1 = float(std::clamp(xb, 0.0, W));
    FEdges.push_back(TEdge{fx0, fy0, fx1, fy1, (fx1 - fx0) / (fy1 - fy0), int8_t(Dir)});
  };
  if (X0 >= W && X1 >= W) return;
  if (X0 <= 0 && X1 <= 0) {
    push(0, Y0, 0, Y1);
    return;
  }
  if (X0 >= 0 && X0 <= W && X1 >= 0 && X1 <= W) {
    push(X0, Y0, X1, Y1);
    return;
  }
  // Cut where the edge crosses the left and right borders (X0 != X1 here).
  const double dx = X1 - X0, dy = Y1 - Y0;
  double ys[4];
  int n = 0;
  ys[n++] = Y0;
  if ((X0 < 0) != (X1 < 0)) ys[n++] = Y0 + dy * ((0 - X0) / dx);
  if ((X0 > W) != (X1 > W)) ys[n++] = Y0 + dy * ((W - X0) / dx);
  ys[n++] = Y1;
  if (n == 4 && ys[2] < ys[1]) std::swap(ys[1], ys[2]); // the two cuts in order of y
  for (int i = 0; i + 1 < n; i++) {
    const double ya = std::clamp(ys[i], Y0, Y1), yb = std::clamp(ys[i + 1], Y0, Y1);
    if (!(yb > ya)) continue;
    const double xa = X0 + dx * ((ya - Y0) / dy), xb = X0 + dx * ((yb - Y0) / dy), xm = (xa + xb) / 2;
    if (xm >= W) continue;
    if (xm <= 0)
      push(0, ya, 0, yb);
    else
      push(xa, ya, xb, yb);
  }
}

void TCoverage::SweepRuns(TFillRule Rule, TRunFn Fn, void* Ctx)
{
  Close();
  if (FBad || FEdges.empty()) return;
  std::sort(FEdges.begin(), FEdges.end(), [](const TEdge& a, const TEdge& b) { return a.Y0 < b.Y0; });
  TScratch& s = Scratch();
  const int W = FWidth;
  if (s.Acc.size() < size_t(W) + 2) s.Acc.resize(size_t(W) + 2, 0.0f);
  float* acc = s.Acc.data();
  std::vector<TCellRange>& touched = s.Touched;
  std::vector<uint32_t>& active = s.Active;
  touched.clear();
  active.clear();
  auto cell = [&](int i, float d, float f) {
    acc[i] += d * (1 - f);
    acc[i + 1] += d * f;
  };
  // One edge's part within a row: its height d (signed by direction) spread over the cells it
  // crosses, each taking the part of its height's area that lies right of the edge.
  auto piece = [&](float xa, float xb, float d) {
    if (xa > xb) std::swap(xa, xb);
    const int i0 = int(xa);
    int i1 = int(xb);
    if (i1 > i0 && float(i1) == xb) i1--;
    touched.push_back(TCellRange{i0, i1 + 1});
    if (i0 == i1) {
      cell(i0, d, std::clamp((xa + xb) * 0.5f - float(i0), 0.0f, 1.0f));
      return;
    }
    const float k = d / (xb - xa);
    float x = xa;
    for (int i = i0; i <= i1; i++) {
      const float xe = i == i1 ? xb : float(i + 1);
      cell(i, k * (xe - x), std::clamp((x + xe) * 0.5f - float(i), 0.0f, 1.0f));
      x = xe;
    }
  };
  const size_t count = FEdges.size();
  size_t next = 0;
  int y = int(std::floor(FEdges[0].Y0));
  const float fw = float(W);
  while (y < FHeight) {
    if (active.empty()) {
      if (next == count) break;
      y = std::max(y, int(std::floor(FEdges[next].Y0)));
      if (y >= FHeight) break;
    }
    const float top = float(y), bottom = top + 1;
    while (next < count && FEdges[next].Y0 < bottom)
      active.push_back(uint32_t(next++));
    size_t keep = 0;
    for (uint32_t idx : active) {
      const TEdge& e = FEdges[idx];
      const float ya = std::max(e.Y0, top), yb = std::min(e.Y1, bottom);
      if (yb > ya) {
        const float xa = std::clamp(e.X0 + (ya - e.Y0) * e.Slope, 0.0f, fw);
        const float xb = std::clamp(e.X0 + (yb - e.Y0) * e.Slope, 0.0f, fw);
        piece(xa, xb, (yb - ya) * float(e.Dir));
      }
      if (e.Y1 > bottom) active[keep++] = idx;
    }
    active.resize(keep);
    // The row: the touched ranges in order (one or two per edge piece, so few), merged; cells
    // within them one by one, the runs between them of one value.
    const size_t nt = touched.size();
    if (nt < 24) {
      for (size_t i = 1; i < nt; i++)
        for (size_t j = i; j > 0 && touched[j - 1].L > touched[j].L; j--)
          std::swap(touched[j - 1], touched[j]);
    } else {
      std::sort(touched.begin(), touched.end(),
                [](const TCellRange& a, const TCellRange& b) { return a.L < b.L; });
    }
    float cov = 0;
    int x = 0;
    for (size_t i = 0; i < nt;) {
      const int l = touched[i].L;
      int r = touched[i].R;
      for (i++; i < nt && touched[i].L <= r + 1; i++)
        r = std::max(r, touched[i].R);
      if (l >= W) {
        std::fill(acc + l, acc + r + 1, 0.0f);
        continue;
      }
      if (l > x)
        if (const uint8_t a = Fold(cov, Rule)) Fn(Ctx, y, x, l - x, a);
      const int e = std::min(r, W - 1);
      int runStart = l, runA = -1;
      for (int t = l; t <= e; t++) {
        cov += acc[t];
        acc[t] = 0;
        const int a = Fold(cov, Rule);
        if (a != runA) {
          if (runA > 0) Fn(Ctx, y, runStart, t - runStart, uint8_t(runA));
          runStart = t, runA = a;
        }
      }
      if (runA > 0) Fn(Ctx, y, runStart, e + 1 - runStart, uint8_t(runA));
      for (int t = e + 1; t <= r; t++)
        acc[t] = 0;
      x = e + 1;
    }
    if (x < W)
      if (const uint8_t a = Fold(cov, Rule)) Fn(Ctx, y, x, W - x, a);
    touched.clear();
    y++;
  }
}

// ---- figures ----

void TCoverage::AddEllipse(double Cx, double Cy, double Rx, double Ry)
{
  Rx = std::fabs(Rx), Ry = std::fabs(Ry);
  if (!(Rx > 0 && Ry > 0)) {
    if (std::isnan(Rx) || std::isnan(Ry)) FBad = true;
    return;
  }
  const int n = std::max(Steps(std::max(Rx, Ry), 2 * kPi), 8);
  const double step = 2 * kPi / n, sc = AreaScale(step);
  MoveTo(Cx + Rx * sc, Cy);
  for (int i = 1; i < n; i++)
    LineTo(Cx + Rx * sc * std::cos(step * i), Cy + Ry * sc * std::sin(step * i));
  Close();
}

namespace {

// The smallest radius of curvature of an ellipse (0 when it is flat).
double MinCurvatureRadius(double Rx, double Ry)
{
  if (!(Rx > 0 && Ry > 0)) return 0;
  return std::min(Rx * Rx / Ry, Ry * Ry / Rx);
}

// Half a circle of radius H around C from C + H N to C - H N through C + H T (N, T unit).
void HalfTurn(std::vector<TCoverPoint>& Out, double Cx, double Cy, double Nx, double Ny, double Tx, double Ty,
              double H)
{
  const int n = std::max(Steps(H, kPi), 4);
  const double step = kPi / n, sc = FanScale(n, step);
  for (int i = 0; i <= n; i++) {
    const double c = std::cos(step * i), s = std::sin(step * i);
    const double r = (i == 0 || i == n) ? H : H * sc;
    Out.push_back(TCoverPoint{Cx + r * (c * Nx + s * Tx), Cy + r * (c * Ny + s * Ty)});
  }
}

void AddQtPath(TCoverage& C, const QPainterPath& P)
{
  double cx = 0, cy = 0;
  for (int i = 0; i < P.elementCount(); i++) {
    const QPainterPath::Element& e = P.elementAt(i);
    if (e.type == QPainterPath::MoveToElement) {
      C.MoveTo(e.x, e.y);
      cx = e.x, cy = e.y;
    } else if (e.type == QPainterPath::LineToElement) {
      C.LineTo(e.x, e.y);
      cx = e.x, cy = e.y;
    } else if (e.type == QPainterPath::CurveToElement && i + 2 < P.elementCount()) {
      const QPainterPath::Element &c1 = e, &c2 = P.elementAt(i + 1), &p3 = P.elementAt(i + 2);
      // Steps from the control polygon's second differences, which bound the curve's bend.
      const double dd = std::max(std::hypot(cx - 2 * c1.x + c2.x, cy - 2 * c1.y + c2.y),
                                 std::hypot(c1.x - 2 * c2.x + p3.x, c1.y - 2 * c2.y + p3.y));
      const int n = int(std::clamp(std::ceil(std::sqrt(0.75 * dd / kTolerance)), 1.0, 1024.0));
      for (int k = 1; k <= n; k++) {
        const double t = double(k) / n, u = 1 - t;
        const double b0 = u * u * u, b1 = 3 * u * u * t, b2 = 3 * u * t * t, b3 = t * t * t;
        C.LineTo(b0 * cx + b1 * c1.x + b2 * c2.x + b3 * p3.x, b0 * cy + b1 * c1.y + b2 * c2.y + b3 * p3.y);
      }
      cx = p3.x, cy = p3.y;
      i += 2;
    }
  }
  C.Close();
}

void AddQtStroke(TCoverage& C, const QPainterPath& Centre, double Width)
{
  QPainterPathStroker s;
  s.setWidth(Width);
  s.setCapStyle(Qt::RoundCap);
  s.setJoinStyle(Qt::RoundJoin);
  AddQtPath(C, s.createStroke(Centre));
}

} // namespace

void TCoverage::AddEllipseStroke(double Cx, double Cy, double Rx, double Ry, double Width)
{
  Rx = std::fabs(Rx), Ry = std::fabs(Ry);
  const double h = Width / 2;
  if (!std::isfinite(Cx) || !std::isfinite(Cy) || !std::isfinite(Rx) || !std::isfinite(Ry) ||
      !std::isfinite(h)) {
    FBad = true;
    return;
  }
  if (!(h > 0)) return;
  if (h >= 0.9 * MinCurvatureRadius(Rx, Ry)) {
    // The inner offset curve would fold over itself: Qt's stroker cuts its loops.
    QPainterPath p;
    p.addEllipse(QRectF(Cx - Rx, Cy - Ry, 2 * Rx, 2 * Ry));
    AddQtStroke(*this, p, Width);
    return;
  }
  // The ring between the curves offset by h along the ellipse's normals, one loop each way.
  const int n = std::max(Steps(std::max(Rx, Ry) + h, 2 * kPi), 8);
  const double step = 2 * kPi / n, sc = AreaScale(step);
  std::vector<TCoverPoint> outer(static_cast<size_t>(n)), inner(static_cast<size_t>(n));
  for (int i = 0; i < n; i++) {
    const double c = std::cos(step * i), s = std::sin(step * i);
    const double nx = Ry * c, ny = Rx * s, l = std::hypot(nx, ny);
    const double px = Rx * c, py = Ry * s, ox = h * nx / l, oy = h * ny / l;
    outer[size_t(i)] = TCoverPoint{Cx + (px + ox) * sc, Cy + (py + oy) * sc};
    inner[size_t(n - 1 - i)] = TCoverPoint{Cx + (px - ox) * sc, Cy + (py - oy) * sc};
  }
  AddLoop(outer);
  AddLoop(inner);
}

void TCoverage::AddArcStroke(double Cx, double Cy, double Rx, double Ry, double StartDeg, double SweepDeg,
                             double Width)
{
  Rx = std::fabs(Rx), Ry = std::fabs(Ry);
  const double h = Width / 2;
  if (!std::isfinite(Cx) || !std::isfinite(Cy) || !std::isfinite(Rx) || !std::isfinite(Ry) ||
      !std::isfinite(h) || !std::isfinite(StartDeg) || !std::isfinite(SweepDeg)) {
    FBad = true;
    return;
  }
  if (!(h > 0)) return;
  SweepDeg = std::clamp(SweepDeg, -360.0, 360.0);
  if (h >= 0.9 * MinCurvatureRadius(Rx, Ry)) {
    const QRectF box(Cx - Rx, Cy - Ry, 2 * Rx, 2 * Ry);
    QPainterPath p;
    p.arcMoveTo(box, StartDeg);
    p.arcTo(box, StartDeg, SweepDeg);
    AddQtStroke(*this, p, Width);
    return;
  }
  const double a0 = StartDeg * kPi / 180, sweep = SweepDeg * kPi / 180, sign = sweep < 0 ? -1 : 1;
  const int n = Steps(std::max(Rx, Ry) + h, sweep);
  const double step = sweep / n, sc = AreaScale(step);
  // Point, outward unit normal and forward unit tangent at parameter a (y grows down).
  auto at = [&](double a, double& px, double& py, double& nx, double& ny, double& tx, double& ty) {
    const double c = std::cos(a), s = std::sin(a);
    px = Rx * c, py = -Ry * s;
    const double l = std::hypot(Ry * c, Rx * s);
    nx = Ry * c / l, ny = -Rx * s / l;
    // The derivative (-Rx sin a, -Ry cos a) has the normal's length turned a quarter.
    tx = -sign * Rx * s / l, ty = -sign * Ry * c / l;
  };
  std::vector<TCoverPoint> loop;
  loop.reserve(size_t(2 * n + 16));
  double px, py, nx, ny, tx, ty;
  for (int i = 0; i <= n; i++) {
    at(a0 + step * i, px, py, nx, ny, tx, ty);
    loop.push_back(TCoverPoint{Cx + (px + h * nx) * sc, Cy + (py + h * ny) * sc});
  }
  at(a0 + sweep, px, py, nx, ny, tx, ty);
  HalfTurn(loop, Cx + px * sc, Cy + py * sc, nx, ny, tx, ty, h);
  for (int i = n; i >= 0; i--) {
    at(a0 + step * i, px, py, nx, ny, tx, ty);
    loop.push_back(TCoverPoint{Cx + (px - h * nx) * sc, Cy + (py - h * ny) * sc});
  }
  at(a0, px, py, nx, ny, tx, ty);
  HalfTurn(loop, Cx + px * sc, Cy + py * sc, -nx, -ny, -tx, -ty, h);
  AddLoop(loop);
}

namespace {

// The stroke of a convex triangle or rectangle with round joins: the polygon grown by H with
// round corners, less the polygon shrunk by H (when anything is left of it). False when the
// polygon is not such a shape; nothing is added then.
bool ConvexStroke(TCoverage& C, const std::vector<TCoverPoint>& P, double H)
{
  const size_t m = P.size();
  if (m != 3 && m != 4) return false;
  double area = 0;
  for (size_t i = 0; i < m; i++)
    area += Cross(P[i].X, P[i].Y, P[(i + 1) % m].X, P[(i + 1) % m].Y);
  if (!(std::fabs(area) > 1e-9)) return false;
  const double s = area > 0 ? 1 : -1;
  double dx[4], dy[4];
  for (size_t i = 0; i < m; i++) {
    const double ex = P[(i + 1) % m].X - P[i].X, ey = P[(i + 1) % m].Y - P[i].Y, l = std::hypot(ex, ey);
    if (!(l > 0)) return false;
    dx[i] = ex / l, dy[i] = ey / l;
  }
  for (size_t i = 0; i < m; i++) {
    const size_t j = (i + 1) % m;
    if (Cross(dx[i], dy[i], dx[j], dy[j]) * s <= 1e-12) return false;            // not strictly convex
    if (m == 4 && std::fabs(dx[i] * dx[j] + dy[i] * dy[j]) > 1e-9) return false; // not a rectangle
  }
  // Outward normal of edge i.
  auto nx = [&](size_t i) { return s * dy[i]; };
  auto ny = [&](size_t i) { return -s * dx[i]; };
  std::vector<TCoverPoint> outer;
  for (size_t i = 0; i < m; i++) {
    const size_t p = (i + m - 1) % m;
    const double a = std::atan2(ny(p), nx(p));
    double d = std::atan2(ny(i), nx(i)) - a;
    while (d > kPi)
      d -= 2 * kPi;
    while (d <= -kPi)
      d += 2 * kPi;
    const int n = std::max(Steps(H, d), 2);
    const double step = d / n, sc = FanScale(n, step);
    for (int k = 0; k <= n; k++) {
      const double r = (k == 0 || k == n) ? H : H * sc;
      outer.push_back(TCoverPoint{P[i].X + r * std::cos(a + step * k), P[i].Y + r * std::sin(a + step * k)});
    }
  }
  C.AddPolygon(outer.data(), int(outer.size()));
  // Inner corners: where the edges moved in by H meet. Nothing is left inside once an edge of
  // the shrunk shape runs backwards.
  std::vector<TCoverPoint> inner(m);
  for (size_t i = 0; i < m; i++) {
    const size_t p = (i + m - 1) % m;
    const double ax = P[p].X - H * nx(p), ay = P[p].Y - H * ny(p);
    const double bx = P[i].X - H * nx(i), by = P[i].Y - H * ny(i);
    const double t = Cross(bx - ax, by - ay, dx[i], dy[i]) / Cross(dx[p], dy[p], dx[i], dy[i]);
    inner[i] = TCoverPoint{ax + t * dx[p], ay + t * dy[p]};
  }
  for (size_t i = 0; i < m; i++) {
    const TCoverPoint &a = inner[i], &b = inner[(i + 1) % m];
    if ((b.X - a.X) * dx[i] + (b.Y - a.Y) * dy[i] <= 0) return true;
  }
  std::reverse(inner.begin(), inner.end());
  C.AddPolygon(inner.data(), int(inner.size()));
  return true;
}

} // namespace

void TCoverage::AddPolylineStroke(const TCoverPoint* Points, int Count, bool Closed, double Width)
{
  const double h = Width / 2;
  if (!Points || Count < 1) return;
  if (!std::isfinite(h)) {
    FBad = true;
    return;
  }
  if (!(h > 0)) return;
  std::vector<TCoverPoint> p;
  p.reserve(size_t(Count));
  for (int i = 0; i < Count; i++) {
    if (!std::isfinite(Points[i].X) || !std::isfinite(Points[i].Y)) {
      FBad = true;
      return;
    }
    if (p.empty() || p.back().X != Points[i].X || p.back().Y != Points[i].Y) p.push_back(Points[i]);
  }
  if (Closed && p.size() > 1 && p.back().X == p.front().X && p.back().Y == p.front().Y) p.pop_back();
  if (p.size() == 1) {
    AddEllipse(p[0].X, p[0].Y, h, h);
    return;
  }
  if (p.size() == 2) {
    // A capsule: both ends round (a closed two-point figure turns round at each end too).
    const double ex = p[1].X - p[0].X, ey = p[1].Y - p[0].Y, l = std::hypot(ex, ey);
    const double ux = ex / l, uy = ey / l, nx = -uy, ny = ux;
    std::vector<TCoverPoint> loop;
    HalfTurn(loop, p[1].X, p[1].Y, nx, ny, ux, uy, h);
    HalfTurn(loop, p[0].X, p[0].Y, -nx, -ny, -ux, -uy, h);
    AddLoop(loop);
    return;
  }
  if (Closed && ConvexStroke(*this, p, h)) return;
  QPainterPath path(QPointF(p[0].X, p[0].Y));
  for (size_t i = 1; i < p.size(); i++)
    path.lineTo(p[i].X, p[i].Y);
  if (Closed) path.closeSubpath();
  AddQtStroke(*this, path, Width);
}

// ---- blending ----

void BlendCoverage(TBitmap* Target, TCoverage& Path, TFillRule Rule, TColor Colour, uint8_t Alpha)
{
  if (!Target || Target->PixelFormat() != pf24bit || Alpha == 0 || Path.Empty()) return;
  if (Path.Width() > Target->Width() || Path.Height() > Target->Height()) return;
  const uint32_t b = GetBValue(Colour), g = GetGValue(Colour), r = GetRValue(Colour);
  // Sixteen pixels of the colour, for the runs of full coverage (the insides of fills).
  uint8_t solid[48];
  for (int i = 0; i < 16; i++)
    solid[3 * i] = uint8_t(b), solid[3 * i + 1] = uint8_t(g), solid[3 * i + 2] = uint8_t(r);
  int rowY = -1;
  uint8_t* row = nullptr;
  Path.Sweep(Rule, [&](int y, int x, int n, uint8_t a) {
    if (y != rowY) row = static_cast<uint8_t*>(Target->ScanLine(y)), rowY = y;
    const uint32_t k = Alpha == 255 ? a : Div255(uint32_t(a) * Alpha);
    if (k == 0) return;
    uint8_t* p = row + size_t(x) * 3;
    if (k == 255) {
      for (; n >= 16; n -= 16, p += 48)
        std::memcpy(p, solid, 48);
      std::memcpy(p, solid, size_t(n) * 3);
      return;
    }
    const uint32_t ik = 255 - k, add[3] = {b * k, g * k, r * k};
    if (n >= 16) {
      // Long runs (insides under partial opacity) sixteen pixels at a time, as 48 bytes of one
      // pattern of channels: a loop the compiler vectorises.
      uint32_t pat[48];
      for (int i = 0; i < 48; i++)
        pat[i] = add[i % 3];
      for (; n >= 16; n -= 16, p += 48)
        for (int i = 0; i < 48; i++)
          p[i] = uint8_t(Div255(p[i] * ik + pat[i]));
    }
    for (int i = 0; i < n; i++, p += 3) {
      p[0] = uint8_t(Div255(p[0] * ik + add[0]));
      p[1] = uint8_t(Div255(p[1] * ik + add[1]));
      p[2] = uint8_t(Div255(p[2] * ik + add[2]));
    }
  });
}
