// The blend operations. Per-channel operations are small functors over two bytes; a row runs
// one functor over all its bytes (3 per TRGB pixel, the colour 3 of 4 for TRGBA), so the
// compiler can vectorise the ones without division. The HSL operations and the channel copies
// work on whole pixels.
#include "imaging/core/ieblend.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iesatbyte.h"

namespace {

// ---- per-channel operations: s is the source channel, d the destination channel ----
struct OpNormal
{
  static int F(int s, int) { return s; }
};
struct OpAdd
{
  static int F(int s, int d) { return d + s < 255 ? d + s : 255; }
};
struct OpSub
{
  // This is the absolute difference, not a subtraction clamped at 0: s = 200 over d = 50 gives
  // 150.
  static int F(int s, int d) { return d > s ? d - s : s - d; }
};
struct OpDiv
{
  // A zero source divides by 1, so it leaves d unchanged instead of trapping.
  static int F(int s, int d) { return d / (s == 0 ? 1 : s); }
};
struct OpMul
{
  // The shift divides by 256 rather than 255, so 255 on 255 gives 254.
  static int F(int s, int d) { return (d * s) >> 8; }
};
struct OpOr
{
  static int F(int s, int d) { return d | s; }
};
struct OpAnd
{
  static int F(int s, int d) { return d & s; }
};
struct OpXor
{
  static int F(int s, int d) { return d ^ s; }
};
struct OpMax
{
  static int F(int s, int d) { return d > s ? d : s; }
};
struct OpMin
{
  static int F(int s, int d) { return d < s ? d : s; }
};
struct OpAverage
{
  static int F(int s, int d) { return (d + s) >> 1; }
};
struct OpScreen
{
  // The same division by 256 lifts black on black to 255 - (65025 >> 8) = 1.
  static int F(int s, int d) { return 255 - (((255 - d) * (255 - s)) >> 8); }
};
struct OpNegation
{
  // Sums up to 255 pass through and larger ones fold back: s = 200, d = 100 gives 255 - 45 = 210.
  static int F(int s, int d) { return 255 - std::abs(255 - s - d); }
};
struct OpExclusion
{
  static int F(int s, int d) { return s + d - ((s * d) >> 7); }
};
struct OpOverlay
{
  // Shifting by 7 doubles the product, and choosing the half by d keeps it in a byte: d = 127, s =
  // 255 gives 253, and d = 128, s = 0 gives 2.
  static int F(int s, int d) { return d < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7); }
};
struct OpHardLight
{
  // Overlay with the roles exchanged: here the source picks the half.
  static int F(int s, int d) { return s < 128 ? (s * d) >> 7 : 255 - (((255 - s) * (255 - d)) >> 7); }
};
struct OpSoftLight
{
  static int F(int s, int d)
  {
    double S = s / 255.0, D = d / 255.0, r;
    // The source slides the result from the square of D (s = 0) to its square root (s = 255),
    // passing close to D itself at mid level. For d = 64 the ends are 16 and 127 after truncation.
    if (S < 0.5)
      r = D * D * (1 - 2 * S) + 2 * D * S;
    else
      r = std::sqrt(D) * (2 * S - 1) + 2 * D * (1 - S);
    return static_cast<int>(r * 255);
  }
};
struct OpXFader
{
  static int F(int s, int d)
  {
    // m is the multiply result and c the distance from it to the screen result; d then sets how
    // much of c is added. For s = d = 128: m = 64, c = 192 - 64 = 128, result 64 + 64 = 128.
    int m = (s * d) >> 8;
    int c = 255 - (((255 - d) * (255 - s)) >> 8) - m;
    return m + ((c * d) >> 8);
  }
};
struct OpColorEdge
{
  // The test keeps the divisor above 0. The quotient can far exceed a byte (s = 254, d = 255 gives
  // 65280), hence IESatByte; s = 128, d = 64 gives 16384 / 127 = 129.
  static int F(int s, int d) { return s == 255 ? 255 : IESatByte((d << 8) / (255 - s)); }
};
struct OpColorBurn
{
  // A small s makes the quotient large and the difference negative before IESatByte; s = 128, d =
  // 192 gives 255 - 126 = 129.
  static int F(int s, int d) { return s == 0 ? 0 : IESatByte(255 - ((255 - d) << 8) / s); }
};
struct OpInverseColorDodge
{
  // OpColorEdge with s and d exchanged, so the zero divisor to avoid is now at d = 255.
  static int F(int s, int d) { return d == 255 ? 255 : IESatByte((s << 8) / (255 - d)); }
};
struct OpInverseColorBurn
{
  static int F(int s, int d) { return d == 0 ? 0 : IESatByte(255 - ((255 - s) << 8) / d); }
};
struct OpSoftDodge
{
  static int F(int s, int d)
  {
    // In this branch d <= 255 - s, so the quotient is at most 128; the other branch yields at
    // least 128, and the two meet at mid level. s = 255 gets here only with d = 0.
    if (s + d < 256) return s == 255 ? 255 : IESatByte((d << 7) / (255 - s));
    return IESatByte(255 - ((255 - s) << 7) / d); // d >= 1 here
  }
};
struct OpSoftBurn
{
  static int F(int s, int d)
  {
    // OpSoftDodge with s and d exchanged; d = 255 gets here only with s = 0.
    if (s + d < 256) return d == 255 ? 255 : IESatByte((s << 7) / (255 - d));
    return IESatByte(255 - ((255 - d) << 7) / s); // s >= 1 here
  }
};
struct OpReflect
{
  static int F(int s, int d) { return s == 255 ? 255 : IESatByte(d * d / (255 - s)); }
};
struct OpGlow
{
  static int F(int s, int d) { return d == 255 ? 255 : IESatByte(s * s / (255 - d)); }
};
struct OpFreeze
{
  static int F(int s, int d) { return s == 0 ? 0 : IESatByte(255 - (255 - d) * (255 - d) / s); }
};
struct OpEat
{
  static int F(int s, int d) { return d == 0 ? 0 : IESatByte(255 - (255 - s) * (255 - s) / d); }
};
struct OpSubtractive
{
  // Sums below 256 go negative before IESatByte, and 255 on 255 gives 254.
  static int F(int s, int d) { return IESatByte(d + s - 256); }
};
struct OpInterpolation
{
  static int F(int s, int d)
  {
    // Only the top is capped, so a negative sum would wrap when the row loop casts it to a byte.
    int v = IECosTable[s] + IECosTable[d];
    return v < 255 ? v : 255;
  }
};
struct OpStamp
{
  // A source of 128 leaves d as it is; each step of s away from it moves the result by two.
  static int F(int s, int d) { return IESatByte(d + 2 * s - 256); }
};

