// Automatic enhancement.
//
// ACE compares every pixel of the reduced copy with every other: for a pixel p the sum over q
// of r(q) / d(p, q) runs as one contiguous, vectorisable loop per row of q, over a table of
// 1 / distance laid out so that the row at p's column offset is contiguous. The normaliser
// sum of m / d(p, q) is m x sum 1 / d(p, q), and m, the largest |r(q)|, is reached at the
// channel's smallest or largest value, so neither needs a second pass over all pairs.
//
// Retinex keeps one float plane per output channel and one work plane (the channel's values are
// taken from the image again for each scale), instead of nine planes.
#include "imaging/proc/ieenhance.h"
#include "imaging/core/iesatbyte.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <memory>
#include <new>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieprockit.h"
#include "imaging/core/iestretch.h"
#include "imaging/proc/ieadjust.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/ieshencastan.h"
#include "platform/rtl/exceptions.h"

namespace {

template <class T> std::vector<T> Plane(int64_t Count)
{
  try {
    return std::vector<T>(size_t(Count));
  } catch (const std::bad_alloc&) {
    throw EOutOfMemory(
        FormatMsg("Out of memory for a work plane of %lld values", static_cast<long long>(Count)));
  }
}

// Reports a percentage only when it changes.
struct TThrottledProgress
{
  const TIEProgressEvent& Event;
  TObject* Sender;
  int Last = -1;
  void operator()(int Percent)
  {
    if (Event && Percent != Last) {
      Last = Percent;
      Event(Sender, Percent);
    }
  }
};

// ---- ACE -----------------------------------------------------------------------------------

// The enhanced values of one channel's plane V (w x h): for each p, sum r(q) / d over sum m / d.
template <class AfterRow>
void AceChannel(const std::vector<float>& V, int w, int h, float Slope, float Limit,
                const std::vector<float>& InvDist, const std::vector<double>& InvSum, std::vector<float>& Out,
                AfterRow After)
{
  const auto [lo, hi] = std::minmax_element(V.begin(), V.end());
  auto r = [&](float d) { return std::min(std::max(d * Slope, -Limit), Limit); };
  const size_t span = size_t(2 * w - 1);
  for (int py = 0; py < h; ++py) {
    for (int px = 0; px < w; ++px) {
      const float v = V[size_t(py) * size_t(w) + size_t(px)];
      double num = 0;
      for (int qy = 0; qy < h; ++qy) {
        const float* dist = &InvDist[size_t(std::abs(py - qy)) * span + size_t(w - 1 - px)];
        const float* row = &V[size_t(qy) * size_t(w)];
        float s = 0;
        for (int qx = 0; qx < w; ++qx)
          s += std::min(std::max((v - row[qx]) * Slope, -Limit), Limit) * dist[qx];
        num += s;
      }
      const double m = std::max(std::fabs(r(v - *lo)), std::fabs(r(v - *hi)));
      double den = m * InvSum[size_t(py) * size_t(w) + size_t(px)];
      if (den == 0) den = 1;
      Out[size_t(py) * size_t(w) + size_t(px)] = float(num / den);
    }
    After(py);
  }
}

// The values of the local transfer's window (up to three rows of A, a span of columns) as it
// slides right along a row of C: for each channel, which values are present (a 256-bit set)
// and, for each row of the window and value, the first column holding it. Each column enters
// and leaves the window once a row of C, so a row costs the columns of A plus a few table
// looks per pixel, whatever the window's width.
class TLocalWindow
{
public:
  TLocalWindow()
  {
    for (auto& ch : FHead)
      for (auto& row : ch)
        std::fill(std::begin(row), std::end(row), -1);
  }

