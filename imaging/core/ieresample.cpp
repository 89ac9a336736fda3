// Resampling engine: the weighted separable filters (fixed-point weights x 256, one weight list
// per target column or row built once per axis), the fast linear forms (17-bit fractions), the
// line-art projections and the 1-bit area average, with the dispatchers that pick among them.
// Every row is reached through GetScanLine, so file-located images and alpha channels work.
#include "imaging/core/ieresample.h"
#include "platform/rtl/threadpool.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iekernelutil.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieqresample.h"
#include "imaging/core/ieresamplerows.h"
#include "imaging/core/iestretch.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

// ---- weight functions ----

double SincValue(double x)
{
  if (x == 0) return 1;
  double px = M_PI * x;
  return std::sin(px) / px;
}

double TriangleWeight(double x)
{
  double a = std::fabs(x);
  return a < 1 ? 1 - a : 0;
}

double HermiteWeight(double x)
{
  double a = std::fabs(x);
  return a < 1 ? (2 * a - 3) * a * a + 1 : 0;
}

double BellWeight(double x)
{
  double a = std::fabs(x);
  if (a < 0.5) return 0.75 - a * a;
  if (a < 1.5) return 0.5 * (a - 1.5) * (a - 1.5);
  return 0;
}

double BSplineWeight(double x)
{
  double a = std::fabs(x);
  if (a < 1) return a * a * a / 2 - a * a + 2.0 / 3;
  if (a < 2) return (2 - a) * (2 - a) * (2 - a) / 6;
  return 0;
}

double Lanczos3Weight(double x)
{
  double a = std::fabs(x);
  return a < 3 ? SincValue(a) * SincValue(a / 3) : 0;
}

double MitchellWeight(double x)
{
  double a = std::fabs(x);
  if (a < 1) return (7 * a * a * a - 12 * a * a + 16.0 / 3) / 6;
  if (a < 2) return (-(7.0 / 3) * a * a * a + 12 * a * a - 20 * a + 32.0 / 3) / 6;
  return 0;
}

double NearestWeight(double x)
{
  return (x > -0.5 && x <= 0.5) ? 1 : 0;
}

double LinearWeight(double x)
{
  if (x < -1 || x >= 1) return 0;
  return x < 0 ? 1 + x : 1 - x;
}

const TIEFilterEntry IEResampleFilters[8] = {
    {TriangleWeight, 1.0}, {HermiteWeight, 1.0},  {BellWeight, 1.5},    {BSplineWeight, 2.0},
    {Lanczos3Weight, 3.0}, {MitchellWeight, 2.0}, {NearestWeight, 1.0}, {LinearWeight, 1.0},
};

