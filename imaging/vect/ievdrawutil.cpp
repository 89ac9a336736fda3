// Helpers of the object painters (see ievdrawutil.h).
#include "imaging/vect/ievdrawutil.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include <immintrin.h>

#include "imaging/core/iebitmap.h"
#include "platform/rtl/saturate.h"

int64_t IEVShapeReach(const TIEVObject& Obj, double ZoomX, double ZoomY)
{
  if (Obj.BeginShape == iesNONE && Obj.EndShape == iesNONE) return 0;
  const double w = std::fabs(Obj.ShapeWidth * ZoomX), h = std::fabs(Obj.ShapeHeight * ZoomY);
  const double r = std::max(w, h);
  return std::isfinite(r) ? int64_t(std::min(r, 4.0e9)) + 1 : int64_t(4000000000);
}

namespace {
bool Far(int64_t v)
{
  return v < -kIEVCoordLimit || v > kIEVCoordLimit;
}
} // namespace

bool IEVShapeTooLarge(int x1, int y1, int x2, int y2)
{
  return Far(x1) || Far(y1) || Far(x2) || Far(y2);
}

bool IEVPolygonTooLarge(const TPoint* Points, int Count)
{
  for (int i = 0; i < Count; i++)
    if (Far(Points[i].X) || Far(Points[i].Y)) return true;
  return false;
}

bool IEVClipSegment(int& x1, int& y1, int& x2, int& y2, int Width, int Height, int Pen)
{
  if (!IEVShapeTooLarge(x1, y1, x2, y2)) return true;
  // Liang-Barsky against the target widened by the pen.
  const double m = double(Pen) + 2;
  const double xmin = -m, ymin = -m, xmax = Width + m, ymax = Height + m;
  const double dx = double(x2) - x1, dy = double(y2) - y1;
  double t0 = 0, t1 = 1;
  const double p[4] = {-dx, dx, -dy, dy};
  const double q[4] = {x1 - xmin, xmax - x1, y1 - ymin, ymax - y1};
  for (int i = 0; i < 4; i++) {
    if (p[i] == 0) {
      if (q[i] < 0) return false;
      continue;
    }
    const double r = q[i] / p[i];
    if (p[i] < 0)
      t0 = std::max(t0, r);
    else
      t1 = std::min(t1, r);
    if (t0 > t1) return false;
  }
  const double ax = x1 + t0 * dx, ay = y1 + t0 * dy, bx = x1 + t1 * dx, by = y1 + t1 * dy;
  x1 = int(std::lround(ax)), y1 = int(std::lround(ay)), x2 = int(std::lround(bx)), y2 = int(std::lround(by));
  return true;
}

TRect IEVDrawBox(int x1, int y1, int x2, int y2, int Width, int Height, int Pen)
{
  TRect r{x1, y1, SatInt32(int64_t(x2) + 1), SatInt32(int64_t(y2) + 1)};
  if (!IEVShapeTooLarge(x1, y1, x2, y2)) return r;
  // The edges beyond the target do not show: move them to just outside it.
  const int64_t m = int64_t(Pen) + 2;
  auto cx = [&](int64_t v) { return int(std::clamp<int64_t>(v, -m, Width + m)); };
  auto cy = [&](int64_t v) { return int(std::clamp<int64_t>(v, -m, Height + m)); };
  return TRect{cx(r.Left), cy(r.Top), cx(r.Right), cy(r.Bottom)};
}

