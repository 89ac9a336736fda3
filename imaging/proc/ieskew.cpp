// Skew detection. The Hough vote runs on 17-bit fixed-point sine and cosine tables and skips
// whole bytes of paper; the fine search turns a small copy of the page by each trial angle.
#include "imaging/proc/ieskew.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestretch.h"
#include "imaging/proc/iehistogram.h"
#include "imaging/proc/ierotation.h"
#include "imaging/proc/ieshencastan.h"
#include "platform/rtl/sysutils.h"

namespace {

// The fine search's budget: pixels of the turned copy and trial angles on either side.
constexpr int64_t kMaxFinePixels = int64_t(1) << 18;
constexpr int kMaxFineSide = 1024;
constexpr int kMaxFineTrialsPerSide = 100;

// The product of a 131072-scaled table value and a distance, back to pixels, halves away from
// zero.
inline int32_t Unscale(int64_t v)
{
  return v >= 0 ? int32_t((v + 65536) >> 17) : -int32_t((-v + 65536) >> 17);
}

// An ie24RGB copy of any image (1-bit images expanded).
std::unique_ptr<TIEBitmap> As24(TIEBitmap* Bitmap)
{
  auto c = std::make_unique<TIEBitmap>();
  if (Bitmap->GetPixelFormat() == ie1g) {
    TProgressRec r;
    _Conv1to24Ex(Bitmap, c.get(), r);
  } else {
    c->Assign(Bitmap);
    c->RemoveAlphaChannel();
    c->SetPixelFormat(ie24RGB);
  }
  return c;
}

void EdgeDetect(TIEBitmap* Source, TIEBitmap* Dest)
{
  TProgressRec r;
  _IEEdgeDetect_ShenCastan(Source, Dest, 0.99, 0.9, 7, 0, true, r);
}

} // namespace

double _iehough(TIEBitmap* Bitmap, TProgressRec& Progress, int AngleRange, double Precision)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie1g || Bitmap->IsEmpty() || !std::isfinite(Precision)) return 0;
  double p = std::trunc(Precision * 10) / 10;
  if (p < 0.1 || p > 1 || AngleRange < 0 || AngleRange > 180) return 0;
  int d = Round(1 / p);
  int h = (AngleRange * d) / 2;
  if (h == 0) return 0;
  int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  int jFirst = 90 * d - h, jLast = 90 * d + h - 1; // the vote and the answer cover the same steps
  int nj = jLast - jFirst + 1;
  std::vector<int32_t> sinT(static_cast<size_t>(nj)), cosT(static_cast<size_t>(nj));
  for (int k = 0; k < nj; ++k) {
    double a = (jFirst + k) * (0.017453292519444445 / d);
    sinT[size_t(k)] = Trunc(std::sin(a) * 131072);
    cosT[size_t(k)] = Trunc(std::cos(a) * 131072);
  }
  int cx = W / 2, cy = H / 2;
  int R = Trunc(std::sqrt(double(W) * W + double(H) * H) / 2);
  // Each rounded half may add one beyond R: two columns of room on either side.
  int cols = 2 * R + 5, off = R + 2;
  std::vector<int32_t> acc(size_t(nj) * size_t(cols));

  int fullBytes = W / 8;
  for (int y = 0; y < H; ++y) {
    const auto* row = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    std::vector<int32_t> yPart(static_cast<size_t>(nj));
    for (int k = 0; k < nj; ++k)
      yPart[size_t(k)] = Unscale(int64_t(sinT[size_t(k)]) * (y - cy));
    int nbytes = (W + 7) / 8;
    for (int b = 0; b < nbytes; ++b) {
      if (row[b] == 0xFF && b < fullBytes) continue;
      for (int bit = 0; bit < 8; ++bit) {
        int x = b * 8 + bit;
        if (x >= W) break;
        if (row[b] & (0x80 >> bit)) continue;
        for (int k = 0; k < nj; ++k) {
          int rho = Unscale(int64_t(cosT[size_t(k)]) * (x - cx)) + yPart[size_t(k)];
          ++acc[size_t(k) * cols + size_t(rho + off)];
        }
      }
    }
    Progress.Report(Trunc(y * 100.0 / H));
  }
  int best = 0, bestJ = -1;
  for (int k = 0; k < nj; ++k)
    for (int c = 0; c < cols; ++c)
      if (acc[size_t(k) * cols + size_t(c)] > best) {
        best = acc[size_t(k) * cols + size_t(c)];
        bestJ = jFirst + k;
      }
  // A page without ink has no lines: no skew, rather than the edge of the range.
  if (bestJ < 0) return 0;
  return double(bestJ) / d - 90;
}

