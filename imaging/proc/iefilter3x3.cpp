// 3x3 convolution, the registry of named filters and the filter file.
//
// The kernels keep three unfiltered rows of the region (one pixel more on each side, border
// pixels repeated) in a small ring, so a result row is written straight back into the image and
// no image-sized temporary is needed. A kernel whose magnitudes add up to at most 128 keeps every
// sum within 16 bits, which lets the compiler run sixteen of them per vector; any other record
// takes 64-bit sums, so no value of a record can overflow.
#include "imaging/proc/iefilter3x3.h"
#include "imaging/core/iesatbyte.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieprockit.h"
#include "imaging/core/iestartup.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

int64_t MagnitudeSum(const TGraphFilter& F)
{
  int64_t m = 0;
  for (const auto& row : F.Values)
    for (int32_t v : row)
      m += std::abs(static_cast<int64_t>(v));
  return m;
}

// Sums of a kernel whose magnitudes add up to at most 128: |sum| <= 128 x 255 < 2^15.
template <int BPP>
void SumRow16(const uint8_t* const r[3], int16_t* __restrict Sums, int Len, const int16_t (&k)[9])
{
  const uint8_t *a = r[0], *b = r[1], *c = r[2];
  for (int j = 0; j < Len; ++j)
    Sums[j] = static_cast<int16_t>(k[0] * a[j] + k[1] * a[j + BPP] + k[2] * a[j + 2 * BPP] + k[3] * b[j] +
                                   k[4] * b[j + BPP] + k[5] * b[j + 2 * BPP] + k[6] * c[j] +
                                   k[7] * c[j + BPP] + k[8] * c[j + 2 * BPP]);
}

// |sum| div Divisor clamped, for Divisor >= 1. (n + 1/2) x (1 / d) in floats stays more than
// 1/(2d) away from every integer for n < 2^15, so its truncation is n div d exactly.
void StoreRow16(const int16_t* __restrict Sums, uint8_t* __restrict Dst, int Len, int32_t Divisor)
{
  if (Divisor == 1) {
    for (int j = 0; j < Len; ++j) {
      int v = std::abs(static_cast<int>(Sums[j]));
      Dst[j] = static_cast<uint8_t>(v < 255 ? v : 255);
    }
    return;
  }
  const float inv = 1.0f / static_cast<float>(Divisor);
  for (int j = 0; j < Len; ++j) {
    int v = static_cast<int>((static_cast<float>(std::abs(static_cast<int>(Sums[j]))) + 0.5f) * inv);
    Dst[j] = static_cast<uint8_t>(v < 255 ? v : 255);
  }
}

template <int BPP>
void FilterRowWide(const uint8_t* const r[3], uint8_t* Dst, int Len, const TGraphFilter& F, int32_t Divisor)
{
  for (int j = 0; j < Len; ++j) {
    int64_t s = 0;
    for (int row = 0; row < 3; ++row)
      for (int col = 0; col < 3; ++col)
        s += static_cast<int64_t>(F.Values[row][col]) * r[row][j + col * BPP];
    int64_t q = (s < 0 ? -s : s) / Divisor;
    Dst[j] = IESatByte(q);
  }
}

// Rows y - 1, y and y + 1 of the region's columns x1 - 1 .. x2, border pixels repeated.
template <int BPP> class TRowRing
{
public:
  TRowRing(TIEBitmap* Bitmap, int x1, int x2, const TIEBandEdgeRows& Edges, int First, int Last)
      : FBitmap(Bitmap), FEdges(Edges), FFirst(First), FLast(Last), FX1(x1), FX2(x2),
        FLen(static_cast<size_t>(x2 - x1 + 2) * BPP), FBuf(3 * FLen)
  {
    for (int i = 0; i < 3; ++i)
      Rows[i] = FBuf.data() + i * FLen;
  }
  void Load(int Slot, int y)
  {
    const int w = FBitmap->GetWidth(), h = FBitmap->GetHeight();
    y = y < 0 ? 0 : (y >= h ? h - 1 : y);
    const uint8_t* s = FEdges.Row(y, FFirst, FLast);
    uint8_t* d = Rows[Slot];
    std::memcpy(d, s + static_cast<size_t>(FX1 > 0 ? FX1 - 1 : 0) * BPP, BPP);
    std::memcpy(d + BPP, s + static_cast<size_t>(FX1) * BPP, static_cast<size_t>(FX2 - FX1) * BPP);
    std::memcpy(d + FLen - BPP, s + static_cast<size_t>(FX2 < w ? FX2 : w - 1) * BPP, BPP);
  }
  void Advance()
  {
    uint8_t* t = Rows[0];
    Rows[0] = Rows[1];
    Rows[1] = Rows[2];
    Rows[2] = t;
  }
  uint8_t* Rows[3];

private:
  TIEBitmap* FBitmap;
  const TIEBandEdgeRows& FEdges;
  int FFirst, FLast; // the band's rows
  int FX1, FX2;
  size_t FLen;
  std::vector<uint8_t> FBuf;
};

