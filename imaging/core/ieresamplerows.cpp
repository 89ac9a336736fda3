// Plain row kernels of the weighted engine and the choice between them and the AVX2 ones.
// The tap count is fixed per axis, so each count gets its own loop with a known length.
#include "imaging/core/ieresamplerows.h"

#include <algorithm>
#include <atomic>
#include <cstring>

#include "platform/rtl/cpufeatures.h"

// Computes the weighted sums of a separable resize over bytes: along one extended row for the
// horizontal pass, and down a stack of rows for the vertical one. A row's own pixels must be in
// place before its edges are mirrored, and mirrored before a row kernel reads it, since taps near
// the ends fall in the padding. Both passes gather exact 32-bit sums and divide once at the end.
// Callers fetch a kernel table whose choice depends on the processor and on one process-wide
// switch.
void TIEExtendedRow::Mirror()
{
  uint8_t* core = Core();
  // With N = 3 and LeftSource[0] = 2, core bytes 6 to 8 land in bytes 0 to 2 of the buffer.
  for (size_t k = 0; k < LeftSource.size(); ++k)
    std::memcpy(Bytes.data() + k * N, core + static_cast<size_t>(LeftSource[k]) * N, N);
  uint8_t* right = core + static_cast<size_t>(Width) * N;
  for (size_t k = 0; k < RightSource.size(); ++k)
    std::memcpy(right + k * N, core + static_cast<size_t>(RightSource[k]) * N, N);
}

namespace {

template <int N, int C>
void RowPlainT(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To)
{
  const int count = C > 0 ? C : X.Count;
  for (int i = From; i < To; ++i) {
    const uint8_t* p = Ext + static_cast<size_t>(X.Start[i]) * N;
    // Weights step by Stride, not Count: with 6 taps and a stride of 8, pixel 3 starts at weight
    // 24.
    const int16_t* w = X.Weight.data() + static_cast<size_t>(i) * X.Stride;
    int32_t c[N] = {};
    for (int k = 0; k < count; ++k)
      for (int ch = 0; ch < N; ++ch)
        c[ch] += w[k] * p[k * N + ch];
    for (int ch = 0; ch < N; ++ch)
      Dst[static_cast<size_t>(i) * N + ch] = TapResult(c[ch], X.Sum[i], X.Inv[i]);
  }
}

template <int N> void RowPlain(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To)
{
  switch (X.Count) {
  case 2:
    RowPlainT<N, 2>(Ext, Dst, X, From, To);
    break;
  case 4:
    RowPlainT<N, 4>(Ext, Dst, X, From, To);
    break;
  case 6:
    RowPlainT<N, 6>(Ext, Dst, X, From, To);
    break;
  case 8:
    RowPlainT<N, 8>(Ext, Dst, X, From, To);
    break;
  case 10:
    RowPlainT<N, 10>(Ext, Dst, X, From, To);
    break;
  case 12:
    RowPlainT<N, 12>(Ext, Dst, X, From, To);
    break;
  case 14:
    RowPlainT<N, 14>(Ext, Dst, X, From, To);
    break;
  case 16:
    RowPlainT<N, 16>(Ext, Dst, X, From, To);
    break;
  // Other counts read their length at run time; the result is the same.
  default:
    RowPlainT<N, 0>(Ext, Dst, X, From, To);
    break;
  }
}

template <int N>
void RowsPlain(const uint8_t* const* Ext, uint8_t* const* Dst, const TIERowTaps& X, int From, int To)
{
  // All four slots are processed, so each needs valid pointers even when fewer rows are wanted.
  for (int q = 0; q < kIERowsPerPass; ++q)
    RowPlain<N>(Ext[q], Dst[q], X, From, To);
}

// Sum[x] (+)= the weighted sum of K rows at x; the sums are loaded and stored once per K rows.
template <int K>
void AddRowsK(int32_t* __restrict Sum, const uint8_t* const* Rows, const int32_t* W, size_t From, size_t To,
              bool First)
{
  const uint8_t* __restrict r0 = Rows[0];
  // Unused pointers fall back to row 0, so a group of fewer than four never reads past the end of
  // Rows.
  const uint8_t* __restrict r1 = Rows[K > 1 ? 1 : 0];
  const uint8_t* __restrict r2 = Rows[K > 2 ? 2 : 0];
  const uint8_t* __restrict r3 = Rows[K > 3 ? 3 : 0];
  const int32_t w0 = W[0], w1 = K > 1 ? W[1] : 0, w2 = K > 2 ? W[2] : 0, w3 = K > 3 ? W[3] : 0;
  for (size_t x = From; x < To; ++x) {
    int32_t v = w0 * r0[x];
    if constexpr (K > 1) v += w1 * r1[x];
    if constexpr (K > 2) v += w2 * r2[x];
    if constexpr (K > 3) v += w3 * r3[x];
    Sum[x] = First ? v : Sum[x] + v;
  }
}

void ColumnPlain(const uint8_t* const* Rows, const int32_t* W, int Count, int32_t Sum, double Inv, size_t Len,
                 uint8_t* Dst, int32_t* Acc)
{
  IEWeightColumnPlain(Rows, W, Count, Sum, Inv, 0, Len, Dst, Acc);
}

const TIEWeightKernels kPlain = {RowsPlain<3>, RowsPlain<1>, ColumnPlain};

// Relaxed order is enough because the flag guards no other data.
std::atomic<bool> gUseAvx2{true};

} // namespace

void IEWeightRowPlain3(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To)
{
  RowPlain<3>(Ext, Dst, X, From, To);
}

void IEWeightRowPlain1(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To)
{
  RowPlain<1>(Ext, Dst, X, From, To);
}

void IEWeightColumnPlain(const uint8_t* const* Rows, const int32_t* W, int Count, int32_t Sum, double Inv,
                         size_t From, size_t To, uint8_t* Dst, int32_t* Acc)
{
  // Six rows take two steps: rows 0 to 3 overwrite Acc, then rows 4 and 5 add to it. Acc therefore
  // needs no clearing, but Count must be at least 1.
  for (int t = 0; t < Count; t += 4) {
    const bool first = t == 0;
    switch (std::min(Count - t, 4)) {
    case 1:
      AddRowsK<1>(Acc, Rows + t, W + t, From, To, first);
      break;
    case 2:
      AddRowsK<2>(Acc, Rows + t, W + t, From, To, first);
      break;
    case 3:
      AddRowsK<3>(Acc, Rows + t, W + t, From, To, first);
      break;
    default:
      AddRowsK<4>(Acc, Rows + t, W + t, From, To, first);
      break;
    }
  }
  // Division waits until every row is added, as rounding per group would change the bytes.
  for (size_t x = From; x < To; ++x)
    Dst[x] = TapResult(Acc[x], Sum, Inv);
}

const TIEWeightKernels& IEWeightKernels()
{
#if defined(__x86_64__) && defined(__GNUC__)
  // The processor is checked once, while the switch is read on each call, so a change affects only
  // tables fetched afterwards.
  static const bool avx2 = IEWeightKernelsAvx2 && RtlCpu().AVX2;
  if (avx2 && gUseAvx2.load(std::memory_order_relaxed)) return *IEWeightKernelsAvx2;
#endif
  return kPlain;
}

void IEUseAvx2WeightKernels(bool Use)
{
  gUseAvx2.store(Use, std::memory_order_relaxed);
}
