// Distortions. Each reads an unchanged copy of the pixels and writes the new ones, so no
// output pixel is read back as input.
#include "imaging/proc/iewarp.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ierotate.h"
#include "platform/rtl/sysutils.h"

namespace {

// The image's rows as one top-down block of three bytes per pixel.
TIEBytePlane CopyOf(TIEBitmap* Bitmap)
{
  TIEBytePlane p(Bitmap->GetWidth(), Bitmap->GetHeight(), 3);
  for (int y = 0; y < p.Height; ++y)
    std::memcpy(p.Row(y), Bitmap->GetScanLine(y), p.RowLen);
  return p;
}

// Expects p to have the image's own size, since p alone sets the number of rows and their length.
// _wave and _IERadialStretch meet this; _lens, whose output covers only its rectangle, copies its
// rows itself.
void WriteBack(TIEBitmap* Bitmap, TIEBytePlane& p)
{
  for (int y = 0; y < p.Height; ++y)
    std::memcpy(Bitmap->GetScanLine(y), p.Row(y), p.RowLen);
}

} // namespace

void _lens(TIEBitmap* Bitmap, int X, int Y, int Width, int Height, double Refraction, TProgressRec& Progress)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB || Bitmap->IsEmpty()) return;
  int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  // 64 bits: the centre and size may be anywhere in the int range.
  auto edge = [](int64_t v, int hi) { return int(std::clamp<int64_t>(v, 0, hi)); };
  // The ellipse is fitted to the rectangle after clipping, so a lens near a border shrinks and
  // shifts instead of being cut. With X = 10, Width = 60 and W = 200, left is 0, right is 40, and
  // the lens is 40 wide around column 20. right and bottom are exclusive.
  int left = edge(int64_t(X) - Width / 2, W - 1), top = edge(int64_t(Y) - Height / 2, H - 1);
  int right = edge(int64_t(X) + Width / 2, W - 1), bottom = edge(int64_t(Y) + Height / 2, H - 1);
  int aw = right - left, ah = bottom - top;
  // An area without width or height holds no ellipse (and would divide by zero).
  if (aw <= 0 || ah <= 0) return;
  double a = aw / 2.0, b = ah / 2.0;
  // The square of the shorter half axis, which is the height of the lens surface at its centre.
  double c2 = std::min(a, b) * std::min(a, b);
  // Below 1, or NaN, is no refraction (a NaN filled the lens with one pixel).
  const double ri = Refraction > 1.0 ? Refraction : 1.0;
  TIEBytePlane src = CopyOf(Bitmap);
  TIEBytePlane out(aw, ah, 3);
  // Snell's law along one axis: d is the offset from the centre, n the surface height, t1 the
  // angle of incidence and t2 the refracted angle. With d = 3, n = 4 and ri = 1.5, sin t1 is 0.6,
  // sin t2 is 0.4 and the result is about 2.06, so the sample lies nearer the centre and the
  // picture is magnified. With ri = 1 the angles are equal and d comes back.
  auto refract = [&](double d, double n) {
    double angle = std::acos(d / std::sqrt(d * d + n * n));
    double t1 = M_PI / 2 - angle;
    double t2 = std::asin(std::sin(t1) / ri);
    return d - std::tan(t1 - t2) * n;
  };
  for (int i = 0; i < aw; ++i) {
    for (int j = 0; j < ah; ++j) {
      // Offsets run between pixel centres, and dy grows upwards, which is why row is later
      // computed from -py.
      double dx = i - a + 0.5, dy = b - j - 0.5;
      int sx = left + i, sy = top + j;
      // Pixels outside the ellipse keep their own sx and sy, so the corners of the rectangle are
      // copied unchanged.
      if (dy * dy < b * b - b * b * dx * dx / (a * a)) {
        double n = std::sqrt(std::max(0.0, (1 - dx * dx / (a * a) - dy * dy / (b * b)) * c2));
        double px = refract(dx, n), py = refract(dy, n);
        // The half pixel added in dx is still present here: an unrefracted pixel gives col = i +
        // 0.5, which truncates back to i.
        double col = px + a, row = -py + b;
        // Clamped before the conversion, so that no value escapes the integer range.
        sx = std::clamp(left + Trunc(std::clamp(col, -1e6, 1e6)), 0, W - 1);
        sy = std::clamp(top + Trunc(std::clamp(row, -1e6, 1e6)), 0, H - 1);
      }
      std::memcpy(out.Row(j) + size_t(i) * 3, src.Row(sy) + size_t(sx) * 3, 3);
    }
    Progress.Report(Trunc((i + 1) * 100.0 / aw));
  }
  // The bitmap is written only now, and only inside the rectangle, because refracted samples are
  // looked up across the whole source copy.
  for (int j = 0; j < ah; ++j)
    std::memcpy(static_cast<uint8_t*>(Bitmap->GetScanLine(top + j)) + size_t(left) * 3, out.Row(j),
                out.RowLen);
}

