// Colour balance. A mean over no values is 0 and a coefficient derived from such a mean is 1, a
// channel without spread is not stretched: the divisions these would need have no answer, and
// leaving the channel as it is loses nothing.
#include "imaging/core/iebalance.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/ieprockit.h"
#include "imaging/core/iergbplanes.h"
#include "imaging/core/iewand.h"
#include "platform/rtl/saturate.h"

namespace {

// Per channel the smallest and largest value of an ie24RGB image.
void MinMax(TIEBitmap* Bitmap, int (&Min)[3], int (&Max)[3])
{
  // The limits start crossed so that the first sample of a channel replaces both; without any
  // pixels Min would stay above Max.
  for (int c = 0; c < 3; ++c)
    Min[c] = 65535, Max[c] = 0;
  for (int y = 0; y < Bitmap->GetHeight(); ++y) {
    const auto* p = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    // The row is walked as bytes, and i % 3 names the channel in TRGB order (blue, green, red):
    // byte 4 is the green of the second pixel.
    for (int i = 0; i < 3 * Bitmap->GetWidth(); ++i) {
      Min[i % 3] = std::min<int>(Min[i % 3], p[i]);
      Max[i % 3] = std::max<int>(Max[i % 3], p[i]);
    }
  }
}

// The pixels the magic wand finds around (X, Y), row by row of its box, with progress per row;
// a region of one row or one column is painted too.
template <class Paint>
void ForRegion(TIEBitmap* Bitmap, int X, int Y, int Tolerance, const TIEProgressEvent& OnProgress,
               TObject* Sender, Paint paint)
{
  TIEMask mask;
  mask.AllocateBits(Bitmap->GetWidth(), Bitmap->GetHeight(), 8);
  // The region is complete in the mask before the first paint call, so painting cannot change
  // which pixels belong to it.
  _MakeMagicWandPointsEx(Bitmap, X, Y, false, Tolerance, &mask, 255);
  if (mask.IsEmpty()) return;
  // This is the last row minus the first, so a one-row region gives 0 and must skip the division
  // below. For rows 10 to 14 it is 4: row 11 reports 25 and row 14 reports 100.
  const int rows = mask.Y2() - mask.Y1();
  for (int y = mask.Y1(); y <= mask.Y2(); ++y) {
    const auto* m = static_cast<const uint8_t*>(mask.GetScanLine(y));
    for (int x = mask.X1(); x <= mask.X2(); ++x)
      if (m[x]) paint(x, y);
    if (OnProgress) OnProgress(Sender, rows == 0 ? 100 : int32_t((y - mask.Y1()) * 100 / rows));
  }
}

} // namespace

// Multiplies each channel by its coefficient, given in blue, green, red order, through a 256-entry
// table, so the floating-point work does not grow with the image. Fractions are cut and results
// held to 0..255: with 1.5, 101 becomes 151 and 200 becomes 255.
void IEApplyCoefficients(TIEBitmap* Bitmap, const double (&Coefficients)[3],
                         const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  TIELut3 lut;
  for (int c = 0; c < 3; ++c)
    for (int v = 0; v < 256; ++v) {
      const double x = v * Coefficients[c];
      lut.T[c][v] = x >= 255 ? 255 : x > 0 ? uint8_t(x) : 0;
    }
  IEMapImage24(Bitmap, lut, OnProgress, Sender);
}

// Averages only the non-zero samples of each channel, in blue, green, red order: samples 0, 100
// and 200 give 150, not 100. An image that fails the format check gives three zeros.
void IEGetAverageValues(TIEBitmap* Bitmap, double (&Values)[3])
{
  Values[0] = Values[1] = Values[2] = 0;
  if (!IEIs24(Bitmap)) return;
  int64_t sum[3] = {0, 0, 0}, count[3] = {0, 0, 0};
  for (int y = 0; y < Bitmap->GetHeight(); ++y) {
    const auto* p = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    for (int i = 0; i < 3 * Bitmap->GetWidth(); ++i) {
      sum[i % 3] += p[i];
      count[i % 3] += p[i] != 0;
    }
  }
  for (int c = 0; c < 3; ++c)
    Values[c] = count[c] ? double(sum[c]) / double(count[c]) : 0;
}

