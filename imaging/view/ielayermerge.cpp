// Layer merging: the pixel work (IELayersMerge) and the view's operations that pick two layers
// and put their merge in their place.
#include "imaging/view/ielayermerge.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <vector>

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "imaging/core/ieblend.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieconvrows.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/iestretch.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"

namespace {
// A layer's pixels at its display size in ie24RGB: its own bitmap when it already is, else a
// converted and resampled copy (the layer's bitmap is never touched).
struct TMergeSource
{
  TIEBitmap* Bmp = nullptr;
  TIEBitmap* Alpha = nullptr; // nullptr: opaque
  std::unique_ptr<TIEBitmap> Own;
  int X = 0, Y = 0, W = 0, H = 0;
  int Transparency = 255;
};

void Prepare(TIELayer* L, TResampleFilter Filter, TMergeSource& s)
{
  TIEBitmap* b = L->Bitmap();
  s.W = L->GetWidth();
  s.H = L->GetHeight();
  s.X = L->PosX;
  s.Y = L->PosY;
  s.Transparency = std::clamp(L->Transparency, 0, 255);
  if (!b || b->GetWidth() < 1 || b->GetHeight() < 1 || s.W < 1 || s.H < 1) {
    s.W = s.H = 0;
    return;
  }
  if (b->GetPixelFormat() != ie24RGB || b->GetWidth() != s.W || b->GetHeight() != s.H) {
    s.Own = std::make_unique<TIEBitmap>();
    s.Own->SetLocation(ieMemory);
    s.Own->Assign(b);
    if (s.Own->GetPixelFormat() != ie24RGB) s.Own->ConvertToPixelFormat(ie24RGB);
    if (s.Own->GetWidth() != s.W || s.Own->GetHeight() != s.H)
      _IEResampleIEBitmap2(s.Own.get(), Filter, s.W, s.H, nullptr, nullptr);
    b = s.Own.get();
  }
  s.Bmp = b;
  if (b->GetHasAlphaChannel() && !b->GetAlphaChannel()->Full()) s.Alpha = b->GetAlphaChannel();
}

// The mask as ie8g gray values at its display size.
void PrepareMask(TIELayer* M, TMergeSource& s)
{
  TIEBitmap* b = M->Bitmap();
  s.W = M->GetWidth();
  s.H = M->GetHeight();
  s.X = M->PosX;
  s.Y = M->PosY;
  if (!b || b->GetWidth() < 1 || b->GetHeight() < 1 || s.W < 1 || s.H < 1) {
    s.W = s.H = 0;
    return;
  }
  if (b->GetPixelFormat() != ie8g) {
    s.Own = std::make_unique<TIEBitmap>();
    s.Own->SetLocation(ieMemory);
    s.Own->Assign(b);
    s.Own->ConvertToPixelFormat(ie8g);
    b = s.Own.get();
  }
  if (b->GetWidth() != s.W || b->GetHeight() != s.H) {
    auto stretched = std::make_unique<TIEBitmap>();
    stretched->SetLocation(ieMemory);
    stretched->Allocate(s.W, s.H, ie8g);
    _IEBmpStretchEx(b, stretched.get(), nullptr, nullptr);
    s.Own = std::move(stretched);
    b = s.Own.get();
  }
  s.Bmp = b;
}

// Round((B x a2 + L x k) / A) of the over-blend, exactly: with a1 and a2 in 0..255 the weights
// are wu = 255 a2 and wl = (255 - a2) a1 over den = wu + wl, so the quotient is a fraction of
// integers; a float reciprocal gives it to within one, an integer remainder fixes it and rounds
// halves to even.
inline uint8_t Over(int B, int L, int wu, int wl, int den, float inv)
{
  const int num = B * wu + L * wl;
  int q = static_cast<int>(static_cast<float>(num) * inv);
  int r = num - q * den;
  if (r < 0) {
    --q;
    r += den;
  } else if (r >= den) {
    ++q;
    r -= den;
  }
  if (2 * r > den || (2 * r == den && (q & 1))) ++q;
  return static_cast<uint8_t>(q);
}

// 1 / den for every denominator of the over-blend (0 to 255 x 255): no division per pixel.
const float* Reciprocals()
{
  static const std::vector<float> table = [] {
    std::vector<float> t(65026, 0.0f);
    for (int i = 1; i <= 65025; ++i)
      t[static_cast<size_t>(i)] = 1.0f / static_cast<float>(i);
    return t;
  }();
  return table.data();
}

// Destinations of at least this many bytes (picture and alpha) are written with streaming stores.
constexpr int64_t kStreamBytes = int64_t(32) << 20;

using TOverRow = void (*)(const uint8_t*, const uint8_t*, int, const uint8_t*, const uint8_t*, int, uint8_t*,
                          uint8_t*, int);

// True when the n bytes at p are all 255.
bool AllOpaque(const uint8_t* p, int n)
{
  uint8_t all = 255;
  for (int i = 0; i < n; ++i)
    all &= p[i];
  return all == 255;
}

// Writes every pixel and alpha of Dest; true when every byte of its alpha rows is 255 (the
// bands look at each row they wrote while all before it were opaque, instead of one more pass
// over the whole alpha channel on the calling thread).
bool MergeRows(TMergeSource& lo, TMergeSource& up, TMergeSource& mk, bool HasMask, TIEBitmap* Dest, int ox,
               int oy, TColor Background, TIERenderOperation Op)
{
  const TRGB bg = TColor2TRGB(Background);
  TIEBitmap* da = Dest->GetAlphaChannel();
  const int dw = Dest->GetWidth(), dh = Dest->GetHeight();
  const int lt = lo.Transparency, ut = up.Transparency;
  // Another operation or a mask: the blended colours and the upper alphas of a span are made
  // first, then go through the same over-blend.
  const bool plain = Op == ielNormal && !HasMask;
  // A destination far larger than the caches is written past them: its lines need not be read
  // in first, which at eight threads is a quarter of the traffic.
  const TOverRow over = int64_t(dw) * dh * 4 >= kStreamBytes ? IEMergeOverRowStream : IEMergeOverRow;
  // Rows are independent: bands of them over the threads, each with its own span buffers.
  const int bands = IEParallelBands(dh, int64_t(dw) * 16, Dest, da, lo.Bmp, lo.Alpha, up.Bmp, up.Alpha,
                                    HasMask ? mk.Bmp : nullptr);
  const int alphaRow = da->GetRowLen();
  // A file-located bitmap maps one row at a time: where two sources are one bitmap (a layer
  // merged with itself, layers that show one image) the earlier one's row is copied before the
  // later one is asked for. Sources in memory are read in place.
  TIEBitmap* const sources[5] = {lo.Bmp, lo.Alpha, up.Bmp, up.Alpha, HasMask ? mk.Bmp : nullptr};
  bool copied[5] = {};
  for (int i = 0; i < 5; ++i)
    for (int j = i + 1; j < 5; ++j)
      copied[i] = copied[i] || (sources[i] && sources[i] == sources[j] && sources[i]->Location() == ieFile);
  std::atomic<bool> clear{false};
  IEParallelBandsRun(
      dh, bands,
      [&](int first, int last, TIEBandRows&) {
        bool opaque = true;
        std::vector<TRGB> blended(plain ? 0 : static_cast<size_t>(dw));
        std::vector<uint8_t> upperA(plain ? 0 : static_cast<size_t>(dw));
        std::vector<uint8_t> kept[5];
        auto rowOf = [&](int k, int64_t y) -> const void* {
          const auto* r = static_cast<const uint8_t*>(sources[k]->GetScanLine(int(y)));
          if (!copied[k]) return r;
          kept[k].assign(r, r + sources[k]->GetRowLen());
          return kept[k].data();
        };
        for (int row = first; row < last; ++row) {
          const int Y = row + oy;
          // 64 bits: a layer (or its mask) may lie near the ends of the int range.
          const int64_t y1 = int64_t(Y) - lo.Y, y2 = int64_t(Y) - up.Y, y3 = int64_t(Y) - mk.Y;
          const bool rowL = y1 >= 0 && y1 < lo.H, rowU = y2 >= 0 && y2 < up.H,
                     rowM = HasMask && y3 >= 0 && y3 < mk.H;
          const TRGB* pl = rowL ? static_cast<const TRGB*>(rowOf(0, y1)) : nullptr;
          const uint8_t* al = rowL && lo.Alpha ? static_cast<const uint8_t*>(rowOf(1, y1)) : nullptr;
          const TRGB* pu = rowU ? static_cast<const TRGB*>(rowOf(2, y2)) : nullptr;
          const uint8_t* au = rowU && up.Alpha ? static_cast<const uint8_t*>(rowOf(3, y2)) : nullptr;
          const uint8_t* pm = rowM ? static_cast<const uint8_t*>(rowOf(4, y3)) : nullptr;
          auto* pd = static_cast<TRGB*>(Dest->GetScanLine(row));
          auto* ad = static_cast<uint8_t*>(da->GetScanLine(row));
          // Columns of the row each layer covers, as dest columns.
          auto col = [dw](int64_t v) { return static_cast<int>(std::clamp<int64_t>(v, 0, dw)); };
          const int l0 = rowL ? col(int64_t(lo.X) - ox) : 0, l1 = rowL ? col(int64_t(lo.X) + lo.W - ox) : 0;
          const int u0 = rowU ? col(int64_t(up.X) - ox) : 0, u1 = rowU ? col(int64_t(up.X) + up.W - ox) : 0;
          const int dl = ox - lo.X, du = ox - up.X;
          const int64_t dm = int64_t(ox) - mk.X;
          // The upper layer's alpha at dest column c: its own, its opacity and the mask (0 outside it).
          auto upperAlpha = [&](int c) {
            int a = std::min(au ? int(au[c + du]) : 255, ut);
            if (HasMask) {
              const int64_t m = c + dm;
              a = pm && m >= 0 && m < mk.W ? std::min(a, int(pm[m])) : 0;
            }
            return a;
          };
          // Walk the row in spans where the covering is the same.
          int points[6] = {0, l0, l1, u0, u1, dw};
          std::sort(points, points + 6);
          for (int k = 0; k < 5; ++k) {
            const int s = points[k], e = points[k + 1];
            if (s >= e) continue;
            const bool inL = s >= l0 && s < l1, inU = s >= u0 && s < u1;
            if (!inL && !inU) {
              std::fill(pd + s, pd + e, bg);
              std::memset(ad + s, 0, static_cast<size_t>(e - s));
            } else if (!inU) {
              std::memcpy(pd + s, pl + s + dl, static_cast<size_t>(e - s) * sizeof(TRGB));
              if (al)
                for (int c = s; c < e; ++c)
                  ad[c] = static_cast<uint8_t>(std::min(int(al[c + dl]), lt));
              else
                std::memset(ad + s, lt, static_cast<size_t>(e - s));
            } else if (!inL) {
              std::memcpy(pd + s, pu + s + du, static_cast<size_t>(e - s) * sizeof(TRGB));
              for (int c = s; c < e; ++c)
                ad[c] = static_cast<uint8_t>(upperAlpha(c));
            } else if (plain) {
              over(reinterpret_cast<const uint8_t*>(pu + s + du), au ? au + s + du : nullptr, ut,
                   reinterpret_cast<const uint8_t*>(pl + s + dl), al ? al + s + dl : nullptr, lt,
                   reinterpret_cast<uint8_t*>(pd + s), ad + s, e - s);
            } else {
              TRGB* bl = blended.data() + s;
              if (Op == ielNormal) {
                std::memcpy(bl, pu + s + du, static_cast<size_t>(e - s) * sizeof(TRGB));
              } else {
                std::memcpy(bl, pl + s + dl, static_cast<size_t>(e - s) * sizeof(TRGB));
                IEBlendRow(pu + s + du, bl, e - s, Op);
              }
              for (int c = s; c < e; ++c)
                upperA[static_cast<size_t>(c)] = static_cast<uint8_t>(upperAlpha(c));
              IEMergeOverRow(reinterpret_cast<const uint8_t*>(blended.data() + s), upperA.data() + s, 255,
                             reinterpret_cast<const uint8_t*>(pl + s + dl), al ? al + s + dl : nullptr, lt,
                             reinterpret_cast<uint8_t*>(pd + s), ad + s, e - s);
            }
          }
          opaque = opaque && AllOpaque(ad, alphaRow);
        }
        if (!opaque) clear.store(true, std::memory_order_relaxed);
      },
      [](int) {});
  return !clear.load(std::memory_order_relaxed);
}
} // namespace