void _wave(TIEBitmap* Bitmap, int Amplitude, int WaveLength, int Phase, bool Reflective,
           TProgressRec& Progress)
{
  if (!Bitmap || Amplitude == 0 || WaveLength == 0 || Bitmap->GetPixelFormat() != ie24RGB) return;
  int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  // Interpolation needs two columns and two rows.
  if (W < 2 || H < 2) return;
  double cx = (W - 1) / 2.0, cy = (H - 1) / 2.0;
  double hw = W / 2.0, hh = H / 2.0;
  // The shorter axis is stretched so that the rings become ellipses with the image's proportions.
  // For 200 x 100, sy is 2, and a point 50 rows from the centre counts as far away as one 100
  // columns from it.
  double sx = 1, sy = 1;
  if (hw < hh)
    sx = hh / hw;
  else if (hw > hh)
    sy = hw / hh;
  double phase = Phase * M_PI / 180;
  TIEBytePlane src = CopyOf(Bitmap);
  TIEBytePlane out(W, H, 3);
  for (int y = 0; y < H; ++y) {
    uint8_t* o = out.Row(y);
    for (int x = 0; x < W; ++x) {
      double dx = (x - cx) * sx, dy = (y - cy) * sy;
      double d = std::sqrt(dx * dx + dy * dy);
      // A full period spans 2 x WaveLength in the stretched distance, so WaveLength 10 repeats
      // every 20 units.
      double s = std::sin(d / (2.0 * WaveLength) * 2 * M_PI + phase);
      double xs, ys;
      if (Reflective) {
        // Here the wave scales the offset from the centre: with Amplitude 1 and s = 0.5 a pixel is
        // read from halfway to the centre, and where s is 0 it is read from the centre itself.
        double m = std::fabs(s) * Amplitude;
        xs = cx + dx * m / sx;
        ys = cy + dy * m / sy;
      } else {
        // Here the wave is a shift by the same m on both axes, so pixels move diagonally; dividing
        // by sx and sy makes the shift smaller on the stretched axis.
        double m = s * Amplitude;
        xs = (m + dx) / sx + cx;
        ys = (m + dy) / sy + cy;
      }
      xs = std::clamp(xs, -1e6, 1e6);
      ys = std::clamp(ys, -1e6, 1e6);
      // Stopping at W - 2 and H - 2 keeps the right and lower neighbours used by the interpolation
      // inside the copy.
      int x0 = std::clamp(Trunc(xs), 0, W - 2), y0 = std::clamp(Trunc(ys), 0, H - 2);
      double fx = xs - std::trunc(xs), fy = ys - std::trunc(ys);
      // Truncation goes towards zero, so a negative position leaves a negative fraction: -0.25
      // becomes 0.75. This keeps the weights within 0..1.
      if (fx < 0) fx += 1;
      if (fy < 0) fy += 1;
      const uint8_t *p00 = src.Row(y0) + size_t(x0) * 3, *p01 = src.Row(y0 + 1) + size_t(x0) * 3;
      for (int c = 0; c < 3; ++c) {
        double v =
            (1 - fy) * ((1 - fx) * p00[c] + fx * p00[c + 3]) + fy * ((1 - fx) * p01[c] + fx * p01[c + 3]);
        o[size_t(x) * 3 + c] = static_cast<uint8_t>(std::clamp(Trunc(v), 0, 255));
      }
    }
    Progress.Report(Trunc(y * 100.0 / H));
  }
  WriteBack(Bitmap, out);
}