namespace {

// ---- weighted engine ----

// All weight lists of one axis in one block: list i holds entries Start[i] .. Start[i + 1] - 1,
// each a source index (mirrored at the edges) and its weight; Tap is the index before the
// mirroring, increasing along a list.
struct TWeightLists
{
  std::vector<int32_t> Start, Tap, Index, Weight, Sum;
};

int32_t MirrorIndex(int64_t j, int S)
{
  if (j < 0) j = -j;
  if (j >= S) j = 2 * static_cast<int64_t>(S) - 1 - j;
  return static_cast<int32_t>(std::clamp<int64_t>(j, 0, S - 1));
}

// Lists of target pixels I0 .. I1 - 1 (list k of the result is pixel I0 + k) for an axis of S
// source and D target pixels; the scale makes the first and last pixel centres of both coincide.
// Each list depends on its pixel alone, so lists built in parts are those built at once.
TWeightLists BuildWeights(int S, int D, const TIEFilterEntry& Filter, int I0, int I1)
{
  double scale = (S == 1 || D == 1) ? static_cast<double>(D) / S : static_cast<double>(D - 1) / (S - 1);
  bool shrink = scale < 1;
  double width = shrink ? Filter.Support / scale : Filter.Support;
  double fscale = shrink ? 1 / scale : 1;
  TWeightLists L;
  L.Start.reserve(static_cast<size_t>(I1 - I0) + 1);
  L.Sum.reserve(static_cast<size_t>(I1 - I0));
  for (int i = I0; i < I1; ++i) {
    L.Start.push_back(static_cast<int32_t>(L.Index.size()));
    double centre = i / scale;
    int64_t left = ifloor(centre - width), right = IECeil(centre + width);
    int32_t sum = 0;
    for (int64_t j = left; j <= right; ++j) {
      int32_t w = shrink ? Round(Filter.Function((centre - j) / fscale) * 256 / fscale)
                         : Round(Filter.Function(centre - j) * 256);
      if (w == 0) continue;
      L.Tap.push_back(static_cast<int32_t>(j));
      L.Index.push_back(MirrorIndex(j, S));
      L.Weight.push_back(w);
      sum += w;
    }
    // A shrink of more than 512 times rounds every weight to 0; the nearest source pixel then
    // stands for the target pixel, where an empty list would give black.
    if (static_cast<int32_t>(L.Index.size()) == L.Start.back()) {
      L.Index.push_back(MirrorIndex(std::llround(centre), S));
      L.Tap.push_back(L.Index.back());
      L.Weight.push_back(256);
      sum = 256;
    }
    L.Sum.push_back(sum);
  }
  L.Start.push_back(static_cast<int32_t>(L.Index.size()));
  return L;
}

// The taps a list of the axis spans at most (its filter's width in source pixels, both sides).
int64_t TapSpan(int S, int D, const TIEFilterEntry& Filter)
{
  const double scale = (S == 1 || D == 1) ? static_cast<double>(D) / S : static_cast<double>(D - 1) / (S - 1);
  const double width = scale < 1 ? Filter.Support / scale : Filter.Support;
  return std::min<int64_t>(static_cast<int64_t>(2 * width) + 3, int64_t(S) + 2);
}

// Lists built in parts, joined in order.
TWeightLists JoinLists(std::vector<TWeightLists>::iterator First, std::vector<TWeightLists>::iterator Last)
{
  TWeightLists L = std::move(*First);
  L.Start.pop_back();
  for (auto p = First + 1; p != Last; ++p) {
    const auto base = static_cast<int32_t>(L.Index.size());
    for (size_t k = 0; k + 1 < p->Start.size(); ++k)
      L.Start.push_back(p->Start[k] + base);
    L.Tap.insert(L.Tap.end(), p->Tap.begin(), p->Tap.end());
    L.Index.insert(L.Index.end(), p->Index.begin(), p->Index.end());
    L.Weight.insert(L.Weight.end(), p->Weight.begin(), p->Weight.end());
    L.Sum.insert(L.Sum.end(), p->Sum.begin(), p->Sum.end());
  }
  L.Start.push_back(static_cast<int32_t>(L.Index.size()));
  return L;
}

// The lists of both axes in parts over the threads, one job for the two (each tap costs two
// weight function calls: for a shrink to a quarter, more than a tenth of the whole resize).
void BuildAxes(int SW, int SH, int DW, int DH, const TIEFilterEntry& Filter, TWeightLists& H, TWeightLists& V)
{
  const int ph = IEParallelBands(DW, TapSpan(SW, DW, Filter) * 64);
  const int pv = IEParallelBands(DH, TapSpan(SH, DH, Filter) * 64);
  std::vector<TWeightLists> part(static_cast<size_t>(ph + pv));
  IEParallelBandsRun(
      ph + pv, ph + pv > 2 ? ph + pv : 1,
      [&](int first, int last, TIEBandRows& done) {
        for (int p = first; p < last; ++p) {
          if (p < ph)
            part[p] = BuildWeights(SW, DW, Filter, IEBandFirst(DW, ph, p), IEBandFirst(DW, ph, p + 1));
          else
            part[p] =
                BuildWeights(SH, DH, Filter, IEBandFirst(DH, pv, p - ph), IEBandFirst(DH, pv, p - ph + 1));
          if (!done.Done()) return;
        }
      },
      [](int) {});
  H = JoinLists(part.begin(), part.begin() + ph);
  V = JoinLists(part.begin() + ph, part.end());
}

// The horizontal lists as padded taps over an extended row of N-byte pixels: each list spans
// the source pixels from its first to its last tap; the widest span, made even, sets the count
// for all. Pixels reached past either end of the row are mirrored copies in the extended row.
void PadRowTaps(const TWeightLists& L, int S, int D, int N, TIERowTaps& X, TIEExtendedRow& E)
{
  int64_t lowest = 0, count = 1;
  for (int i = 0; i < D; ++i) {
    const int64_t first = L.Tap[L.Start[i]], last = L.Tap[L.Start[i + 1] - 1];
    lowest = std::min(lowest, first);
    count = std::max(count, last - first + 1);
  }
  X.Count = static_cast<int>((count + 1) & ~int64_t(1));
  X.Stride = (X.Count + 7) & ~7;
  X.Start.resize(D);
  X.Weight.assign(static_cast<size_t>(D) * X.Stride + 16, 0);
  X.Sum.resize(D);
  X.Inv.resize(D);
  X.InvF.resize(D);
  E.N = N;
  E.Width = S;
  E.PadLeft = static_cast<int>(-lowest);
  int64_t pixels = static_cast<int64_t>(E.PadLeft) + S;
  for (int i = 0; i < D; ++i) {
    const int32_t first = L.Tap[L.Start[i]];
    X.Start[i] = first + E.PadLeft;
    pixels = std::max<int64_t>(pixels, static_cast<int64_t>(X.Start[i]) + X.Stride);
    int64_t magnitude = 0;
    for (int32_t k = L.Start[i]; k < L.Start[i + 1]; ++k) {
      X.Weight[static_cast<size_t>(i) * X.Stride + (L.Tap[k] - first)] = static_cast<int16_t>(L.Weight[k]);
      magnitude += std::abs(L.Weight[k]);
    }
    X.Sum[i] = L.Sum[i];
    X.Inv[i] = L.Sum[i] > 0 ? 1.0 / L.Sum[i] : 0;
    X.InvF[i] = L.Sum[i] > 0 ? 1.0f / static_cast<float>(L.Sum[i]) : 0;
    X.FloatExact = X.FloatExact && FloatQuotientExact(L.Sum[i], magnitude);
  }
  E.LeftSource.resize(E.PadLeft);
  for (int k = 0; k < E.PadLeft; ++k)
    E.LeftSource[k] = MirrorIndex(k - E.PadLeft, S);
  E.RightSource.resize(static_cast<size_t>(pixels - E.PadLeft - S));
  for (size_t k = 0; k < E.RightSource.size(); ++k)
    E.RightSource[k] = MirrorIndex(static_cast<int64_t>(S) + static_cast<int64_t>(k), S);
  E.Bytes.assign(static_cast<size_t>(pixels) * N + 32, 0);
}

enum TWeightedKind
{
  wkRGB,
  wk1Bit,
  wkByte
};

// The target pixels From .. To - 1 whose taps, and the vector loads past them, lie inside the
// source row itself: the kernels read those straight from the row (Taps: the same taps, the
// starts moved back by the padding), so only the extended row's two ends are filled, from the
// row's first Head bytes and its bytes from Tail on. From = To when the whole row is copied.
struct TDirectTaps
{
  TIERowTaps Taps;
  int From = 0, To = 0;
  size_t Head = 0, Tail = 0;
};

void PlanDirectTaps(const TIERowTaps& X, const TIEExtendedRow& E, TDirectTaps& D)
{
  const int dw = static_cast<int>(X.Start.size());
  const int64_t n = E.N, row = int64_t(E.Width) * n, reach = int64_t(X.Stride) * n + 16;
  auto at = [&](int i) { return (int64_t(X.Start[i]) - E.PadLeft) * n; };
  auto inside = [&](int i) { return at(i) >= 0 && at(i) + reach <= row; };
  int from = 0;
  while (from < dw && !inside(from))
    ++from;
  int to = from;
  while (to < dw && inside(to))
    ++to;
  // The ends: what the other pixels read, and the pixels the padding mirrors.
  int64_t head = (int64_t(E.PadLeft) + 1) * n, tail = row - (int64_t(E.RightSource.size()) + 1) * n;
  for (int i = 0; i < from; ++i)
    head = std::max(head, at(i) + reach);
  for (int i = to; i < dw; ++i)
    tail = std::min(tail, at(i));
  head = std::min(head, row);
  tail = std::max<int64_t>(tail, 0);
  D.Head = D.Tail = static_cast<size_t>(row);
  if (to - from < 16 || head >= tail) return;
  D.From = from, D.To = to;
  D.Head = static_cast<size_t>(head), D.Tail = static_cast<size_t>(tail);
  D.Taps = X;
  for (int32_t& start : D.Taps.Start)
    start -= E.PadLeft;
}

// Everything a size change needs besides the pixels: the horizontal taps padded for N bytes a
// pixel (with the extended row they read, and the pixels that read the row in place) and the
// vertical lists.
struct TWeightPlan
{
  TIERowTaps Taps;
  TIEExtendedRow Ext0;
  TDirectTaps Direct;
  TWeightLists Vertical;