bool IEVCutStretch(TRect& Dst, TRect& Src, int Width, int Height)
{
  if (Dst.Right <= Dst.Left || Dst.Bottom <= Dst.Top || Src.Right <= Src.Left || Src.Bottom <= Src.Top)
    return false;
  if (Dst.Right <= 0 || Dst.Bottom <= 0 || Dst.Left >= Width || Dst.Top >= Height) return false;
  if (!IEVShapeTooLarge(Dst.Left, Dst.Top, Dst.Right, Dst.Bottom)) return true;
  // The visible part of the destination and the matching part of the source, at the same scale.
  const double sx = double(int64_t(Src.Right) - Src.Left) / (int64_t(Dst.Right) - Dst.Left);
  const double sy = double(int64_t(Src.Bottom) - Src.Top) / (int64_t(Dst.Bottom) - Dst.Top);
  const int64_t l = std::max<int64_t>(Dst.Left, 0), t = std::max<int64_t>(Dst.Top, 0);
  const int64_t r = std::min<int64_t>(Dst.Right, Width), b = std::min<int64_t>(Dst.Bottom, Height);
  const double s0 = Src.Left + (l - Dst.Left) * sx, s1 = Src.Left + (r - Dst.Left) * sx;
  const double u0 = Src.Top + (t - Dst.Top) * sy, u1 = Src.Top + (b - Dst.Top) * sy;
  Dst = TRect{int(l), int(t), int(r), int(b)};
  const int sl = int(std::floor(s0)), st = int(std::floor(u0));
  Src = TRect{sl, st, std::max(sl + 1, int(std::ceil(s1))), std::max(st + 1, int(std::ceil(u1)))};
  return true;
}

void IEVDrawBorder(TIEBitmap* Target, bool SetAlpha, TColor Colour, int l, int t, int r, int b, int Pen)
{
  if (!Target || Target->GetPixelFormat() != ie24RGB || Pen <= 0) return;
  const int W = Target->GetWidth(), H = Target->GetHeight();
  TIEBitmap* alpha = SetAlpha && Target->GetHasAlphaChannel() ? Target->GetAlphaChannel() : nullptr;
  const TRGB c{uint8_t(Colour >> 16), uint8_t(Colour >> 8), uint8_t(Colour)};
  auto span = [&](int y, int64_t a, int64_t z) {
    a = std::max<int64_t>(a, 0), z = std::min<int64_t>(z, W - 1);
    if (a > z) return;
    auto* row = static_cast<TRGB*>(Target->GetScanLine(y));
    std::fill(row + a, row + z + 1, c);
    if (alpha) std::memset(static_cast<uint8_t*>(alpha->GetScanLine(y)) + a, 255, size_t(z - a + 1));
  };
  const int64_t pen = Pen;
  for (int64_t y = std::max<int64_t>(t, 0); y <= std::min<int64_t>(b, H - 1); y++) {
    if (y < t + pen || y > b - pen) {
      span(int(y), l, r);
    } else {
      span(int(y), l, std::min<int64_t>(int64_t(l) + pen - 1, r));
      span(int(y), std::max<int64_t>(int64_t(r) - pen + 1, l), r);
    }
  }
}

namespace {
int NearestEntry(TIEBitmap* B, TRGB c)
{
  int best = 0;
  int64_t bestD = INT64_MAX;
  for (int i = 0, n = B->GetPaletteLen(); i < n; i++) {
    const TRGB p = B->GetPalette(i);
    const int64_t d = int64_t(p.r - c.r) * (p.r - c.r) + int64_t(p.g - c.g) * (p.g - c.g) +
                      int64_t(p.b - c.b) * (p.b - c.b);
    if (d < bestD) bestD = d, best = i;
  }
  return best;
}
} // namespace

void IEVMergeChanged(TIEBitmap* Bitmap, TIEBitmap* Before, TIEBitmap* After)
{
  const TIEPixelFormat fmt = Bitmap->GetPixelFormat();
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  // The drawing in the image's own format, for the formats that convert pixel by pixel.
  TIEBitmap converted;
  const bool direct = fmt == ie24RGB || fmt == ie8p;
  if (!direct) {
    converted.Assign(After);
    converted.SetPixelFormat(fmt);
  }
  const size_t bytes = size_t(IEBitsPerPixel[fmt] / 8);
  std::vector<uint8_t> changed(static_cast<size_t>(W), 0);
  // Palette look-ups repeat for the few colours a drawing uses.
  TRGB lastColour{0, 0, 0};
  int lastIndex = -1;
  for (int y = 0; y < H; y++) {
    const auto* b = static_cast<const TRGB*>(Before->GetScanLine(y));
    const auto* a = static_cast<const TRGB*>(After->GetScanLine(y));
    bool any = false;
    for (int x = 0; x < W; x++) {
      changed[size_t(x)] = b[x].r != a[x].r || b[x].g != a[x].g || b[x].b != a[x].b;
      any |= changed[size_t(x)] != 0;
    }
    if (!any) continue;
    std::vector<TRGB> drawn(a, a + W);
    const uint8_t* conv = direct ? nullptr : static_cast<const uint8_t*>(converted.GetScanLine(y));
    std::vector<uint8_t> convRow;
    if (conv) convRow.assign(conv, conv + converted.GetRowLen());
    auto* d = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < W; x++) {
      if (!changed[size_t(x)]) continue;
      switch (fmt) {
      case ie24RGB:
        reinterpret_cast<TRGB*>(d)[x] = drawn[size_t(x)];
        break;
      case ie8p: {
        const TRGB c = drawn[size_t(x)];
        if (lastIndex < 0 || c.r != lastColour.r || c.g != lastColour.g || c.b != lastColour.b)
          lastColour = c, lastIndex = NearestEntry(Bitmap, c);
        d[x] = uint8_t(lastIndex);
        break;
      }
      case ie1g: {
        const uint8_t bit = uint8_t(0x80 >> (x & 7));
        if (convRow[size_t(x) >> 3] & bit)
          d[x >> 3] |= bit;
        else
          d[x >> 3] &= uint8_t(~bit);
        break;
      }
      default:
        std::memcpy(d + size_t(x) * bytes, convRow.data() + size_t(x) * bytes, bytes);
        break;
      }
    }
  }
}