void _IERadialStretch(TIEBitmap* Bitmap, double ARed, double BRed, double CRed, double DRed, double AGreen,
                      double BGreen, double CGreen, double DGreen, double ABlue, double BBlue, double CBlue,
                      double DBlue, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB || Bitmap->IsEmpty()) return;
  int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  int cx = W / 2, cy = H / 2;
  double r0 = std::min(W, H) / 2.0;
  // Rows are in the byte order of a pixel, blue first, so pass selects both the coefficients and
  // the byte to read and write.
  const double coef[3][4] = {
      {ABlue, BBlue, CBlue, DBlue}, {AGreen, BGreen, CGreen, DGreen}, {ARed, BRed, CRed, DRed}};
  TIEBytePlane src = CopyOf(Bitmap);
  TIEBytePlane out(W, H, 3);
  for (int pass = 0; pass < 3; ++pass) {
    const double* k = coef[pass];
    for (int y = 0; y < H; ++y) {
      uint8_t* o = out.Row(y);
      for (int x = 0; x < W; ++x) {
        double dx = x - cx, dy = y - cy;
        double R = std::sqrt(dx * dx + dy * dy) / r0;
        // The cubic in nested form. With r0 = 100, a pixel 50 columns right of the centre has R =
        // 0.5; coefficients 0, 0, 0.2, 1 give S = 1.1, so it is read 55 columns right.
        double S = ((k[0] * R + k[1]) * R + k[2]) * R + k[3];
        double fx = cx + std::nearbyint(dx * S), fy = cy + std::nearbyint(dy * S);
        // A source position outside the image gives 0 for this channel alone, so the other two may
        // still carry colour there.
        uint8_t v = 0;
        if (fx >= 0 && fx < W && fy >= 0 && fy < H) // also false for NaN
          v = src.Row(int(fy))[size_t(fx) * 3 + pass];
        o[size_t(x) * 3 + pass] = v;
      }
      // The three channel passes share one scale: with H = 100, row 50 of the second pass reports
      // 50.
      if (OnProgress) OnProgress(Sender, Trunc((pass * double(H) + y) * 100 / (3.0 * H)));
    }
  }
  WriteBack(Bitmap, out);
}

void _BumpMapping(TIEBitmap* Bitmap, int LightX, int LightY, int LightWidth, int LightHeight, int Level,
                  TRGB LightColor, int x1, int y1, int x2, int y2, TProgressRec& Progress)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB || LightWidth == 0 || LightHeight == 0) return;
  x1 = std::max(x1, 0);
  y1 = std::max(y1, 0);
  x2 = std::min(x2, Bitmap->GetWidth());
  y2 = std::min(y2, Bitmap->GetHeight());
  int rw = x2 - x1, rh = y2 - y1;
  if (rw <= 0 || rh <= 0) return;
  // Light falloff, built on the first call and kept. The centre (128, 128) holds 255, (192, 128)
  // holds 128, and entries 128 or more steps from the centre hold 0.
  static const std::vector<uint8_t> table = [] {
    std::vector<uint8_t> t(256 * 256);
    for (int i = 0; i < 256; ++i)
      for (int j = 0; j < 256; ++j) {
        double u = (i - 128) / 128.0, v = (j - 128) / 128.0;
        t[size_t(i) * 256 + j] =
            uint8_t(std::min(255, Trunc(256 * std::max(0.0, 1 - std::sqrt(u * u + v * v)))));
      }
    return t;
  }();
  // All heights are taken before any pixel changes, because the second loop writes in place and
  // still needs the original levels of the row above.
  std::vector<int> gray(size_t(rw) * rh);
  for (int y = y1; y < y2; ++y) {
    const auto* r = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = x1; x < x2; ++x) {
      const uint8_t* p = r + size_t(x) * 3;
      gray[size_t(y - y1) * rw + (x - x1)] =
          (p[2] * gRedToGrayCoef + p[1] * gGreenToGrayCoef + p[0] * gBlueToGrayCoef) / 100;
    }
  }
  auto g = [&](int x, int y) { return gray[size_t(y - y1) * rw + (x - x1)]; };
  double keep = Level / 100.0, lit = (100.0 - Level) / 100.0;
  double frac[3] = {LightColor.b / 255.0, LightColor.g / 255.0, LightColor.r / 255.0};
  for (int y = y1; y < y2; ++y) {
    auto* r = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    // A distance of LightHeight from the light equals 128 table steps, the radius of the falloff:
    // with LightHeight 50, a row 25 below the light gives 64. The clamp keeps the later integer
    // sums in range.
    int lv = Trunc(std::clamp((double(y) - LightY) / LightHeight * 128, -1e9, 1e9));
    for (int x = x1; x < x2; ++x) {
      // The slope is the difference of the two neighbours. At the region's border the pixel itself
      // stands in for the missing one, so nothing outside the region is read.
      int gx = g(std::min(x + 1, x2 - 1), y) - g(std::max(x - 1, x1), y);
      int gy = g(x, std::min(y + 1, y2 - 1)) - g(x, std::max(y - 1, y1));
      int lu = Trunc(std::clamp((double(x) - LightX) / LightWidth * 128, -1e9, 1e9));
      // The slope shifts the lookup, as if the light had moved. A flat pixel at the light gives
      // 128, 128, the brightest entry; gx = 20 with lu = 64 gives u = 84.
      int u = std::clamp(gx - lu + 128, 0, 255), v = std::clamp(gy - lv + 128, 0, 255);
      double L = table[size_t(u) * 256 + v] * lit;
      uint8_t* p = r + size_t(x) * 3;
      for (int c = 0; c < 3; ++c)
        p[c] = static_cast<uint8_t>(Round(std::clamp(p[c] * keep + L * frac[c], 0.0, 255.0)));
    }
    Progress.Report(Trunc((y - y1 + 1) * 100.0 / (rh - 0.5)));
  }
}