  size_t Bytes() const
  {
    return (Taps.Weight.size() * 2 + Taps.Start.size() * 24) * 2 + Ext0.Bytes.size() +
           (Ext0.LeftSource.size() + Ext0.RightSource.size()) * 4 + Vertical.Index.size() * 12 +
           Vertical.Start.size() * 8;
  }
};

// The plans of the last few size changes: a batch of photos made one size, or a view repainted
// at one zoom, builds its lists once. Plans are immutable and shared; a large one (a huge
// shrink) is not kept.
class TPlanCache
{
public:
  static std::shared_ptr<const TWeightPlan> Get(int SW, int SH, int DW, int DH, int Filter, int N)
  {
    // Never destroyed: a resize may run on some thread while the process exits.
    static auto* cache = new TPlanCache;
    return cache->Find({SW, SH, DW, DH, Filter, N});
  }

private:
  struct TKey
  {
    int SW, SH, DW, DH, Filter, N;
    bool operator==(const TKey&) const = default;
  };
  static constexpr size_t kPlans = 4, kMaxBytes = size_t(4) << 20;

  std::shared_ptr<const TWeightPlan> Find(const TKey& K)
  {
    {
      std::lock_guard<std::mutex> g(FLock);
      for (size_t i = 0; i < FPlans.size(); ++i)
        if (FPlans[i].first == K) {
          auto plan = FPlans[i].second;
          std::rotate(FPlans.begin() + i, FPlans.begin() + i + 1, FPlans.end()); // most recent last
          return plan;
        }
    }
    auto plan = std::make_shared<TWeightPlan>();
    const TIEFilterEntry& f = IEResampleFilters[K.Filter - 1];
    TWeightLists horizontal;
    BuildAxes(K.SW, K.SH, K.DW, K.DH, f, horizontal, plan->Vertical);
    PadRowTaps(horizontal, K.SW, K.DW, K.N, plan->Taps, plan->Ext0);
    PlanDirectTaps(plan->Taps, plan->Ext0, plan->Direct);
    if (plan->Bytes() <= kMaxBytes) {
      std::lock_guard<std::mutex> g(FLock);
      if (std::none_of(FPlans.begin(), FPlans.end(), [&](const auto& e) { return e.first == K; })) {
        if (FPlans.size() == kPlans) FPlans.erase(FPlans.begin());
        FPlans.emplace_back(K, plan);
      }
    }
    return plan;
  }

  std::mutex FLock;
  std::vector<std::pair<TKey, std::shared_ptr<const TWeightPlan>>> FPlans;
};

// Expands the bits of a 1-bit row to bytes 0 or 255.
void BitsToBytes(const uint8_t* Src, uint8_t* Dst, int Width)
{
  for (int x = 0; x < Width; ++x)
    Dst[x] = IEBitOf(Src, x) ? 255 : 0;
}

void GrayToRGB(const uint8_t* Src, uint8_t* Dst, int Width)
{
  for (int x = 0; x < Width; ++x)
    Dst[3 * x] = Dst[3 * x + 1] = Dst[3 * x + 2] = Src[x];
}

// The progress of the 24-bit engine: Trunc(step x 100 / (Sh + Dw + 0.5)), when asked for.
struct TWeightedProgress
{
  const TIEProgressEvent* Event;
  TObject* Sender;
  double Factor;
  void Step(int64_t Done) const
  {
    if (Event) (*Event)(Sender, Trunc(Done * Factor));
  }
};

// The horizontal pass of one thread: its own extended rows, into which each source row is
// copied first (1-bit rows as bytes 0 or 255), so the kernels read every tap, the mirrored ones
// too, at consecutive addresses. Where the source's rows stay put (not one mapped row of a file
// at a time), the pixels whose taps lie inside the row read it in place and only the row's ends
// are copied.
class THorizontalRows
{
public:
  THorizontalRows(TIEBaseBitmap* Source, TWeightedKind Kind, const TWeightPlan& Plan, TIERowKernel Kernel,
                  size_t RowLen)
      : FSource(Source), FKind(Kind), FPlan(Plan), FKernel(Kernel), FWidth(Source->GetWidth()),
        FSpare(RowLen),
        FInPlace(Kind != wk1Bit && Plan.Direct.To > Plan.Direct.From && IERowsShareable(Source))
  {
    for (TIEExtendedRow& e : FExt)
      e = Plan.Ext0;
  }

  // Source rows Row .. Row + Rows - 1 (Rows <= kIERowsPerPass) into To[0 .. Rows - 1]; a
  // shorter group repeats its last row into scratch.
  void Run(int Row, int Rows, uint8_t* const* To)
  {
    const TDirectTaps& d = FPlan.Direct;
    const uint8_t *from[kIERowsPerPass], *in[kIERowsPerPass];
    uint8_t* to[kIERowsPerPass];
    for (int q = 0; q < kIERowsPerPass; ++q) {
      if (q >= Rows) {
        from[q] = from[Rows - 1];
        in[q] = in[Rows - 1];
        to[q] = FSpare.data();
        continue;
      }
      const uint8_t* src = static_cast<const uint8_t*>(FSource->GetScanLine(Row + q));
      uint8_t* core = FExt[q].Core();
      if (FKind == wk1Bit) {
        BitsToBytes(src, core, FWidth);
      } else if (FInPlace) {
        std::memcpy(core, src, d.Head);
        std::memcpy(core + d.Tail, src + d.Tail, static_cast<size_t>(FWidth) * FExt[q].N - d.Tail);
      } else {
        std::memcpy(core, src, static_cast<size_t>(FWidth) * FExt[q].N);
      }
      FExt[q].Mirror();
      from[q] = FExt[q].Bytes.data();
      in[q] = src;
      to[q] = To[q];
    }
    const int dw = static_cast<int>(FPlan.Taps.Start.size());
    if (!FInPlace) {
      FKernel(from, to, FPlan.Taps, 0, dw);
      return;
    }
    FKernel(from, to, FPlan.Taps, 0, d.From);
    FKernel(in, to, d.Taps, d.From, d.To);
    FKernel(from, to, FPlan.Taps, d.To, dw);
  }

private:
  TIEBaseBitmap* FSource;
  TWeightedKind FKind;
  const TWeightPlan& FPlan;
  TIERowKernel FKernel;
  int FWidth;
  TIEExtendedRow FExt[kIERowsPerPass];
  std::vector<uint8_t> FSpare;
  bool FInPlace;
};

// The vertical pass of one thread: target row I from its list's rows (Rows[k] holds source
// row L.Index[L.Start[I] + k]); the 1-bit kind writes its gray result into all three channels.
class TVerticalRows
{
public:
  TVerticalRows(TWeightedKind Kind, TIEColumnKernel Kernel, size_t RowLen, int Width)
      : FKind(Kind), FKernel(Kernel), FLen(RowLen), FWidth(Width), FAcc(RowLen + 32),
        FGray(Kind == wk1Bit ? static_cast<size_t>(Width) : 0)
  {
  }