bool IEVUniformColour(const TIEVObject& Obj)
{
  const bool noBrush = Obj.BrushStyle == bsClear ||
                       (Obj.BrushStyle == bsSolid && ColorToRGB(Obj.BrushColor) == ColorToRGB(Obj.PenColor));
  switch (Obj.Kind) {
  case iekARC:
  case iekRULER:
  case iekANGLE:
    return true;
  case iekLINE:
    return noBrush || ((Obj.BeginShape != iesINARROW && Obj.BeginShape != iesOUTARROW) &&
                       (Obj.EndShape != iesINARROW && Obj.EndShape != iesOUTARROW));
  case iekBOX:
    return noBrush && !Obj.BoxHighLight;
  case iekELLIPSE:
  case iekPOLYLINE:
  case iekTEXT:
    return noBrush;
  default:
    return false;
  }
}

namespace {

// The column sums of the 2:1 blend over a block of 16 work pixels from all four work rows at
// once ([1 3 3 1] down; a null row adds nothing), stored over the block's zero sums: the alpha
// weighted by the row's tap into Va and, unless Vb is null, the weighted colours (B, G, R pulled
// out of the 48 interleaved bytes by byte shuffles) into Vb, Vg, Vr. The same integers as the
// scalar loop's.
__attribute__((target("avx2"))) void SumRows16Avx2(int32_t* Va, int32_t* Vb, int32_t* Vg, int32_t* Vr,
                                                   const uint8_t* const* A, const uint8_t* const* C, int I)
{
  static const int kW[4] = {1, 3, 3, 1};
  __m256i sa0 = _mm256_setzero_si256(), sa1 = sa0;
  __m256i sc[3][2] = {{sa0, sa0}, {sa0, sa0}, {sa0, sa0}};
  struct TMasks
  {
    alignas(16) uint8_t M[3][3][16];
    TMasks()
    {
      for (int ch = 0; ch < 3; ch++)
        for (int k = 0; k < 3; k++)
          for (int j = 0; j < 16; j++) {
            const int b = 3 * j + ch;
            M[ch][k][j] = b / 16 == k ? uint8_t(b % 16) : uint8_t(0x80);
          }
    }
  };
  static const TMasks masks;
  for (int k = 0; k < 4; k++) {
    if (!A[k]) continue;
    const __m128i a8 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(A[k] + I));
    if (_mm_testz_si128(a8, a8)) continue;
    const __m256i w = _mm256_set1_epi32(kW[k]);
    const __m256i wa0 = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(a8), w);
    const __m256i wa1 = _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(a8, 8)), w);
    sa0 = _mm256_add_epi32(sa0, wa0);
    sa1 = _mm256_add_epi32(sa1, wa1);
    if (!Vb) continue;
    const uint8_t* c = C[k] + ptrdiff_t(I) * 3;
    const __m128i c0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c));
    const __m128i c1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 16));
    const __m128i c2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(c + 32));
    for (int ch = 0; ch < 3; ch++) {
      const auto* m = reinterpret_cast<const __m128i*>(masks.M[ch]);
      const __m128i v = _mm_or_si128(
          _mm_or_si128(_mm_shuffle_epi8(c0, _mm_load_si128(m)), _mm_shuffle_epi8(c1, _mm_load_si128(m + 1))),
          _mm_shuffle_epi8(c2, _mm_load_si128(m + 2)));
      sc[ch][0] = _mm256_add_epi32(sc[ch][0], _mm256_mullo_epi32(_mm256_cvtepu8_epi32(v), wa0));
      sc[ch][1] =
          _mm256_add_epi32(sc[ch][1], _mm256_mullo_epi32(_mm256_cvtepu8_epi32(_mm_srli_si128(v, 8)), wa1));
    }
  }
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Va), sa0);
  _mm256_storeu_si256(reinterpret_cast<__m256i*>(Va + 8), sa1);
  if (!Vb) return;
  int32_t* out[3] = {Vb, Vg, Vr};
  for (int ch = 0; ch < 3; ch++) {
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[ch]), sc[ch][0]);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out[ch] + 8), sc[ch][1]);
  }
}

