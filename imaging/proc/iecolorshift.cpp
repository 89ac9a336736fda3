// The HSL and HSV shifts with AVX-512, a vector of pixels at a time. Both models branch per
// pixel; here every branch is computed for all lanes and the lane's own result chosen, with the
// operations of the scalar functions (iecolor.cpp) in the same order on the same types: IEEE
// arithmetic gives the same bits in a lane as in a scalar register, and this file is compiled
// without contracting a multiply and an add into one fused step, which would round once, not twice.
//   HSL: doubles, 8 pixels a step. A channel's v / 255 is a head and a tail of 1/255 times v,
//   summed (the quotient's own double for every byte, checked at compile time); the rounding to
//   a byte is the add-and-subtract of 1.5 x 2^52 (ties to even, as nearbyint), exact below 2^51,
//   and the clamp to 0..255 gives what the scalar saturation and blimit give anything larger.
//   HSV: 32-bit integers, 16 pixels a step. Its divisions by a lane's value have numerators
//   below 2^20, so a float quotient truncated is the integer quotient (the float's error stays
//   far below the 1 / divisor that a quotient's fraction keeps from the next integer); those by
//   constants are multiply-and-shift, checked over their whole range at compile time.
// Pixels go in and out through byte permutes (VBMI) and masked loads and stores, so no byte past
// a row's end is touched.
#include "imaging/proc/iecolorshift.h"

#include <cstring>

#include "imaging/core/iecolor.h"
#include "platform/rtl/cpufeatures.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>

#include "imaging/core/iesimd512.h"
#define IE_SHIFT_AVX512 1
#endif

#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

#ifdef IE_SHIFT_AVX512
#define IE_AVX512 __attribute__((target("avx512f,avx512bw,avx512dq,avx512vl,avx512vbmi")))
#define IE_INLINE inline __attribute__((always_inline)) IE_AVX512
// The target too: clang checks the vector ABI of every call left uninlined at -O0.
#define IE_CONST_INLINE constexpr __attribute__((always_inline)) IE_AVX512

using namespace iesimd512;

using D8 = double __attribute__((vector_size(64)));
using L8 = int64_t __attribute__((vector_size(64)));
using I16 = int32_t __attribute__((vector_size(64)));
using F16 = float __attribute__((vector_size(64)));

// Byte permutes: Planes[k] gathers channel k / n of pixel k % n (n pixels); Pixels puts them back;
// Pack takes the three low bytes of 16 32-bit lanes.
struct TPermutes
{
  alignas(64) uint8_t Planes8[32], Pixels8[32], Planes16[64], Pixels16[64], Pack16[64];
  constexpr TPermutes() : Planes8(), Pixels8(), Planes16(), Pixels16(), Pack16()
  {
    for (int k = 0; k < 24; ++k) {
      Planes8[k] = uint8_t(3 * (k % 8) + k / 8);
      Pixels8[k] = uint8_t(8 * (k % 3) + k / 3);
    }
    for (int k = 0; k < 48; ++k) {
      Planes16[k] = uint8_t(3 * (k % 16) + k / 16);
      Pixels16[k] = uint8_t(16 * (k % 3) + k / 3);
      Pack16[k] = uint8_t(4 * (k / 3) + k % 3);
    }
  }
};
constexpr TPermutes kPermutes;

// ---- HSL ----

// 1/255 as a head of 40 significant bits (v x head is exact) and the rest: v x head + v x tail
// rounds once, to the quotient's double.
constexpr double kInvHead = 0x1.0101010101000p-8, kInvTail = 0x1.0101010101010p-56;
constexpr bool CheckByteQuotients()
{
  for (int v = 0; v < 256; ++v)
    if (v * kInvHead + v * kInvTail != v / 255.0) return false;
  return true;
}
static_assert(CheckByteQuotients());

IE_INLINE D8 ByteQuotients(__m128i Bytes)
{
  const D8 d = Int32ToDouble(_mm256_cvtepu8_epi32(Bytes));
  return d * kInvHead + d * kInvTail;
}

