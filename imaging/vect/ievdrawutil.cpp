// Helpers of the object painters (see ievdrawutil.h).
#include "imaging/vect/ievdrawutil.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"

int64_t IEVShapeReach(const TIEVObject& Obj, double ZoomX, double ZoomY)
{
  if (Obj.BeginShape == iesNONE && Obj.EndShape == iesNONE) return 0;
  const double w = std::fabs(Obj.ShapeWidth * ZoomX), h = std::fabs(Obj.ShapeHeight * ZoomY);
  const double r = std::max(w, h);
  return std::isfinite(r) ? int64_t(std::min(r, 4.0e9)) + 1 : int64_t(4000000000);
}

namespace {
bool Far(int64_t v)
{
  return v < -kIEVCoordLimit || v > kIEVCoordLimit;
}
} // namespace

bool IEVShapeTooLarge(int x1, int y1, int x2, int y2)
{
  return Far(x1) || Far(y1) || Far(x2) || Far(y2);
}

bool IEVPolygonTooLarge(const TPoint* Points, int Count)
{
  for (int i = 0; i < Count; i++)
    if (Far(Points[i].X) || Far(Points[i].Y)) return true;
  return false;
}

bool IEVClipSegment(int& x1, int& y1, int& x2, int& y2, int Width, int Height, int Pen)
{
  if (!IEVShapeTooLarge(x1, y1, x2, y2)) return true;
  // Liang-Barsky against the target widened by the pen.
  const double m = double(Pen) + 2;
  const double xmin = -m, ymin = -m, xmax = Width + m, ymax = Height + m;
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - xmin, xmax - x1, y1 - ymin, ymax - y1};
  for (int i = 0; i < 4; i++) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  const double ax = x1 + t0 * dx, ay = y1 + t0 * dy, bx = x1 + t1 * dx, by = y1 + t1 * dy;
  x1 = int(std::lround(ax)), y1 = int(std::lround(ay)), x2 = int(std::lround(bx)), y2 = int(std::lround(by));
  return true;
}

TRect IEVDrawBox(int x1, int y1, int x2, int y2, int Width, int Height, int Pen)
{
  TRect r{x1, y1, IEVSat(int64_t(x2) + 1), IEVSat(int64_t(y2) + 1)};
  if (!IEVShapeTooLarge(x1, y1, x2, y2)) return r;
  // The edges beyond the target do not show: move them to just outside it.
  const int64_t m = int64_t(Pen) + 2;
  auto cx = [&](int64_t v) { return int(std::clamp<int64_t>(v, -m, Width + m)); };
  auto cy = [&](int64_t v) { return int(std::clamp<int64_t>(v, -m, Height + m)); };
  return TRect{cx(r.Left), cy(r.Top), cx(r.Right), cy(r.Bottom)};
}

bool IEVCutStretch(TRect& Dst, TRect& Src, int Width, int Height)
{
  if (Dst.Right <= Dst.Left || Dst.Bottom <= Dst.Top || Src.Right <= Src.Left || Src.Bottom <= Src.Top)
    return false;
  if (Dst.Right <= 0 || Dst.Bottom <= 0 || Dst.Left >= Width || Dst.Top >= Height) return false;
  if (!IEVShapeTooLarge(Dst.Left, Dst.Top, Dst.Right, Dst.Bottom)) return true;
  // The visible part of the destination and the matching part of the source, at the same scale.
  const double sx = double(int64_t(Src.Right) - Src.Left) / (int64_t(Dst.Right) - Dst.Left);
  const double sy = double(int64_t(Src.Bottom) - Src.Top) / (int64_t(Dst.Bottom) - Dst.Top);
  const int64_t l = std::max<int64_t>(Dst.Left, 0), t = std::max<int64_t>(Dst.Top, 0);
  const int64_t r = std::min<int64_t>(Dst.Right, Width), b = std::min<int64_t>(Dst.Bottom, Height);
  const double s0 = Src.Left + (l - Dst.Left) * sx, s1 = Src.Left + (r - Dst.Left) * sx;
  const double u0 = Src.Top + (t - Dst.Top) * sy, u1 = Src.Top + (b - Dst.Top) * sy;
  Dst = TRect{int(l), int(t), int(r), int(b)};
  const int sl = int(std::floor(s0)), st = int(std::floor(u0));
  Src = TRect{sl, st, std::max(sl + 1, int(std::ceil(s1))), std::max(st + 1, int(std::ceil(u1)))};
  return true;
}

