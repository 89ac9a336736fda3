// Area-coverage resampler. Each axis is cut into fragments at every source and every
// destination pixel edge; a fragment belongs to one source pixel and one destination pixel and
// is sampled at its end position inside its source pixel (interpolated along an axis that
// enlarges, the pixel itself along one that shrinks). The samples are summed weighted by area.
// Rows go through a window of four source rows; a row's horizontal samples are computed once
// when it enters the window.
#include "imaging/proc/ieqresample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/iecolor.h"
#include "platform/rtl/sysutils.h"

namespace {

struct TFragments
{
  std::vector<double> Width;  // length of the fragment
  std::vector<double> End;    // end position inside its source pixel, 0..1
  std::vector<int32_t> Src;   // source pixel
  std::vector<int32_t> Dst;   // destination pixel
  std::vector<uint8_t> EndsDest;  // ends on a destination edge (else on a source edge)
};

// Cuts an axis of S source pixels into fragments for D destination pixels of Step source
// pixels each. A destination edge within 0.0001 before a source edge is taken first; the
// source edge then closes a fragment of (nearly) no width.
TFragments Cut(int S, int D, double Step)
{
  TFragments f;
  size_t cap = static_cast<size_t>(S) + D + 1;
  f.Width.reserve(cap);
  f.End.reserve(cap);
  f.Src.reserve(cap);
  f.Dst.reserve(cap);
  f.EndsDest.reserve(cap);
  double pos = 0;
  int k = 0, d = 0;
  while (d < D) {
    double edge = (d + 1) * Step;
    bool dest = k + 1 + 0.0001 >= edge;
    double end = dest ? edge : k + 1;
    f.Width.push_back(std::max(0.0, end - pos));
    f.End.push_back(dest ? std::clamp(edge - k, 0.0, 1.0) : 1.0);
    f.Src.push_back(k);
    f.Dst.push_back(d);
    f.EndsDest.push_back(dest);
    pos = end;
    if (dest)
      ++d;
    else
      k = imin(k + 1, S - 1);
  }
  return f;
}

// The cubic kernel of the resampler.
inline double Cubic(double t)
{
  t = std::fabs(t);
  if (t < 1) return t * t * t - 2 * t * t + 1;
  if (t < 2) return -t * t * t + 5 * t * t - 8 * t + 4;
  return 0;
}

inline void CubicWeights(double L, double w[4])
{
  w[0] = Cubic(L + 1);
  w[1] = Cubic(L);
  w[2] = Cubic(1 - L);
  w[3] = Cubic(2 - L);
}

inline double Clamp255(double v)
{
  return v < 0 ? 0 : (v > 255 ? 255 : v);
}

struct TResampler
{
  TIEBaseBitmap* Source;
  int W, H, Wd, Hd;
  int Mode;
  bool XInterp, YInterp;
  TFragments X, Y;
  std::vector<double> XWeights;  // cubic weights of each x fragment (4 per fragment)

  // Horizontal samples of source row r (held inside the image), one value per x fragment and
  // channel.
  void RowSamples(int r, std::vector<double>& Out)
  {
    r = ilimit(r, 0, H - 1);
    const uint8_t* row = static_cast<const uint8_t*>(Source->GetScanLine(r));
    size_t n = X.Src.size();
    Out.resize(n * 3);
    for (size_t i = 0; i < n; ++i) {
      int c = X.Src[i];
      if (!XInterp) {
        for (int ch = 0; ch < 3; ++ch)
          Out[i * 3 + ch] = row[c * 3 + ch];
      } else if (Mode == 0) {
        int c1 = imin(c + 1, W - 1);
        double L = X.End[i];
        for (int ch = 0; ch < 3; ++ch)
          Out[i * 3 + ch] = row[c * 3 + ch] + (row[c1 * 3 + ch] - row[c * 3 + ch]) * L;
      } else {
        int cs[4] = {imax(c - 1, 0), c, imin(c + 1, W - 1), imin(c + 2, W - 1)};
        const double* w = &XWeights[i * 4];
        for (int ch = 0; ch < 3; ++ch) {
          double v = w[0] * row[cs[0] * 3 + ch] + w[1] * row[cs[1] * 3 + ch] + w[2] * row[cs[2] * 3 + ch] +
                     w[3] * row[cs[3] * 3 + ch];
          // Before a vertical interpolation each row is cut to an integer; the bias keeps a
          // weight sum that comes out a hair below 1 from cutting a whole value down by one.
          Out[i * 3 + ch] = YInterp ? Clamp255(std::trunc(v + 1e-7)) : Clamp255(v);
        }
      }
    }
  }