// Gives the mean of A minus the mean of B per channel, so a positive value means A is brighter.
// Missing, empty or differently sized or formatted images give zeros, as do formats other than the
// two RGB ones.
void IEGetLuminosityDiff(TIEBitmap* A, TIEBitmap* B, int& Red, int& Green, int& Blue)
{
  Red = Green = Blue = 0;
  if (!A || !B || A->GetWidth() != B->GetWidth() || A->GetHeight() != B->GetHeight() ||
      A->GetPixelFormat() != B->GetPixelFormat() || A->IsEmpty())
    return;
  const TIEPixelFormat f = A->GetPixelFormat();
  if (f != ie24RGB && f != ie48RGB) return;
  // Sums in TRGB48 order for words (red, green, blue), TRGB order for bytes.
  auto sums = [&](TIEBitmap* b, int64_t(&s)[3]) {
    s[0] = s[1] = s[2] = 0;
    for (int y = 0; y < b->GetHeight(); ++y) {
      const void* row = b->GetScanLine(y);
      for (int i = 0; i < 3 * b->GetWidth(); ++i)
        s[i % 3] += f == ie24RGB ? static_cast<const uint8_t*>(row)[i] : static_cast<const uint16_t*>(row)[i];
    }
  };
  int64_t a[3], b[3];
  sums(A, a);
  sums(B, b);
  const int64_t n = int64_t(A->GetWidth()) * A->GetHeight();
  const int red = f == ie24RGB ? 2 : 0, blue = 2 - red;
  // Each mean is cut to a whole number before the subtraction: sums of 299 and 201 over 100 pixels
  // give 2 - 2 = 0.
  Red = int(a[red] / n - b[red] / n);
  Green = int(a[1] / n - b[1] / n);
  Blue = int(a[blue] / n - b[blue] / n);
}

// Raises the weaker channels until their means match the strongest one. Means of 100, 160 and 200
// give coefficients 2, 1.25 and 1; none is below 1, so no channel is darkened, but bright samples
// can clip at 255.
void IEWhiteBalance_grayworld(TIEBitmap* Bitmap, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  double m[3];
  IEGetAverageValues(Bitmap, m);
  const double largest = std::max({0.0, m[0], m[1], m[2]});
  double k[3];
  for (int c = 0; c < 3; ++c)
    k[c] = m[c] > 0 ? largest / m[c] : 1;
  IEApplyCoefficients(Bitmap, k, OnProgress, Sender);
}

// Takes the nearly white pixels as the reference and scales each channel so that their mean
// becomes 255. A pixel counts when it is light, weakly saturated and outside the hue bands below.
void IEWhiteBalance_2(TIEBitmap* Bitmap, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  auto inBand = [](double h) {
    return (h >= 0.01 && h <= 0.04) || (h >= 0.35 && h <= 0.5) || (h >= 0.57 && h <= 0.59);
  };
  int64_t sum[3] = {0, 0, 0}, count = 0;
  for (int y = 0; y < Bitmap->GetHeight(); ++y) {
    const auto* p = static_cast<const TRGB*>(Bitmap->GetScanLine(y));
    for (int x = 0; x < Bitmap->GetWidth(); ++x) {
      double h, s, l;
      RGB2HSL(p[x], h, s, l);
      if (inBand(h) || s >= 0.3 || l <= 0.7) continue;
      sum[0] += p[x].b;
      sum[1] += p[x].g;
      sum[2] += p[x].r;
      ++count;
    }
  }
  double k[3];
  for (int c = 0; c < 3; ++c) {
    // With no qualifying pixel the mean is taken as 255, which makes the coefficient 1 and leaves
    // the channel unchanged. A mean of 204 gives 1.25.
    const double mean = count ? double(sum[c]) / double(count) : 255;
    k[c] = 255 / mean;
  }
  IEApplyCoefficients(Bitmap, k, OnProgress, Sender);
}