// ---- whole-pixel operations ----
enum THSLPick
{
  pickHue,
  pickSaturation,
  pickColor,
  pickLuminosity
};

template <int Pick> inline void BlendHSL(const TRGB& s, TRGB& d)
{
  // Both pixels are converted before d is written, so s and d may be the same pixel, as in a row
  // blended onto itself.
  double hs, ss, ls, hd, sd, ld;
  RGB2HSL(s, hs, ss, ls);
  RGB2HSL(d, hd, sd, ld);
  switch (Pick) {
  case pickHue:
    HSL2RGB(d, hs, sd, ld);
    break;
  case pickSaturation:
    HSL2RGB(d, hd, ss, ld);
    break;
  case pickColor:
    HSL2RGB(d, hs, ss, ld);
    break;
  default:
    HSL2RGB(d, hs, sd, ls);
    break; // hue and lightness of the source
  }
}

// ---- row loops ----
using TRowFn = void (*)(const TRGB*, TRGB*, int);
using TRowFnA = void (*)(const TRGBA*, TRGBA*, int);

// Relies on TRGB being three packed bytes. The cast keeps only the low eight bits, so each Op::F
// must itself return 0 to 255.
template <class Op> void ChannelRow(const TRGB* Source, TRGB* Dest, int Count)
{
  const uint8_t* s = reinterpret_cast<const uint8_t*>(Source);
  uint8_t* d = reinterpret_cast<uint8_t*>(Dest);
  size_t n = static_cast<size_t>(Count) * 3;
  for (size_t i = 0; i < n; ++i)
    d[i] = static_cast<uint8_t>(Op::F(s[i], d[i]));
}

