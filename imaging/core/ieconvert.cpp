// Pixel-format conversion of TIEBitmap: one row kernel per (source, target) pair, picked once
// per image from a table; pairs without a kernel of their own go through ie24RGB, converting
// the source in place. Rows are reached through GetScanLine, one source and one target row at
// a time, so file-located images convert without being loaded.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieconvrows.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/iequantizer.h"
#include "platform/rtl/cpufeatures.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#include <immintrin.h>
#endif

// iebitmap.cpp: raises for the formats a platform bitmap cannot hold.
void CheckTBitmapFormat(TIEPixelFormat f);

namespace {

struct TConvCtx
{
  const TRGB* Pal; // the source palette (ie8p), 256 entries
  int Y;           // the row (ordered dithering)
  int Cr, Cg, Cb;  // gray weights
};
using TRowConv = void (*)(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c);

template <class T> inline T Ld(const uint8_t* p, int i)
{
  T v;
  std::memcpy(&v, p + sizeof(T) * static_cast<size_t>(i), sizeof(T));
  return v;
}
template <class T> inline void St(uint8_t* p, int i, T v)
{
  std::memcpy(p + sizeof(T) * static_cast<size_t>(i), &v, sizeof(T));
}
inline bool Bit(const uint8_t* s, int x)
{
  return (s[x >> 3] >> (7 - (x & 7))) & 1;
}
inline int G8(const TConvCtx& c, int r, int g, int b)
{
  return (r * c.Cr + g * c.Cg + b * c.Cb) / 100;
}
// Trunc of a real keeping the low bits the caller takes; NaN and huge values give 0.
inline int64_t TruncBits(double v)
{
  return std::fabs(v) < 9.2e18 ? static_cast<int64_t>(v) : 0;
}
inline int Gray16(int r16, int g16, int b16)
{
  return static_cast<int>(
      (static_cast<int64_t>(r16) * 212 + static_cast<int64_t>(g16) * 713 + static_cast<int64_t>(b16) * 75) /
      1000);
}
inline float GrayF(int r, int g, int b)
{
  return static_cast<float>((r * 0.2126 + g * 0.7152 + b * 0.0722) / 255);
}

// Ordered dithering onto a zeroed 1-bit row: the bit is set where the pattern is below the
// level. A level of 64 (white, see Level*) is white whatever the pattern holds.
template <class LevelFn> inline void Dither(uint8_t* d, int w, int y, LevelFn level)
{
  const int32_t* col[8];
  for (int i = 0; i < 8; ++i)
    col[i] = &BWORDERPATTERN[i][y & 7];
  for (int x = 0; x < w; ++x)
    if (*col[x & 7] < level(x)) d[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
}
// Levels 0..63 from an 8-bit gray; near-white colours (all channels above 250) give 64, so a
// white image stays white under the pattern cell that holds 63.
inline int LevelRGB(const TConvCtx& c, int r, int g, int b)
{
  return (r > 250 && g > 250 && b > 250) ? 64 : G8(c, r, g, b) >> 2;
}
inline int LevelGray(int v)
{
  return v > 250 ? 64 : v >> 2;
}

// ---- from ie1g ----
void C1g8(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    d[x] = Bit(s, x);
}
void C1g8g(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    d[x] = Bit(s, x) ? 255 : 0;
}
void C1g16(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    St<uint16_t>(d, x, Bit(s, x) ? 65535 : 0);
}
void C1g24(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  _ConvRow1To24(s, d, w);
}
void C1g32f(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    St<float>(d, x, Bit(s, x) ? 1.0f : 0.0f);
}
void C1g48(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x) {
    uint16_t v = Bit(s, x) ? 65535 : 0;
    St<TRGB48>(d, x, TRGB48{v, v, v});
  }
}
// ---- from ie8p ----
void C8p1(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  Dither(d, w, c.Y, [&](int x) {
    TRGB p = c.Pal[s[x]];
    return LevelRGB(c, p.r, p.g, p.b);
  });
}
void C8p8g(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  for (int x = 0; x < w; ++x) {
    TRGB p = c.Pal[s[x]];
    d[x] = static_cast<uint8_t>(G8(c, p.r, p.g, p.b));
  }
}
void C8p16(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  for (int x = 0; x < w; ++x) {
    TRGB p = c.Pal[s[x]];
    St<uint16_t>(d, x, static_cast<uint16_t>(Gray16(p.r * 257, p.g * 257, p.b * 257)));
  }
}
void C8p24(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  auto* o = reinterpret_cast<TRGB*>(d);
  for (int x = 0; x < w; ++x)
    o[x] = c.Pal[s[x]];
}
void C8p32f(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  for (int x = 0; x < w; ++x) {
    TRGB p = c.Pal[s[x]];
    St<float>(d, x, GrayF(p.r, p.g, p.b));
  }
}
void C8p48(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  for (int x = 0; x < w; ++x) {
    TRGB p = c.Pal[s[x]];
    St<TRGB48>(d, x,
               TRGB48{static_cast<uint16_t>(p.r * 257), static_cast<uint16_t>(p.g * 257),
                      static_cast<uint16_t>(p.b * 257)});
  }
}
// ---- from ie8g ----
void C8g1(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  Dither(d, w, c.Y, [&](int x) { return LevelGray(s[x]); });
}
void C8gCopy(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  std::memcpy(d, s, static_cast<size_t>(w));
}
void C8g16(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    St<uint16_t>(d, x, static_cast<uint16_t>(s[x] * 257));
}
void C8g24(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = s[x];
}
void C8g32f(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    St<float>(d, x, static_cast<float>(s[x] / 255.0));
}
void C8g48(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x) {
    uint16_t v = static_cast<uint16_t>(s[x] * 257);
    St<TRGB48>(d, x, TRGB48{v, v, v});
  }
}
// ---- from ie16g ----
void C16g1(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  Dither(d, w, c.Y, [&](int x) {
    int v = Ld<uint16_t>(s, x);
    return (v >> 8) > 250 ? 64 : v >> 10;
  });
}
void C16g8(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    d[x] = static_cast<uint8_t>(Ld<uint16_t>(s, x) >> 8);
}
void C16g24(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = static_cast<uint8_t>(Ld<uint16_t>(s, x) >> 8);
}
void C16g32f(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    St<float>(d, x, static_cast<float>(Ld<uint16_t>(s, x) / 65535.0));
}
void C16g48(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x) {
    uint16_t v = Ld<uint16_t>(s, x);
    St<TRGB48>(d, x, TRGB48{v, v, v});
  }
}
// ---- from ie24RGB ----
void C24_1(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  Dither(d, w, c.Y, [&](int x) { return LevelRGB(c, s[3 * x + 2], s[3 * x + 1], s[3 * x]); });
}
void C24_8g(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  IERGBToGrayRow(s, d, w, c.Cr, c.Cg, c.Cb);
}
void C24_16(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    St<uint16_t>(d, x, static_cast<uint16_t>(Gray16(s[3 * x + 2] * 257, s[3 * x + 1] * 257, s[3 * x] * 257)));
}
void C24_32f(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  IERGBToGrayFloatRow(s, d, w);
}
void C24_CMYK(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    St<TCMYK>(d, x, IERGB2CMYK(Ld<TRGB>(s, x)));
}
// A byte v widened to 16 bits is v x 257: both bytes v. So the row is a byte shuffle: 8 pixels
// (24 bytes, read as three overlapping vectors at 0, 4 and 8) give 48 bytes, red first.
#if (defined(__x86_64__) || defined(__i386__)) && defined(__GNUC__)
#define IE_CONV_SSSE3 1
struct TWiden48Masks
{
  alignas(16) uint8_t M[3][16]; // output vector v from the input bytes at 4 v
};
constexpr TWiden48Masks MakeWiden48Masks()
{
  TWiden48Masks m{};
  for (int v = 0; v < 3; ++v)
    for (int k = 0; k < 16; ++k) {
      const int j = 16 * v + k, p = j / 6, channel = j % 6 / 2; // 0 red, 1 green, 2 blue
      m.M[v][k] = static_cast<uint8_t>(3 * p + 2 - channel - 4 * v);
    }
  return m;
}
constexpr TWiden48Masks kWiden48 = MakeWiden48Masks();