// One channel of HSL2RGB's hue step, lane by lane, in its order of operations.
IE_INLINE D8 HueValue(D8 h, D8 m2, D8 m1)
{
  h = h < 0 ? h + 1 : (h > 1 ? h - 1 : h);
  const D8 up = m1 + (m2 - m1) * 6 * h;
  const D8 down = m1 + (m2 - m1) * (2.0 / 3.0 - h) * 6;
  return 6 * h < 1 ? up : (2 * h < 1 ? m2 : (3 * h < 2 ? down : m1));
}

// x * 255 rounded (ties to even) and clamped to a byte, in the low 8 bytes.
IE_INLINE __m128i ToByte(D8 x)
{
  constexpr double kMagic = 6755399441055744.0; // 1.5 x 2^52
  D8 t = x * 255;
  t = (t + kMagic) - kMagic;
  t = t < 0 ? D8{} : (t > 255 ? D8{} + 255 : t);
  return Narrow32To8(TruncateToInt32(t));
}

IE_AVX512 void HslAvx512(TRGB* Row, int Count, double Dh, double Ds, double Dl)
{
  const __m256i planes = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPermutes.Planes8)),
                pixels = _mm256_load_si256(reinterpret_cast<const __m256i*>(kPermutes.Pixels8));
  constexpr __mmask32 k24 = (1u << 24) - 1;
  int x = 0;
  for (; x + 8 <= Count; x += 8) {
    uint8_t* at = reinterpret_cast<uint8_t*>(Row + x);
    const __m256i p = PermuteBytes(planes, _mm256_maskz_loadu_epi8(k24, at));
    const D8 b = ByteQuotients(_mm256_castsi256_si128(p)),
             g = ByteQuotients(_mm_srli_si128(_mm256_castsi256_si128(p), 8)),
             r = ByteQuotients(_mm256_extracti128_si256(p, 1));
    // RGB2HSL.
    D8 mx = g > r ? g : r;
    mx = b > mx ? b : mx;
    D8 mn = g < r ? g : r;
    mn = b < mn ? b : mn;
    D8 L = (mx + mn) / 2;
    const L8 gray = mx == mn;
    const D8 d = mx - mn;
    D8 S = d / (L >= 0.5 ? 2 - mx - mn : mx + mn);
    const L8 isR = mx == r, notG = mx != g;
    const D8 q = (isR ? g - b : (notG ? r - g : b - r)) / d;
    D8 H = (isR ? q : (notG ? q + 4 : q + 2)) / 6;
    H = H < 0 ? H + 1 : H;
    H = gray ? D8{} : H;
    S = gray ? D8{} : S;
    // The offsets, then HSL2RGB.
    H = H + Dh;
    S = S + Ds;
    L = L + Dl;
    H = H < 0 ? H + 1 : (H > 1 ? H - 1 : H);
    S = S < 0 ? D8{} : (1 < S ? D8{} + 1 : S);
    L = L < 0 ? D8{} : (1 < L ? D8{} + 1 : L);
    const D8 m2 = L > 0.5 ? S + L - S * L : L * (1 + S);
    const D8 m1 = 2 * L - m2;
    const L8 flat = S == 0;
    const __m128i ob = ToByte(flat ? L : HueValue(H - 1.0 / 3.0, m2, m1)),
                  og = ToByte(flat ? L : HueValue(H, m2, m1)),
                  orr = ToByte(flat ? L : HueValue(H + 1.0 / 3.0, m2, m1));
    const __m256i planar =
        _mm256_inserti128_si256(_mm256_castsi128_si256(_mm_unpacklo_epi64(ob, og)), orr, 1);
    _mm256_mask_storeu_epi8(at, k24, PermuteBytes(pixels, planar));
  }
  for (; x < Count; ++x) {
    double h, s, l;
    RGB2HSL(Row[x], h, s, l);
    HSL2RGB(Row[x], h + Dh, s + Ds, l + Dl);
  }
}

// ---- HSV ----

