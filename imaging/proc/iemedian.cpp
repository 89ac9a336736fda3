// The median filter keeps a 256-bin histogram of the window's luma, slid one column at a time
// along each row, and the window's channel sums, slid the same way, for the mean colour of the
// vector choice. The Wallis filter keeps per-column sums of L and L^2 over the window's rows,
// slid down a row at a time, and their running sum across the window's columns.
#include "imaging/proc/iemedian.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/proc/ieprockit.h"

namespace {

inline uint8_t Luma(const uint8_t* bgr)
{
  return uint8_t((54 * bgr[2] + 182 * bgr[1] + 20 * bgr[0]) >> 8);
}

// Smallest v with at least k values <= v, through 16 coarse bins of 16 levels each.
inline int Rank(const int32_t* Hist, const int32_t* Coarse, int k)
{
  int cum = 0, c = 0;
  while (c < 15 && cum + Coarse[c] < k)
    cum += Coarse[c++];
  for (int v = c * 16; v < 256; ++v) {
    cum += Hist[v];
    if (cum >= k) return v;
  }
  return 255;
}

} // namespace

void _IEMedianFilter(TIEBitmap* Bitmap, int WindowWidth, int WindowHeight, int Offset, int Edge, int Amount,
                     int Threshold, TIEMedFilType FilterType, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap) || WindowWidth < 1 || WindowHeight < 1 || FilterType > mfEdgeExtract) return;
  const int64_t n64 = int64_t(WindowWidth) * WindowHeight;
  if (n64 < 4 || n64 > (1 << 24)) return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  const int N = int(n64), w = WindowWidth, h = WindowHeight, rx = w / 2, ry = h / 2;
  int kQ1 = N / 4, kQ3 = 3 * (N / 4);
  const int kMed = N / 2;
  const double off = (Offset - 50) * 5.1;
  const int T = int(std::trunc(Threshold * 2.56));
  double P = N, factor = 0;
  if (FilterType == mfMedianFilter) {
    const double f = (Threshold - 50) * 0.02;
    kQ1 = N / 4 - int(std::trunc(f * (N / 4)));
    kQ3 = int(std::trunc(f * kQ1)) + 3 * (N / 4);
  } else if (FilterType == mfSharpen) {
    const double a = 5.36 - 0.04 * Amount;
    P = a * (N - 1) + 1;
    factor = P == N ? 0 : 1 / (P - N);
  } else {
    factor = Edge * 0.5 / (N - 1);
  }
  kQ1 = std::clamp(kQ1, 1, N);
  kQ3 = std::clamp(kQ3, 1, N);

  const size_t len = size_t(W) * 3;
  TIEBytePlane src(W, H, 3);
  std::vector<uint8_t> luma(size_t(W) * H);
  for (int y = 0; y < H; ++y) {
    std::memcpy(src.Row(y), Bitmap->GetScanLine(y), len);
    for (int x = 0; x < W; ++x)
      luma[size_t(y) * W + x] = Luma(src.Row(y) + size_t(x) * 3);
  }
  auto sourceRow = [&](int y) { return src.Row(y); };
  const bool edge = FilterType == mfEdgeExtract;
  // The window of (x, y): columns x - rx .. x - rx + w - 1, rows y - ry .. y - ry + h - 1.
  const int xFirst = rx, xLast = W - w + rx, yFirst = ry, yLast = H - h + ry;
  int32_t hist[256], coarse[16];
  // Which rank values the kind needs.
  const bool needQuartiles = FilterType == mfMedianFilter && T != 0, needMedian = needQuartiles || edge;
  std::vector<uint8_t> out(len);
  for (int y = 0; y < H; ++y) {
    const uint8_t* s = sourceRow(y);
    if (edge)
      std::memset(out.data(), 255, len);
    else
      std::memcpy(out.data(), s, len);
    if (y >= yFirst && y <= yLast && xFirst <= xLast) {
      const int top = y - ry;
      std::memset(hist, 0, sizeof hist);
      std::memset(coarse, 0, sizeof coarse);
      int64_t sum[3] = {0, 0, 0};
      auto addColumn = [&](int c, int sign) {
        for (int yy = top; yy < top + h; ++yy) {
          const uint8_t l = luma[size_t(yy) * W + c];
          hist[l] += sign;
          coarse[l >> 4] += sign;
          const uint8_t* p = sourceRow(yy) + size_t(c) * 3;
          for (int k = 0; k < 3; ++k)
            sum[k] += sign * p[k];
        }
      };
      for (int c = 0; c < w - 1; ++c)
        addColumn(c, 1);
      for (int x = xFirst; x <= xLast; ++x) {
        const int left = x - rx;
        addColumn(left + w - 1, 1);
        const uint8_t* px = s + size_t(x) * 3;
        const int med = needMedian ? Rank(hist, coarse, std::max(kMed, 1)) : 0;
        const int q1 = needQuartiles ? Rank(hist, coarse, kQ1) : 0, q3 = needQuartiles ? Rank(hist, coarse, kQ3) : 0;
        uint8_t* o = out.data() + size_t(x) * 3;
        // The window pixel (other than the centre) nearest the mean of the others.
        auto vectorChoice = [&]() {
          int mean[3];
          for (int k = 0; k < 3; ++k)
            mean[k] = std::clamp(int(std::trunc(double(sum[k] - px[k]) / (N - 1))), 0, 255);
          const uint8_t* bestPx = px;
          int best = 1 << 30;
          for (int yy = top; yy < top + h && best; ++yy) {
            const uint8_t* r = sourceRow(yy);
            for (int xx = left; xx < left + w; ++xx) {
              if (yy == y && xx == x) continue;
              const uint8_t* p = r + size_t(xx) * 3;
              const int d = std::abs(p[0] - mean[0]) + std::abs(p[1] - mean[1]) + std::abs(p[2] - mean[2]);
              if (d < best) {
                best = d;
                bestPx = p;
                if (!d) break;
              }
            }
          }
          return bestPx;
        };
        if (FilterType == mfMedianFilter) {
          const int spread = q3 - q1;
          const bool keep = T != 0 && std::abs(px[1] - med) < spread && std::abs(px[2] - med) < spread &&
                            std::abs(px[0] - med) < spread;
          if (!keep) std::memcpy(o, vectorChoice(), 3);
        } else if (FilterType == mfSharpen) {
          const uint8_t* m = vectorChoice();
          for (int k = 0; k < 3; ++k)
            o[k] = IETruncByte(std::trunc((px[k] * P - m[k] * double(N)) * factor + off));
        } else {
          const uint8_t L = IETruncByte(std::trunc((double(px[1]) * N - double(med) * N) * factor + off));
          std::memset(o, 255 - L >= T ? 255 : 0, 3);
        }
        addColumn(left, -1);
      }
    }
    std::memcpy(Bitmap->GetScanLine(y), out.data(), len);
    if (OnProgress && (y < ry || y >= H - ry || y % 10 == 0)) OnProgress(Sender, int(double(y) / H * 100) + 1);
  }
}

