// Gaussian blur of a whole ie8g or ie24RGB image, or of a rectangle, and the unsharp mask.
//
// The kernel is 201 taps of 16.16 fixed point trimmed to its radius; each line sums
// acc = 0x8000 + w(k) x p(x + k) per channel with the line's end pixels repeated, then takes
// acc >> 16. Both passes run tap by tap over whole lines (the horizontal one over a row padded
// with its end pixels, the vertical one over rows kept in a ring, so each output row goes
// straight back into the image), and the kernel is symmetric, so each pair of taps costs one
// multiply: the inner loops are plain array sweeps the compiler vectorises, with an AVX2 clone
// chosen at run time.
//
// Above a standard deviation of 6 and up to 25 the Gaussian is summed recursively instead, at a
// cost that does not grow with sigma (below that the taps are the faster of the two): a
// fourth-order sum of exponentials (two complex conjugate pole pairs, normalised to a gain of
// exactly 1) run causally and anticausally along each line, with the ends extended as constants
// exactly (the recursions start in their steady state), down the columns and then across the
// rows, in place. It differs from the tapped kernel by at most one
// level in practice; from 25 on the kernel is cut at 100 taps, a shape the recursion does not
// have, so the taps run again (their count no longer grows past 201).
//
// The unsharp mask needs, per pixel, the sum of its window without the centre row and column:
// the window's column sums (kept while the window slides down), their running prefix along the
// row and the row's own prefix give it in constant time whatever the neighbourhood.
#include "imaging/proc/ieblur.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieprogress.h"
#include "imaging/proc/ieprockit.h"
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

bool gIEBlurRecursive = true;