// A byte on the 0..99 scale RGB2HSV works in, v x 99 / 255 rounded, is (66 v + 85) div 170 (the
// quotient never ends in a half), and the way back, v x 255 / 99 rounded, is (170 v + 33) div 66;
// these, a / 99 for a <= 99 x 99 and a / 60 for a < 360 by multiply and shift, checked over their
// whole range at compile time.
template <class T> IE_CONST_INLINE T To99(T v)
{
  return ((v * 66 + 85) * 98690) >> 24;
}
template <class T> IE_CONST_INLINE T To255(T v)
{
  return ((v * 170 + 33) * 15888) >> 20;
}
template <class T> IE_CONST_INLINE T Div99(T a)
{
  return (a * 662) >> 16;
}
template <class T> IE_CONST_INLINE T Div60(T a)
{
  return (a * 2185) >> 17;
}
constexpr bool CheckIntegerSteps()
{
  for (int32_t v = 0; v < 256; ++v)
    if (To99(v) != (v * 66 + 85) / 170) return false;
  for (int32_t v = 0; v < 100; ++v)
    if (To255(v) != (v * 170 + 33) / 66) return false;
  for (int32_t a = 0; a <= 99 * 99; ++a)
    if (Div99(a) != a / 99) return false;
  for (int32_t a = 0; a < 360; ++a)
    if (Div60(a) != a / 60) return false;
  return true;
}
static_assert(CheckIntegerSteps());

// a / b truncated toward zero, for |a| < 2^20 and b > 0.
IE_INLINE I16 Quotient(I16 a, I16 b)
{
  return I16(TruncateToInt32(__builtin_convertvector(a, F16) / __builtin_convertvector(b, F16)));
}

// a / 5940 for 0 <= a < 2^20: the float product with the reciprocal is within one of the
// quotient, and the remainder puts it right.
IE_INLINE I16 Div5940(I16 a)
{
  I16 q = I16(TruncateToInt32(__builtin_convertvector(a, F16) * (1.0f / 5940)));
  const I16 rest = a - q * 5940;
  q = rest >= 5940 ? q + 1 : q;
  return rest < 0 ? q - 1 : q;
}

// The lane is a template argument: the extract needs a constant even in unoptimised builds.
template <int K> IE_INLINE I16 Channel(__m512i Planes)
{
  return To99(I16(WidenU8To32(Extract128<K>(Planes))));
}

IE_AVX512 void HsvAvx512(TRGB* Row, int Count, int Dh, int Ds, int Dv)
{
  const __m512i planes = _mm512_load_si512(kPermutes.Planes16),
                pixels = _mm512_load_si512(kPermutes.Pixels16);
  constexpr __mmask64 k48 = (uint64_t{1} << 48) - 1;
  int x = 0;
  for (; x + 16 <= Count; x += 16) {
    uint8_t* at = reinterpret_cast<uint8_t*>(Row + x);
    const __m512i p = PermuteBytes(planes, _mm512_maskz_loadu_epi8(k48, at));
    const I16 b = Channel<0>(p), g = Channel<1>(p), r = Channel<2>(p);
    // RGB2HSV.
    I16 V = g > r ? g : r;
    V = b > V ? b : V;
    I16 mn = g < r ? g : r;
    mn = b < mn ? b : mn;
    // A gray (d = 0, V maybe 0) divides 0 by 1: S and H come out 0 as the scalar sets them (S is
    // 0 only there, since d x 99 >= V otherwise).
    const I16 d = V - mn, one = I16{} + 1;
    I16 S = Quotient(d * 99, V > 0 ? V : one);
    const I16 isR = r == V, isG = g == V;
    I16 H = Quotient((isR ? g - b : (isG ? b - r : r - g)) * 60, d > 0 ? d : one) +
            (isR ? I16{} : (isG ? I16{} + 120 : I16{} + 240));
    H = H < 0 ? H + 360 : H;
    // The offsets (the hue then in -359..718), then HSV2RGB.
    H = H + Dh;
    H = H >= 360 ? H - 360 : H;
    H = H < 0 ? H + 360 : H;
    S = S + Ds;
    S = S < 0 ? I16{} : (S > 99 ? I16{} + 99 : S);
    V = V + Dv;
    V = V < 0 ? I16{} : (V > 99 ? I16{} + 99 : V);
    const I16 sector = Div60(H), f = H - sector * 60, sv = S * V;
    const I16 pp = V - Div99(sv);
    const I16 qq = V - Div5940(sv * f);
    const I16 tt = V - Div5940(sv * (60 - f));
    const I16 s0 = sector == 0, s1 = sector == 1, s2 = sector == 2, s3 = sector == 3, s4 = sector == 4,
              s5 = sector == 5;
    const I16 flat = S == 0;
    const I16 outR = flat ? V : ((s0 | s5) ? V : (s1 ? qq : ((s2 | s3) ? pp : tt)));
    const I16 outG = flat ? V : (s0 ? tt : ((s1 | s2) ? V : (s3 ? qq : pp)));
    const I16 outB = flat ? V : ((s0 | s1) ? pp : (s2 ? tt : ((s3 | s4) ? V : qq)));
    __m512i planar = _mm512_castsi128_si512(Narrow32To8(__m512i(To255(outB))));
    planar = _mm512_inserti32x4(planar, Narrow32To8(__m512i(To255(outG))), 1);
    planar = _mm512_inserti32x4(planar, Narrow32To8(__m512i(To255(outR))), 2);
    _mm512_mask_storeu_epi8(at, k48, PermuteBytes(pixels, planar));
  }
  for (; x < Count; ++x) {
    int32_t h, s, v;
    RGB2HSV(Row[x], h, s, v);
    HSV2RGB(Row[x], h + Dh, s + Ds, v + Dv);
  }
}