  // Rows: the window's rows of A (3 bytes a pixel, Width pixels each), Count of them (0 to 3).
  void SetRows(const uint8_t* Rows, int Width, int Count)
  {
    FRows = Rows;
    FWidth = Width;
    FCount = Count;
    // The next column of each row holding the same value of the same channel.
    FNext.resize(size_t(3) * 3 * size_t(Width));
    for (int i = 0; i < Count; i++)
      for (int ch = 0; ch < 3; ch++) {
        int last[256];
        std::fill(std::begin(last), std::end(last), Width);
        int* next = &FNext[(size_t(ch) * 3 + size_t(i)) * size_t(Width)];
        for (int c = Width - 1; c >= 0; c--) {
          const uint8_t v = Value(i, c, ch);
          next[c] = last[v];
          last[v] = c;
        }
      }
  }

  // Moves the window to columns Left .. Right (both never less than before in this row).
  void MoveTo(int Left, int Right)
  {
    for (int c = FRight + 1; c <= Right; c++)
      for (int i = 0; i < FCount; i++)
        for (int ch = 0; ch < 3; ch++) {
          const uint8_t v = Value(i, c, ch);
          int& head = FHead[ch][i][v];
          if (head < 0) head = c;
          if (FTally[ch][v]++ == 0) FSet[ch][v >> 6] |= uint64_t(1) << (v & 63);
        }
    FRight = std::max(FRight, Right);
    for (int c = FLeft; c < Left; c++)
      for (int i = 0; i < FCount; i++)
        for (int ch = 0; ch < 3; ch++) {
          const uint8_t v = Value(i, c, ch);
          int& head = FHead[ch][i][v];
          if (head == c) {
            const int n = FNext[(size_t(ch) * 3 + size_t(i)) * size_t(FWidth) + size_t(c)];
            head = n <= FRight ? n : -1;
          }
          if (--FTally[ch][v] == 0) FSet[ch][v >> 6] &= ~(uint64_t(1) << (v & 63));
        }
    FLeft = std::max(FLeft, Left);
  }

  // Empties the window, for the next row of C.
  void Clear()
  {
    for (int c = FLeft; c <= FRight; c++)
      for (int i = 0; i < FCount; i++)
        for (int ch = 0; ch < 3; ch++) {
          const uint8_t v = Value(i, c, ch);
          FHead[ch][i][v] = -1;
          FTally[ch][v] = 0;
          FSet[ch][v >> 6] = 0;
        }
    FLeft = 0;
    FRight = -1;
  }

  // The smallest value at or above Q in the window (-1 for none) and the largest at or below.
  int Above(int Ch, int Q) const
  {
    int w = Q >> 6;
    uint64_t m = FSet[Ch][w] & (~uint64_t(0) << (Q & 63));
    while (m == 0) {
      if (++w == 4) return -1;
      m = FSet[Ch][w];
    }
    return w * 64 + std::countr_zero(m);
  }
  int Below(int Ch, int Q) const
  {
    int w = Q >> 6;
    uint64_t m = FSet[Ch][w] & (~uint64_t(0) >> (63 - (Q & 63)));
    while (m == 0) {
      if (--w < 0) return -1;
      m = FSet[Ch][w];
    }
    return w * 64 + 63 - std::countl_zero(m);
  }

  // The first pixel of the window holding V (present): its row of the window and column.
  std::pair<int, int> First(int Ch, int V) const
  {
    for (int i = 0; i < FCount; i++)
      if (FHead[Ch][i][V] >= 0) return {i, FHead[Ch][i][V]};
    return {0, 0};
  }

private:
  uint8_t Value(int I, int C, int Ch) const
  {
    return FRows[(size_t(I) * size_t(FWidth) + size_t(C)) * 3 + size_t(Ch)];
  }

  const uint8_t* FRows = nullptr;
  int FWidth = 0, FCount = 0;
  int FLeft = 0, FRight = -1;
  std::vector<int> FNext;
  int FHead[3][3][256] = {};
  int FTally[3][256] = {};
  uint64_t FSet[3][4] = {};
};

} // namespace