namespace {

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && \
    !defined(__SANITIZE_THREAD__)
#define IE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define IE_CLONES
#endif

// acc[i] = 0x8000 + w x a[i]
IE_CLONES void TapFirst(uint32_t* __restrict acc, const uint8_t* __restrict a, uint32_t w, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    acc[i] = 0x8000u + w * a[i];
}
// acc[i] += w x (a[i] + b[i]): two taps of equal weight
IE_CLONES void TapPair(uint32_t* __restrict acc, const uint8_t* __restrict a, const uint8_t* __restrict b, uint32_t w,
                       size_t n)
{
  for (size_t i = 0; i < n; ++i)
    acc[i] += w * uint32_t(a[i] + b[i]);
}
IE_CLONES void TapEnd(uint8_t* __restrict out, const uint32_t* __restrict acc, size_t n)
{
  for (size_t i = 0; i < n; ++i)
    out[i] = uint8_t(acc[i] >> 16);
}

// Lines whose samples lie Stride bytes apart in Line(k) for tap k = -R..R: Out = sum of taps.
template <class LineAt>
void Convolve(const TIEGaussKernel& K, LineAt Line, uint8_t* Out, std::vector<uint32_t>& Acc, size_t n)
{
  // In pieces whose sums stay in the first-level cache while every tap adds to them.
  constexpr size_t kPiece = 2048;
  const int R = K.Radius;
  Acc.resize(kPiece);
  for (size_t s = 0; s < n; s += kPiece) {
    const size_t m = std::min(kPiece, n - s);
    TapFirst(Acc.data(), Line(0) + s, uint32_t(K.W(0)), m);
    for (int k = 1; k <= R; ++k)
      if (const uint32_t w = uint32_t(K.W(k)))
        TapPair(Acc.data(), Line(-k) + s, Line(k) + s, w, m);
    TapEnd(Out + s, Acc.data(), m);
  }
}

constexpr double kRecursiveFrom = 6, kRecursiveTo = 25;

// h[n] = 2 Re(sum of A_k B_k^|n|) over two poles; P = 1 / (1 - B), Q = B / (1 - B) start the
// recursions on a constant.
struct TRecursive
{
  float br[2], bi[2], ar[2], ai[2], pr[2], pi[2], qr[2], qi[2];
};

TRecursive RecursiveCoefficients(double Sigma)
{
  const std::complex<double> alpha[2] = {{0.84, -1.8675}, {-0.34015, 0.1299}};
  const std::complex<double> lambda[2] = {{1.783, -0.6318}, {1.723, -1.997}};
  std::complex<double> beta[2], gain = 0;
  for (int k = 0; k < 2; ++k) {
    beta[k] = std::exp(-lambda[k] / Sigma);
    gain += alpha[k] * (1.0 + beta[k]) / (1.0 - beta[k]);
  }
  TRecursive c;
  for (int k = 0; k < 2; ++k) {
    const std::complex<double> a = alpha[k] / (2 * gain.real()), p = 1.0 / (1.0 - beta[k]), q = beta[k] * p;
    c.br[k] = float(beta[k].real());
    c.bi[k] = float(beta[k].imag());
    c.ar[k] = float(a.real());
    c.ai[k] = float(a.imag());
    c.pr[k] = float(p.real());
    c.pi[k] = float(p.imag());
    c.qr[k] = float(q.real());
    c.qi[k] = float(q.imag());
  }
  return c;
}

// L interleaved lines of N samples: X[n x L + lane] becomes the blurred value. T (N x L) and
// S (4 x L) are scratch.
IE_CLONES void RecursiveLines(float* __restrict X, float* __restrict T, int N, int L, const TRecursive& c,
                              float* __restrict S)
{
  float *ur = S, *ui = S + L, *vr = S + 2 * L, *vi = S + 3 * L;
  const float br0 = c.br[0], bi0 = c.bi[0], br1 = c.br[1], bi1 = c.bi[1];
  const float ar0 = 2 * c.ar[0], ai0 = 2 * c.ai[0], ar1 = 2 * c.ar[1], ai1 = 2 * c.ai[1];
  // Anticausal: the samples after n.
  {
    const float* xe = X + size_t(N - 1) * L;
    float* t = T + size_t(N - 1) * L;
    for (int i = 0; i < L; ++i) {
      ur[i] = xe[i] * c.qr[0];
      ui[i] = xe[i] * c.qi[0];
      vr[i] = xe[i] * c.qr[1];
      vi[i] = xe[i] * c.qi[1];
      t[i] = ar0 * ur[i] - ai0 * ui[i] + ar1 * vr[i] - ai1 * vi[i];
    }
  }
  for (int n = N - 2; n >= 0; --n) {
    const float* xn = X + size_t(n + 1) * L;
    float* t = T + size_t(n) * L;
    for (int i = 0; i < L; ++i) {
      const float zr = xn[i] + ur[i], zi = ui[i], wr = xn[i] + vr[i], wi = vi[i];
      ur[i] = br0 * zr - bi0 * zi;
      ui[i] = br0 * zi + bi0 * zr;
      vr[i] = br1 * wr - bi1 * wi;
      vi[i] = br1 * wi + bi1 * wr;
      t[i] = ar0 * ur[i] - ai0 * ui[i] + ar1 * vr[i] - ai1 * vi[i];
    }
  }
  // Causal: sample n and those before it.
  for (int i = 0; i < L; ++i) {
    ur[i] = X[i] * c.pr[0];
    ui[i] = X[i] * c.pi[0];
    vr[i] = X[i] * c.pr[1];
    vi[i] = X[i] * c.pi[1];
  }
  for (int n = 0; n < N; ++n) {
    float* x = X + size_t(n) * L;
    const float* t = T + size_t(n) * L;
    for (int i = 0; i < L; ++i) {
      const float zr = x[i] + br0 * ur[i] - bi0 * ui[i], zi = br0 * ui[i] + bi0 * ur[i];
      const float wr = x[i] + br1 * vr[i] - bi1 * vi[i], wi = br1 * vi[i] + bi1 * vr[i];
      ur[i] = zr;
      ui[i] = zi;
      vr[i] = wr;
      vi[i] = wi;
      x[i] = ar0 * zr - ai0 * zi + ar1 * wr - ai1 * wi + t[i];
    }
  }
}

inline uint8_t ToByte(float v)
{
  return v <= 0 ? 0 : v >= 255 ? 255 : uint8_t(v + 0.5f);
}

template <class AfterRow>
void BlurRectRecursive(TIEBitmap* Bitmap, int BPP, int x1, int y1, int x2, int y2, double Sigma, AfterRow After)
{
  const TRecursive c = RecursiveCoefficients(Sigma);
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  const size_t len = size_t(w) * size_t(BPP);
  auto row = [&](int y) { return static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)) + size_t(x1) * BPP; };
  // Down the columns first, in strips of whole rows (the lanes being the strip's samples), in
  // place; then across the rows, a block at a time turned so the lines run across the lanes.
  // Neither pass needs a copy of the image.
  // Strips and blocks are independent: bands of them go to the pool's threads.
  constexpr size_t kStrip = 192;
  const int strips = int((len + kStrip - 1) / kStrip);
  IEParallelBandsRun(
      strips, IEParallelBands(strips, int64_t(h) * int64_t(kStrip) * 12, Bitmap),
      [&](int first, int last, TIEBandRows&) {
        std::vector<float> col(size_t(h) * kStrip), ctmp(col.size()), cst(4 * kStrip);
        for (size_t s0 = size_t(first) * kStrip; s0 < std::min(len, size_t(last) * kStrip); s0 += kStrip) {
          const int lanes = int(std::min(kStrip, len - s0));
          for (int y = 0; y < h; ++y) {
            const uint8_t* src = row(y) + s0;
            float* d = col.data() + size_t(y) * lanes;
            for (int i = 0; i < lanes; ++i)
              d[i] = src[i];
          }
          RecursiveLines(col.data(), ctmp.data(), h, lanes, c, cst.data());
          for (int y = 0; y < h; ++y) {
            uint8_t* dst = row(y) + s0;
            const float* v = col.data() + size_t(y) * lanes;
            for (int i = 0; i < lanes; ++i)
              dst[i] = ToByte(v[i]);
          }
        }
      },
      [](int) {});
  constexpr int kRows = 16;
  const int L = kRows * BPP;
  const int blocks = (h + kRows - 1) / kRows;
  IEParallelBandsRun(
      blocks, IEParallelBands(blocks, int64_t(len) * kRows * 12, Bitmap),
      [&](int first, int last, TIEBandRows& done) {
        std::vector<float> buf(size_t(w) * L), tmp(buf.size()), st(size_t(4) * L);
        for (int y0 = first * kRows; y0 < last * kRows; y0 += kRows) {
          const int rows = std::min(kRows, h - y0);
          // Pixel by pixel across the block's rows, so each turned line is written whole.
          uint8_t* line[kRows];
          for (int r = 0; r < kRows; ++r)
            line[r] = row(y0 + std::min(r, rows - 1));
          for (int x = 0; x < w; ++x) {
            float* b = &buf[size_t(x) * L];
            for (int r = 0; r < kRows; ++r)
              for (int k = 0; k < BPP; ++k)
                b[r * BPP + k] = line[r][size_t(x) * BPP + k];
          }
          RecursiveLines(buf.data(), tmp.data(), w, L, c, st.data());
          for (int x = 0; x < w; ++x) {
            const float* b = &buf[size_t(x) * L];
            for (int r = 0; r < rows; ++r)
              for (int k = 0; k < BPP; ++k)
                line[r][size_t(x) * BPP + k] = ToByte(b[r * BPP + k]);
          }
          if (!done.Done()) return;
        }
      },
      [&](int block) {
        for (int y = block * kRows; y < std::min(h, (block + 1) * kRows); ++y)
          After(y, 1);
      });
}