// The first byte of each level 0..99 (any byte of a level gives the same shift).
struct TLevelBytes
{
  uint8_t Of[100];
  constexpr TLevelBytes() : Of()
  {
    for (int v = 255; v >= 0; --v)
      Of[To99(v)] = uint8_t(v);
  }
};
constexpr TLevelBytes kLevelBytes;

IE_AVX512 void HsvTableAvx512(uint32_t* Out, int R, int G, int Dh, int Ds, int Dv)
{
  TRGB px[100];
  for (int b = 0; b < 100; ++b)
    px[b] = TRGB{kLevelBytes.Of[b], kLevelBytes.Of[G], kLevelBytes.Of[R]};
  HsvAvx512(px, 100, Dh, Ds, Dv);
  for (int b = 0; b < 100; ++b)
    Out[b] = uint32_t(px[b].b) | uint32_t(px[b].g) << 8 | uint32_t(px[b].r) << 16;
}

IE_AVX512 void HsvMapAvx512(TRGB* Row, int Count, const uint32_t* Table)
{
  const __m512i planes = _mm512_load_si512(kPermutes.Planes16), pack = _mm512_load_si512(kPermutes.Pack16);
  constexpr __mmask64 k48 = (uint64_t{1} << 48) - 1;
  int x = 0;
  for (; x + 16 <= Count; x += 16) {
    uint8_t* at = reinterpret_cast<uint8_t*>(Row + x);
    const __m512i p = PermuteBytes(planes, _mm512_maskz_loadu_epi8(k48, at));
    const I16 index = Channel<2>(p) * 10000 + Channel<1>(p) * 100 + Channel<0>(p);
    const __m512i colours = Gather32(__m512i(index), Table);
    _mm512_mask_storeu_epi8(at, k48, PermuteBytes(pack, colours));
  }
  for (; x < Count; ++x) {
    const uint32_t c = Table[To99(int(Row[x].r)) * 10000 + To99(int(Row[x].g)) * 100 + To99(int(Row[x].b))];
    Row[x] = TRGB{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
  }
}
#endif

} // namespace

std::vector<TIEColorShiftKernels> IEColorShiftKernelsAll()
{
  std::vector<TIEColorShiftKernels> all;
#ifdef IE_SHIFT_AVX512
  const TRtlCpuFeatures& cpu = RtlCpu();
  if (cpu.HasAVX512VBMI() && cpu.AVX512DQ && cpu.AVX512VL)
    all.push_back({"avx512", HslAvx512, HsvAvx512, HsvTableAvx512, HsvMapAvx512});
#endif
  return all;
}

const TIEColorShiftKernels* IEColorShiftKernels()
{
  static const std::vector<TIEColorShiftKernels> all = IEColorShiftKernelsAll();
  return all.empty() ? nullptr : &all.front();
}