// Goes field by field, unlike ChannelRow, so that the alpha byte is skipped.
template <class Op> void ChannelRowA(const TRGBA* Source, TRGBA* Dest, int Count)
{
  for (int i = 0; i < Count; ++i) {
    Dest[i].b = static_cast<uint8_t>(Op::F(Source[i].b, Dest[i].b));
    Dest[i].g = static_cast<uint8_t>(Op::F(Source[i].g, Dest[i].g));
    Dest[i].r = static_cast<uint8_t>(Op::F(Source[i].r, Dest[i].r));
  }
}

// Channel copies: Offset is the byte of the pixel that takes the source's value.
template <int Offset> void CopyChannelRow(const TRGB* Source, TRGB* Dest, int Count)
{
  const uint8_t* s = reinterpret_cast<const uint8_t*>(Source);
  uint8_t* d = reinterpret_cast<uint8_t*>(Dest);
  for (int i = 0; i < Count; ++i)
    d[3 * i + Offset] = s[3 * i + Offset];
}

template <int Offset> void CopyChannelRowA(const TRGBA* Source, TRGBA* Dest, int Count)
{
  const uint8_t* s = reinterpret_cast<const uint8_t*>(Source);
  uint8_t* d = reinterpret_cast<uint8_t*>(Dest);
  for (int i = 0; i < Count; ++i)
    d[4 * i + Offset] = s[4 * i + Offset];
}

template <int Pick> void HSLRow(const TRGB* Source, TRGB* Dest, int Count)
{
  for (int i = 0; i < Count; ++i)
    BlendHSL<Pick>(Source[i], Dest[i]);
}

template <int Pick> void HSLRowA(const TRGBA* Source, TRGBA* Dest, int Count)
{
  for (int i = 0; i < Count; ++i) {
    // BlendHSL takes TRGB only, so the colour bytes go through temporaries and Dest's alpha is
    // never touched.
    TRGB s{Source[i].b, Source[i].g, Source[i].r}, d{Dest[i].b, Dest[i].g, Dest[i].r};
    BlendHSL<Pick>(s, d);
    Dest[i].b = d.b;
    Dest[i].g = d.g;
    Dest[i].r = d.r;
  }
}

// The position in this list is the operation's value, so the order must match TIERenderOperation
// exactly. A new operation needs its enum entry, the raised count and its place here; a list
// shorter than the count would leave null pointers at the end of both tables.
#define IE_BLEND_ROWS(R, C, H)                                                                               \
  {                                                                                                          \
    R<OpNormal>, R<OpAdd>, R<OpSub>, R<OpDiv>, R<OpMul>, R<OpOr>, R<OpAnd>, R<OpXor>, R<OpMax>, R<OpMin>,    \
        R<OpAverage>, R<OpScreen>, R<OpNegation>, R<OpExclusion>, R<OpOverlay>, R<OpHardLight>,              \
        R<OpSoftLight>, R<OpXFader>, R<OpColorEdge>, R<OpColorBurn>, R<OpInverseColorDodge>,                 \
        R<OpInverseColorBurn>, R<OpSoftDodge>, R<OpSoftBurn>, R<OpReflect>, R<OpGlow>, R<OpFreeze>,          \
        R<OpEat>, R<OpSubtractive>, R<OpInterpolation>, R<OpStamp>, C<2>, C<1>, C<0>, H<pickHue>,            \
        H<pickSaturation>, H<pickColor>, H<pickLuminosity>                                                   \
  }