void IEVDrawBorder(TIEBitmap* Target, bool SetAlpha, TColor Colour, int l, int t, int r, int b, int Pen)
{
  if (!Target || Target->GetPixelFormat() != ie24RGB || Pen <= 0) return;
  const int W = Target->GetWidth(), H = Target->GetHeight();
  TIEBitmap* alpha = SetAlpha && Target->GetHasAlphaChannel() ? Target->GetAlphaChannel() : nullptr;
  const TRGB c{uint8_t(Colour >> 16), uint8_t(Colour >> 8), uint8_t(Colour)};
  auto span = [&](int y, int64_t a, int64_t z) {
    a = std::max<int64_t>(a, 0), z = std::min<int64_t>(z, W - 1);
    if (a > z) return;
    auto* row = static_cast<TRGB*>(Target->GetScanLine(y));
    std::fill(row + a, row + z + 1, c);
    if (alpha) std::memset(static_cast<uint8_t*>(alpha->GetScanLine(y)) + a, 255, size_t(z - a + 1));
  };
  const int64_t pen = Pen;
  for (int64_t y = std::max<int64_t>(t, 0); y <= std::min<int64_t>(b, H - 1); y++) {
    if (y < t + pen || y > b - pen) {
      span(int(y), l, r);
    } else {
      span(int(y), l, std::min<int64_t>(int64_t(l) + pen - 1, r));
      span(int(y), std::max<int64_t>(int64_t(r) - pen + 1, l), r);
    }
  }
}

namespace {
int NearestEntry(TIEBitmap* B, TRGB c)
{
  int best = 0;
  int64_t bestD = INT64_MAX;
  for (int i = 0, n = B->GetPaletteLen(); i < n; i++) {
    const TRGB p = B->GetPalette(i);
    const int64_t d = int64_t(p.r - c.r) * (p.r - c.r) + int64_t(p.g - c.g) * (p.g - c.g) +
                      int64_t(p.b - c.b) * (p.b - c.b);
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}
} // namespace

void IEVMergeChanged(TIEBitmap* Bitmap, TIEBitmap* Before, TIEBitmap* After)
{
  const TIEPixelFormat fmt = Bitmap->GetPixelFormat();
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  // The drawing in the image's own format, for the formats that convert pixel by pixel.
  TIEBitmap converted;
  const bool direct = fmt == ie24RGB || fmt == ie8p;
  if (!direct) {
    converted.Assign(After);
    converted.SetPixelFormat(fmt);
  }
  const size_t bytes = size_t(IEBitsPerPixel[fmt] / 8);
  std::vector<uint8_t> changed(static_cast<size_t>(W), 0);
  // Palette look-ups repeat for the few colours a drawing uses.
  TRGB lastColour{0, 0, 0};
  int lastIndex = -1;
  for (int y = 0; y < H; y++) {
    const auto* b = static_cast<const TRGB*>(Before->GetScanLine(y));
    const auto* a = static_cast<const TRGB*>(After->GetScanLine(y));
    bool any = false;
    for (int x = 0; x < W; x++) {
      changed[size_t(x)] = b[x].r != a[x].r || b[x].g != a[x].g || b[x].b != a[x].b;
      any |= changed[size_t(x)] != 0;
    }
    if (!any) continue;
    std::vector<TRGB> drawn(a, a + W);
    const uint8_t* conv = direct ? nullptr : static_cast<const uint8_t*>(converted.GetScanLine(y));
    std::vector<uint8_t> convRow;
    if (conv) convRow.assign(conv, conv + converted.GetRowLen());
    auto* d = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < W; x++) {
      if (!changed[size_t(x)]) continue;
      switch (fmt) {
      case ie24RGB:
        reinterpret_cast<TRGB*>(d)[x] = drawn[size_t(x)];
        break;
      case ie8p: {
        const TRGB c = drawn[size_t(x)];
        if (lastIndex < 0 || c.r != lastColour.r || c.g != lastColour.g || c.b != lastColour.b)
          lastColour = c, lastIndex = NearestEntry(Bitmap, c);
        d[x] = uint8_t(lastIndex);
        break;
      }
      case ie1g: {
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        if (convRow[size_t(x) >> 3] & bit)
          d[x >> 3] |= bit;
        else
          d[x >> 3] &= uint8_t(~bit);
        break;
      }
      default:
        std::memcpy(d + size_t(x) * bytes, convRow.data() + size_t(x) * bytes, bytes);
        break;
      }
    }
  }
}