void _IEWallisFilter(TIEBitmap* Bitmap, int WinWidth, int WinHeight, int Mean, int StdDev, int Gain, int MeanWeight,
                     int Limit, bool Thresholding, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  constexpr int F = 15; // frame
  const int EW = W + 2 * F, EH = H + 2 * F;
  const double D = std::min(W, H) + 29;
  const int winW = std::max(int(std::clamp(std::trunc(WinWidth / 100.0 * D), -1e9, 1e9)), 21);
  const int winH = std::max(int(std::clamp(std::trunc(WinHeight / 100.0 * D), -1e9, 1e9)), 21);
  const int hx = (winW + 1) / 2, hy = (winH + 1) / 2;
  const long double N = (long double)winW * winH;
  const double Md = Mean / 100.0, Sd = StdDev * 3 / 100.0, A = Gain, alpha = MeanWeight / 100.0,
               smax = Limit * 6 / 100.0;
  const size_t len = size_t(W) * 3;
  TIEBytePlane src(W, H, 3);
  std::vector<double> L(size_t(W) * H);
  for (int y = 0; y < H; ++y) {
    std::memcpy(src.Row(y), Bitmap->GetScanLine(y), len);
    for (int x = 0; x < W; ++x) {
      const uint8_t* p = src.Row(y) + size_t(x) * 3;
      double hh, ss;
      RGB2HSL(TRGB{p[0], p[1], p[2]}, hh, ss, L[size_t(y) * W + x]);
    }
  }
  auto Lat = [&](int ex, int ey) {
    return L[size_t(std::clamp(ey - F, 0, H - 1)) * W + size_t(std::clamp(ex - F, 0, W - 1))];
  };
  // Positions whose window fits: hx .. EW - 1 - hx across, hy .. EH - 1 - hy down.
  const int xa = hx, xb = W + 29 - hx, ya = hy, yb = H + 29 - hy;
  std::vector<long double> col1(size_t(EW), 0), col2(size_t(EW), 0);
  int rowTop = ya - hy; // rows summed: rowTop .. rowTop + winH - 1
  if (ya <= yb && xa <= xb)
    for (int r = rowTop; r < rowTop + winH; ++r)
      for (int c = 0; c < EW; ++c) {
        const double v = Lat(c, r);
        col1[c] += v;
        col2[c] += v * v;
      }
  std::vector<uint8_t> out(len);
  for (int ey = 0; ey < EH; ++ey) {
    if (OnProgress) OnProgress(Sender, int(double(ey) / EH * 100) + 1);
    const int y = ey - F;
    if (y < 0 || y >= H) continue;
    const uint8_t* s = src.Row(y);
    for (int x = 0; x < W; ++x) {
      if (Thresholding)
        std::memset(out.data() + size_t(x) * 3, 255, 3);
      else
        std::memcpy(out.data() + size_t(x) * 3, s + size_t(x) * 3, 3);
    }
    if (ey >= ya && ey <= yb && xa <= xb) {
      while (rowTop < ey - hy) { // slide the window's rows down
        for (int c = 0; c < EW; ++c) {
          const double o = Lat(c, rowTop), v = Lat(c, rowTop + winH);
          col1[c] += v - o;
          col2[c] += v * v - o * o;
        }
        ++rowTop;
      }
      long double s1 = 0, s2 = 0;
      for (int c = xa - hx; c < xa - hx + winW; ++c) {
        s1 += col1[c];
        s2 += col2[c];
      }
      for (int ex = xa; ex <= xb; ++ex) {
        if (ex > xa) {
          const int out0 = ex - 1 - hx, in = ex - hx + winW - 1;
          s1 += col1[in] - col1[out0];
          s2 += col2[in] - col2[out0];
        }
        const int x = ex - F;
        if (x < 0 || x >= W) continue;
        const double m = double(s1 / N);
        const double sdev = std::min(std::sqrt(std::max(0.0, double(s2 / N) - m * m + 1.0)), smax);
        const double l = L[size_t(y) * W + x];
        const double l2 =
            std::clamp((l - m) * (A * Sd) / (A * sdev + Sd + 0.00001) + (1 - alpha) * m + alpha * Md, 0.0, 1.0);
        uint8_t* o = out.data() + size_t(x) * 3;
        if (Thresholding) {
          std::memset(o, l2 > 0.5 ? 255 : 0, 3);
        } else {
          const uint8_t* p = s + size_t(x) * 3;
          double hh, ss, ll;
          RGB2HSL(TRGB{p[0], p[1], p[2]}, hh, ss, ll);
          TRGB c;
          HSL2RGB(c, hh, ss, l2);
          o[0] = c.b;
          o[1] = c.g;
          o[2] = c.r;
        }
      }
    }
    std::memcpy(Bitmap->GetScanLine(y), out.data(), len);
  }
}