// Scales the channels so that the pixel at (X, Y) reaches each channel's maximum in the image, not
// 255. With a maximum of 240 and a picked value of 200 the coefficient is 1.2, and samples from
// 213 up clip at 255. A point outside the image changes nothing.
void IEWhiteBalance_3(TIEBitmap* Bitmap, int X, int Y, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap) || X < 0 || Y < 0 || X >= Bitmap->GetWidth() || Y >= Bitmap->GetHeight()) return;
  int mn[3], mx[3];
  MinMax(Bitmap, mn, mx);
  const TRGB white = Bitmap->GetPixels_ie24RGB(X, Y);
  const int at[3] = {white.b, white.g, white.r};
  double k[3];
  for (int c = 0; c < 3; ++c)
    k[c] = double(mx[c]) / std::max(1, at[c]);
  IEApplyCoefficients(Bitmap, k, OnProgress, Sender);
}

// Stretches each channel on its own so that its smallest value goes to 0 and its largest to the
// top of the range. Because the channels have separate gains, the colour balance can shift.
void IEAdjustGainOffset(TIEBitmap* Bitmap, const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!Bitmap || Bitmap->IsEmpty()) return;
  const TIEPixelFormat f = Bitmap->GetPixelFormat();
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  if (f == ie24RGB) {
    int mn[3], mx[3];
    MinMax(Bitmap, mn, mx);
    TIELut3 lut;
    for (int c = 0; c < 3; ++c) {
      // A gain of 0 marks a flat channel, which the table then maps to itself. For a range of 50
      // to 200 the gain is 1.7, so 125 becomes int(127.5) = 127.
      const double gain = mx[c] > mn[c] ? 255.0 / (mx[c] - mn[c]) : 0;
      for (int v = 0; v < 256; ++v)
        lut.T[c][v] = gain == 0 ? uint8_t(v) : uint8_t(std::clamp(int((v - mn[c]) * gain), 0, 255));
    }
    IEMapImage24(Bitmap, lut, OnProgress, Sender);
    return;
  }
  // Other formats keep their pixels, but progress is still reported for each row.
  if (f != ie48RGB) {
    for (int y = 0; y < h; ++y)
      IEHeightProgress(OnProgress, Sender, y, h);
    return;
  }
  int mn[3] = {65535, 65535, 65535}, mx[3] = {0, 0, 0};
  for (int y = 0; y < h; ++y) {
    const auto* p = static_cast<const uint16_t*>(Bitmap->GetScanLine(y));
    for (int i = 0; i < 3 * w; ++i) {
      mn[i % 3] = std::min<int>(mn[i % 3], p[i]);
      mx[i % 3] = std::max<int>(mx[i % 3], p[i]);
    }
  }
  double gain[3];
  // The limits of the whole image must be known before the first sample is rewritten, hence the
  // separate passes. A range of 1000 to 14107 gives a gain of 5, so 2000 becomes 5000.
  for (int c = 0; c < 3; ++c)
    gain[c] = mx[c] > mn[c] ? 65535.0 / (mx[c] - mn[c]) : 0;
  for (int y = 0; y < h; ++y) {
    auto* p = static_cast<uint16_t*>(Bitmap->GetScanLine(y));
    for (int i = 0; i < 3 * w; ++i)
      if (gain[i % 3] != 0) p[i] = uint16_t(std::clamp(int((p[i] - mn[i % 3]) * gain[i % 3]), 0, 65535));
    IEHeightProgress(OnProgress, Sender, y, h);
  }
}