// Indexed by the operation; bytes of a pixel are blue, green, red.
constexpr TRowFn RowTable[IERenderOperationCount] = IE_BLEND_ROWS(ChannelRow, CopyChannelRow, HSLRow);
constexpr TRowFnA RowTableA[IERenderOperationCount] = IE_BLEND_ROWS(ChannelRowA, CopyChannelRowA, HSLRowA);

} // namespace

void IEBlendRow(const TRGB* Source, TRGB* Dest, int Count, TIERenderOperation Operation)
{
  // The enum is a full byte, so values past the table can arrive and must be stopped here. A
  // negative Count must not pass either: ChannelRow would turn it into a huge size_t.
  if (Operation < IERenderOperationCount && Count > 0) RowTable[Operation](Source, Dest, Count);
}

void IEBlendRowRGBA(const TRGBA* Source, TRGBA* Dest, int Count, TIERenderOperation Operation)
{
  if (Operation < IERenderOperationCount && Count > 0) RowTableA[Operation](Source, Dest, Count);
}

namespace {
// Dest moved toward Combined by the pixel's weight. The weights are spread to one per byte
// first, so the weighting runs over contiguous bytes, which the compiler vectorises (three
// interleaved channels with one weight per pixel it does not).
void WeightRow(const TRGB* Combined, TRGB* Dest, const uint8_t* Alpha, int Count)
{
  constexpr int kChunk = 512;
  // A fixed chunk keeps this buffer on the stack at 1536 bytes whatever the row length.
  uint8_t spread[3 * kChunk];
  for (int at = 0; at < Count; at += kChunk) {
    const int n = Count - at < kChunk ? Count - at : kChunk;
    for (int i = 0; i < n; ++i)
      spread[3 * i] = spread[3 * i + 1] = spread[3 * i + 2] = Alpha[at + i];
    // The rows never overlap (Combined is a scratch row or the source).
    const uint8_t* __restrict c = reinterpret_cast<const uint8_t*>(Combined + at);
    uint8_t* __restrict d = reinterpret_cast<uint8_t*>(Dest + at);
    // The difference may be negative and the shift rounds down, so falling channels move slightly
    // further than rising ones. With weight 255, d = 100 reaches 199 for c = 200 but exactly 50
    // for c = 50; weight 0 leaves d alone.
    for (int j = 0; j < 3 * n; ++j)
      d[j] = static_cast<uint8_t>(d[j] + (((c[j] - d[j]) * spread[j]) >> 8));
  }
}
} // namespace

void IEBlendRowAlpha(const TRGB* Source, TRGB* Dest, const uint8_t* Alpha, int Count,
                     TIERenderOperation Operation)
{
  if (Operation >= IERenderOperationCount || Count <= 0) return;
  // For this operation the combined channel is the source itself, so no scratch row is needed.
  if (Operation == ielNormal) {
    WeightRow(Source, Dest, Alpha, Count);
    return;
  }
  // Other operations combine a chunk into a copy of the destination first.
  constexpr int kChunk = 512;
  TRGB combined[kChunk];
  for (int at = 0; at < Count; at += kChunk) {
    int n = Count - at < kChunk ? Count - at : kChunk;
    // The row functions overwrite their destination, while WeightRow still needs the original Dest
    // values to move from; the operation therefore runs on a copy.
    std::memcpy(combined, Dest + at, sizeof(TRGB) * static_cast<size_t>(n));
    RowTable[Operation](Source + at, combined, n);
    WeightRow(combined, Dest + at, Alpha + at, n);
  }
}

void IEBlend(const TRGB& Source, TRGB& Dest, TIERenderOperation Operation)
{
  TRGB s = Source; // Source and Dest may be the same pixel
  IEBlendRow(&s, &Dest, 1, Operation);
}

void IEBlendRGBA(const TRGBA& Source, TRGBA& Dest, TIERenderOperation Operation)
{
  TRGBA s = Source;
  IEBlendRowRGBA(&s, &Dest, 1, Operation);
}