void IELLLUT(TIEBitmap* A, TIEBitmap* B, TIEBitmap* C, int K, const TIEProgressEvent& OnProgress,
             TObject* Sender, int P0, double PS)
{
  if (!IEIs24(A) || !IEIs24(B) || !IEIs24(C) || A->GetWidth() != B->GetWidth() ||
      A->GetHeight() != B->GetHeight() || A->GetWidth() <= 0 || A->GetHeight() <= 0)
    return;
  const int wa = A->GetWidth(), ha = A->GetHeight(), wc = C->GetWidth(), hc = C->GetHeight();
  const double s = double(wc) / wa;
  K = std::clamp(K, 0, wa);
  TThrottledProgress progress{OnProgress, Sender};
  // The window's rows of A and B (up to three), copied since their bitmaps may keep one row
  // mapped at a time.
  std::vector<uint8_t> rowsA(size_t(3) * wa * 3), rowsB(size_t(3) * wa * 3);
  auto window = std::make_unique<TLocalWindow>();
  int cachedTop = -1, cachedCount = -1;
  for (int y = 0; y < hc; ++y) {
    const int ty = int(y / s);
    const int top = std::max(0, ty - 1), bottom = std::min(ha - 1, ty + 1);
    const int count = std::max(0, bottom - top + 1);
    if (top != cachedTop || count != cachedCount) {
      for (int i = 0; i < count; ++i) {
        const auto* a = static_cast<const uint8_t*>(A->GetScanLine(top + i));
        std::copy(a, a + 3 * wa, rowsA.begin() + size_t(i) * 3 * wa);
        const auto* b = static_cast<const uint8_t*>(B->GetScanLine(top + i));
        std::copy(b, b + 3 * wa, rowsB.begin() + size_t(i) * 3 * wa);
      }
      window->SetRows(rowsA.data(), wa, count);
      cachedTop = top;
      cachedCount = count;
    }
    auto* p = static_cast<uint8_t*>(C->GetScanLine(y));
    for (int x = 0; x < wc; ++x) {
      const int tx = int(x / s);
      window->MoveTo(std::max(0, tx - K), std::min(wa - 1, tx + K));
      for (int ch = 0; ch < 3; ++ch) {
        const int q = p[3 * x + ch];
        // The nearest A values at or above and at or below q, the first pixel met winning.
        int au = 255, bu = 255, al = 0, bl = 0;
        if (const int v = window->Above(ch, q); v >= 0) {
          const auto [i, c] = window->First(ch, v);
          au = v;
          bu = rowsB[(size_t(i) * size_t(wa) + size_t(c)) * 3 + size_t(ch)];
        }
        if (const int v = window->Below(ch, q); v >= 0) {
          const auto [i, c] = window->First(ch, v);
          al = v;
          bl = rowsB[(size_t(i) * size_t(wa) + size_t(c)) * 3 + size_t(ch)];
        }
        p[3 * x + ch] = IESatByte(double((bu - bl) * (q - al)) / std::max(1, au - al) + bl, TRound::HalfEven);
      }
    }
    window->Clear();
    // The percentage is the row's: reported once for its pixels.
    if (wc > 0) progress(int(P0 + PS * y / hc));
  }
}

namespace {
constexpr int64_t kMaxAcePixels = int64_t(1) << 15;
} // namespace