double _IESkewDetection(TIEBitmap* Bitmap, int ResampleWidth, int AngleRange, double Precision,
                        bool EdgeDetectFlag, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->IsEmpty()) return 0;
  int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  bool bw = Bitmap->GetPixelFormat() == ie1g;
  std::unique_ptr<TIEBitmap> work;
  TIEBitmap* vote = Bitmap;
  // The copy only ever shrinks the page: a narrow, tall page "resampled" to a wider one asked
  // for gigabytes.
  if (ResampleWidth < 1 || ResampleWidth >= W) {
    if (!bw || EdgeDetectFlag) {
      auto c24 = As24(Bitmap);
      work = std::make_unique<TIEBitmap>();
      EdgeDetect(c24.get(), work.get());
      vote = work.get();
    }
  } else {
    int rh = std::max(1, int(int64_t(ResampleWidth) * H / W));
    work = std::make_unique<TIEBitmap>();
    if (bw && !EdgeDetectFlag) {
      work->Allocate(ResampleWidth, rh, ie1g);
      _IEBmpStretchEx(Bitmap, work.get(), nullptr, nullptr);
    } else {
      work->Allocate(ResampleWidth, rh, ie24RGB);
      if (bw) {
        _Resample1bitEx(Bitmap, work.get(), rfFastLinear);
      } else {
        std::unique_ptr<TIEBitmap> c24;
        TIEBitmap* src = Bitmap;
        if (Bitmap->GetPixelFormat() != ie24RGB) {
          c24 = As24(Bitmap);
          src = c24.get();
        }
        _ResampleEx(src, work.get(), rfFastLinear, nullptr, nullptr);
      }
      // A colour page is always edge-detected before the vote, resampled or not: the vote
      // counts ink bits and would otherwise find none.
      EdgeDetect(work.get(), work.get());
    }
    vote = work.get();
  }
  TProgressRec r;
  r.fOnProgress = OnProgress;
  r.Sender = Sender;
  return _iehough(vote, r, AngleRange, Precision);
}

int64_t _IECalcVertOrientationFitness(TIEBitmap* Bitmap)
{
  if (!Bitmap || Bitmap->IsEmpty()) return 0;
  std::unique_ptr<TIEBitmap> c24;
  if (Bitmap->GetPixelFormat() != ie24RGB && Bitmap->GetPixelFormat() != ie1g) {
    c24 = As24(Bitmap);
    Bitmap = c24.get();
  }
  std::vector<int32_t> rows, cols;
  _CalcDensityHistogram(Bitmap, 0, 0, Bitmap->GetWidth(), Bitmap->GetHeight(), nullptr, nullptr, rows, cols,
                        1000, 1000);
  double s = 0;
  for (size_t i = 0; i + 1 < rows.size(); ++i) {
    double dlt = double(rows[i + 1]) - rows[i];
    s += dlt * dlt;
  }
  return int64_t(s);
}

double _IESkewDetectionFine(TIEBitmap* Bitmap, double StartAngle, double Step, int AngleRange,
                            bool NoResample)
{
  if (!Bitmap || Bitmap->IsEmpty() || !(Step > 0) || !std::isfinite(StartAngle)) return StartAngle;
  TIEBitmap work;
  if (NoResample) {
    work.Assign(Bitmap);
    work.RemoveAlphaChannel();
    if (work.GetPixelFormat() != ie24RGB && work.GetPixelFormat() != ie1g) work.SetPixelFormat(ie24RGB);
  } else {
    int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    int w = std::max(W / 8, 256);
    int h = std::max(1, Trunc(double(H) / W * w));
    // Every trial turns this copy, and a turned copy spans up to the square of its longer side:
    // its pixels and its longer side are bounded whatever the page's shape.
    double k = std::min(1.0, double(kMaxFineSide) / std::max(w, h));
    if (double(w) * h * k * k > double(kMaxFinePixels))
      k = std::sqrt(double(kMaxFinePixels) / (double(w) * h));
    if (k < 1) {
      w = std::max(1, int(w * k));
      h = std::max(1, int(h * k));
    }
    work.Allocate(w, h, ie24RGB);
    if (Bitmap->GetPixelFormat() == ie1g) {
      _Resample1bitEx(Bitmap, &work, rfFastLinear);
    } else {
      std::unique_ptr<TIEBitmap> c24;
      TIEBitmap* src = Bitmap;
      if (Bitmap->GetPixelFormat() != ie24RGB) {
        c24 = As24(Bitmap);
        src = c24.get();
      }
      _ResampleEx(src, &work, rfFastLinear, nullptr, nullptr);
    }
  }
  double bestOffset = 0;
  int64_t bestScore = 0;
  auto trial = [&](double a) {
    TIEBitmap t;
    t.Assign(&work);
    _RotateEx(&t, StartAngle + a, false, TRGB{0, 0, 0}, nullptr, nullptr);
    int64_t score = _IECalcVertOrientationFitness(&t);
    if (score > bestScore) {
      bestScore = score;
      bestOffset = a;
    }
  };
  // More than a turn is a turn; a finer step than the trial budget allows is widened to it.
  const double half = std::clamp(AngleRange, 0, 360) / 2.0;
  if (half / Step > kMaxFineTrialsPerSide) Step = half / kMaxFineTrialsPerSide;
  for (int i = 0; i * Step < half; ++i)
    trial(-i * Step);
  for (int i = 1; i * Step < half; ++i)
    trial(i * Step);
  return StartAngle + bestOffset;
}