// Blurs the inclusive rectangle (already inside the bitmap) in place, BPP bytes per pixel each
// a channel; AfterRow(r, kind) is told about each row done (see _IEGBlur).
template <class AfterRow>
void BlurRect(TIEBitmap* Bitmap, int BPP, int x1, int y1, int x2, int y2, double Sigma, AfterRow After)
{
  if (Sigma > kRecursiveFrom && Sigma <= kRecursiveTo && gIEBlurRecursive)
    return BlurRectRecursive(Bitmap, BPP, x1, y1, x2, y2, Sigma, After);
  const TIEGaussKernel K = IEGaussKernel(Sigma);
  const int R = K.Radius;
  const int w = x2 - x1 + 1, h = y2 - y1 + 1;
  const size_t len = size_t(w) * size_t(BPP);
  // Bands of rows over the threads, each reading the rows near its edges as they were; a band
  // is kept at four windows at least, so those copies and the rings stay small. Each band counts
  // the rows it owns (blurred across, then down), so the events add up to one loop's 2H.
  const int bands =
      std::max(1, std::min(IEParallelBands(h, int64_t(len) * (2 * R + 6), Bitmap), h / (4 * (2 * R + 1))));
  const TIEBandEdgeRows edges(Bitmap, y1, h, bands, R);
  IEParallelBandsRun(
      h, bands,
      [&](int first, int last, TIEBandRows& done) {
        std::vector<uint32_t> acc;
        // The rows a window needs, blurred across, in a ring of 2R + 1: each output row goes
        // straight back into the image, whose later rows are still unread and earlier ones
        // already in the ring.
        const int ring = std::min(2 * R + 1, h);
        std::vector<uint8_t> rows(size_t(ring) * len), out(len);
        std::vector<uint8_t> padded((size_t(w) + 2 * size_t(R)) * size_t(BPP));
        auto ringRow = [&](int y) { return rows.data() + size_t(y % ring) * len; };
        int loaded = std::max(first - R, 0); // rows blurred across so far
        for (int y = first; y < last; ++y) {
          for (const int need = std::min(h - 1, y + R); loaded <= need; ++loaded) {
            const uint8_t* src = edges.Row(y1 + loaded, y1 + first, y1 + last) + size_t(x1) * BPP;
            uint8_t* p = padded.data();
            for (int i = 0; i < R; ++i) {
              std::memcpy(p + size_t(i) * BPP, src, BPP);
              std::memcpy(p + (size_t(R) + w + i) * BPP, src + len - BPP, BPP);
            }
            std::memcpy(p + size_t(R) * BPP, src, len);
            Convolve(
                K, [&](int k) { return p + size_t(R + k) * BPP; }, ringRow(loaded), acc, len);
            if (loaded >= first && loaded < last && !done.Done()) return;
          }
          Convolve(
              K, [&](int k) { return ringRow(ilimit(y + k, 0, h - 1)); }, out.data(), acc, len);
          std::memcpy(static_cast<uint8_t*>(Bitmap->GetScanLine(y1 + y)) + size_t(x1) * BPP, out.data(), len);
          if (!done.Done()) return;
        }
      },
      [&](int done) { After(done, 2); });
}