void IEACE(TIEBitmap* Bitmap, int WorkingWidth, int SlopeAngle, int LimitPercent, int K,
           const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  const float slope = float(std::tan(SlopeAngle * M_PI / 180));
  const float limit = float(LimitPercent / 100.0 * slope * 255);
  // 1. The reduced copy (nearest pixels), at least one pixel each way.
  int f = WorkingWidth > 0 ? Bitmap->GetWidth() / WorkingWidth : 1;
  f = std::max(f, 1);
  // ACE compares every reduced pixel with every other: the reduced copy is bounded whatever the
  // working width asks, so the cost stays within seconds.
  while (int64_t(Bitmap->GetWidth() / f) * (Bitmap->GetHeight() / f) > kMaxAcePixels)
    f = std::max(f + 1, int(f * 1.05));
  const int w = std::max(1, Bitmap->GetWidth() / f), h = std::max(1, Bitmap->GetHeight() / f);
  TIEBitmap reduced(w, h, ie24RGB);
  _IEBmpStretchEx(Bitmap, &reduced, nullptr, nullptr);
  // 2. 1 / distance for every offset (1 / 1000000 for none), row dy laid out from dx = -(w-1)
  //    to w-1, and for each pixel the sum of 1 / distance over all pixels.
  const size_t n = size_t(w) * size_t(h), span = size_t(2 * w - 1);
  auto invDist = Plane<float>(int64_t(h) * int64_t(span));
  for (int dy = 0; dy < h; ++dy)
    for (int dx = -(w - 1); dx < w; ++dx)
      invDist[size_t(dy) * span + size_t(dx + w - 1)] =
          dx == 0 && dy == 0 ? 1e-6f : float(1 / std::sqrt(double(dx) * dx + double(dy) * dy));
  auto invSum = Plane<double>(int64_t(n));
  for (int py = 0; py < h; ++py)
    for (int px = 0; px < w; ++px) {
      double sum = 0;
      for (int qy = 0; qy < h; ++qy) {
        const float* dist = &invDist[size_t(std::abs(py - qy)) * span + size_t(w - 1 - px)];
        float s = 0;
        for (int qx = 0; qx < w; ++qx)
          s += dist[qx];
        sum += s;
      }
      invSum[size_t(py) * size_t(w) + size_t(px)] = sum;
    }
  // 3. Each channel's enhanced values, then stretched to 0..255 between their extremes.
  std::vector<float> values = Plane<float>(int64_t(n)), result = Plane<float>(int64_t(n));
  TIEBitmap enhanced(w, h, ie24RGB);
  for (int c = 0; c < 3; ++c) {
    for (int y = 0; y < h; ++y) {
      const auto* p = static_cast<const uint8_t*>(reduced.GetScanLine(y));
      for (int x = 0; x < w; ++x)
        values[size_t(y) * size_t(w) + size_t(x)] = p[3 * x + c];
    }
    // Progress over the rows of the three channels, to 50.
    AceChannel(values, w, h, slope, limit, invDist, invSum, result, [&](int row) {
      IEReportProgress(OnProgress, Sender, int32_t(double(c * h + row + 1) / (3.0 * h) * 50));
    });
    float mn = 100000, mx = -100000;
    for (float v : result)
      mn = std::min(mn, v), mx = std::max(mx, v);
    // A channel whose results are all equal (a flat channel) has nothing to stretch: it keeps
    // its values rather than becoming 0.
    const double scale = mx == mn ? 0 : 255 / (double(mx) - mn);
    for (int y = 0; y < h; ++y) {
      auto* p = static_cast<uint8_t*>(enhanced.GetScanLine(y));
      for (int x = 0; x < w; ++x)
        p[3 * x + c] =
            mx == mn ? uint8_t(values[size_t(y) * size_t(w) + size_t(x)])
                     : IESatByte(scale * (result[size_t(y) * size_t(w) + size_t(x)] - mn), TRound::HalfEven);
    }
  }
  // 4. The mapping found on the reduced copy carried over to the image.
  IELLLUT(&reduced, &enhanced, Bitmap, K, OnProgress, Sender, 50, 50);
}

// ---- Retinex -------------------------------------------------------------------------------