// The [1 3 3 1] taps across for eight target pixels: V[2j] + 3 V[2j+1] + 3 V[2j+2] + V[2j+3].
__attribute__((target("avx2"))) inline __m256i Evens(__m256i A, __m256i B)
{
  const __m256 s = _mm256_shuffle_ps(_mm256_castsi256_ps(A), _mm256_castsi256_ps(B), _MM_SHUFFLE(2, 0, 2, 0));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(s), _MM_SHUFFLE(3, 1, 2, 0));
}

__attribute__((target("avx2"))) inline __m256i Odds(__m256i A, __m256i B)
{
  const __m256 s = _mm256_shuffle_ps(_mm256_castsi256_ps(A), _mm256_castsi256_ps(B), _MM_SHUFFLE(3, 1, 3, 1));
  return _mm256_permute4x64_epi64(_mm256_castps_si256(s), _MM_SHUFFLE(3, 1, 2, 0));
}

__attribute__((target("avx2"))) inline __m256i Taps8(const int32_t* V)
{
  const __m256i e0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(V));
  const __m256i e1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(V + 8));
  const __m256i f0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(V + 2));
  const __m256i f1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(V + 10));
  const __m256i mid = _mm256_add_epi32(Odds(e0, e1), Evens(f0, f1));
  return _mm256_add_epi32(_mm256_add_epi32(Evens(e0, e1), Odds(f0, f1)),
                          _mm256_add_epi32(mid, _mm256_add_epi32(mid, mid)));
}

// N / (64 x 255) for 0 <= N < 2^23, exactly: a float estimate, then one correction each way.
__attribute__((target("avx2"))) inline __m256i DivFull(__m256i N)
{
  constexpr int kFull = 64 * 255;
  __m256i q = _mm256_cvttps_epi32(_mm256_mul_ps(_mm256_cvtepi32_ps(N), _mm256_set1_ps(1.0f / kFull)));
  const __m256i r = _mm256_sub_epi32(N, _mm256_mullo_epi32(q, _mm256_set1_epi32(kFull)));
  q = _mm256_add_epi32(q, _mm256_cmpgt_epi32(_mm256_setzero_si256(), r));
  return _mm256_sub_epi32(q, _mm256_cmpgt_epi32(r, _mm256_set1_epi32(kFull - 1)));
}

// Byte shuffles between eight packed BGR pixels (24 bytes: 16 + 8) and one channel's 8 bytes.
struct TBgrMasks
{
  alignas(16) uint8_t Out[3][2][16]; // [channel][first 16 / last 8 bytes] -> channel bytes
  alignas(16) uint8_t In[3][2][16];  // channel bytes -> [first 16 / last 8 bytes]
  TBgrMasks()
  {
    for (int ch = 0; ch < 3; ch++)
      for (int part = 0; part < 2; part++)
        for (int j = 0; j < 16; j++) {
          const int b = 3 * j + ch; // pixel j's byte
          Out[ch][part][j] = j < 8 && b / 16 == part ? uint8_t(b % 16) : uint8_t(0x80);
          const int k = 16 * part + j; // a byte of the 24
          In[ch][part][j] = k < 24 && k % 3 == ch ? uint8_t(k / 3) : uint8_t(0x80);
        }
  }
};