void IELayersMerge(TIELayer* Lower, TIELayer* Upper, TIELayer* Mask, TIEBitmap* Dest, TResampleFilter Filter,
                   TColor Background, bool CropToLayers)
{
  if (!Lower || !Upper || !Dest) return;
  // Merging into one of the merged layers' own bitmaps goes through a copy.
  if (Dest == Lower->Bitmap() || Dest == Upper->Bitmap() || (Mask && Dest == Mask->Bitmap())) {
    TIEBitmap tmp;
    tmp.SetLocation(ieMemory);
    IELayersMerge(Lower, Upper, Mask, &tmp, Filter, Background, CropToLayers);
    Dest->Assign(&tmp);
    return;
  }
  TMergeSource lo, up, mk;
  Prepare(Lower, Filter, lo);
  Prepare(Upper, Filter, up);
  if (Mask) PrepareMask(Mask, mk);
  // Positions shifted together so that neither layer starts left of or above 0. Positions come
  // from files and may lie at the ends of the int range: shifted in 64 bits; layers that end up
  // more than the int range apart make an image too large to merge into, and a mask that far
  // off covers nothing of it.
  auto tooLarge = [] {
    throw EOutOfMemory("Layer merge: the layers lie too far apart to merge into one image");
  };
  auto shift = [&](int& V, int By, bool IsMask) {
    const int64_t v = int64_t(V) - By;
    if (!IsMask && v > INT32_MAX) tooLarge();
    V = SatInt32(v);
  };
  if (lo.X < 0) {
    shift(up.X, lo.X, false);
    shift(mk.X, lo.X, true);
    lo.X = 0;
  }
  if (up.X < 0) {
    shift(lo.X, up.X, false);
    shift(mk.X, up.X, true);
    up.X = 0;
  }
  if (lo.Y < 0) {
    shift(up.Y, lo.Y, false);
    shift(mk.Y, lo.Y, true);
    lo.Y = 0;
  }
  if (up.Y < 0) {
    shift(lo.Y, up.Y, false);
    shift(mk.Y, up.Y, true);
    up.Y = 0;
  }
  const int64_t W = std::max<int64_t>(int64_t(lo.W) + lo.X, int64_t(up.W) + up.X);
  const int64_t H = std::max<int64_t>(int64_t(lo.H) + lo.Y, int64_t(up.H) + up.Y);
  const int ox = CropToLayers ? std::min(lo.X, up.X) : 0;
  const int oy = CropToLayers ? std::min(lo.Y, up.Y) : 0;
  if (W - ox > INT32_MAX || H - oy > INT32_MAX)
    throw EOutOfMemory("Layer merge: the merged image of " + std::to_string(W - ox) + " x " +
                       std::to_string(H - oy) + " pixels is too large");
  // Every pixel and alpha of Dest is written below: a Dest of the right size and format keeps its
  // storage (and its alpha channel), which spares clearing fresh pages on every merge of a stack.
  const int dw = static_cast<int>(W - ox), dh = static_cast<int>(H - oy);
  if (Dest->GetWidth() != dw || Dest->GetHeight() != dh || Dest->GetPixelFormat() != ie24RGB)
    Dest->Allocate(dw, dh, ie24RGB);
  else if (Dest->GetHasAlphaChannel() &&
           (Dest->GetAlphaChannel()->GetWidth() != dw || Dest->GetAlphaChannel()->GetHeight() != dh))
    Dest->RemoveAlphaChannel();
  // No pixels (a layer of no width shown millions of rows high): no rows worth walking, and no
  // alpha, as the walk would have found.
  if (dw == 0 || dh == 0) {
    Dest->RemoveAlphaChannel();
    return;
  }
  Dest->GetAlphaChannel()->SetFull(false);
  if (MergeRows(lo, up, mk, Mask != nullptr, Dest, ox, oy, Background, Upper->Operation))
    Dest->RemoveAlphaChannel();
}