__attribute__((target("ssse3"))) int C24_48Ssse3(const uint8_t* s, uint8_t* d, int w)
{
  int x = 0;
  for (; x + 8 <= w; x += 8, s += 24, d += 48)
    for (int v = 0; v < 3; ++v) {
      const __m128i in = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 4 * v));
      const __m128i m = _mm_load_si128(reinterpret_cast<const __m128i*>(kWiden48.M[v]));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(d + 16 * v), _mm_shuffle_epi8(in, m));
    }
  return x;
}
#endif

void C24_48(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  int x = 0;
#ifdef IE_CONV_SSSE3
  if (RtlCpu().SSSE3) x = C24_48Ssse3(s, d, w);
#endif
  for (; x < w; ++x)
    St<TRGB48>(d, x,
               TRGB48{static_cast<uint16_t>(s[3 * x + 2] * 257), static_cast<uint16_t>(s[3 * x + 1] * 257),
                      static_cast<uint16_t>(s[3 * x] * 257)});
}
void C24_Lab(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  IERGB2CIELABRow(reinterpret_cast<const TRGB*>(s), reinterpret_cast<TCIELab*>(d), w);
}
// ---- from ie32f ----
void C32f1(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  // The float scaled as an 8-bit gray (0..255, outside values clamped), then as 8-bit sources.
  Dither(d, w, c.Y, [&](int x) {
    float v = Ld<float>(s, x);
    int b = v > 0 ? static_cast<int>(std::min(255.0, v * 255.0)) : 0;
    return LevelGray(b);
  });
}
void C32f8(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    d[x] = static_cast<uint8_t>(TruncBits(Ld<float>(s, x) * 255.0) & 0xFF);
}
void C32f16(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    St<uint16_t>(d, x, static_cast<uint16_t>(TruncBits(Ld<float>(s, x) * 65535.0) & 0xFFFF));
}
void C32f24(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    d[3 * x] = d[3 * x + 1] = d[3 * x + 2] = static_cast<uint8_t>(TruncBits(Ld<float>(s, x) * 255.0) & 0xFF);
}
void C32f48(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x) {
    uint16_t v = static_cast<uint16_t>(TruncBits(Ld<float>(s, x) * 65535.0) & 0xFFFF);
    St<TRGB48>(d, x, TRGB48{v, v, v});
  }
}
// ---- from ieCMYK, ieCIELab ----
void CCMYK24(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x)
    St<TRGB>(d, x, IECMYK2RGB(Ld<TCMYK>(s, x)));
}
void CLab24(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  IECIELAB2RGBRow(reinterpret_cast<const TCIELab*>(s), reinterpret_cast<TRGB*>(d), w);
}
// ---- from ie48RGB ----
void C48_1(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  Dither(d, w, c.Y, [&](int x) {
    TRGB48 p = Ld<TRGB48>(s, x);
    return LevelRGB(c, p.r >> 8, p.g >> 8, p.b >> 8);
  });
}
void C48_8g(const uint8_t* s, uint8_t* d, int w, const TConvCtx& c)
{
  for (int x = 0; x < w; ++x) {
    TRGB48 p = Ld<TRGB48>(s, x);
    d[x] = static_cast<uint8_t>(G8(c, p.r >> 8, p.g >> 8, p.b >> 8));
  }
}
void C48_16(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x) {
    TRGB48 p = Ld<TRGB48>(s, x);
    St<uint16_t>(d, x, static_cast<uint16_t>(Gray16(p.r, p.g, p.b)));
  }
}
void C48_24(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x) {
    TRGB48 p = Ld<TRGB48>(s, x);
    St<TRGB>(d, x,
             CreateRGB(static_cast<uint8_t>(p.r >> 8), static_cast<uint8_t>(p.g >> 8),
                       static_cast<uint8_t>(p.b >> 8)));
  }
}
void C48_32f(const uint8_t* s, uint8_t* d, int w, const TConvCtx&)
{
  for (int x = 0; x < w; ++x) {
    TRGB48 p = Ld<TRGB48>(s, x);
    St<float>(d, x, static_cast<float>((p.r * 0.2126 / 256 + p.g * 0.7152 / 256 + p.b * 0.0722 / 256) / 255));
  }
}