  // Sums a row's samples per destination column, weighted by fragment width.
  void ColumnSums(const std::vector<double>& Samples, std::vector<double>& Out)
  {
    std::fill(Out.begin(), Out.end(), 0.0);
    size_t n = X.Src.size();
    for (size_t i = 0; i < n; ++i) {
      double w = X.Width[i];
      double* o = &Out[static_cast<size_t>(X.Dst[i]) * 3];
      const double* s = &Samples[i * 3];
      o[0] += w * s[0];
      o[1] += w * s[1];
      o[2] += w * s[2];
    }
  }

  // Column sums of source row r taken straight from its pixels, for an x axis that does not
  // interpolate (a sample is then the pixel itself). A destination column's fragments are
  // consecutive, so each sum builds in registers; the additions run in the same order as
  // ColumnSums over RowSamples, so the sums are the same.
  void DirectColumnSums(int r, std::vector<double>& Out)
  {
    r = ilimit(r, 0, H - 1);
    const uint8_t* row = static_cast<const uint8_t*>(Source->GetScanLine(r));
    Out.resize(static_cast<size_t>(Wd) * 3);
    const int32_t* src = X.Src.data();
    const double* width = X.Width.data();
    for (int d = 0; d < Wd; ++d) {
      double o0 = 0, o1 = 0, o2 = 0;
      for (int32_t i = XStart[d], e = XStart[d + 1]; i < e; ++i) {
        const uint8_t* p = row + static_cast<size_t>(src[i]) * 3;
        const double w = width[i];
        o0 += w * p[0];
        o1 += w * p[1];
        o2 += w * p[2];
      }
      double* o = &Out[static_cast<size_t>(d) * 3];
      o[0] = o0, o[1] = o1, o[2] = o2;
    }
  }

  void BuildXStart()
  {
    XStart.assign(static_cast<size_t>(Wd) + 1, 0);
    for (size_t i = X.Dst.size(); i-- > 0;)
      XStart[static_cast<size_t>(X.Dst[i])] = static_cast<int32_t>(i);
    XStart[static_cast<size_t>(Wd)] = static_cast<int32_t>(X.Dst.size());
  }

  // Destination row from the accumulated areas. A tiny bias keeps a uniform area at its value
  // where the fragment areas do not add up exactly in binary fractions.
  static void EmitRow(std::vector<double>& Acc, std::vector<uint8_t>& Out, double InvArea, void* Row)
  {
    for (size_t x = 0; x < Acc.size(); ++x) {
      int32_t v = static_cast<int32_t>(Acc[x] * InvArea + 1e-7);
      Out[x] = static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v));
    }
    std::memcpy(Row, Out.data(), Out.size());
    std::fill(Acc.begin(), Acc.end(), 0.0);
  }

  // Both axes shrink: each source row is summed once, also when a destination edge cuts it.
  void RunShrink(TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress, TObject* Sender);

  void Run(TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress, TObject* Sender);
  std::vector<int32_t> XStart;  // first x fragment of each destination column, and the end
};