// ---- the view's side -----------------------------------------------------------------------

void TVavevOdView::LayersMergeTo(int a, int b, TIEBitmap* Dest)
{
  const int lo = std::min(a, b), hi = std::max(a, b);
  // hi < count first, so hi + 1 cannot overflow at INT_MAX (Layers refuses an index out of range).
  TIELayer* mask = hi >= 0 && hi < LayersCount() - 1 && Layers(hi + 1)->IsMask ? Layers(hi + 1) : nullptr;
  IELayersMerge(Layers(lo), Layers(hi), mask, Dest, ZoomFilter(), Background(), lo > 0);
}

void TVavevOdView::LayersMerge(int a, int b, bool RemoveUpper)
{
  const int lo = std::min(a, b), hi = std::max(a, b);
  // A layer merged with itself has no other layer to remove: it is replaced by the merge.
  if (lo == hi) RemoveUpper = false;
  TIELayer* low = Layers(lo);
  TIELayer* high = Layers(hi);
  auto merged = std::make_unique<TIELayer>(this, Layers(a)->Bitmap(), false);
  LayersMergeTo(a, b, merged->Bitmap());
  if (lo > 0) {
    merged->PosX = std::min(low->PosX, high->PosX);
    merged->PosY = std::min(low->PosY, high->PosY);
  }
  merged->Locked = low->Locked;
  merged->VisibleBox = low->VisibleBox;
  merged->Selectable = low->Selectable;
  if (RemoveUpper) {
    if (hi + 1 < LayersCount() && FLayers[static_cast<size_t>(hi + 1)]->IsMask)
      FLayers.erase(FLayers.begin() + hi + 1);
    FLayers.erase(FLayers.begin() + hi);
  }
  FLayers[static_cast<size_t>(lo)] = std::move(merged);
  FLayersCurrent = -1;
  SetLayersCurrent(lo);
}