int BytesPerPixel(TIEBitmap* Bitmap)
{
  const TIEPixelFormat f = Bitmap ? Bitmap->GetPixelFormat() : ienull;
  return f == ie8g ? 1 : f == ie24RGB ? 3 : 0;
}

} // namespace

void _IEGBlurRect8(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, double Sigma)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie8g) return;
  _IEGBlurRect(Bitmap, x1, y1, x2, y2, Sigma);
}

void _IEGBlurRect(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, double Sigma)
{
  const int bpp = BytesPerPixel(Bitmap);
  if (!bpp || !(Sigma > 0)) return;
  x1 = imax(x1, 0);
  y1 = imax(y1, 0);
  x2 = imin(x2, Bitmap->GetWidth() - 1);
  y2 = imin(y2, Bitmap->GetHeight() - 1);
  if (x2 < x1 || y2 < y1) return;
  BlurRect(Bitmap, bpp, x1, y1, x2, y2, Sigma, [](int, int) {});
}

void _IEGBlur(TIEBitmap* Bitmap, double Sigma, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  const int bpp = BytesPerPixel(Bitmap);
  if (!bpp || !(Sigma > 0) || Bitmap->IsEmpty()) return;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // Of the W + H lines: the recursive form reports the rows it finishes across after its pass
  // down (kind 1: the columns' share of rows y + 1); the taps run both passes together and count
  // their rows across and down as one sequence (kind 2: y + 1 of the 2H rows done).
  auto after = [&](int y, int kind) {
    if (!OnProgress) return;
    const double done = kind == 1 ? h + double(y + 1) * w / h - 1 : double(y + 1) / (2 * h) * (w + h);
    OnProgress(Sender, std::min(100, static_cast<int32_t>(done * 100 / (w + h))));
  };
  BlurRect(Bitmap, bpp, 0, 0, w - 1, h - 1, Sigma, after);
}