  // List I of L, whose rows the caller has placed in Rows(), into Dst.
  void Run(const TWeightLists& L, int I, uint8_t* Dst)
  {
    const int32_t b = L.Start[I], e = L.Start[I + 1];
    const double inv = L.Sum[I] > 0 ? 1.0 / L.Sum[I] : 0;
    FKernel(FRows.data(), L.Weight.data() + b, e - b, L.Sum[I], inv, FLen,
            FKind == wk1Bit ? FGray.data() : Dst, FAcc.data());
    if (FKind == wk1Bit) GrayToRGB(FGray.data(), Dst, FWidth);
  }
  std::vector<const uint8_t*>& Rows() { return FRows; }

private:
  TWeightedKind FKind;
  TIEColumnKernel FKernel;
  size_t FLen;
  int FWidth;
  std::vector<int32_t> FAcc;
  std::vector<uint8_t> FGray;
  std::vector<const uint8_t*> FRows;
};

// The source rows list K reads: First .. Last.
void SourceSpan(const TWeightLists& L, int K, int& First, int& Last)
{
  First = INT32_MAX, Last = -1;
  for (int32_t t = L.Start[K]; t < L.Start[K + 1]; ++t) {
    First = std::min(First, L.Index[t]);
    Last = std::max(Last, L.Index[t]);
  }
}

// Source rows per band of the fused passes, in taps of one target row: a band makes again the
// source rows it shares with the band above (about one target row's taps), so a band of fewer
// rows would spend more than a sixth of its horizontal pass on them.
constexpr int64_t kBandTaps = 6;

// Both passes per band of target rows: a band makes the intermediate rows its target rows
// read, in order, into a ring of its own a few rows taller than one target row's taps (it stays
// in the thread's cache, where the whole intermediate of a 4000 x 3000 photo made a quarter of
// that size would be 9 MB through memory), and the vertical kernel reads them there. The rows come
// from the same kernels on the same rows, so the bytes are those of two whole passes. Progress
// counts as two whole passes did, every source row then every target row: each target row
// stands for its share of source rows (its own, in proportion) and itself, and the calling
// thread reports the units in order as they are done, so the percentages are the same at any
// thread count.
void FusedResample(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, TWeightedKind Kind, const TWeightPlan& Plan,
                   TIERowKernel RowKernel, const TIEFilterEntry& Filter, TIEColumnKernel ColumnKernel,
                   const TWeightedProgress& Progress)
{
  const int sw = Source->GetWidth(), sh = Source->GetHeight(), dw = Dest->GetWidth(), dh = Dest->GetHeight();
  const int n = Kind == wkRGB ? 3 : 1;
  const size_t rowLen = static_cast<size_t>(dw) * n;
  const int64_t span = TapSpan(sh, dh, Filter);
  // The work a target row stands for: its share of source rows through the horizontal kernel,
  // its taps through the vertical one (in doubles and capped, so that with the row count it
  // stays inside 64 bits for any size).
  const double work =
      (double(sh) / dh + 1) * (double(sw) * n + double(rowLen) * 4) + double(span) * rowLen * 2;
  const auto perRow = static_cast<int64_t>(std::min(work, 1e9));
  const int threads = std::max(1, RtlThreadCount());
  int bands = static_cast<int>(std::min<int64_t>(IEParallelBands(dh, perRow, Source, Dest),
                                                 std::max<int64_t>(1, sh / (span * kBandTaps))));
  if (bands > 1) bands = std::min(bands, threads);
  const TWeightLists& L = Plan.Vertical;
  // Rows lo .. hi are in a band's ring, row r at r mod size; a list's rows plus the rows a
  // kernel call makes past them fit.
  int most = 1;
  for (int i = 0; i < dh; ++i) {
    int f, l;
    SourceSpan(L, i, f, l);
    most = std::max(most, l - f + 1);
  }
  const int size = most + kIERowsPerPass - 1;
  // A run of target rows taken from another band makes again about one target row's taps of
  // source rows: a run is kept to twice that at least.
  const int minRun = static_cast<int>(std::min<int64_t>(dh, 2 * (span * dh / sh + 1)));
  IEParallelRowRangesRun(
      dh, bands, minRun,
      [&](TIERowRanges& ranges, int band, TIEBandRows& done) {
        TIEBytePlane ring(dw, size, n, TIEBytePlane::Uncleared);
        THorizontalRows across(Source, Kind, Plan, RowKernel, rowLen);
        TVerticalRows down(Kind, ColumnKernel, rowLen, dw);
        int lo = 0, hi = -1;
        for (int i; ranges.Next(band, i);) {
          if (Progress.Event)
            for (int64_t r = int64_t(i) * sh / dh; r < int64_t(i + 1) * sh / dh; ++r)
              if (!done.Done()) return;
          int f, l;
          SourceSpan(L, i, f, l);
          if (f < lo || f > hi + 1) hi = f - 1;
          lo = f;
          while (hi < l) {
            const int r = hi + 1, count = std::min(kIERowsPerPass, sh - r);
            uint8_t* to[kIERowsPerPass];
            for (int q = 0; q < count; ++q)
              to[q] = ring.Row((r + q) % size);
            across.Run(r, count, to);
            hi = r + count - 1;
          }
          down.Rows().clear();
          for (int32_t t = L.Start[i]; t < L.Start[i + 1]; ++t)
            down.Rows().push_back(ring.Row(L.Index[t] % size));
          down.Run(L, i, static_cast<uint8_t*>(Dest->GetScanLine(i)));
          if (!done.Done()) return;
        }
      },
      // The vertical pass's steps count the columns they stand for, as they always have.
      [&](int u) { Progress.Step(u < sh ? u + 1 : sh + static_cast<int64_t>(u - sh + 1) * dw / dh); });
}

// Filters 1 to 8: a horizontal pass source -> intermediate rows (target width), then a vertical
// pass intermediate -> Dest, per band of target rows. Both run the row kernels of
// ieresamplerows.h, which give the same bytes whichever set runs.
// Dest, every pixel of it, in the colour of Source's only pixel (as the kind's rows hold it).
void FillFromOnePixel(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, TWeightedKind Kind)
{
  const uint8_t* p = static_cast<const uint8_t*>(Source->GetScanLine(0));
  uint8_t px[3] = {p[0], p[0], p[0]};
  int n = 1;
  if (Kind == wkRGB) {
    px[1] = p[1];
    px[2] = p[2];
    n = 3;
  } else if (Kind == wk1Bit) {
    px[0] = px[1] = px[2] = IEBitOf(p, 0) ? 255 : 0;
    n = 3;
  }
  const int dw = Dest->GetWidth();
  std::vector<uint8_t> row(static_cast<size_t>(dw) * n);
  for (size_t i = 0; i < row.size(); i += n)
    std::memcpy(&row[i], px, n);
  for (int y = 0; y < Dest->GetHeight(); ++y)
    std::memcpy(Dest->GetScanLine(y), row.data(), row.size());
}

void WeightedResample(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, TResampleFilter Filter, TWeightedKind Kind,
                      const TIEProgressEvent& OnProgress, TObject* Sender)
{
  int sw = Source->GetWidth(), sh = Source->GetHeight();
  int dw = Dest->GetWidth(), dh = Dest->GetHeight();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (sw < 2 && sh < 2) {
    // Every filter gives a constant picture its own colour. (Returning with Dest unwritten left
    // whatever its fresh block held, and a one-pixel image resized came out as random pixels.)
    FillFromOnePixel(Source, Dest, Kind);
    return;
  }
  const TIEFilterEntry& f = IEResampleFilters[Filter - 1];
  const TWeightedProgress progress{Kind == wkRGB && OnProgress ? &OnProgress : nullptr, Sender,
                                   100.0 / (sh + dw + 0.5)};
  const TIEWeightKernels& kernels = IEWeightKernels();
  const TIERowKernel rowKernel = Kind == wkRGB ? kernels.Row3 : kernels.Row1;
  const auto plan = TPlanCache::Get(sw, sh, dw, dh, Filter, Kind == wkRGB ? 3 : 1);
  FusedResample(Source, Dest, Kind, *plan, rowKernel, f, kernels.Column, progress);
}

// ---- fast linear ----

// Per target column: the first source pixel, its neighbour, the 17-bit fraction and the last
// pixel of the averaged run.
struct TLinearAxis
{
  std::vector<int32_t> P0, P1, Frac, PEnd;
};

TLinearAxis LinearAxis(int S, int D, double Scale, double EndBias)
{
  TLinearAxis a;
  a.P0.resize(D);
  a.P1.resize(D);
  a.Frac.resize(D);
  a.PEnd.resize(D);
  for (int i = 0; i < D; ++i) {
    double x = i / Scale;
    int32_t x0 = imin(Trunc(x), S - 1);
    a.P0[i] = x0;
    a.P1[i] = imin(x0 + 1, S - 1);
    a.Frac[i] = Trunc((x - Trunc(x)) * 131072);
    a.PEnd[i] = ilimit(Trunc(imin(i + 1, D - 1) / Scale + EndBias), x0, S - 1);
  }
  return a;
}

// Interpolates (Up) or averages runs (otherwise) along a row of N-byte pixels.
template <int N> void LinearRow(const uint8_t* Src, uint8_t* Dst, const TLinearAxis& A, int Count, bool Up)
{
  if (Up) {
    for (int i = 0; i < Count; ++i) {
      const uint8_t* p0 = Src + A.P0[i] * N;
      const uint8_t* p1 = Src + A.P1[i] * N;
      int32_t fx = A.Frac[i];
      for (int ch = 0; ch < N; ++ch)
        Dst[i * N + ch] = static_cast<uint8_t>(p0[ch] + (((p1[ch] - p0[ch]) * fx) >> 17));
    }
    return;
  }
  for (int i = 0; i < Count; ++i) {
    int32_t s[N] = {};
    for (int x = A.P0[i]; x <= A.PEnd[i]; ++x)
      for (int ch = 0; ch < N; ++ch)
        s[ch] += Src[x * N + ch];
    int32_t cnt = A.PEnd[i] - A.P0[i] + 1;
    for (int ch = 0; ch < N; ++ch)
      Dst[i * N + ch] = static_cast<uint8_t>(s[ch] / cnt);
  }
}

void BlendRows(const uint8_t* R0, const uint8_t* R1, uint8_t* Dst, size_t Count, int32_t F)
{
  for (size_t x = 0; x < Count; ++x)
    Dst[x] = static_cast<uint8_t>(R0[x] + (((R1[x] - R0[x]) * F) >> 17));
}

// Fast linear on N bytes per pixel (3: ie24RGB, 1: an alpha plane).
template <int N>
void LinearResample(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress,
                    TObject* Sender)
{
  int sw = Source->GetWidth(), sh = Source->GetHeight();
  int dw = Dest->GetWidth(), dh = Dest->GetHeight();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  double xscale = static_cast<double>(dw) / sw, yscale = static_cast<double>(dh) / sh;
  if (xscale == 1 && yscale == 1) {
    Dest->Assign(Source);
    return;
  }
  double factor = 100.0 / (sh + dh + 0.5);
  TLinearAxis ax = LinearAxis(sw, dw, xscale, 1e-10);
  TIEBytePlane inter(dw, sh, N);
  // Both passes in bands of rows over the threads.
  IEParallelRows(
      IEParallelBands(sh, int64_t(sw) * N + int64_t(inter.RowLen) * 2, Source), sh,
      [&](int r) {
        LinearRow<N>(static_cast<const uint8_t*>(Source->GetScanLine(r)), inter.Row(r), ax, dw, xscale > 1);
      },
      [&](int r) {
        if (OnProgress) OnProgress(Sender, Trunc(r * factor));
      });
  TLinearAxis ay = LinearAxis(sh, dh, yscale, 0);
  const int64_t rowsPerTarget = yscale > 1 ? 2 : sh / dh + 1;
  IEParallelBandsRun(
      dh, IEParallelBands(dh, int64_t(inter.RowLen) * (1 + 2 * rowsPerTarget), Dest),
      [&](int first, int last, TIEBandRows& done) {
        std::vector<int32_t> acc(inter.RowLen);
        for (int s = first; s < last; ++s) {
          uint8_t* dst = static_cast<uint8_t*>(Dest->GetScanLine(s));
          if (yscale > 1) {
            BlendRows(inter.Row(ay.P0[s]), inter.Row(ay.P1[s]), dst, inter.RowLen, ay.Frac[s]);
          } else {
            std::fill(acc.begin(), acc.end(), 0);
            for (int y = ay.P0[s]; y <= ay.PEnd[s]; ++y) {
              const uint8_t* row = inter.Row(y);
              for (size_t x = 0; x < inter.RowLen; ++x)
                acc[x] += row[x];
            }
            int32_t cnt = ay.PEnd[s] - ay.P0[s] + 1;
            for (size_t x = 0; x < inter.RowLen; ++x)
              dst[x] = static_cast<uint8_t>(acc[x] / cnt);
          }
          if (!done.Done()) return;
        }
      },
      [&](int s) {
        if (OnProgress) OnProgress(Sender, Trunc((s + sh) * factor));
      });
}

bool IsByteFormat(TIEBaseBitmap* B)
{
  return B->GetBitCount() == 8;
}

// ---- projection ----

// Marks, per source column, whether any pixel of the source rows R0..R1 is a hit (dark for
// black on white, light for white on black).
void ProjectHits(TIEBaseBitmap* Source, int R0, int R1, bool OneBit, bool WhiteOnBlack,
                 std::vector<uint8_t>& Hit)
{
  int sw = Source->GetWidth();
  std::fill(Hit.begin(), Hit.end(), 0);
  for (int r = R0; r <= R1; ++r) {
    const uint8_t* src = static_cast<const uint8_t*>(Source->GetScanLine(r));
    uint8_t* hit = Hit.data();
    if (OneBit) {
      for (int x = 0; x < sw; ++x)
        hit[x] |= static_cast<uint8_t>(IEBitOf(src, x) == WhiteOnBlack);
    } else if (WhiteOnBlack) {
      for (int x = 0; x < sw; ++x)
        hit[x] |= static_cast<uint8_t>(src[3 * x] > 128 && src[3 * x + 1] > 128 && src[3 * x + 2] > 128);
    } else {
      for (int x = 0; x < sw; ++x)
        hit[x] |= static_cast<uint8_t>(src[3 * x] < 128 && src[3 * x + 1] < 128 && src[3 * x + 2] < 128);
    }
  }
}

TIEBaseBitmap* Project(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, bool OneBit, bool WhiteOnBlack,
                       const TIEProgressEvent& OnProgress, TObject* Sender)
{
  int sw = Source->GetWidth(), sh = Source->GetHeight();
  int dw = Dest->GetWidth(), dh = Dest->GetHeight();
  if (Dest->GetPixelFormat() != ie1g) Dest->Allocate(dw, dh, ie1g);
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return Dest;
  TIEDataAccessScope sourceAccess(Source, iedRead), destAccess(Dest, iedWrite);
  std::vector<int32_t> xmap(dw);
  double xr = static_cast<double>(sw) / dw;
  for (int k = 0; k < dw; ++k)
    xmap[k] = imin(Trunc(xr * k), sw - 1);
  double c = static_cast<double>(sh) / dh;
  double factor = 100.0 / (dh + 0.5);
  std::vector<uint8_t> hit(static_cast<size_t>(sw));
  std::vector<uint8_t> row(static_cast<size_t>(Dest->GetRowLen()));
  for (int j = 0; j < dh; ++j) {
    int r0 = j == 0 ? 0 : imin(Trunc(c * (j - 1)), sh - 1);
    int r1 = j == 0 ? 0 : imin(Trunc(c * j), sh - 1);
    ProjectHits(Source, r0, r1, OneBit, WhiteOnBlack, hit);
    std::fill(row.begin(), row.end(), WhiteOnBlack ? 0 : 255);
    for (int k = 0; k < dw; ++k) {
      int x0 = k == 0 ? 0 : xmap[k - 1], x1 = k == 0 ? 0 : xmap[k];
      bool any = false;
      for (int x = x0; x <= x1 && !any; ++x)
        any = hit[x] != 0;
      if (!any) continue;
      uint8_t mask = static_cast<uint8_t>(0x80u >> (k & 7));
      if (WhiteOnBlack)
        row[k >> 3] |= mask;
      else
        row[k >> 3] &= static_cast<uint8_t>(~mask);
    }
    std::memcpy(Dest->GetScanLine(j), row.data(), row.size());
    if (OnProgress) OnProgress(Sender, Trunc(j * factor));
  }
  return Dest;
}

} // namespace

