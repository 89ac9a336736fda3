// Row readers: any pixel format as TRGB, one plain loop per format.
#include "imaging/core/iepixelrows.h"

#include <cmath>
#include <cstring>

#include "imaging/core/iecolor.h"

namespace {

// Turns a pixel row of a known format into TRGB, so callers need no format switch per pixel. A
// caller asks IERowToRGBFunc once for a reader, tests it for nullptr, then calls it for each row.
// The readers share one signature, though only Row8p uses the palette. IERGBRowToGray can then
// reduce the TRGB row to gray bytes.
inline uint8_t FloatToByte(float v)
{
  // trunc(v x 255) keeps its low 8 bits; NaN and values past the int64 range give 0.
  double d = static_cast<double>(v) * 255.0;
  // The negated comparison also catches NaN, which compares false; casting such values to int64_t
  // would be undefined.
  if (!(std::fabs(d) < 9.2e18)) return 0;
  // Wraps instead of saturating: 1.01 gives 257, stored as 1.
  return static_cast<uint8_t>(static_cast<int64_t>(d) & 0xFF);
}

void Row1g(const uint8_t* s, TRGB* d, int w, const TRGB*)
{
  for (int x = 0; x < w; ++x) {
    // The leftmost pixel is the top bit: x = 10 reads bit 5 of byte 1.
    uint8_t v = (s[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0;
    d[x] = TRGB{v, v, v};
  }
}
void Row8p(const uint8_t* s, TRGB* d, int w, const TRGB* pal)
{
  // Indexes are not checked, so pal must cover every value in the row.
  for (int x = 0; x < w; ++x)
    d[x] = pal[s[x]];
}
void Row8g(const uint8_t* s, TRGB* d, int w, const TRGB*)
{
  for (int x = 0; x < w; ++x)
    d[x] = TRGB{s[x], s[x], s[x]};
}
void Row16g(const uint8_t* s, TRGB* d, int w, const TRGB*)
{
  for (int x = 0; x < w; ++x) {
    uint16_t v;
    std::memcpy(&v, s + 2 * x, 2);
    uint8_t b = static_cast<uint8_t>(v >> 8);
    d[x] = TRGB{b, b, b};
  }
}
void Row24(const uint8_t* s, TRGB* d, int w, const TRGB*)
{
  // Relies on TRGB being three packed bytes in the row's own channel order.
  std::memcpy(d, s, static_cast<size_t>(w) * 3);
}
void Row32f(const uint8_t* s, TRGB* d, int w, const TRGB*)
{
  for (int x = 0; x < w; ++x) {
    float v;
    std::memcpy(&v, s + 4 * x, 4);
    uint8_t b = FloatToByte(v);
    d[x] = TRGB{b, b, b};
  }
}
void RowCMYK(const uint8_t* s, TRGB* d, int w, const TRGB*)
{
  for (int x = 0; x < w; ++x)
    d[x] = IECMYK2RGB(TCMYK{s[4 * x], s[4 * x + 1], s[4 * x + 2], s[4 * x + 3]});
}
void Row48(const uint8_t* s, TRGB* d, int w, const TRGB*)
{
  for (int x = 0; x < w; ++x) {
    TRGB48 p;
    std::memcpy(&p, s + 6 * x, 6);
    d[x] = CreateRGB(static_cast<uint8_t>(p.r >> 8), static_cast<uint8_t>(p.g >> 8),
                     static_cast<uint8_t>(p.b >> 8));
  }
}
void RowLab(const uint8_t* s, TRGB* d, int w, const TRGB*)
{
  IECIELAB2RGBRow(reinterpret_cast<const TCIELab*>(s), d, w);
}

} // namespace

TIERowToRGB IERowToRGBFunc(TIEPixelFormat Format)
{
  // Indexed by the enum's value, so entries must keep the order of TIEPixelFormat.
  static constexpr TIERowToRGB table[IEPixelFormatCount] = {nullptr, Row1g,  Row8p,   Row8g, Row16g,
                                                            Row24,   Row32f, RowCMYK, Row48, RowLab};
  return Format < IEPixelFormatCount ? table[Format] : nullptr;
}

void IERGBRowToGray(const TRGB* Src, uint8_t* Dst, int Width)
{
  const int cr = gRedToGrayCoef, cg = gGreenToGrayCoef, cb = gBlueToGrayCoef;
  // Dividing after the sum truncates only once.
  for (int x = 0; x < Width; ++x)
    Dst[x] = static_cast<uint8_t>((Src[x].r * cr + Src[x].g * cg + Src[x].b * cb) / 100);
}