void _Sharpen(TIEBitmap* Bitmap, int x1, int y1, int x2, int y2, int Intensity, int Neighbourhood,
              const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap) || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  const int h = std::max(Neighbourhood / 2, 0);
  const double amount = Intensity / 10.0;
  const size_t len = size_t(W) * 3;
  // The sums come from the unchanged source.
  TIEBytePlane src(W, H, 3);
  for (int y = 0; y < H; ++y)
    std::memcpy(src.Row(y), Bitmap->GetScanLine(y), len);
  // Bands of rows over the threads (each sums its own window from the unchanged source).
  const int rows = y2 - y1;
  IEParallelBandsRun(
      rows, IEParallelBands(rows, int64_t(len) * 12, Bitmap),
      [&](int first, int last, TIEBandRows& done) {
        // Column sums of the window's rows, their prefix along the row, and the row's own prefix.
        std::vector<uint64_t> col(len, 0), colPrefix(len + 3), rowPrefix(len + 3);
        int top = imax(0, y1 + first - h), bottom = top - 1; // rows now summed in col: top..bottom
        for (int y = y1 + first; y < y1 + last; ++y) {
          const int ya = imax(0, y - h), yb = imin(H - 1, y + h);
          while (bottom < yb) {
            const uint8_t* r = src.Row(++bottom);
            for (size_t i = 0; i < len; ++i)
              col[i] += r[i];
          }
          while (top < ya) {
            const uint8_t* r = src.Row(top++);
            for (size_t i = 0; i < len; ++i)
              col[i] -= r[i];
          }
          const uint8_t* s = src.Row(y);
          colPrefix[0] = colPrefix[1] = colPrefix[2] = 0;
          rowPrefix[0] = rowPrefix[1] = rowPrefix[2] = 0;
          for (size_t i = 0; i < len; ++i) {
            colPrefix[i + 3] = colPrefix[i] + col[i];
            rowPrefix[i + 3] = rowPrefix[i] + s[i];
          }
          auto* out = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
          const int64_t wrows = yb - ya;
          for (int x = x1; x < x2; ++x) {
            const int xa = imax(0, x - h), xb = imin(W - 1, x + h);
            const int64_t count = int64_t(xb - xa) * wrows;
            for (int c = 0; c < 3; ++c) {
              const size_t at = size_t(x) * 3 + c, a = size_t(xa) * 3 + c, b = size_t(xb) * 3 + c + 3;
              const int v = s[at];
              int64_t mean = 0;
              if (count > 0) {
                const int64_t sum = int64_t(colPrefix[b] - colPrefix[a]) -
                                    int64_t(rowPrefix[b] - rowPrefix[a]) - int64_t(col[at]) + v;
                mean = sum / count;
              }
              out[at] = IETruncByte(std::trunc((v - mean) * amount + v));
            }
          }
          if (!done.Done()) return;
        }
      },
      [&](int i) { IERowProgress(OnProgress, Sender, i + 1, rows); });
}