// ---- dispatchers ----

void _IESetAlpha0Color(TIEBitmap* Bitmap, TRGB Color)
{
  if (Bitmap->GetPixelFormat() != ie24RGB) return;
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  std::vector<uint8_t> a(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::memcpy(a.data(), alpha->GetScanLine(y), a.size());
    TRGB* px = static_cast<TRGB*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x)
      if (a[x] == 0) px[x] = Color;
  }
}

namespace {
// Whether an ie24RGB Bitmap has a fully transparent pixel of another colour than Color.
bool HasHiddenColour(TIEBitmap* Bitmap, TRGB Color)
{
  if (Bitmap->GetPixelFormat() != ie24RGB) return false;
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  std::vector<uint8_t> a(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    std::memcpy(a.data(), alpha->GetScanLine(y), a.size());
    const TRGB* px = static_cast<const TRGB*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < w; ++x)
      if (a[x] == 0 && (px[x].r != Color.r || px[x].g != Color.g || px[x].b != Color.b)) return true;
  }
  return false;
}
} // namespace

void _ResampleEx(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, TResampleFilter Filter,
                 const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Source->GetPixelFormat() != ie24RGB) return;
  switch (Filter) {
  case rfNone:
    return;
  case rfFastLinear:
    _ResampleLinearEx(Source, Dest, OnProgress, Sender);
    return;
  case rfBilinear:
    _IEQResample(Source, Dest, 0, OnProgress, Sender);
    return;
  case rfBicubic:
    _IEQResample(Source, Dest, 1, OnProgress, Sender);
    return;
  case rfProjectBW:
    _ResampleProject24Bit(Source, Dest, false, OnProgress, Sender);
    return;
  case rfProjectWB:
    _ResampleProject24Bit(Source, Dest, true, OnProgress, Sender);
    return;
  default:
    if (Filter > rfProjectWB || Dest->GetPixelFormat() != ie24RGB) return;
    WeightedResample(Source, Dest, Filter, wkRGB, OnProgress, Sender);
  }
}