void IERecursiveGaussianLine(float* Line, int Count, double Sigma, float* Work)
{
  if (Count <= 0) return;
  float q;
  if (Sigma >= 2.5)
    q = float(0.98711 * Sigma - 0.9633);
  else if (Sigma >= 0.5)
    q = float(3.97156 - 4.14554 * std::sqrt(1 - 0.26891 * Sigma));
  else
    q = 0.1147705f;
  const float q2 = q * q, q3 = q2 * q;
  const float b0 = 1.57825f + 2.44413f * q + 1.4281f * q2 + 0.422205f * q3;
  const float b1 = (2.44413f * q + 2.85619f * q2 + 1.26661f * q3) / b0;
  const float b2 = -(1.4281f * q2 + 1.26661f * q3) / b0;
  const float b3 = 0.422205f * q3 / b0;
  const float B = 1 - (b1 + b2 + b3);
  const int n = Count, len = 3 * n;
  float* e = Work;
  for (int k = 0; k < n; ++k) {
    e[k] = Line[n - 1 - k];
    e[n + k] = Line[k];
    e[2 * n + k] = Line[n - 1 - k];
  }
  // Causal pass, in place; the first three samples start with the terms they have.
  e[0] = B * e[0];
  if (len > 1) e[1] = B * e[1] + b1 * e[0];
  if (len > 2) e[2] = B * e[2] + b1 * e[1] + b2 * e[0];
  for (int k = 3; k < len; ++k)
    e[k] = B * e[k] + b1 * e[k - 1] + b2 * e[k - 2] + b3 * e[k - 3];
  // Anticausal pass from the end, down to the middle third.
  for (int k = len - 1; k >= n; --k) {
    float y = B * e[k];
    if (k + 1 < len) y += b1 * e[k + 1];
    if (k + 2 < len) y += b2 * e[k + 2];
    if (k + 3 < len) y += b3 * e[k + 3];
    e[k] = y;
  }
  std::copy(e + n, e + 2 * n, Line);
}

namespace {

// The plane blurred row by row, then column by column (sixteen columns gathered at a time).
void BlurPlane(std::vector<float>& P, int w, int h, double Sigma)
{
  std::vector<float> work(size_t(3) * size_t(std::max(w, h)));
  for (int y = 0; y < h; ++y)
    IERecursiveGaussianLine(&P[size_t(y) * size_t(w)], w, Sigma, work.data());
  constexpr int kBlock = 16;
  std::vector<float> cols(size_t(kBlock) * size_t(h));
  for (int x0 = 0; x0 < w; x0 += kBlock) {
    const int nb = std::min(kBlock, w - x0);
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < nb; ++i)
        cols[size_t(i) * size_t(h) + size_t(y)] = P[size_t(y) * size_t(w) + size_t(x0 + i)];
    for (int i = 0; i < nb; ++i)
      IERecursiveGaussianLine(&cols[size_t(i) * size_t(h)], h, Sigma, work.data());
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < nb; ++i)
        P[size_t(y) * size_t(w) + size_t(x0 + i)] = cols[size_t(i) * size_t(h) + size_t(y)];
  }
}

std::vector<double> RetinexScales(int N, int Distribution, int Largest)
{
  if (N <= 2) {
    const double start[2] = {Largest / 2.0, double(Largest)};
    return std::vector<double>(start, start + N);
  }
  // A largest scale of 2 or less would take powers of a negative base.
  const long double b = std::max<int64_t>(int64_t(Largest) - 2, 0);
  std::vector<double> s(static_cast<size_t>(N));
  for (int i = 0; i < N; ++i) {
    const double p = double(IEPower(b, (long double)i / N));
    s[size_t(i)] = Distribution == 1 ? Largest - p : Distribution == 2 ? double(Largest) / N * i + 2 : p + 2;
  }
  return s;
}

} // namespace