// Kernels by [source][target]; nullptr: through ie24RGB (or a special case below). ie1g and ie8p
// targets of some sources are handled apart (threshold, quantizer).
constexpr TRowConv kKernels[IEPixelFormatCount][IEPixelFormatCount] = {
    /* ienull */ {},
    /* ie1g   */ {nullptr, nullptr, C1g8, C1g8g, C1g16, C1g24, C1g32f, nullptr, C1g48, nullptr},
    /* ie8p   */ {nullptr, C8p1, nullptr, C8p8g, C8p16, C8p24, C8p32f, nullptr, C8p48, nullptr},
    /* ie8g   */ {nullptr, C8g1, C8gCopy, nullptr, C8g16, C8g24, C8g32f, nullptr, C8g48, nullptr},
    /* ie16g  */ {nullptr, C16g1, C16g8, C16g8, nullptr, C16g24, C16g32f, nullptr, C16g48, nullptr},
    /* ie24RGB*/ {nullptr, C24_1, nullptr, C24_8g, C24_16, nullptr, C24_32f, C24_CMYK, C24_48, C24_Lab},
    /* ie32f  */ {nullptr, C32f1, C32f8, C32f8, C32f16, C32f24, nullptr, nullptr, C32f48, nullptr},
    /* ieCMYK */ {nullptr, nullptr, nullptr, nullptr, nullptr, CCMYK24, nullptr, nullptr, nullptr, nullptr},
    /* ie48RGB*/ {nullptr, C48_1, nullptr, C48_8g, C48_16, C48_24, C48_32f, nullptr, nullptr, nullptr},
    /* ieCIELab*/ {nullptr, nullptr, nullptr, nullptr, nullptr, CLab24, nullptr, nullptr, nullptr, nullptr},
};