// ---- the over-blend row ----------------------------------------------------------------------

void IEMergeOverRowPlain(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                         int LT, uint8_t* D, uint8_t* DA, int n)
{
  const float* rec = Reciprocals();
  for (int i = 0; i < n; ++i, U += 3, L += 3, D += 3) {
    const int a1 = std::min(LA ? int(LA[i]) : 255, LT), a2 = std::min(UA ? int(UA[i]) : 255, UT);
    const int wu = 255 * a2, wl = (255 - a2) * a1, den = wu + wl;
    DA[i] = static_cast<uint8_t>((den + 127) / 255);
    if (a2 == 255 || den == 0) {
      D[0] = U[0];
      D[1] = U[1];
      D[2] = U[2];
      continue;
    }
    const float inv = rec[den];
    D[0] = Over(U[0], L[0], wu, wl, den, inv);
    D[1] = Over(U[1], L[1], wu, wl, den, inv);
    D[2] = Over(U[2], L[2], wu, wl, den, inv);
  }
}

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
// Eight bytes widened to eight 32-bit lanes.
__attribute__((target("avx2"))) static inline __m256i bytes8(const uint8_t* p)
{
  return _mm256_cvtepu8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(p)));
}

// Eight pixels at a time, exactly as the AVX-512 form below: each channel the nearest even
// whole number to the float quotient num / den, num = (U - L) wu + L den (both products and
// their sum are whole numbers below 2^24, so exact without a fused multiply-add). The weights
// are made once per pixel in eight float lanes and spread over the 24 channel bytes of the eight
// pixels (three vectors of eight lanes).
__attribute__((target("avx2"))) void IEMergeOverRowAVX2(const uint8_t* U, const uint8_t* UA, int UT,
                                                        const uint8_t* L, const uint8_t* LA, int LT,
                                                        uint8_t* D, uint8_t* DA, int n)
{
  const __m256 f255 = _mm256_set1_ps(255.0f), one = _mm256_set1_ps(1.0f);
  const __m256 zero = _mm256_setzero_ps(), by255 = _mm256_set1_ps(1.0f / 255.0f);
  const __m256i ut = _mm256_set1_epi32(UT), lt = _mm256_set1_epi32(LT), opaque = _mm256_set1_epi32(255);
  // Pixel of each channel byte: bytes 0-7, 8-15 and 16-23 of eight BGR pixels.
  const __m256i spread0 = _mm256_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2);
  const __m256i spread1 = _mm256_setr_epi32(2, 3, 3, 3, 4, 4, 4, 5);
  const __m256i spread2 = _mm256_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7);
  // The packed bytes of three vectors, dwords back in order (see below).
  const __m256i order = _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7);
  int i = 0;
  for (; i + 8 <= n; i += 8) {
    const __m256i a1 = _mm256_min_epi32(LA ? bytes8(LA + i) : opaque, lt);
    const __m256i a2 = _mm256_min_epi32(UA ? bytes8(UA + i) : opaque, ut);
    const __m256 a1f = _mm256_cvtepi32_ps(a1), a2f = _mm256_cvtepi32_ps(a2);
    __m256 wu = _mm256_mul_ps(a2f, f255);
    __m256 den = _mm256_add_ps(wu, _mm256_mul_ps(_mm256_sub_ps(f255, a2f), a1f));
    // Alpha Round(den / 255): den / 255 is never a half, and its float product is far closer.
    const __m256i ao = _mm256_cvtps_epi32(_mm256_mul_ps(den, by255));
    const __m128i a16 = _mm_packus_epi32(_mm256_castsi256_si128(ao), _mm256_extracti128_si256(ao, 1));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(DA + i), _mm_packus_epi16(a16, a16));
    // Both weights 0: the upper pixel, as num / den with wu = den = 1.
    const __m256 none = _mm256_cmp_ps(den, zero, _CMP_EQ_OQ);
    wu = _mm256_blendv_ps(wu, one, none);
    den = _mm256_blendv_ps(den, one, none);
    auto channels = [&](const uint8_t* u8, const uint8_t* l8, __m256i spread) __attribute__((target("avx2")))
    {
      const __m256 l = _mm256_cvtepi32_ps(bytes8(l8));
      const __m256 d = _mm256_sub_ps(_mm256_cvtepi32_ps(bytes8(u8)), l);
      const __m256 dn = _mm256_permutevar8x32_ps(den, spread);
      const __m256 num =
          _mm256_add_ps(_mm256_mul_ps(d, _mm256_permutevar8x32_ps(wu, spread)), _mm256_mul_ps(l, dn));
      return _mm256_cvtps_epi32(
          _mm256_round_ps(_mm256_div_ps(num, dn), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    };
    const uint8_t* u = U + 3 * i;
    const uint8_t* l = L + 3 * i;
    const __m256i c0 = channels(u, l, spread0), c1 = channels(u + 8, l + 8, spread1);
    const __m256i c2 = channels(u + 16, l + 16, spread2);
    // 32 -> 16 -> 8 bits: each 128-bit half holds dwords (c0, c1, c2, c2) of its four bytes;
    // the dword permute puts c0, c1, c2 of both halves in order.
    const __m256i p01 = _mm256_packus_epi32(c0, c1), p22 = _mm256_packus_epi32(c2, c2);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_packus_epi16(p01, p22), order);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(D + 3 * i), _mm256_castsi256_si128(b));
    _mm_storel_epi64(reinterpret_cast<__m128i*>(D + 3 * i + 16), _mm256_extracti128_si256(b, 1));
  }
  IEMergeOverRowPlain(U + 3 * i, UA ? UA + i : nullptr, UT, L + 3 * i, LA ? LA + i : nullptr, LT, D + 3 * i,
                      DA + i, n - i);
}