// Blends eight target pixels from their column sums (see IEVBlendWork's scalar loop: the same
// integers, and a pixel of no alpha comes out as it was).
__attribute__((target("avx2"))) void Blend8Avx2(uint8_t* P, const int32_t* Va, const int32_t* Vb,
                                                const int32_t* Vg, const int32_t* Vr, const TRGB* Uniform)
{
  constexpr int kFull = 64 * 255;
  const __m256i A = Taps8(Va);
  if (_mm256_testz_si256(A, A)) return;
  static const TBgrMasks masks;
  const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(P));
  const __m128i hi = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(P + 16));
  const __m256i keep = _mm256_sub_epi32(_mm256_set1_epi32(kFull), A);
  __m128i out[3];
  for (int ch = 0; ch < 3; ch++) {
    const auto* m = reinterpret_cast<const __m128i*>(masks.Out[ch]);
    const __m128i bytes =
        _mm_or_si128(_mm_shuffle_epi8(lo, _mm_load_si128(m)), _mm_shuffle_epi8(hi, _mm_load_si128(m + 1)));
    __m256i c;
    if (Uniform) {
      const int u = ch == 0 ? Uniform->b : ch == 1 ? Uniform->g : Uniform->r;
      c = _mm256_mullo_epi32(A, _mm256_set1_epi32(u));
    } else {
      c = Taps8(ch == 0 ? Vb : ch == 1 ? Vg : Vr);
    }
    const __m256i n =
        _mm256_add_epi32(_mm256_add_epi32(_mm256_mullo_epi32(_mm256_cvtepu8_epi32(bytes), keep), c),
                         _mm256_set1_epi32(kFull / 2));
    const __m256i q = DivFull(n);
    // Eight values of 0..255 back to eight bytes.
    const __m256i w = _mm256_packus_epi16(_mm256_packus_epi32(q, q), _mm256_setzero_si256());
    out[ch] =
        _mm256_castsi256_si128(_mm256_permutevar8x32_epi32(w, _mm256_setr_epi32(0, 4, 1, 1, 1, 1, 1, 1)));
  }
  __m128i res[2];
  for (int part = 0; part < 2; part++) {
    __m128i r = _mm_setzero_si128();
    for (int ch = 0; ch < 3; ch++)
      r = _mm_or_si128(
          r, _mm_shuffle_epi8(out[ch], _mm_load_si128(reinterpret_cast<const __m128i*>(masks.In[ch][part]))));
    res[part] = r;
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(P), res[0]);
  _mm_storel_epi64(reinterpret_cast<__m128i*>(P + 16), res[1]);
}

using TBlend8 = void (*)(uint8_t*, const int32_t*, const int32_t*, const int32_t*, const int32_t*,
                         const TRGB*);
const TBlend8 kBlend8 = __builtin_cpu_supports("avx2") ? Blend8Avx2 : nullptr;

using TSumRows16 = void (*)(int32_t*, int32_t*, int32_t*, int32_t*, const uint8_t* const*,
                            const uint8_t* const*, int);
const TSumRows16 kSumRows16 = __builtin_cpu_supports("avx2") ? SumRows16Avx2 : nullptr;

} // namespace