// Matches the histogram of each target channel to that of the reference, which is only read. The
// two images may differ in size, since both cumulative counts are scaled to 0..255.
void IEAdjustColors(TIEBitmap* Reference, TIEBitmap* Target)
{
  if (!Reference || !Target || Reference->GetPixelFormat() != ie24RGB || Reference->IsEmpty() ||
      Target->IsEmpty())
    return;
  const TIEPixelFormat f = Target->GetPixelFormat();
  if (f != ie24RGB && f != ie48RGB) return;
  // 1. The reference's histogram of each channel (TRGB order).
  int64_t ref[3][256] = {};
  for (int y = 0; y < Reference->GetHeight(); ++y) {
    const auto* p = static_cast<const uint8_t*>(Reference->GetScanLine(y));
    for (int i = 0; i < 3 * Reference->GetWidth(); ++i)
      ++ref[i % 3][p[i]];
  }
  const double nr = double(Reference->GetWidth()) * Reference->GetHeight();
  const double nt = double(Target->GetWidth()) * Target->GetHeight();
  const int w = Target->GetWidth(), h = Target->GetHeight();
  // Channel c of a target pixel at index x: a byte, or the word 2 - c of a TRGB48 by its high byte.
  auto get = [&](const void* row, int x, int c) -> int {
    return f == ie24RGB ? static_cast<const uint8_t*>(row)[3 * x + c]
                        : static_cast<const uint16_t*>(row)[3 * x + 2 - c] >> 8;
  };
  auto set = [&](void* row, int x, int c, int v) {
    if (f == ie24RGB)
      static_cast<uint8_t*>(row)[3 * x + c] = uint8_t(v);
    else
      static_cast<uint16_t*>(row)[3 * x + 2 - c] = uint16_t(v * 257);
  };
  for (int c = 0; c < 3; ++c) {
    // 2. The target channel equalised through its cumulative histogram.
    int64_t hist[256] = {};
    for (int y = 0; y < h; ++y) {
      const void* row = Target->GetScanLine(y);
      for (int x = 0; x < w; ++x)
        ++hist[get(row, x, c)];
    }
    int equal[256];
    int64_t cum = 0;
    for (int v = 0; v < 256; ++v) {
      cum += hist[v];
      // For a target of 510 pixels with 205 at or below v, the level is int(205 * 0.5) = 102. The
      // upper limit guards the array index against rounding above 255.
      equal[v] = std::min(255, int(double(cum) * (255 / nt)));
    }
    // 3. Each equalised level goes to the reference level whose equalised value is nearest.
    double levels[256];
    cum = 0;
    for (int j = 0; j < 256; ++j) {
      cum += ref[c][j];
      levels[j] = (255 / nr) * double(cum);
    }
    int map[256];
    for (int i = 0; i < 256; ++i) {
      int best = 0;
      for (int j = 1; j < 256; ++j)
        if (std::fabs(i - levels[j]) < std::fabs(i - levels[best])) best = j;
      map[i] = best;
    }
    // Only channel c is rewritten, so the histograms of the channels still to come are unaffected.
    for (int y = 0; y < h; ++y) {
      void* row = Target->GetScanLine(y);
      for (int x = 0; x < w; ++x)
        set(row, x, c, map[equal[get(row, x, c)]]);
    }
  }
}

void IECastColor(TIEBitmap* Bitmap, int X, int Y, TRGB NewColor, int Tolerance,
                 const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  ForRegion(Bitmap, X, Y, Tolerance, OnProgress, Sender,
            [&](int x, int y) { Bitmap->SetPixels_ie24RGB(x, y, NewColor); });
}

void IECastAlpha(TIEBitmap* Bitmap, int X, int Y, int Alpha, int Tolerance,
                 const TIEProgressEvent& OnProgress, TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  // Alpha is limited to the byte range here, so the caller may pass any int.
  const uint8_t value = blimit(Alpha);
  ForRegion(Bitmap, X, Y, Tolerance, OnProgress, Sender,
            [&](int x, int y) { static_cast<uint8_t*>(alpha->GetScanLine(y))[x] = value; });
  // This follows the painting because the rows are written directly through their scan lines; it
  // also runs when the wand found nothing.
  alpha->SyncFull();
}

namespace {

// The colour of each gray level 0..99 (of (r kr + g kg + b kb) >> 8, clamped) as three channel
// tables (blue, green, red), 128 entries each for the vector lookup.
struct TColorizeRow
{
  // Each table fills exactly two 64-byte registers, and the alignment matches them. Only entries 0
  // to 99 are reached, because both paths limit the level to 99.
  alignas(64) uint8_t T[3][128];
  int32_t Kr, Kg, Kb;