template <int BPP, class AfterRow>
void Convolve(TIEBitmap* Bitmap, const TGraphFilter& F, int x1, int y1, int x2, int y2, AfterRow After)
{
  const int32_t divisor = F.Divisor == 0 ? 1 : F.Divisor;
  const int len = (x2 - x1) * BPP;
  const bool narrow = MagnitudeSum(F) <= 128;
  int16_t k16[9];
  for (int i = 0; i < 9; ++i)
    k16[i] = static_cast<int16_t>(narrow ? F.Values[i / 3][i % 3] : 0);
  // Bands of rows over the threads; each reads its neighbours' edge rows as they were.
  const int rows = y2 - y1;
  const int bands = IEParallelBands(rows, 4 * static_cast<int64_t>(len), Bitmap);
  const TIEBandEdgeRows edges(Bitmap, y1, rows, bands, 1);
  IEParallelBandsRun(
      rows, bands,
      [&](int first, int last, TIEBandRows& done) {
        std::vector<int16_t> sums(narrow ? static_cast<size_t>(len) : 0);
        TRowRing<BPP> ring(Bitmap, x1, x2, edges, y1 + first, y1 + last);
        ring.Load(0, y1 + first - 1);
        ring.Load(1, y1 + first);
        for (int y = y1 + first; y < y1 + last; ++y) {
          ring.Load(2, y + 1);
          auto* dst = static_cast<uint8_t*>(Bitmap->GetScanLine(y)) + static_cast<size_t>(x1) * BPP;
          if (divisor < 0) {
            // |sum| div a negative divisor is never above 0.
            std::memset(dst, 0, static_cast<size_t>(len));
          } else if (narrow) {
            SumRow16<BPP>(ring.Rows, sums.data(), len, k16);
            StoreRow16(sums.data(), dst, len, divisor);
          } else {
            FilterRowWide<BPP>(ring.Rows, dst, len, F, divisor);
          }
          ring.Advance();
          if (!done.Done()) return;
        }
      },
      [&](int i) { After(i + 1, rows); });
}

// ---- registry ----

struct TRegistry
{
  std::mutex Lock;
  std::vector<std::unique_ptr<TGraphFilter>> Filters; // blocks never move while registered
  std::vector<std::string> Names;
};

TRegistry& Registry()
{
  static TRegistry r;
  return r;
}

int AddFilter(const TGraphFilter& Filter, const std::string& Name)
{
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  r.Filters.push_back(std::make_unique<TGraphFilter>(Filter));
  r.Names.push_back(Name);
  return static_cast<int>(r.Filters.size()) - 1;
}

// The registry as the library's start-up left it: free functions may be called before any
// component or image exists.
TRegistry& StartedRegistry()
{
  IEEnsureInitialized();
  return Registry();
}

void InitFilters()
{
  static const struct
  {
    const char* Name;
    TGraphFilter Filter;
  } presets[] = {
      {"None", {{{0, 0, 0}, {0, 1, 0}, {0, 0, 0}}, 0}},
      {"Blur", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 9}},
      {"Edges", {{{1, 1, 1}, {1, -8, 1}, {1, 1, 1}}, 1}},
      {"Emboss", {{{-1, 0, 1}, {-1, 1, 1}, {-1, 0, 1}}, 1}},
      {"High Pass 1", {{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1}},
      {"High Pass 2", {{{-1, -1, -1}, {-1, 9, -1}, {-1, -1, -1}}, 1}},
      {"High Pass 3", {{{1, -2, 1}, {-2, 5, -2}, {1, -2, 1}}, 1}},
      {"Low Pass 1", {{{1, 1, 1}, {1, 1, 1}, {1, 1, 1}}, 10}},
      {"Low Pass 2", {{{1, 2, 1}, {2, 4, 2}, {1, 2, 1}}, 16}},
  };
  for (const auto& p : presets)
    AddFilter(p.Filter, p.Name);
}