bool IEVUniformColour(const TIEVObject& Obj)
{
  const bool noBrush = Obj.BrushStyle == bsClear ||
                       (Obj.BrushStyle == bsSolid && ColorToRGB(Obj.BrushColor) == ColorToRGB(Obj.PenColor));
  switch (Obj.Kind) {
  case iekARC:
  case iekRULER:
  case iekANGLE:
    return true;
  case iekLINE:
    return noBrush || ((Obj.BeginShape != iesINARROW && Obj.BeginShape != iesOUTARROW) &&
                       (Obj.EndShape != iesINARROW && Obj.EndShape != iesOUTARROW));
  case iekBOX:
    return noBrush && !Obj.BoxHighLight;
  case iekELLIPSE:
  case iekPOLYLINE:
  case iekTEXT:
    return noBrush;
  default:
    return false;
  }
}

void IEVBlendWork(TBitmap* Target, TBitmap* Rgb, TIEBitmap* Alpha, int x, int y, int w, int h, int Factor,
                  const TRGB* Uniform)
{
  const int TW = Target->Width(), TH = Target->Height(), WW = Rgb->Width(), WH = Rgb->Height();
  if (w <= 0 || h <= 0) return;
  if (Factor == 1) {
    const int x0 = std::max(x, 0), x1 = std::min(x + w, std::min(TW, WW));
    for (int r = std::max(y, 0); r < std::min(y + h, std::min(TH, WH)); r++) {
      auto* d = static_cast<uint8_t*>(Target->ScanLine(r));
      const auto* c = static_cast<const uint8_t*>(Rgb->ScanLine(r));
      const auto* a = static_cast<const uint8_t*>(Alpha->GetScanLine(r));
      for (int k = x0; k < x1; k++) {
        const int al = a[k];
        if (al == 0) continue;
        const uint8_t src[3] = {Uniform ? Uniform->b : c[k * 3], Uniform ? Uniform->g : c[k * 3 + 1],
                                Uniform ? Uniform->r : c[k * 3 + 2]};
        for (int ch = 0; ch < 3; ch++) {
          const int i = k * 3 + ch;
          d[i] = uint8_t((src[ch] * al + d[i] * (255 - al) + 127) / 255);
        }
      }
    }
    return;
  }
  // Target pixel X covers work columns 2X and 2X + 1; its filter reaches 2X - 1 .. 2X + 2. The
  // filter runs down the columns first (sums weighted by alpha), then across.
  static constexpr int kWeight[4] = {1, 3, 3, 1};
  const int dx0 = std::max((x - 2) / 2, 0), dx1 = std::min((x + w + 2) / 2, TW - 1);
  const int dy0 = std::max((y - 2) / 2, 0), dy1 = std::min((y + h + 2) / 2, TH - 1);
  if (dx0 > dx1) return;
  const int sx0 = 2 * dx0 - 1, n = 2 * (dx1 - dx0) + 4;
  std::vector<int32_t> va(static_cast<size_t>(n)), vb(static_cast<size_t>(n)), vg(static_cast<size_t>(n)),
      vr(static_cast<size_t>(n));
  for (int Y = dy0; Y <= dy1; Y++) {
    std::fill(va.begin(), va.end(), 0);
    bool any = false;
    for (int k = 0; k < 4; k++) {
      const int sy = 2 * Y - 1 + k;
      if (sy < 0 || sy >= WH) continue;
      const auto* a = static_cast<const uint8_t*>(Alpha->GetScanLine(sy));
      const auto* c = static_cast<const uint8_t*>(Rgb->ScanLine(sy));
      const int wy = kWeight[k];
      const int iLo = std::max(0, -sx0), iHi = std::min(n, WW - sx0);
      for (int i = iLo; i < iHi; i++) {
        const int sx = sx0 + i;
        // Thin shapes leave most of their box empty: eight empty columns at a time.
        if (i + 8 <= iHi) {
          uint64_t eight;
          std::memcpy(&eight, a + sx, 8);
          if (!eight) {
            i += 7;
            continue;
          }
        }
        if (!a[sx]) continue;
        const int wa = wy * a[sx];
        if (!any) {
          any = true;
          if (!Uniform) {
            std::fill(vb.begin(), vb.end(), 0);
            std::fill(vg.begin(), vg.end(), 0);
            std::fill(vr.begin(), vr.end(), 0);
          }
        }
        va[size_t(i)] += wa;
        if (!Uniform) {
          vb[size_t(i)] += wa * c[sx * 3];
          vg[size_t(i)] += wa * c[sx * 3 + 1];
          vr[size_t(i)] += wa * c[sx * 3 + 2];
        }
      }
    }
    if (!any) continue;
    auto* d = static_cast<uint8_t*>(Target->ScanLine(Y));
    constexpr int kFull = 64 * 255;
    for (int X = dx0; X <= dx1; X++) {
      const size_t i = size_t(2 * (X - dx0));
      const int A = va[i] + 3 * va[i + 1] + 3 * va[i + 2] + va[i + 3];
      if (!A) continue;
      int cb, cg, cr;
      if (Uniform) {
        cb = A * Uniform->b, cg = A * Uniform->g, cr = A * Uniform->r;
      } else {
        cb = vb[i] + 3 * vb[i + 1] + 3 * vb[i + 2] + vb[i + 3];
        cg = vg[i] + 3 * vg[i + 1] + 3 * vg[i + 2] + vg[i + 3];
        cr = vr[i] + 3 * vr[i + 1] + 3 * vr[i + 2] + vr[i + 3];
      }
      uint8_t* p = d + size_t(X) * 3;
      p[0] = uint8_t((p[0] * (kFull - A) + cb + kFull / 2) / kFull);
      p[1] = uint8_t((p[1] * (kFull - A) + cg + kFull / 2) / kFull);
      p[2] = uint8_t((p[2] * (kFull - A) + cr + kFull / 2) / kFull);
    }
  }
}