void _Resample1bitEx(TIEBitmap* Source, TIEBitmap* Dest, TResampleFilter Filter)
{
  if (Source->GetPixelFormat() != ie1g) return;
  switch (Filter) {
  case rfNone:
    return;
  case rfFastLinear:
  case rfBilinear:
  case rfBicubic:
    _ResampleLinear1BitEx(Source, Dest, nullptr, nullptr);
    return;
  case rfProjectBW:
    _ResampleProject1Bit(Source, Dest, false, nullptr, nullptr);
    return;
  case rfProjectWB:
    _ResampleProject1Bit(Source, Dest, true, nullptr, nullptr);
    return;
  default:
    if (Filter > rfProjectWB || Dest->GetPixelFormat() != ie24RGB) return;
    WeightedResample(Source, Dest, Filter, wk1Bit, nullptr, nullptr);
  }
}

namespace {
void ResampleAlphaPlane(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, TResampleFilter Filter)
{
  if (!IsByteFormat(Source) || !IsByteFormat(Dest) || Filter == rfNone || Filter > rfProjectWB) return;
  if (Filter >= rfFastLinear)
    LinearResample<1>(Source, Dest, nullptr, nullptr);
  else
    WeightedResample(Source, Dest, Filter, wkByte, nullptr, nullptr);
}

// Same size: the fast linear form assigns the source; a window is copied row by row instead.
bool CopyWindowIfSameSize(TIEBitmapWindow& W, TIEBaseBitmap* Dest)
{
  if (W.GetWidth() != Dest->GetWidth() || W.GetHeight() != Dest->GetHeight() ||
      W.GetPixelFormat() != Dest->GetPixelFormat())
    return false;
  const size_t n = static_cast<size_t>(W.GetRowLen());
  for (int y = 0; y < W.GetHeight(); ++y)
    std::memcpy(Dest->GetScanLine(y), W.GetScanLine(y), n);
  return true;
}
} // namespace

