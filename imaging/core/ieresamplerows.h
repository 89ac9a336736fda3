// Row kernels of the weighted resampling engine (ieresample.cpp): the horizontal pass over one
// source row and the vertical pass over whole intermediate rows, in plain C++ and in AVX2
// (ieresamplerows_avx2.cpp), picked once per call. Every kernel gives the same bytes: sums are
// exact integers and the division is exact (see TapResult).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "imaging/core/iesatbyte.h"

// The taps of the horizontal pass, padded to one count: target pixel i takes Count consecutive
// pixels of the extended source row (TIEExtendedRow) from pixel Start[i], weighted by
// Weight[i x Stride ...], zeros where the filter gives none. Every weight is at most 256 in
// magnitude (no filter exceeds 1, and a shrink divides by its factor), so they are int16.
struct TIERowTaps
{
  int Count = 0;  // taps per target pixel, even
  int Stride = 0; // weights per target pixel in Weight: Count rounded up to 8
  std::vector<int32_t> Start;
  std::vector<int16_t> Weight; // targets x Stride, then slack for 16-byte loads
  std::vector<int32_t> Sum;    // W of each target pixel
  std::vector<double> Inv;     // 1 / W where W > 0
  std::vector<float> InvF;     // the same in floats
  bool FloatExact = true;      // FloatQuotientExact holds for every target pixel
};

// One source row, N bytes per pixel, widened by the mirrored pixels its taps reach past either
// end (pixel k holds source pixel k - PadLeft, mirrored at the edges), then zeros for the
// vector loads that read past a pixel's last tap.
struct TIEExtendedRow
{
  int N = 1, Width = 0, PadLeft = 0;
  std::vector<int32_t> LeftSource, RightSource; // source pixels of the padding
  std::vector<uint8_t> Bytes;
  uint8_t* Core() { return Bytes.data() + static_cast<size_t>(PadLeft) * N; }
  // Fills the padding from the source pixels already placed at Core().
  void Mirror();
};

// C div W (toward zero) when W is not 0, else C shifted right by 8 as an unsigned value; then
// clamped to 0..255.
inline uint8_t WeightedResult(int32_t C, int32_t W)
{
  const int32_t q = W != 0 ? C / W : static_cast<int32_t>(static_cast<uint32_t>(C) >> 8);
  return IESatByte(q);
}

// The same for W > 0 without an integer division: Trunc((C + 1/2) x Inv), Inv = 1 / W in
// doubles. (C + 1/2) / W lies at least 1 / 2W inside the unit interval of C div W (C >= 0), and
// the two roundings move it by under |C + 1/2| / W x 2^-52, far less for |C| < 2^31; for C < 0
// it is negative and clamps to 0 as C div W <= 0 does.
inline uint8_t TapResult(int32_t C, int32_t W, double Inv)
{
  if (W <= 0) return WeightedResult(C, W);
  const auto q = static_cast<int32_t>((C + 0.5) * Inv);
  return IESatByte(q);
}

// Whether the quotient above may be taken in floats for a list of weight sum W and absolute
// weight sum A. |C| <= 255 A < 2^23 keeps C + 1/2 exact; below 256 the two roundings (2^-24
// each, relative) move the quotient by under 2^-15, inside the 1 / 2W margin for W <= 8192;
// quotients of 256 and more stay above 255, negative ones below 0, so the clamp is unchanged.
inline bool FloatQuotientExact(int64_t W, int64_t A)
{
  return W > 0 && W <= 8192 && A <= 32767;
}

// Horizontal pass: target pixels From..To - 1 of kIERowsPerPass rows at once, Ext[q] -> Dst[q],
// N = 3 or 1 bytes per pixel. Rows may repeat (a pass with fewer rows points its spare slots
// at a real row and a scratch row).
constexpr int kIERowsPerPass = 4;
using TIERowKernel = void (*)(const uint8_t* const* Ext, uint8_t* const* Dst, const TIERowTaps& X, int From,
                              int To);
// Vertical pass: Dst[x] for x < Len from the Count rows Rows[t] weighted by W[t], weight sum
// Sum, Inv = 1 / Sum; Acc holds Len + 32 int32 of scratch.
using TIEColumnKernel = void (*)(const uint8_t* const* Rows, const int32_t* W, int Count, int32_t Sum,
                                 double Inv, size_t Len, uint8_t* Dst, int32_t* Acc);

struct TIEWeightKernels
{
  TIERowKernel Row3, Row1;
  TIEColumnKernel Column;
};

// The kernels in force: AVX2 where the processor has it, else the plain ones.
const TIEWeightKernels& IEWeightKernels();
// Tests pass false to run the plain kernels on a processor with AVX2, true to go back.
void IEUseAvx2WeightKernels(bool Use);

// The plain kernels on one row; the AVX2 ones finish the pixels left over by their vector steps
// with them.
void IEWeightRowPlain3(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To);
void IEWeightRowPlain1(const uint8_t* Ext, uint8_t* Dst, const TIERowTaps& X, int From, int To);
void IEWeightColumnPlain(const uint8_t* const* Rows, const int32_t* W, int Count, int32_t Sum, double Inv,
                         size_t From, size_t To, uint8_t* Dst, int32_t* Acc);

// The AVX2 kernels (null where the build has none).
extern const TIEWeightKernels* const IEWeightKernelsAvx2;