namespace {
// AlphaRow gives a work row's coverage; outside the window (ax0..ax1, ay0..ay1) it counts as none.
template <class TAlphaRow>
void BlendWork(TBitmap* Target, TBitmap* Rgb, TAlphaRow&& AlphaRow, int ax0, int ax1, int ay0, int ay1, int x,
               int y, int w, int h, int Factor, const TRGB* Uniform)
{
  const int TW = Target->Width(), TH = Target->Height(), WW = Rgb->Width(), WH = Rgb->Height();
  if (w <= 0 || h <= 0) return;
  if (Factor == 1) {
    const int x0 = std::max({x, ax0, 0}), x1 = std::min({x + w, ax1 + 1, TW, WW});
    for (int r = std::max({y, ay0, 0}); r < std::min({y + h, ay1 + 1, TH, WH}); r++) {
      auto* d = static_cast<uint8_t*>(Target->ScanLine(r));
      const auto* c = static_cast<const uint8_t*>(Rgb->ScanLine(r));
      const uint8_t* a = AlphaRow(r);
      for (int k = x0; k < x1; k++) {
        const int al = a[k];
        if (al == 0) continue;
        const uint8_t src[3] = {Uniform ? Uniform->b : c[k * 3], Uniform ? Uniform->g : c[k * 3 + 1],
                                Uniform ? Uniform->r : c[k * 3 + 2]};
        for (int ch = 0; ch < 3; ch++) {
          const int i = k * 3 + ch;
          d[i] = uint8_t((src[ch] * al + d[i] * (255 - al) + 127) / 255);
        }
      }
    }
    return;
  }
  // Target pixel X covers work columns 2X and 2X + 1; its filter reaches 2X - 1 .. 2X + 2. The
  // filter runs down the columns first (sums weighted by alpha), then across. The sums are
  // integers, so their order does not change a pixel.
  static constexpr int kWeight[4] = {1, 3, 3, 1};
  const int dx0 = std::max((x - 2) / 2, 0), dx1 = std::min((x + w + 2) / 2, TW - 1);
  const int dy0 = std::max((y - 2) / 2, 0), dy1 = std::min((y + h + 2) / 2, TH - 1);
  if (dx0 > dx1) return;
  const int sx0 = 2 * dx0 - 1, n = 2 * (dx1 - dx0) + 4;
  constexpr int kBlock = 16;
  // Room past the end for the eight-pixel blend's loads (zeros, never summed into).
  // The sums are zero between rows (each row zeroes the blocks it summed), so the buffers are
  // kept for the thread's next blend, grown with zeros.
  struct TSums
  {
    std::vector<int32_t> A, B, G, R;
  };
  thread_local TSums sums;
  if (sums.A.size() < static_cast<size_t>(n) + 16)
    for (auto* v : {&sums.A, &sums.B, &sums.G, &sums.R})
      v->resize(static_cast<size_t>(n) + 16, 0);
  std::vector<int32_t>&va = sums.A, &vb = sums.B, &vg = sums.G, &vr = sums.R;
  const int iLo = std::max({0, -sx0, ax0 - sx0}), iHi = std::min({n, WW - sx0, ax1 + 1 - sx0});
  // Objects land anywhere on a target far larger than the caches: the lines of its rows are
  // asked for now, to arrive while the work rows are summed.
  for (int Y = dy0; Y <= dy1; Y++) {
    const auto* row = static_cast<const uint8_t*>(Target->ScanLine(Y));
    for (int b = dx0 * 3; b < dx1 * 3 + 3; b += 64)
      __builtin_prefetch(row + b, 1, 3);
    __builtin_prefetch(row + dx1 * 3 + 2, 1, 3);
  }
  thread_local std::vector<int> written; // the blocks a target row summed into (zeroed after it)
  for (int Y = dy0; Y <= dy1; Y++) {
    int lo = n, hi = 0; // the columns some row put alpha in
    // The four work rows under this target row (null: outside the work bitmap or the window).
    const uint8_t* ar[4];
    const uint8_t* cr[4];
    for (int k = 0; k < 4; k++) {
      const int sy = 2 * Y - 1 + k;
      const bool in = !(sy < 0 || sy >= WH || sy < ay0 || sy > ay1);
      ar[k] = in ? AlphaRow(sy) + sx0 : nullptr;
      cr[k] = in ? static_cast<const uint8_t*>(Rgb->ScanLine(sy)) + ptrdiff_t(sx0) * 3 : nullptr;
    }
    written.clear();
    for (int i = iLo; i < iHi; i += kBlock) {
      const int m = std::min(kBlock, iHi - i);
      // Thin shapes leave most of their box empty: blocks empty in all four rows are skipped.
      bool empty = true;
      for (int k = 0; k < 4 && empty; k++) {
        if (!ar[k]) continue;
        if (m == kBlock) {
          uint64_t two[2];
          std::memcpy(two, ar[k] + i, 16);
          empty = !(two[0] | two[1]);
        } else {
          for (int j = 0; j < m; j++)
            empty &= !ar[k][i + j];
        }
      }
      if (empty) continue;
      written.push_back(i);
      lo = std::min(lo, i), hi = std::max(hi, i + m);
      int32_t* pa = va.data() + i;
      if (m == kBlock && kSumRows16) {
        kSumRows16(pa, Uniform ? nullptr : vb.data() + i, vg.data() + i, vr.data() + i, ar, cr, i);
        continue;
      }
      for (int k = 0; k < 4; k++) {
        if (!ar[k]) continue;
        const uint8_t* al = ar[k] + i;
        const int wy = kWeight[k];
        if (Uniform) {
          for (int j = 0; j < m; j++)
            pa[j] += wy * al[j];
        } else {
          int32_t *pb = vb.data() + i, *pg = vg.data() + i, *pr = vr.data() + i;
          const uint8_t* cc = cr[k] + ptrdiff_t(i) * 3;
          for (int j = 0; j < m; j++) {
            const int wa = wy * al[j];
            pa[j] += wa;
            pb[j] += wa * cc[3 * j];
            pg[j] += wa * cc[3 * j + 1];
            pr[j] += wa * cc[3 * j + 2];
          }
        }
      }
    }
    if (lo > hi) continue;
    auto* d = static_cast<uint8_t*>(Target->ScanLine(Y));
    constexpr int kFull = 64 * 255;
    // Only the target pixels whose filter meets a summed column: the runs of summed blocks (a
    // thin outline sums a few blocks at each side), each pixel once.
    auto blendRange = [&](int X0, int X1) {
      int X = X0;
      if (kBlend8)
        for (; X + 7 <= X1; X += 8) {
          const size_t i = size_t(2 * (X - dx0));
          kBlend8(d + size_t(X) * 3, va.data() + i, vb.data() + i, vg.data() + i, vr.data() + i, Uniform);
        }
      for (; X <= X1; X++) {
        const size_t i = size_t(2 * (X - dx0));
        const int A = va[i] + 3 * va[i + 1] + 3 * va[i + 2] + va[i + 3];
        if (!A) continue;
        int cb, cg, cr;
        if (Uniform) {
          cb = A * Uniform->b, cg = A * Uniform->g, cr = A * Uniform->r;
        } else {
          cb = vb[i] + 3 * vb[i + 1] + 3 * vb[i + 2] + vb[i + 3];
          cg = vg[i] + 3 * vg[i + 1] + 3 * vg[i + 2] + vg[i + 3];
          cr = vr[i] + 3 * vr[i + 1] + 3 * vr[i + 2] + vr[i + 3];
        }
        uint8_t* p = d + size_t(X) * 3;
        p[0] = uint8_t((p[0] * (kFull - A) + cb + kFull / 2) / kFull);
        p[1] = uint8_t((p[1] * (kFull - A) + cg + kFull / 2) / kFull);
        p[2] = uint8_t((p[2] * (kFull - A) + cr + kFull / 2) / kFull);
      }
    };
    int done = dx0 - 1; // the last target pixel blended
    for (size_t b = 0; b < written.size();) {
      const int runLo = written[b];
      int runHi = std::min(runLo + kBlock, iHi);
      for (b++; b < written.size() && written[b] <= runHi + kBlock; b++)
        runHi = std::min(written[b] + kBlock, iHi);
      const int X0 = std::max(done + 1, dx0 + std::max(0, (runLo - 3) / 2));
      const int X1 = std::min(dx1, dx0 + runHi / 2);
      if (X0 <= X1) blendRange(X0, X1);
      done = std::max(done, X1);
    }
    // Back to zero sums for the next row, block by block.
    for (const int i : written) {
      std::fill_n(va.data() + i, kBlock, 0);
      if (!Uniform) {
        std::fill_n(vb.data() + i, kBlock, 0);
        std::fill_n(vg.data() + i, kBlock, 0);
        std::fill_n(vr.data() + i, kBlock, 0);
      }
    }
  }
}

} // namespace