void _ResampleAlphaEx(TIEBitmap* Source, TIEBitmap* Dest, TResampleFilter Filter)
{
  ResampleAlphaPlane(Source, Dest, Filter);
}

// ---- windows ----

bool TIEBitmapWindow::Fits(TIEBaseBitmap* Base, const TRect& R)
{
  const int bits = Base->GetBitCount();
  return R.Left >= 0 && R.Top >= 0 && R.Right > R.Left && R.Bottom > R.Top && R.Right <= Base->GetWidth() &&
         R.Bottom <= Base->GetHeight() && bits > 0 && (static_cast<int64_t>(R.Left) * bits) % 8 == 0;
}

TIEBitmapWindow::TIEBitmapWindow(TIEBaseBitmap* Base, const TRect& R) : FBase(Base), FRect(R)
{
  if (!Fits(Base, R))
    throw EInvalidOperation(
        FormatMsg("Bitmap window: rectangle (%d, %d)-(%d, %d) is not a byte-aligned part of "
                  "a %d x %d image",
                  R.Left, R.Top, R.Right, R.Bottom, Base->GetWidth(), Base->GetHeight()));
  FByteOffset = static_cast<size_t>(static_cast<int64_t>(R.Left) * Base->GetBitCount() / 8);
}

void* TIEBitmapWindow::GetScanLine(int Row)
{
  return static_cast<uint8_t*>(FBase->GetScanLine(FRect.Top + Row)) + FByteOffset;
}

int TIEBitmapWindow::GetRowLen()
{
  return static_cast<int>((static_cast<int64_t>(GetWidth()) * GetBitCount() + 7) / 8);
}

void TIEBitmapWindow::SetPalette(int, TRGB)
{
  throw EInvalidOperation("Bitmap window: the palette is read-only");
}

void TIEBitmapWindow::Allocate(int, int, TIEPixelFormat)
{
  throw EInvalidOperation("Bitmap window: cannot be allocated");
}

void TIEBitmapWindow::Assign(TPersistent*)
{
  throw EInvalidOperation("Bitmap window: cannot be assigned to");
}

void _ResampleEx(TIEBaseBitmap* Source, const TRect& SourceRect, TIEBaseBitmap* Dest, TResampleFilter Filter,
                 const TIEProgressEvent& OnProgress, TObject* Sender)
{
  TIEBitmapWindow w(Source, SourceRect);
  if (Filter == rfFastLinear && CopyWindowIfSameSize(w, Dest)) return;
  _ResampleEx(&w, Dest, Filter, OnProgress, Sender);
}

void _ResampleAlphaEx(TIEBitmap* Source, const TRect& SourceRect, TIEBitmap* Dest, TResampleFilter Filter)
{
  TIEBitmapWindow w(Source, SourceRect);
  if (Filter >= rfFastLinear && Filter <= rfProjectWB && CopyWindowIfSameSize(w, Dest)) return;
  ResampleAlphaPlane(&w, Dest, Filter);
}

void _ResampleLinearEx(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, const TIEProgressEvent& OnProgress,
                       TObject* Sender)
{
  if (Source->GetPixelFormat() != ie24RGB || Dest->GetPixelFormat() != ie24RGB) return;
  LinearResample<3>(Source, Dest, OnProgress, Sender);
}

void _ResampleLinearAlpha(TIEBitmap* Source, TIEBitmap* Dest, const TIEProgressEvent& OnProgress,
                          TObject* Sender)
{
  if (!IsByteFormat(Source) || !IsByteFormat(Dest)) return;
  LinearResample<1>(Source, Dest, OnProgress, Sender);
}

void _ResampleLinear1BitEx(TIEBitmap* Source, TIEBitmap* Dest, const TIEProgressEvent& OnProgress,
                           TObject* Sender)
{
  int sw = Source->GetWidth(), sh = Source->GetHeight();
  int dw = Dest->GetWidth(), dh = Dest->GetHeight();
  if (Source->GetPixelFormat() != ie1g || sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  double xscale = static_cast<double>(dw) / sw, yscale = static_cast<double>(dh) / sh;
  if (xscale == 1 && yscale == 1) {
    Dest->Assign(Source);
    return;
  }
  if (Dest->GetPixelFormat() != ie24RGB) return;
  if (xscale < 1 && yscale < 1) {
    _SubResample1bitFilteredEx(Source, 0, 0, sw - 1, sh - 1, Dest);
    return;
  }
  // Both passes interpolate, also along an axis that shrinks.
  double factor = 100.0 / (sh + dh + 0.5);
  TLinearAxis ax = LinearAxis(sw, dw, xscale, 1e-10);
  TIEBytePlane inter(dw, sh, 1);
  std::vector<uint8_t> bytes(static_cast<size_t>(sw));
  for (int r = 0; r < sh; ++r) {
    BitsToBytes(static_cast<const uint8_t*>(Source->GetScanLine(r)), bytes.data(), sw);
    LinearRow<1>(bytes.data(), inter.Row(r), ax, dw, true);
    if (OnProgress) OnProgress(Sender, Trunc(r * factor));
  }
  TLinearAxis ay = LinearAxis(sh, dh, yscale, 0);
  std::vector<uint8_t> gray(static_cast<size_t>(dw));
  for (int s = 0; s < dh; ++s) {
    BlendRows(inter.Row(ay.P0[s]), inter.Row(ay.P1[s]), gray.data(), gray.size(), ay.Frac[s]);
    GrayToRGB(gray.data(), static_cast<uint8_t*>(Dest->GetScanLine(s)), dw);
    if (OnProgress) OnProgress(Sender, Trunc((s + sh) * factor));
  }
}

TIEBaseBitmap* _ResampleProject24Bit(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, bool WhiteOnBlack,
                                     const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Source->GetPixelFormat() != ie24RGB) return Dest;
  return Project(Source, Dest, false, WhiteOnBlack, OnProgress, Sender);
}