namespace {

// A line from P to Q with its direction and length worked out once, since WarpFrame needs them for
// every pixel. Len is 0 when both ends coincide, and WarpFrame tests for that before dividing.
struct TWarpLine
{
  double Px, Py, Qx, Qy, Dx, Dy, Len2, Len;
};

TWarpLine MakeLine(double Px, double Py, double Qx, double Qy)
{
  TWarpLine l{Px, Py, Qx, Qy, Qx - Px, Qy - Py, 0, 0};
  l.Len2 = l.Dx * l.Dx + l.Dy * l.Dy;
  l.Len = std::sqrt(l.Len2);
  return l;
}

// The line pairs of a morph, or false when Source cannot be warped (not a non-empty ie24RGB
// image, or lines missing).
bool WarpLines(TIEBitmap* Source, const TIELine* SourceLines, const TIELine* TargetLines, int LineCount,
               std::vector<TWarpLine>& s, std::vector<TWarpLine>& t)
{
  if (!Source || Source->GetPixelFormat() != ie24RGB || Source->IsEmpty()) return false;
  // A count of 0 is accepted even with null arrays; the frames then come out as plain copies of
  // Source.
  if (LineCount < 0 || (LineCount > 0 && (!SourceLines || !TargetLines))) return false;
  for (int i = 0; i < LineCount; ++i) {
    s.push_back(MakeLine(SourceLines[i].x1, SourceLines[i].y1, SourceLines[i].x2, SourceLines[i].y2));
    t.push_back(MakeLine(TargetLines[i].x1, TargetLines[i].y1, TargetLines[i].x2, TargetLines[i].y2));
  }
  return true;
}

// The source pixels src moved for the fraction tt of the way from the lines s to the lines t.
std::unique_ptr<TIEBitmap> WarpFrame(TIEBytePlane& src, const std::vector<TWarpLine>& s,
                                     const std::vector<TWarpLine>& t, double tt)
{
  const int W = src.Width, H = src.Height;
  auto frame = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  std::vector<TWarpLine> l(s.size());
  std::vector<double> strength(s.size()); // a line's length to the power 0.75, once a frame
  for (size_t i = 0; i < s.size(); ++i) {
    // Both ends move in a straight line: Px going from 100 to 140 is 110 at tt = 0.25.
    l[i] = MakeLine(s[i].Px + (t[i].Px - s[i].Px) * tt, s[i].Py + (t[i].Py - s[i].Py) * tt,
                    s[i].Qx + (t[i].Qx - s[i].Qx) * tt, s[i].Qy + (t[i].Qy - s[i].Qy) * tt);
    strength[i] = std::pow(l[i].Len, 0.75);
  }
  // Every output pixel depends on the lines alone, so rows split over threads give the same frame.
  const int64_t rowCost = int64_t(W) * 24 * int64_t(l.size() + 1);
  IEParallelRows(IEParallelBands(H, rowCost, frame.get()), H, [&](int y) {
    auto* o = static_cast<uint8_t*>(frame->GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      double DX = 0, DY = 0, WS = 0;
      for (size_t i = 0; i < l.size(); ++i) {
        const TWarpLine &L = l[i], &S = s[i];
        // A line without length has no direction to carry pixels along.
        if (L.Len == 0 || S.Len == 0) continue;
        // u is the position along the line, 0 at P and 1 at Q; v is the signed distance from it in
        // pixels. For a line (0, 0) to (10, 0), pixel (5, 3) has u = 0.5 and v = 3.
        double u = ((x - L.Px) * L.Dx + (y - L.Py) * L.Dy) / L.Len2;
        double v = ((y - L.Py) * L.Dx - (x - L.Px) * L.Dy) / L.Len;
        // Distance to the segment, not to the endless line: past either end it is measured to that
        // end point.
        double dist;
        if (u > 0 && u < 1)
          dist = std::fabs(static_cast<float>(v));
        else if (u >= 1)
          dist = std::hypot(x - L.Qx, y - L.Qy);
        else
          dist = std::hypot(x - L.Px, y - L.Py);
        // The same u and v applied to the source line. u scales with its length but v stays in
        // pixels: if that line runs (0, 0) to (20, 0), pixel (5, 3) is read from (10, 3).
        double xs = S.Px + u * S.Dx - v * S.Dy / S.Len;
        double ys = S.Py + u * S.Dy + v * S.Dx / S.Len;
        // Longer and nearer lines pull harder. The 0.001 keeps the weight finite on the line
        // itself. A length of 16 gives strength 8, so w is about 16 at distance 2 and about 4 at
        // distance 4.
        const double a = strength[i] / (0.001 + dist);
        double w = a * a;
        DX += (xs - x) * w;
        DY += (ys - y) * w;
        WS += w;
      }
      // The weighted mean of the lines' displacements; the added 0.5 makes the later truncation
      // pick the nearest pixel. Without a contributing line the pixel stays in place.
      double fx = WS > 0 ? x + DX / WS + 0.5 : x + 0.5, fy = WS > 0 ? y + DY / WS + 0.5 : y + 0.5;
      // A non-finite position (lines of absurd length) keeps the pixel where it is.
      if (!std::isfinite(fx) || !std::isfinite(fy)) {
        fx = x + 0.5;
        fy = y + 0.5;
      }
      // Positions beyond the image repeat its border pixels.
      int sx = std::clamp(Trunc(std::clamp(fx, -1e6, 1e6)), 0, W - 1);
      int sy = std::clamp(Trunc(std::clamp(fy, -1e6, 1e6)), 0, H - 1);
      std::memcpy(o + size_t(x) * 3, src.Row(sy) + size_t(sx) * 3, 3);
    }
  });
  return frame;
}

} // namespace