void FiniFilters()
{
  TRegistry& r = Registry();
  std::lock_guard<std::mutex> g(r.Lock);
  r.Filters.clear();
  r.Names.clear();
}

TIEUnitRegistrar gFiltersUnit(IEStepControls, 0, "Filters3x3", &InitFilters, &FiniFilters);

} // namespace

void _ApplyFilter(TIEBitmap* Bitmap, const TGraphFilter& Filter, int x1, int y1, int x2, int y2,
                  TProgressRec& Progress)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie24RGB || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  Convolve<3>(Bitmap, Filter, x1, y1, x2, y2,
              [&](int Done, int Rows) { IERowProgress(Progress.fOnProgress, Progress.Sender, Done, Rows); });
}

void _ApplyFilter8(TIEBitmap* Bitmap, const TGraphFilter& Filter, int x1, int y1, int x2, int y2)
{
  if (!Bitmap || Bitmap->GetPixelFormat() != ie8g || !IEClipRegion(Bitmap, x1, y1, x2, y2)) return;
  Convolve<1>(Bitmap, Filter, x1, y1, x2, y2, [](int, int) {});
}

int IEAddNewFilter(const TGraphFilter& Filter, const std::string& Name)
{
  StartedRegistry();
  return AddFilter(Filter, Name);
}

const TGraphFilter* IEGetFilter(int Index)
{
  TRegistry& r = StartedRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  if (Index < 0 || Index >= static_cast<int>(r.Filters.size())) return nullptr;
  return r.Filters[static_cast<size_t>(Index)].get();
}

std::string IEGetFilterName(int Index)
{
  TRegistry& r = StartedRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  if (Index < 0 || Index >= static_cast<int>(r.Names.size())) return "";
  return r.Names[static_cast<size_t>(Index)];
}

int IEGetFiltersCount()
{
  TRegistry& r = StartedRegistry();
  std::lock_guard<std::mutex> g(r.Lock);
  return static_cast<int>(r.Filters.size());
}

bool IEReadFilter(const uint8_t* Data, size_t Size, TGraphFilter& Filter, const std::string& Where)
{
  if (Size < 3 || Data[0] != 1 || Data[1] != 3 || Data[2] != 3) return false;
  if (Size < IEFilterFileSize)
    throw EReadError(
        FormatMsg("Filter file %s: the record of 40 bytes ends after %zu bytes", Where.c_str(), Size - 3));
  TGraphFilter f;
  for (int i = 0; i < 9; ++i)
    f.Values[i / 3][i % 3] = IEGetInt32LE(Data + 3 + 4 * i);
  f.Divisor = IEGetInt32LE(Data + 39);
  const int64_t m = MagnitudeSum(f);
  if (m * 255 > INT32_MAX)
    throw EReadError(
        FormatMsg("Filter file %s: the kernel's values add up to %lld in magnitude, more than %d",
                  Where.c_str(), static_cast<long long>(m), INT32_MAX / 255));
  Filter = f;
  return true;
}

void IEWriteFilter(const TGraphFilter& Filter, uint8_t (&Data)[IEFilterFileSize])
{
  Data[0] = 1;
  Data[1] = 3;
  Data[2] = 3;
  for (int i = 0; i < 10; ++i) {
    IEPut32LE(Data + 3 + 4 * i, static_cast<uint32_t>(i < 9 ? Filter.Values[i / 3][i % 3] : Filter.Divisor));
  }
}

bool LoadFilterFromFile(const std::string& FileName, TGraphFilter& Filter)
{
  TFileStream f(FileName, fmOpenRead);
  uint8_t data[IEFilterFileSize];
  size_t got = static_cast<size_t>(f.Read(data, IEFilterFileSize));
  return IEReadFilter(data, got, Filter, FileName);
}

void SaveFilterToFile(const std::string& FileName, const TGraphFilter& Filter)
{
  uint8_t data[IEFilterFileSize];
  IEWriteFilter(Filter, data);
  TReplacingFileStream f(FileName);
  f.WriteBuffer(data, IEFilterFileSize);
  f.Commit();
}