TIEBaseBitmap* _ResampleProject1Bit(TIEBaseBitmap* Source, TIEBaseBitmap* Dest, bool WhiteOnBlack,
                                    const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Source->GetPixelFormat() != ie1g) return Dest;
  return Project(Source, Dest, true, WhiteOnBlack, OnProgress, Sender);
}

void _SubResample1bitFilteredEx(TIEBaseBitmap* Source, int X1, int Y1, int X2, int Y2, TIEBitmap* Dest)
{
  int sw = Source->GetWidth(), sh = Source->GetHeight();
  int dw = Dest->GetWidth(), dh = Dest->GetHeight();
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  if (Source->GetPixelFormat() != ie1g || Dest->GetPixelFormat() != ie24RGB || X2 < X1 || Y2 < Y1) return;
  double xstep = (static_cast<double>(X2) - X1 + 1) / dw;
  double ystep = (static_cast<double>(Y2) - Y1 + 1) / dh;
  // Columns of each target pixel, held inside the source.
  std::vector<int32_t> c0(dw), c1(dw);
  for (int i = 0; i < dw; ++i) {
    c0[i] = ilimit(X1 + Trunc(i * xstep - xstep / 2), 0, sw - 1);
    c1[i] = ilimit(X1 + Trunc(xstep / 2 + i * xstep), 0, sw - 1);
    if (c1[i] < c0[i]) std::swap(c0[i], c1[i]);
  }
  // Set bits per source column over the block's rows, then prefix sums along the row.
  std::vector<int32_t> colSum(static_cast<size_t>(sw) + 1);
  std::vector<uint8_t> gray(static_cast<size_t>(dw));
  for (int i = 0; i < dh; ++i) {
    int r0 = ilimit(ilimit(Trunc(i * ystep - ystep / 2), 0, sh - 1) + Y1, 0, sh - 1);
    int r1 = ilimit(ilimit(Trunc(Trunc(ystep) / 2.0 + i * ystep), 0, sh - 1) + Y1, 0, sh - 1);
    if (r1 < r0) std::swap(r0, r1);
    std::fill(colSum.begin(), colSum.end(), 0);
    for (int r = r0; r <= r1; ++r) {
      const uint8_t* src = static_cast<const uint8_t*>(Source->GetScanLine(r));
      for (int x = 0; x < sw; ++x)
        colSum[x + 1] += IEBitOf(src, x);
    }
    for (int x = 0; x < sw; ++x)
      colSum[x + 1] += colSum[x];
    int rows = r1 - r0 + 1;
    for (int k = 0; k < dw; ++k) {
      int32_t set = colSum[c1[k] + 1] - colSum[c0[k]];
      int32_t count = rows * (c1[k] - c0[k] + 1);
      gray[k] = static_cast<uint8_t>(255 * set / count);
    }
    GrayToRGB(gray.data(), static_cast<uint8_t*>(Dest->GetScanLine(i)), dw);
  }
}

void _IEResampleIEBitmap(TIEBitmap* Source, TIEBitmap* Dest, TResampleFilter Filter,
                         const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (Filter > rfProjectWB) return;
  bool hasAlpha = Source->GetHasAlphaChannel();
  // Fully transparent pixels are taken as gray 128 (their colours would bleed into the edges),
  // in a copy: a size change only reads its source, whose hidden colours may be wanted again.
  std::unique_ptr<TIEBitmap> grayed;
  if (hasAlpha && HasHiddenColour(Source, CreateRGB(128, 128, 128))) {
    grayed = std::make_unique<TIEBitmap>();
    grayed->Assign(Source);
    _IESetAlpha0Color(grayed.get(), CreateRGB(128, 128, 128));
    Source = grayed.get();
  }
  TIEPixelFormat format = Source->GetPixelFormat();
  // Every route writes rows of the format it expects, so Dest is given that format first
  // (its content is replaced anyway).
  auto ensure = [&](TIEPixelFormat f) {
    if (Dest->GetPixelFormat() != f) Dest->Allocate(Dest->GetWidth(), Dest->GetHeight(), f);
  };
  if (Filter == rfNone) {
    if (format != ienull) ensure(format);
    _IEBmpStretchEx(Source, Dest, OnProgress, Sender);
  } else if (format == ie1g) {
    ensure(Filter == rfProjectBW || Filter == rfProjectWB ? ie1g : ie24RGB);
    _Resample1bitEx(Source, Dest, Filter);
  } else if (format == ie24RGB) {
    if (Filter != rfProjectBW && Filter != rfProjectWB) ensure(ie24RGB);
    _ResampleEx(Source, Dest, Filter, OnProgress, Sender);
  } else if (format != ienull) {
    // The filters work on 24-bit colour: any other format goes through a 24-bit copy and back to
    // its own format (left to the 24-bit resampler alone, Dest kept whatever its block held).
    TIEBitmap source24, out24;
    source24.Assign(Source);
    source24.SetPixelFormat(ie24RGB);
    out24.Allocate(Dest->GetWidth(), Dest->GetHeight(), ie24RGB);
    _ResampleEx(&source24, &out24, Filter, OnProgress, Sender);
    out24.SetPixelFormat(format);
    Dest->Assign(&out24);
  }
  if (hasAlpha) {
    TIEBitmap* srcAlpha = Source->GetAlphaChannel();
    TIEBitmap* dstAlpha = Dest->GetAlphaChannel();
    if (!dstAlpha) return;
    if (Filter == rfNone)
      _IEBmpStretchEx(srcAlpha, dstAlpha, nullptr, nullptr);
    else
      _ResampleAlphaEx(srcAlpha, dstAlpha, Filter);
    dstAlpha->SetFull(srcAlpha->Full());
  }
}

void _IEResampleIEBitmap2(TIEBitmap* Bitmap, TResampleFilter Filter, int NewWidth, int NewHeight,
                          const TIEProgressEvent& OnProgress, TObject* Sender)
{
  auto copy = std::make_unique<TIEBitmap>();
  copy->Assign(Bitmap);
  Bitmap->Resize(NewWidth, NewHeight, 0, 255, iehLeft, ievTop);
  _IEResampleIEBitmap(copy.get(), Bitmap, Filter, OnProgress, Sender);
}