// Sets a bitmap's data access for a conversion and puts it back afterwards.
class TConvAccess
{
public:
  TConvAccess(TIEBitmap* b, TIEDataAccess a) : FBitmap(b), FSaved(b->DataAccess()) { b->SetDataAccess(a); }
  ~TConvAccess() { FBitmap->SetDataAccess(FSaved); }
  TConvAccess(const TConvAccess&) = delete;
  TConvAccess& operator=(const TConvAccess&) = delete;

private:
  TIEBitmap* FBitmap;
  TIEDataAccess FSaved;
};

} // namespace

void TIEBitmap::SetPixelFormat(TIEPixelFormat Value)
{
  if (Value != GetPixelFormat()) ConvertToPixelFormat(Value);
}

void TIEBitmap::CopyAndConvertFormat(TIEBitmap* Source)
{
  if (!Source || Source == this || FLocation == ieTBitmap) return;
  if (Source->GetWidth() != FBitmapWidth || Source->GetHeight() != FBitmapHeight) return;
  CheckNotHeld();
  Source->CheckNotHeld(); // its alpha channel moves here
  TIEPixelFormat sf = Source->GetPixelFormat(), tf = FFormat;
  if (sf != ienull && tf != ienull && sf != tf && FBitmapWidth > 0 && FBitmapHeight > 0) {
    bool threshold = tf == ie1g && FDitherMethod == ieThreshold;
    bool via24 = sf != ie24RGB && (kKernels[sf][tf] == nullptr || (threshold && sf == ie48RGB));
    if (threshold && sf != ie48RGB && sf != ieCMYK && sf != ieCIELab) via24 = false;
    if (via24) {
      // The source itself becomes ie24RGB (no third copy), then this runs again.
      Source->ConvertToPixelFormat(ie24RGB);
      CopyAndConvertFormat(Source);
      return;
    }
    if (threshold) {
      TProgressRec progress;
      _ConvertToBWThresholdEx(Source, this, -1, progress);
    } else {
      ConvertRows(Source);
    }
  }
  if (Source->FAlphaBitmap) FAlphaBitmap = std::move(Source->FAlphaBitmap);
  UpdateTBitmapPalette();
}