void IEVDrawPolyline(TCanvas* Canvas, const std::vector<TPoint>& Points, bool Closed, int Width, int Height,
                     int Pen)
{
  if (Points.empty()) return;
  if (!IEVPolygonTooLarge(Points.data(), int(Points.size()))) {
    if (Closed)
      Canvas->Polygon(Points);
    else
      Canvas->Polyline(Points);
    return;
  }
  const double m = double(Pen) + 2;
  const double lo[2] = {-m, -m}, hi[2] = {Width + m, Height + m};
  if (Closed) {
    // Sutherland-Hodgman against the four sides; the new edges lie outside the target.
    std::vector<std::pair<double, double>> poly;
    for (const TPoint& p : Points)
      poly.emplace_back(p.X, p.Y);
    for (int side = 0; side < 4 && !poly.empty(); side++) {
      const int axis = side / 2;
      const bool low = side % 2 == 0;
      const double edge = low ? lo[axis] : hi[axis];
      auto inside = [&](const std::pair<double, double>& q) {
        const double v = axis == 0 ? q.first : q.second;
        return low ? v >= edge : v <= edge;
      };
      std::vector<std::pair<double, double>> out;
      for (size_t i = 0; i < poly.size(); i++) {
        const auto& a = poly[i];
        const auto& b = poly[(i + 1) % poly.size()];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) {
          const double av = axis == 0 ? a.first : a.second, bv = axis == 0 ? b.first : b.second;
          const double t = (edge - av) / (bv - av);
          out.emplace_back(a.first + t * (b.first - a.first), a.second + t * (b.second - a.second));
        }
      }
      poly = std::move(out);
    }
    std::vector<TPoint> pts;
    for (const auto& q : poly)
      pts.push_back(TPoint{int(std::lround(q.first)), int(std::lround(q.second))});
    if (pts.size() >= 2) Canvas->Polygon(pts);
    return;
  }
  // Open: each segment cut on its own; the visible pieces drawn as runs.
  std::vector<TPoint> run;
  auto flush = [&] {
    if (run.size() >= 2) Canvas->Polyline(run);
    run.clear();
  };
  for (size_t i = 1; i < Points.size(); i++) {
    int x1 = Points[i - 1].X, y1 = Points[i - 1].Y, x2 = Points[i].X, y2 = Points[i].Y;
    const bool whole = !IEVShapeTooLarge(x1, y1, x2, y2);
    if (!IEVClipSegment(x1, y1, x2, y2, Width, Height, Pen)) {
      flush();
      continue;
    }
    if (run.empty() || run.back().X != x1 || run.back().Y != y1) {
      flush();
      run.push_back(TPoint{x1, y1});
    }
    run.push_back(TPoint{x2, y2});
    if (!whole) flush();
  }
  flush();
}