void IERetinex(TIEBitmap* Bitmap, int Scales, int Distribution, float Dynamic, int LargestScale,
               bool LuminanceOnly, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap) || Scales <= 0) return;
  const int N = std::min(Scales, 64);
  IEReportProgress(OnProgress, Sender, 0);
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight(), planes = LuminanceOnly ? 1 : 3;
  const int64_t n = int64_t(w) * h;
  // 1. The values + 1 of each output channel: the luma, or blue, green and red.
  std::vector<uint8_t> luma;
  if (LuminanceOnly) {
    luma = Plane<uint8_t>(n);
    for (int y = 0; y < h; ++y) {
      const auto* p = static_cast<const TRGB*>(Bitmap->GetScanLine(y));
      for (int x = 0; x < w; ++x) {
        int32_t Y, cb, cr;
        IERGB2YCbCr(p[x], Y, cb, cr);
        luma[size_t(y) * size_t(w) + size_t(x)] = uint8_t(Y);
      }
    }
  }
  auto fill = [&](std::vector<float>& P, int c) {
    for (int y = 0; y < h; ++y) {
      const auto* p = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
      for (int x = 0; x < w; ++x)
        P[size_t(y) * size_t(w) + size_t(x)] =
            float((LuminanceOnly ? luma[size_t(y) * size_t(w) + size_t(x)] : p[3 * x + c]) + 1);
    }
  };
  float logOf[257];
  for (int v = 1; v <= 256; ++v)
    logOf[v] = std::log(float(v));
  IEReportProgress(OnProgress, Sender, 10);
  // 2. The scales; 3. each scale adds (ln value - ln blurred) / N.
  const std::vector<double> scales = RetinexScales(N, Distribution, LargestScale);
  std::vector<std::vector<float>> acc(static_cast<size_t>(planes));
  for (auto& a : acc)
    a = Plane<float>(n);
  std::vector<float> work = Plane<float>(n), values = Plane<float>(n);
  for (int i = 0; i < N; ++i) {
    IEReportProgress(OnProgress, Sender, int32_t(double(i) / N * 50 + 20));
    for (int c = 0; c < planes; ++c) {
      fill(values, c);
      work = values;
      BlurPlane(work, w, h, scales[size_t(i)]);
      std::vector<float>& a = acc[size_t(c)];
      for (size_t k = 0; k < size_t(n); ++k)
        a[k] += (logOf[int(values[k])] - std::log(std::max(work[k], 1e-6f))) / float(N);
    }
  }
  IEReportProgress(OnProgress, Sender, 80);
  // 4. Colour restoration: ln(128 x p) - ln(sum of the three), or ln 128 for the luma.
  for (int y = 0; y < h; ++y) {
    const auto* p = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const size_t k = size_t(y) * size_t(w) + size_t(x);
      if (LuminanceOnly) {
        acc[0][k] *= std::log(128.0f);
        continue;
      }
      const float S = std::log(float(p[3 * x] + p[3 * x + 1] + p[3 * x + 2] + 3));
      for (int c = 0; c < 3; ++c)
        acc[size_t(c)][k] *= std::log(128.0f * float(p[3 * x + c] + 1)) - S;
    }
  }
  // 5. The output range: Dynamic standard deviations on each side of the mean.
  double sum = 0, squares = 0;
  for (const auto& a : acc)
    for (float v : a) {
      sum += v;
      squares += double(v) * v;
    }
  const double count = double(n) * planes, mean = sum / count;
  const float sigma = float(std::sqrt(std::max(0.0, squares / count - mean * mean)));
  const float low = float(mean) - Dynamic * sigma;
  float range = 2 * Dynamic * sigma;
  if (range == 0) range = 1;
  IEReportProgress(OnProgress, Sender, 90);
  // 6. Output.
  for (int y = 0; y < h; ++y) {
    auto* p = static_cast<TRGB*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      const size_t k = size_t(y) * size_t(w) + size_t(x);
      auto out = [&](int c) {
        return IESatByte((double(acc[size_t(c)][k]) - low) * 255 / range, TRound::Trunc);
      };
      if (LuminanceOnly) {
        int32_t Y, cb, cr;
        IERGB2YCbCr(p[x], Y, cb, cr);
        IEYCbCr2RGB(p[x], out(0), cb, cr);
      } else {
        p[x] = TRGB{out(0), out(1), out(2)};
      }
    }
  }
  IEReportProgress(OnProgress, Sender, 100);
}

// ---- automatic sharpening -------------------------------------------------------------------