void IEFields_warp(TIEBitmap* Source, const TIELine* SourceLines, const TIELine* TargetLines, int LineCount,
                   int FrameCount, std::vector<std::unique_ptr<TIEBitmap>>& Frames)
{
  std::vector<TWarpLine> s, t;
  if (FrameCount <= 1 || !WarpLines(Source, SourceLines, TargetLines, LineCount, s, t)) return;
  TIEBytePlane src = CopyOf(Source);
  // Neither end of the morph is made: FrameCount 4 gives the fractions 0.25, 0.5 and 0.75. The
  // frames share one copy of the source.
  for (int k = 1; k < FrameCount; ++k)
    Frames.push_back(WarpFrame(src, s, t, double(k) / FrameCount));
}

std::unique_ptr<TIEBitmap> IEFields_warpFrame(TIEBitmap* Source, const TIELine* SourceLines,
                                              const TIELine* TargetLines, int LineCount, int Step,
                                              int FrameCount)
{
  std::vector<TWarpLine> s, t;
  // The range of Step is tested before any line is built. Each accepted call prepares the lines
  // and copies the source anew, trading time for memory.
  if (FrameCount <= 1 || Step <= 0 || Step >= FrameCount ||
      !WarpLines(Source, SourceLines, TargetLines, LineCount, s, t))
    return nullptr;
  TIEBytePlane src = CopyOf(Source);
  return WarpFrame(src, s, t, double(Step) / FrameCount);
}
