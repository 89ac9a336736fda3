// Gaussian blur of a whole ie8g or ie24RGB image, or of a rectangle of an ie8g image. The
// kernel is 201 taps of 16.16 fixed point trimmed to its radius; each line sums
// acc = 0x8000 + w(k) x p(x + k) per channel with the line's end pixels repeated, then takes
// acc >> 16. The rectangle is worked on in a copy: a horizontal pass per row, then the vertical
// pass a whole row at a time (the same sums, in cache order).
#include "imaging/proc/ieblur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieprogress.h"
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

// One line of Count pixels of BPP channels, with Radius pixels of its ends repeated on either
// side: sample j of the output is the weighted sum of samples j + k x BPP of the padded line.
template <int BPP> void BlurLine(const uint8_t* Padded, uint8_t* Out, int Count, const TIEGaussKernel& K)
{
  const int R = K.Radius;
  for (int j = 0; j < Count * BPP; ++j) {
    uint32_t acc = 0x8000;
    const uint8_t* p = Padded + j;  // Padded[j + R x BPP] is sample j
    for (int k = -R; k <= R; ++k)
      acc += static_cast<uint32_t>(K.W(k)) * p[(k + R) * BPP];
    Out[j] = static_cast<uint8_t>(acc >> 16);
  }
}

template <int BPP> void PadLine(const uint8_t* Src, int Count, int R, std::vector<uint8_t>& Padded)
{
  Padded.resize(static_cast<size_t>(Count + 2 * R) * BPP);
  for (int i = 0; i < R; ++i) {
    std::memcpy(Padded.data() + static_cast<size_t>(i) * BPP, Src, BPP);
    std::memcpy(Padded.data() + static_cast<size_t>(R + Count + i) * BPP, Src + static_cast<size_t>(Count - 1) * BPP,
                BPP);
  }
  std::memcpy(Padded.data() + static_cast<size_t>(R) * BPP, Src, static_cast<size_t>(Count) * BPP);
}

// Blurs the inclusive rectangle (already inside the bitmap) in place; AfterRow(r, passRow) is
// told about each row of the horizontal pass (passRow false) and of the vertical pass (true).
template <int BPP, class AfterRow>
void BlurRect(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, double Sigma, AfterRow After)
{
  TIEGaussKernel K = IEGaussKernel(Sigma);
  int R = K.Radius;
  int w = x2 - x1 + 1, h = y2 - y1 + 1;

  // Horizontal pass of each row into the plane.
  TIEBytePlane plane(w, h, BPP);
  std::vector<uint8_t> padded;
  for (int y = 0; y < h; ++y) {
    PadLine<BPP>(static_cast<const uint8_t*>(Bitmap->GetScanLine(y1 + y)) + static_cast<size_t>(x1) * BPP, w, R,
                 padded);
    BlurLine<BPP>(padded.data(), plane.Row(y), w, K);
    After(y, false);
  }
  // Vertical pass, one output row at a time over whole plane rows.
  const size_t len = static_cast<size_t>(w) * BPP;
  std::vector<uint32_t> acc(len);
  std::vector<uint8_t> out(len);
  for (int y = 0; y < h; ++y) {
    std::fill(acc.begin(), acc.end(), 0x8000u);
    for (int k = -R; k <= R; ++k) {
      uint32_t wk = static_cast<uint32_t>(K.W(k));
      const uint8_t* row = plane.Row(ilimit(y + k, 0, h - 1));
      for (size_t x = 0; x < len; ++x)
        acc[x] += wk * row[x];
    }
    for (size_t x = 0; x < len; ++x)
      out[x] = static_cast<uint8_t>(acc[x] >> 16);
    std::memcpy(static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)) + static_cast<size_t>(x1) * BPP, out.data(),
                out.size());
    After(y, true);
  }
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
  BlurRect<1>(Bitmap, x1, y1, x2, y2, Sigma, [](int, bool) {});
}

void _IEGBlur(TIEBitmap* Bitmap, double Sigma, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  const TIEPixelFormat f = Bitmap ? Bitmap->GetPixelFormat() : ienull;
  if ((f != ie8g && f != ie24RGB) || !(Sigma > 0) || Bitmap->IsEmpty()) return;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // Rows first (row r: r x 100 / (W + H)), then the columns, which the vertical pass finishes
  // together a row at a time: after row y, as many columns as that share of the rows.
  auto after = [&](int y, bool vertical) {
    if (!OnProgress) return;
    const double done = vertical ? h + double(y + 1) * w / h - 1 : y;
    OnProgress(Sender, static_cast<int32_t>(done * 100 / (w + h)));
  };
  if (f == ie8g)
    BlurRect<1>(Bitmap, 0, 0, w - 1, h - 1, Sigma, after);
  else
    BlurRect<3>(Bitmap, 0, 0, w - 1, h - 1, Sigma, after);
}