void IEAutoSharp(TIEBitmap* Bitmap, int Intensity, double Ratio, const TIEProgressEvent& OnProgress,
                 TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  // 1. Where the edges are, softened: 0 on an edge, 255 far from any.
  TIEBitmap edges;
  TProgressRec quiet;
  _IEEdgeDetect_ShenCastan(Bitmap, &edges, Ratio, 0.9, 7, 0, true, quiet);
  edges.SetPixelFormat(ie8g);
  _IEGBlur(&edges, 4, nullptr, nullptr);
  // 2. Each channel pushed away from the mean of its 5 x 5 window without its own row and
  //    column, by the amount its distance from an edge leaves.
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // The source is read unchanged throughout.
  std::vector<std::vector<uint8_t>> copy(static_cast<size_t>(h));
  for (int y = 0; y < h; ++y) {
    const auto* r = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    copy[size_t(y)].assign(r, r + 3 * size_t(w));
  }
  for (int y = 0; y < h; ++y) {
    const auto* e = static_cast<const uint8_t*>(edges.GetScanLine(y));
    std::vector<uint8_t> edgeRow(e, e + w);
    auto* out = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    const int top = std::max(0, y - 2), bottom = std::min(h - 1, y + 2);
    for (int x = 0; x < w; ++x) {
      const double amount = std::nearbyint((255 - edgeRow[size_t(x)]) / 255.0 * Intensity);
      const int left = std::max(0, x - 2), right = std::min(w - 1, x + 2);
      const int count = (right - left) * (bottom - top);
      for (int c = 0; c < 3; ++c) {
        int sum = 0;
        for (int yy = top; yy <= bottom; ++yy)
          if (yy != y)
            for (int xx = left; xx <= right; ++xx)
              if (xx != x) sum += copy[size_t(yy)][3 * size_t(xx) + size_t(c)];
        const int s = copy[size_t(y)][3 * size_t(x) + size_t(c)];
        const int mean = count ? sum / count : 0;
        out[3 * x + c] = IESatByte(s + (s - mean) * amount / 10, TRound::Trunc);
      }
    }
    IEHeightProgress(OnProgress, Sender, y, h);
  }
}

// ---- saturation and brightness histograms --------------------------------------------------

void IEAutoSBHist(TIEBitmap* Bitmap, float SaturationExponent, float BrightnessExponent,
                  const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  int64_t histS[256] = {}, histB[256] = {};
  for (int y = 0; y < h; ++y) {
    const auto* p = static_cast<const TRGB*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      int hue, s, br;
      IERGBtoHSB(p[x].r, p[x].g, p[x].b, hue, s, br);
      ++histS[s];
      ++histB[br];
    }
  }
  // Running sums of the weights; an empty level weighs nothing for a negative exponent (its
  // power would be infinite). A channel whose weights do not add up to a finite positive sum
  // is kept as it is.
  auto table = [](const int64_t(&hist)[256], float exponent, int(&out)[256]) {
    float cum[256], total = 0;
    for (int i = 0; i < 256; ++i) {
      total += hist[i] == 0 && exponent < 0 ? 0.0f : float(IEPower(double(hist[i]), exponent));
      cum[i] = total;
    }
    const bool usable = total > 0 && std::isfinite(total);
    for (int i = 0; i < 256; ++i)
      out[i] = usable ? IESatByte(255 / total * cum[i], TRound::Trunc) : i;
  };
  int mapS[256], mapB[256];
  table(histS, SaturationExponent, mapS);
  table(histB, BrightnessExponent, mapB);
  for (int y = 0; y < h; ++y) {
    auto* p = static_cast<TRGB*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x) {
      int hue, s, br, r, g, b;
      IERGBtoHSB(p[x].r, p[x].g, p[x].b, hue, s, br);
      IEHSBtoRGB(hue, mapS[s], mapB[br], r, g, b);
      p[x] = TRGB{uint8_t(b), uint8_t(g), uint8_t(r)};
    }
    IEHeightProgress(OnProgress, Sender, y, h);
  }
}