void IEVBlendWork(TBitmap* Target, TBitmap* Rgb, TIEBitmap* Alpha, int x, int y, int w, int h, int Factor,
                  const TRGB* Uniform)
{
  // The alpha's own size bounds what is read of it (its block reads sixteen bytes at a time).
  const int aw = Alpha->GetWidth(), ah = Alpha->GetHeight();
  if (Alpha->Location() == ieMemory) {
    BlendWork(
        Target, Rgb, [Alpha](int r) { return static_cast<const uint8_t*>(Alpha->GetScanLine(r)); }, 0, aw - 1,
        0, ah - 1, x, y, w, h, Factor, Uniform);
    return;
  }
  // A bitmap kept in a file maps two rows at a time, and the blend holds four consecutive ones:
  // each is copied into a row of its own.
  thread_local std::vector<uint8_t> copies[4];
  BlendWork(
      Target, Rgb,
      [Alpha, aw](int r) {
        std::vector<uint8_t>& v = copies[r & 3];
        v.resize(static_cast<size_t>(aw) + 16);
        std::memcpy(v.data(), Alpha->GetScanLine(r), static_cast<size_t>(aw));
        return static_cast<const uint8_t*>(v.data());
      },
      0, aw - 1, 0, ah - 1, x, y, w, h, Factor, Uniform);
}

