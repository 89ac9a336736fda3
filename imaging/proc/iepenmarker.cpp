/*
 * Recolours pixels of a 24-bit image in place, straight in its scan lines. The grid painter clips
 * its region, then walks rows and columns by one common step. The pen passes its centre, then
 * points on growing circles, through one test that compares and paints.
 */
#include "imaging/proc/iepenmarker.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprockit.h"
#include "platform/rtl/sysutils.h"

void _IEPaintMark(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, int Spacing, TRGB Color,
                  const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap) || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  // 64-bit, so neither the largest Spacing plus 1 nor x + step overflows; a negative Spacing
  // counts as 0 and fills the region.
  const int64_t step = int64_t(std::max(Spacing, 0)) + 1;
  const int rows = y2 - y1;
  for (int y = y1; y < y2; ++y) {
    if ((y - y1) % step == 0) {
      auto* row = static_cast<TRGB*>(Bitmap->GetScanLine(y));
      for (int64_t x = x1; x < x2; x += step)
        row[x] = Color;
    }
    IERowProgress(OnProgress, Sender, y - y1 + 1, rows);
  }
}

bool IEPaintPenMarker(TIEBitmap* Bitmap, int X, int Y, int Width, TRGB Color, TRGB Target, int Tolerance)
{
  if (!IEIs24(Bitmap)) return false;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  if (X < 0 || Y < 0 || X >= W || Y >= H) return false;
  TIEBitmap* alpha = Bitmap->GetHasAlphaChannel() ? Bitmap->GetAlphaChannel() : nullptr;
  auto test = [&](int x, int y) {
    TRGB& p = static_cast<TRGB*>(Bitmap->GetScanLine(y))[x];
    const int d = std::max({std::abs(p.r - Target.r), std::abs(p.g - Target.g), std::abs(p.b - Target.b)});
    if (d > Tolerance) return;
    p = Color;
    if (alpha) static_cast<uint8_t*>(alpha->GetScanLine(y))[x] = 255;
  };
  test(X, Y);
  // Circles beyond the image's diagonal add nothing but clamped edge points.
  const int r = int(std::min<int64_t>(std::max(Width, 0) / 2, int64_t(W) + H));
  for (int c = 1; c <= r; ++c) {
    // Points lie about half a pixel apart: c = 1 gives Round(6.28) * 2 = 12. Repeated pixels do no
    // harm, as a second hit only writes Color again.
    const int n = Round(2 * M_PI * c) * 2;
    for (int k = 0; k < n; ++k) {
      const double a = k * 2 * M_PI / n;
      test(std::clamp(Round(std::cos(a) * c + X), 0, W - 1),
           std::clamp(Round(std::sin(a) * c + Y), 0, H - 1));
    }
  }
  // True even when no pixel was within Tolerance.
  return true;
}