  // With weights that add up to 256, a gray pixel of 60 gives level 60, while 99 and everything
  // brighter share level 99.
  int Level(const TRGB& c) const { return std::clamp((c.r * Kr + c.g * Kg + c.b * Kb) >> 8, 0, 99); }
  void Plain(TRGB* p, int Count) const
  {
    for (int x = 0; x < Count; ++x) {
      const int l = Level(p[x]);
      p[x] = TRGB{T[0][l], T[1][l], T[2][l]};
    }
  }
};

#ifdef IE_RGB_PLANES_VBMI
#define IE_COLORIZE_VBMI 1
// 64 pixels at a time: the channel planes split out, the levels worked out in 16-bit lanes (no
// overflow while the weights are 0 or more and add up to at most 257), the colours looked up in
// 128-entry tables by byte permutes, and the planes joined back.
IE_VBMI_TARGET int ColorizeVbmi(const TColorizeRow& R, uint8_t* Row, int Count)
{
  using namespace iergbplanes;
  const __m512i kr = _mm512_set1_epi16(static_cast<int16_t>(R.Kr)),
                kg = _mm512_set1_epi16(static_cast<int16_t>(R.Kg)),
                kb = _mm512_set1_epi16(static_cast<int16_t>(R.Kb)), top = _mm512_set1_epi16(99);
  __m512i table[3][2];
  for (int c = 0; c < 3; ++c) {
    table[c][0] = Load64(R.T[c]);
    table[c][1] = Load64(R.T[c] + 64);
  }
  int x = 0;
  // Handles whole blocks of 64 pixels (192 bytes) and returns how many pixels were done. For a row
  // of 100 it returns 64 and leaves 36 to the caller.
  for (; x + 64 <= Count; x += 64, Row += 192) {
    __m512i plane[3];
    Split(Row, plane);
    __m512i level[2];
    for (int hf = 0; hf < 2; ++hf) {
      __m512i sum = _mm512_add_epi16(_mm512_mullo_epi16(Widen(plane[2], hf), kr),
                                     _mm512_mullo_epi16(Widen(plane[1], hf), kg));
      sum = _mm512_add_epi16(sum, _mm512_mullo_epi16(Widen(plane[0], hf), kb));
      // The shift and the minimum are unsigned because a sum may reach 255 * 257 = 65535, which a
      // signed lane would read as negative.
      level[hf] = _mm512_min_epu16(_mm512_srli_epi16(sum, 8), top);
    }
    const __m512i index = Narrow(level[0], level[1]);
    for (int c = 0; c < 3; ++c)
      plane[c] = _mm512_permutex2var_epi8(table[c][0], index, table[c][1]);
    Join(plane, Row);
  }
  return x;
}
#endif

} // namespace

void IEColorize(TIEBitmap* Bitmap, int Hue, int Saturation, double Factor, const TIEProgressEvent& OnProgress,
                TObject* Sender)
{
  if (!IEIs24(Bitmap)) return;
  // The result depends on the gray level alone (0..99): one colour per level.
  TColorizeRow row{};
  for (int l = 0; l < 100; ++l) {
    TRGB c;
    // The product is cut towards zero and held within -1000..1000 before the conversion: a Factor
    // of 0.5 at level 99 passes 49.
    HSV2RGB(c, Hue, Saturation, SatInt32(Factor * l, TRound::Trunc, -1000, 1000));
    row.T[0][l] = c.b;
    row.T[1][l] = c.g;
    row.T[2][l] = c.r;
  }
  row.Kr = gRedToGrayCoef;
  row.Kg = gGreenToGrayCoef;
  row.Kb = gBlueToGrayCoef;
  [[maybe_unused]] bool vector = false;
#ifdef IE_COLORIZE_VBMI
  // These checks keep the 16-bit sums exact, so both paths give the same colours. The weights are
  // added in 64 bits so that the check itself cannot overflow.
  vector =
      row.Kr >= 0 && row.Kg >= 0 && row.Kb >= 0 && int64_t(row.Kr) + row.Kg + row.Kb <= 257 && IEHaveVBMI();
#endif
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  // Rows can be worked on independently, as each call writes only its own row and the tables are
  // no longer changed.
  IEParallelBitmapRows(
      Bitmap, h, 6 * int64_t(w), bool(OnProgress),
      [&](int y) {
        auto* p = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
        int x = 0;
#ifdef IE_COLORIZE_VBMI
        if (vector) x = ColorizeVbmi(row, p, w);
#endif
        // Finishes the pixels after the vector blocks, or the whole row when x is still 0. The
        // cast comes before adding x, so the offset counts pixels, not bytes.
        row.Plain(reinterpret_cast<TRGB*>(p) + x, w - x);
      },
      [&](int y) { IEHeightProgress(OnProgress, Sender, y, h); });
}