// The target palette of an ie8p conversion, then the rows through the pair's kernel.
void TIEBitmap::ConvertRows(TIEBitmap* Source)
{
  TIEPixelFormat sf = Source->FFormat, tf = FFormat;
  int w = FBitmapWidth, h = FBitmapHeight;
  std::vector<TRGB> pal(256, TRGB{0, 0, 0});
  for (int i = 0; i < std::min(Source->FPaletteCount, 256); ++i)
    pal[static_cast<size_t>(i)] = Source->FPalette[static_cast<size_t>(i)];
  std::unique_ptr<TIEQuantizer> quantizer;
  if (tf == ie8p) {
    EnsurePalette();
    if (sf == ie1g) {
      FPalette[0] = TRGB{0, 0, 0};
      FPalette[1] = TRGB{255, 255, 255};
    } else if (sf == ie24RGB) {
      std::vector<TRGB> map(256, TRGB{0, 0, 0});
      quantizer =
          std::make_unique<TIEQuantizer>(Source, map.data(), 255, std::clamp(FQuantizeColors, 1, 256), -1, 0);
      for (int i = 0; i < 256; ++i)
        FPalette[static_cast<size_t>(i)] = map[static_cast<size_t>(i)];
    } else {
      for (int i = 0; i < 256; ++i)
        FPalette[static_cast<size_t>(i)] =
            TRGB{static_cast<uint8_t>(i), static_cast<uint8_t>(i), static_cast<uint8_t>(i)};
    }
  }
  TRowConv kernel = kKernels[sf][tf];
  TConvCtx ctx{pal.data(), 0, gRedToGrayCoef, gGreenToGrayCoef, gBlueToGrayCoef};
  int used = static_cast<int>((static_cast<int64_t>(w) * FBitsPerPixel + 7) / 8);
  TConvAccess as(Source, iedRead), at(this, iedWrite);
  // Rows in memory lie bottom-up: walking them from the last one keeps both streams at rising
  // addresses, which the hardware prefetchers follow; top-down, the 4000 x 3000 gray conversion
  // ran at a third of its speed. Temporary files keep the order of their rows.
  const bool rising = Source->FLocation != ieFile && FLocation != ieFile;
  // Rows are independent, so bands of them go to the pool's threads (the quantizer remembers its
  // last colour and stays on this thread); each band walks its rows in the same rising order.
  const int64_t rowCost = static_cast<int64_t>(Source->FRowBytes) + FRowBytes;
  const int bands = quantizer ? 1 : IEParallelBands(h, rowCost, Source, this);
  IEParallelRows(bands, h, [&](int i) {
    const int y = rising ? h - 1 - i : i;
    const auto* s = static_cast<const uint8_t*>(Source->GetScanLine(y));
    auto* d = static_cast<uint8_t*>(GetScanLine(y));
    if (tf == ie1g)
      std::memset(d, 0, static_cast<size_t>(FRowBytes));
    else if (used < FRowBytes) // an empty memset per row showed as 5 % of the float conversion
      std::memset(d + used, 0, static_cast<size_t>(FRowBytes - used));
    if (quantizer) {
      const auto* px = reinterpret_cast<const TRGB*>(s);
      for (int x = 0; x < w; ++x)
        d[x] = static_cast<uint8_t>(quantizer->GetRGBIndex(px[x]));
    } else {
      TConvCtx row = ctx;
      row.Y = y;
      kernel(s, d, w, row);
    }
  });
  Source->ReleaseScanLineMap();
  ReleaseScanLineMap();
}