bool IEHaveAVX512()
{
  static const bool avx512 = __builtin_cpu_supports("avx512f");
  return avx512;
}

// Sixteen bytes widened to sixteen 32-bit lanes. (GCC 12 takes the undefined vectors inside its
// intrinsics for uninitialised values.)
#if !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
__attribute__((target("avx512f"))) static inline __m512i bytes16(const uint8_t* p)
{
  return _mm512_cvtepu8_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)));
}

// How far ahead the AVX-512 rows ask for their inputs, in pixels.
constexpr int kAhead = 512;
inline void ahead(const uint8_t* Row, int At)
{
  _mm_prefetch(reinterpret_cast<const char*>(reinterpret_cast<uintptr_t>(Row) + static_cast<uintptr_t>(At)),
               _MM_HINT_T0);
}

// Sixteen pixels at a time (48 channel bytes, three vectors of sixteen lanes), exactly and
// without a fallback: num = (U - L) wu + L den is a whole number below 2^24, so the fused
// multiply-add gives it exactly, and the correctly rounded float quotient num / den lies nearer
// to the true one than half an ulp (7.63e-6 at 128..255), while a true quotient that is not a
// half lies at least 1 / (2 x 65025) = 7.69e-6 from every half: rounding the float quotient to
// the nearest even whole number is the exact rounding, halves included (checked over every a1,
// a2, U and L). Sixteen upper pixels that are all opaque are copied. The narrowing stores write
// the bytes straight back.
// Stream: the stores bypass the caches (16-byte aligned D and DA only), for a destination far
// larger than them that nothing reads soon: its lines are not read in before being written.
template <bool Stream>
__attribute__((target("avx512f"))) void OverRowAVX512(const uint8_t* U, const uint8_t* UA, int UT,
                                                      const uint8_t* L, const uint8_t* LA, int LT, uint8_t* D,
                                                      uint8_t* DA, int n)
{
  auto put = [](uint8_t * p, __m128i v) __attribute__((target("avx512f")))
  {
    if constexpr (Stream)
      _mm_stream_si128(reinterpret_cast<__m128i*>(p), v);
    else
      _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
  };
  const __m512 f255 = _mm512_set1_ps(255.0f), one = _mm512_set1_ps(1.0f);
  const __m512 by255 = _mm512_set1_ps(1.0f / 255.0f);
  const __m512i ut = _mm512_set1_epi32(UT), lt = _mm512_set1_epi32(LT), opaque = _mm512_set1_epi32(255);
  const __m512i spread0 = _mm512_setr_epi32(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
  const __m512i spread1 = _mm512_setr_epi32(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
  const __m512i spread2 = _mm512_setr_epi32(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
  int i = 0;
  for (; i + 16 <= n; i += 16) {
    // The four rows read kAhead pixels on asked for now, every 64 pixels: one thread otherwise
    // waits on its loads (prefetching never faults, past a row's end either).
    if ((i & 63) == 0) {
      for (int k = 0; k < 192; k += 64) {
        ahead(U, 3 * (i + kAhead) + k);
        ahead(L, 3 * (i + kAhead) + k);
      }
      if (UA) ahead(UA, i + kAhead);
      if (LA) ahead(LA, i + kAhead);
    }
    const __m512i a2 = _mm512_min_epi32(UA ? bytes16(UA + i) : opaque, ut);
    const uint8_t* u = U + 3 * i;
    const uint8_t* l = L + 3 * i;
    if (_mm512_cmpeq_epi32_mask(a2, opaque) == 0xFFFF) {
      for (int k = 0; k < 48; k += 16)
        put(D + 3 * i + k, _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + k)));
      put(DA + i, _mm_set1_epi8(-1));
      continue;
    }
    const __m512 a1f = _mm512_cvtepi32_ps(_mm512_min_epi32(LA ? bytes16(LA + i) : opaque, lt));
    const __m512 a2f = _mm512_cvtepi32_ps(a2);
    __m512 wu = _mm512_mul_ps(a2f, f255);
    __m512 den = _mm512_fmadd_ps(_mm512_sub_ps(f255, a2f), a1f, wu);
    // Alpha Round(den / 255): den / 255 is never a half, and its float product is far closer.
    put(DA + i, _mm512_cvtusepi32_epi8(_mm512_cvtps_epi32(_mm512_mul_ps(den, by255))));
    // Both weights 0: the upper pixel, as num / den with wu = den = 1.
    const __mmask16 none = _mm512_cmp_ps_mask(den, _mm512_setzero_ps(), _CMP_EQ_OQ);
    wu = _mm512_mask_blend_ps(none, wu, one);
    den = _mm512_mask_blend_ps(none, den, one);
    auto channels = [&](const uint8_t* u8, const uint8_t* l8, __m512i spread)
        __attribute__((target("avx512f")))
    {
      const __m512 lc = _mm512_cvtepi32_ps(bytes16(l8));
      const __m512 dc = _mm512_sub_ps(_mm512_cvtepi32_ps(bytes16(u8)), lc);
      const __m512 dn = _mm512_permutexvar_ps(spread, den);
      const __m512 num = _mm512_fmadd_ps(dc, _mm512_permutexvar_ps(spread, wu), _mm512_mul_ps(lc, dn));
      return _mm512_cvtusepi32_epi8(
          _mm512_cvt_roundps_epi32(_mm512_div_ps(num, dn), _MM_FROUND_TO_NEAREST_INT | _MM_FROUND_NO_EXC));
    };
    put(D + 3 * i, channels(u, l, spread0));
    put(D + 3 * i + 16, channels(u + 16, l + 16, spread1));
    put(D + 3 * i + 32, channels(u + 32, l + 32, spread2));
  }
  IEMergeOverRowAVX2(U + 3 * i, UA ? UA + i : nullptr, UT, L + 3 * i, LA ? LA + i : nullptr, LT, D + 3 * i,
                     DA + i, n - i);
  if constexpr (Stream) _mm_sfence();
}

void IEMergeOverRowAVX512(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                          int LT, uint8_t* D, uint8_t* DA, int n)
{
  OverRowAVX512<false>(U, UA, UT, L, LA, LT, D, DA, n);
}

void IEMergeOverRowStream(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                          int LT, uint8_t* D, uint8_t* DA, int n)
{
  if (IEHaveAVX512() && ((reinterpret_cast<uintptr_t>(D) | reinterpret_cast<uintptr_t>(DA)) & 15) == 0)
    OverRowAVX512<true>(U, UA, UT, L, LA, LT, D, DA, n);
  else
    IEMergeOverRow(U, UA, UT, L, LA, LT, D, DA, n);
}
#if !defined(__clang__)
#pragma GCC diagnostic pop
#endif
#else
bool IEHaveAVX512()
{
  return false;
}
void IEMergeOverRowStream(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                          int LT, uint8_t* D, uint8_t* DA, int n)
{
  IEMergeOverRowPlain(U, UA, UT, L, LA, LT, D, DA, n);
}
void IEMergeOverRowAVX2(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                        int LT, uint8_t* D, uint8_t* DA, int n)
{
  IEMergeOverRowPlain(U, UA, UT, L, LA, LT, D, DA, n);
}
void IEMergeOverRowAVX512(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA,
                          int LT, uint8_t* D, uint8_t* DA, int n)
{
  IEMergeOverRowPlain(U, UA, UT, L, LA, LT, D, DA, n);
}
#endif

void IEMergeOverRow(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA, int LT,
                    uint8_t* D, uint8_t* DA, int n)
{
  static const TOverRow row = IEHaveAVX512() ? IEMergeOverRowAVX512
                              : IEHaveAVX2() ? IEMergeOverRowAVX2
                                             : IEMergeOverRowPlain;
  row(U, UA, UT, L, LA, LT, D, DA, n);
}