void TResampler::Run(TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  size_t nd = static_cast<size_t>(Wd) * 3;
  std::vector<double> acc(nd, 0.0);
  // Window rows j - 1 .. j + 2 in slots 0..3.
  std::vector<double> samples[4], sums[4];
  // Bicubic along y mixes clamped samples per fragment; every other mode is linear in the
  // samples, so whole rows are summed per destination column first.
  bool perFragment = YInterp && Mode == 1;
  int j = 0;
  if (!XInterp && !YInterp) {
    RunShrink(Dest, OnProgress, Sender);
    return;
  }
  const bool direct = !perFragment && !XInterp;
  if (direct) BuildXStart();
  auto load = [&](int slot, int r) {
    if (direct) {
      DirectColumnSums(r, sums[slot]);
      return;
    }
    RowSamples(r, samples[slot]);
    if (!perFragment) {
      sums[slot].resize(nd);
      ColumnSums(samples[slot], sums[slot]);
    }
  };
  for (int s = 0; s < 4; ++s)
    load(s, j - 1 + s);
  double invArea = 1.0 / ((static_cast<double>(W) / Wd) * (static_cast<double>(H) / Hd));
  std::vector<uint8_t> out(nd);
  int rowsWritten = 0;
  size_t nx = X.Src.size();
  for (size_t yf = 0; yf < Y.Src.size(); ++yf) {
    double h = Y.Width[yf], K = Y.End[yf];
    if (h > 0) {
      if (!perFragment) {
        const std::vector<double>& a = sums[1];
        const std::vector<double>& b = sums[2];
        if (YInterp) {
          for (size_t x = 0; x < nd; ++x)
            acc[x] += h * (a[x] + (b[x] - a[x]) * K);
        } else {
          for (size_t x = 0; x < nd; ++x)
            acc[x] += h * a[x];
        }
      } else {
        double w[4];
        CubicWeights(K, w);
        for (size_t i = 0; i < nx; ++i) {
          double area = X.Width[i] * h;
          double* o = &acc[static_cast<size_t>(X.Dst[i]) * 3];
          for (int ch = 0; ch < 3; ++ch) {
            size_t p = i * 3 + ch;
            double v = w[0] * samples[0][p] + w[1] * samples[1][p] + w[2] * samples[2][p] + w[3] * samples[3][p];
            o[ch] += area * Clamp255(v);
          }
        }
      }
    }
    if (Y.EndsDest[yf]) {
      EmitRow(acc, out, invArea, Dest->GetScanLine(rowsWritten));
      ++rowsWritten;
      if (OnProgress) OnProgress(Sender, Trunc(static_cast<double>(rowsWritten) / Hd * 100));
    } else if (j + 1 < H) {
      ++j;
      std::swap(samples[0], samples[1]);
      std::swap(samples[1], samples[2]);
      std::swap(samples[2], samples[3]);
      std::swap(sums[0], sums[1]);
      std::swap(sums[1], sums[2]);
      std::swap(sums[2], sums[3]);
      load(3, j + 2);
    }
  }
}

void TResampler::RunShrink(TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  BuildXStart();
  const size_t nd = static_cast<size_t>(Wd) * 3;
  std::vector<double> acc(nd, 0.0), sums;
  std::vector<uint8_t> out(nd);
  const double invArea = 1.0 / ((static_cast<double>(W) / Wd) * (static_cast<double>(H) / Hd));
  int rowsWritten = 0, summed = -1;
  for (size_t yf = 0; yf < Y.Src.size(); ++yf) {
    const double h = Y.Width[yf];
    const int r = Y.Src[yf];
    if (h > 0) {
      if (r != summed) {
        DirectColumnSums(r, sums);
        summed = r;
      }
      for (size_t x = 0; x < nd; ++x)
        acc[x] += h * sums[x];
    }
    if (Y.EndsDest[yf]) {
      EmitRow(acc, out, invArea, Dest->GetScanLine(rowsWritten));
      ++rowsWritten;
      if (OnProgress) OnProgress(Sender, Trunc(static_cast<double>(rowsWritten) / Hd * 100));
    }
  }
}

} // namespace

void _IEQResample(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, int32_t Mode, const TIEProgressEvent& OnProgress,
                  TObject* Sender)
{
  if (Source->GetPixelFormat() != ie24RGB || Dest->GetPixelFormat() != ie24RGB) return;
  TResampler r;
  r.Source = Source;
  r.W = Source->GetWidth();
  r.H = Source->GetHeight();
  r.Wd = Dest->GetWidth();
  r.Hd = Dest->GetHeight();
  if (r.W <= 0 || r.H <= 0 || r.Wd <= 0 || r.Hd <= 0) return;
  r.Mode = Mode == 1 ? 1 : 0;
  double bx = static_cast<double>(r.W) / r.Wd, by = static_cast<double>(r.H) / r.Hd;
  r.XInterp = bx < 1;
  r.YInterp = by < 1;
  r.X = Cut(r.W, r.Wd, bx);
  r.Y = Cut(r.H, r.Hd, by);
  if (r.Mode == 1 && r.XInterp) {
    r.XWeights.resize(r.X.Src.size() * 4);
    for (size_t i = 0; i < r.X.Src.size(); ++i)
      CubicWeights(r.X.End[i], &r.XWeights[i * 4]);
  }
  r.Run(Dest, OnProgress, Sender);
}