void TIEBitmap::ConvertToPixelFormat(TIEPixelFormat Format)
{
  if (Format >= IEPixelFormatCount)
    throw EInvalidOperation(FormatMsg("Pixel format %d is unknown", static_cast<int>(Format)));
  UpdateFromTBitmap();
  if (Format == FFormat) return;
  CheckNotHeld();
  if (FLocation == ieTBitmap) {
    ConvertInTBitmap(Format);
    return;
  }
  // Rows held through GetRow go back into the file first: the conversion reads the file.
  FreeAllMaps();
  auto tmp = NewTemporary();
  SwitchTo(tmp.get());
  try {
    Allocate(tmp->FBitmapWidth, tmp->FBitmapHeight, Format);
    if (tmp->FFormat != ienull) CopyAndConvertFormat(tmp.get());
  } catch (...) {
    tmp->SwitchTo(this);
    throw;
  }
  // The flag of the old format says nothing about the new one's samples (a white 1-bit image
  // becomes index 1 of a palette).
  FFull = false;
}

// A platform-bitmap image: an empty one only changes its format; otherwise the image is
// converted in a memory copy and copied back, so the platform bitmap keeps agreeing with the
// format. Formats a platform bitmap cannot hold are refused before anything changes.
void TIEBitmap::ConvertInTBitmap(TIEPixelFormat Format)
{
  if (Format != ienull) CheckTBitmapFormat(Format);
  if (FBitmapWidth == 0 || FBitmapHeight == 0 || !FVclBitmap || Format == ienull) {
    if (FVclBitmap && Format != ienull)
      FVclBitmap->SetPixelFormat(Format == ie1g ? pf1bit : Format == ie24RGB ? pf24bit : pf8bit);
    FFormat = Format == ie16g ? ie8g : Format;
    if (FFormat == ie8p) EnsurePalette();
    SetBitsFromFormat();
    BuildBitmapScanlines();
    return;
  }
  auto tmp = NewTemporary();
  tmp->FLocation = ieMemory;
  tmp->FDitherMethod = FDitherMethod;
  tmp->FQuantizeColors = FQuantizeColors;
  tmp->AssignImage(this);
  tmp->ConvertToPixelFormat(Format);
  AssignImage(tmp.get());
}

void TIEBitmap::AutoCalcBWValues()
{
  TIEPixelFormat f = GetPixelFormat();
  double lo, hi;
  switch (f) {
  case ie8g:
    lo = 255, hi = -255;
    break;
  case ie16g:
    lo = 65535, hi = -65535;
    break;
  case ie32f:
    lo = 100000000, hi = -100000000;
    break;
  default:
    return;
  }
  TConvAccess a(this, iedRead);
  for (int y = 0; y < FBitmapHeight; ++y) {
    const auto* s = static_cast<const uint8_t*>(GetScanLine(y));
    for (int x = 0; x < FBitmapWidth; ++x) {
      double v = f == ie8g ? s[x] : f == ie16g ? Ld<uint16_t>(s, x) : Ld<float>(s, x);
      lo = std::min(lo, v);
      hi = std::max(hi, v);
    }
  }
  ReleaseScanLineMap();
  FBlackValue = lo;
  FWhiteValue = hi;
}

bool TIEBitmap::IsAllBlack()
{
  UpdateFromTBitmap();
  if (FFormat == ienull) return true;
  TConvAccess a(this, iedRead);
  bool black = true;
  for (int y = 0; y < FBitmapHeight && black; ++y) {
    const auto* s = static_cast<const uint8_t*>(GetScanLine(y));
    uint8_t any = 0;
    for (int i = 0; i < FRowBytes; ++i)
      any |= s[i];
    black = any == 0;
  }
  ReleaseScanLineMap();
  return black;
}
