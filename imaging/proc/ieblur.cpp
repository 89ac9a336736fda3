// Gaussian blur of a rectangle of an 8-bit image. The kernel is 201 taps of 16.16 fixed point
// trimmed to its radius; each line sums acc = 0x8000 + w(k) x p(x + k) with the line's end
// samples repeated, then takes acc >> 16. The rectangle is worked on in a copy: a horizontal
// pass per row, then the vertical pass a whole row at a time (the same sums, in cache order).
#include "imaging/proc/ieblur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "platform/rtl/sysutils.h"

TIEGaussKernel IEGaussKernel(double Sigma)
{
  TIEGaussKernel k;
  double g[201], sum = 0;
  for (int i = 0; i < 201; ++i) {
    double v = (i - 100) / Sigma;
    g[i] = std::exp(-v * v / 2);
    sum += g[i];
  }
  for (int i = 0; i < 201; ++i)
    k.Weights[i] = Round(g[i] * 65536 / sum);
  k.Radius = 100;
  while (k.Radius > 1 && k.W(k.Radius) == 0 && k.W(-k.Radius) == 0)
    --k.Radius;
  return k;
}

namespace {

// One line of Count samples with Radius samples of its ends repeated on either side.
void BlurLine(const uint8_t* Padded, uint8_t* Out, int Count, const TIEGaussKernel& K)
{
  int R = K.Radius;
  for (int x = 0; x < Count; ++x) {
    uint32_t acc = 0x8000;
    const uint8_t* p = Padded + x;  // Padded[x + R] is sample x
    for (int k = -R; k <= R; ++k)
      acc += static_cast<uint32_t>(K.W(k)) * p[k + R];
    Out[x] = static_cast<uint8_t>(acc >> 16);
  }
}

void PadLine(const uint8_t* Src, int Count, int R, std::vector<uint8_t>& Padded)
{
  Padded.resize(static_cast<size_t>(Count) + 2 * R);
  std::fill(Padded.begin(), Padded.begin() + R, Src[0]);
  std::memcpy(Padded.data() + R, Src, Count);
  std::fill(Padded.begin() + R + Count, Padded.end(), Src[Count - 1]);
}

} // namespace

void _IEGBlurRect8(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, double Sigma)
{
  if (Bitmap->GetPixelFormat() != ie8g || !(Sigma > 0)) return;
  x1 = imax(x1, 0);
  y1 = imax(y1, 0);
  x2 = imin(x2, Bitmap->GetWidth() - 1);
  y2 = imin(y2, Bitmap->GetHeight() - 1);
  if (x2 < x1 || y2 < y1) return;
  TIEGaussKernel K = IEGaussKernel(Sigma);
  int R = K.Radius;
  int w = x2 - x1 + 1, h = y2 - y1 + 1;

  // Horizontal pass of each row into the plane.
  TIEBytePlane plane(w, h, 1);
  std::vector<uint8_t> padded;
  for (int y = 0; y < h; ++y) {
    PadLine(static_cast<const uint8_t*>(Bitmap->GetScanLine(y1 + y)) + x1, w, R, padded);
    BlurLine(padded.data(), plane.Row(y), w, K);
  }
  // Vertical pass, one output row at a time over whole plane rows.
  std::vector<uint32_t> acc(static_cast<size_t>(w));
  std::vector<uint8_t> out(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0x8000u);
    for (int k = -R; k <= R; ++k) {
      uint32_t wk = static_cast<uint32_t>(K.W(k));
      const uint8_t* row = plane.Row(ilimit(y + k, 0, h - 1));
      for (int x = 0; x < w; ++x)
        acc[x] += wk * row[x];
    }
    for (int x = 0; x < w; ++x)
      out[x] = static_cast<uint8_t>(acc[x] >> 16);
    std::memcpy(static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)) + x1, out.data(), out.size());
  }
}