void IEVBlendWorkWithin(TBitmap* Target, TBitmap* Rgb, TBitmap* Alpha, int x, int y, int w, int h, int Factor,
                        const TRGB* Uniform)
{
  BlendWork(
      Target, Rgb, [Alpha](int r) { return static_cast<const uint8_t*>(Alpha->ScanLine(r)); }, x, x + w - 1,
      y, y + h - 1, x, y, w, h, Factor, Uniform);
}

void IEVDrawPolyline(TCanvas* Canvas, const std::vector<TPoint>& Points, bool Closed, int Width, int Height,
                     int Pen)
{
  if (Points.empty()) return;
  if (!IEVPolygonTooLarge(Points.data(), int(Points.size()))) {
    if (Closed)
      Canvas->Polygon(Points);
    else
      Canvas->Polyline(Points);
    return;
  }
  const double m = double(Pen) + 2;
  const double lo[2] = {-m, -m}, hi[2] = {Width + m, Height + m};
  if (Closed) {
    // Sutherland-Hodgman against the four sides; the new edges lie outside the target.
    std::vector<std::pair<double, double>> poly;
    for (const TPoint& p : Points)
      poly.emplace_back(p.X, p.Y);
    for (int side = 0; side < 4 && !poly.empty(); side++) {
      const int axis = side / 2;
      const bool low = side % 2 == 0;
      const double edge = low ? lo[axis] : hi[axis];
      auto inside = [&](const std::pair<double, double>& q) {
        const double v = axis == 0 ? q.first : q.second;
        return low ? v >= edge : v <= edge;
      };
      std::vector<std::pair<double, double>> out;
      for (size_t i = 0; i < poly.size(); i++) {
        const auto& a = poly[i];
        const auto& b = poly[(i + 1) % poly.size()];
        const bool ia = inside(a), ib = inside(b);
        if (ia) out.push_back(a);
        if (ia != ib) {
          const double av = axis == 0 ? a.first : a.second, bv = axis == 0 ? b.first : b.second;
          const double t = (edge - av) / (bv - av);
          out.emplace_back(a.first + t * (b.first - a.first), a.second + t * (b.second - a.second));
        }
      }
      poly = std::move(out);
    }
    std::vector<TPoint> pts;
    for (const auto& q : poly)
      pts.push_back(TPoint{int(std::lround(q.first)), int(std::lround(q.second))});
    if (pts.size() >= 2) Canvas->Polygon(pts);
    return;
  }
  // Open: each segment cut on its own; the visible pieces drawn as runs.
  std::vector<TPoint> run;
  auto flush = [&] {
    if (run.size() >= 2) Canvas->Polyline(run);
    run.clear();
  };
  for (size_t i = 1; i < Points.size(); i++) {
    int x1 = Points[i - 1].X, y1 = Points[i - 1].Y, x2 = Points[i].X, y2 = Points[i].Y;
    const bool whole = !IEVShapeTooLarge(x1, y1, x2, y2);
    if (!IEVClipSegment(x1, y1, x2, y2, Width, Height, Pen)) {
      flush();
      continue;
    }
    if (run.empty() || run.back().X != x1 || run.back().Y != y1) {
      flush();
      run.push_back(TPoint{x1, y1});
    }
    run.push_back(TPoint{x2, y2});
    if (!whole) flush();
  }
  flush();
}
