// The vector HSL and HSV shifts against the scalar conversions they replace (RGB2HSL then
// HSL2RGB, RGB2HSV then HSV2RGB, kept as the reference): every 24-bit colour at one set of
// offsets, a spread sample of colours at offsets that wrap the hue, clamp the others or do
// nothing, for every instruction-set version this processor runs.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/proc/iecolorshift.h"
#include "imaging/proc/ietone.h"

namespace {

struct TOffsets
{
  int Hue, Saturation, Other; // lightness or value
};

// Colours First, First + Step, ... below 2^24, in rows of an odd length (so each row ends in a
// part vector the scalar tail takes).
constexpr int kRow = 4093;

template <class Ref, class Kernel>
void Compare(const char* Model, const TOffsets& O, uint32_t Step, Ref RefShift, Kernel KernelShift)
{
  const std::vector<TIEColorShiftKernels> kernels = IEColorShiftKernelsAll();
  std::vector<TRGB> in(kRow), want(kRow), got(kRow);
  int failures = 0;
  for (uint32_t first = 0; first < (1u << 24) && failures < 5; first += kRow * Step) {
    int n = 0;
    for (uint32_t c = first; n < kRow && c < (1u << 24); c += Step, ++n)
      in[size_t(n)] = TRGB{uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)};
    for (int i = 0; i < n; ++i) {
      want[size_t(i)] = in[size_t(i)];
      RefShift(want[size_t(i)]);
    }
    for (const TIEColorShiftKernels& k : kernels) {
      got = in;
      KernelShift(k, got.data(), n);
      for (int i = 0; i < n && failures < 5; ++i)
        if (!(got[size_t(i)] == want[size_t(i)])) {
          ++failures;
          const TRGB c = in[size_t(i)], g = got[size_t(i)], w = want[size_t(i)];
          ADD_FAILURE() << Model << " " << k.Name << " offsets " << O.Hue << "," << O.Saturation << ","
                        << O.Other << " colour r" << int(c.r) << " g" << int(c.g) << " b" << int(c.b)
                        << ": got " << int(g.r) << "," << int(g.g) << "," << int(g.b) << " want " << int(w.r)
                        << "," << int(w.g) << "," << int(w.b);
        }
    }
  }
}

void CompareHsl(const TOffsets& O, uint32_t Step)
{
  const double dh = O.Hue / 360.0, ds = O.Saturation / 100.0, dl = O.Other / 100.0;
  Compare(
      "HSL", O, Step,
      [&](TRGB& c) {
        double h, s, l;
        RGB2HSL(c, h, s, l);
        HSL2RGB(c, h + dh, s + ds, l + dl);
      },
      [&](const TIEColorShiftKernels& k, TRGB* p, int n) { k.Hsl(p, n, dh, ds, dl); });
}

// The offsets as _HSVvar passes them: the hue within one turn, the others within 200.
void CompareHsv(const TOffsets& O, uint32_t Step)
{
  const int dh = O.Hue % 360, ds = std::clamp(O.Saturation, -200, 200), dv = std::clamp(O.Other, -200, 200);
  Compare(
      "HSV", O, Step,
      [&](TRGB& c) {
        int32_t h, s, v;
        RGB2HSV(c, h, s, v);
        HSV2RGB(c, h + dh, s + ds, v + dv);
      },
      [&](const TIEColorShiftKernels& k, TRGB* p, int n) { k.Hsv(p, n, dh, ds, dv); });
}

const TOffsets kSampled[] = {
    {0, 0, 0},      {-200, 150, -60}, {359, -100, 100}, {1000000, 7, -3}, {-1000000, -7, 3},
    {180, 50, -50}, {INT_MAX, 0, 0},  {-1, 1, -1},      {720, -300, 300}, {90, 100, 0},
};

TEST(ColorShift, HslEveryColourMatchesTheScalarConversion)
{
  CompareHsl({40, -10, 5}, 1);
}

TEST(ColorShift, HsvEveryColourMatchesTheScalarConversion)
{
  CompareHsv({40, -10, 5}, 1);
}

TEST(ColorShift, SampledColoursMatchAtWrappingAndClampingOffsets)
{
  for (const TOffsets& o : kSampled) {
    CompareHsl(o, 61);
    CompareHsv(o, 61);
  }
}

// A region of two megapixels and more goes through the table of every level triple (worked out
// in bands): each pixel of a noisy image as the scalar conversion gives it, the pixels outside
// the region untouched.
TEST(ColorShift, HsvShiftOfALargeRegionMatchesTheScalarConversion)
{
  const int w = 1461, h = 1447;
  TIEBitmap image(w, h, ie24RGB), before(w, h, ie24RGB);
  std::mt19937 rng(11);
  for (int y = 0; y < h; ++y) {
    auto* p = static_cast<uint8_t*>(image.GetScanLine(y));
    for (int i = 0; i < w * 3; ++i)
      p[i] = uint8_t(rng());
  }
  before.Assign(&image);
  const int hue = -130, sat = 35, val = -20;
  _HSVvar(&image, hue, sat, val, 1, 0, w, h, nullptr, nullptr);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      TRGB want = before.GetPixels_ie24RGB(x, y);
      if (x >= 1) {
        int32_t hh, ss, vv;
        RGB2HSV(want, hh, ss, vv);
        HSV2RGB(want, hh + hue, ss + sat, vv + val);
      }
      const TRGB got = image.GetPixels_ie24RGB(x, y);
      ASSERT_TRUE(got == want) << x << "," << y;
    }
}

} // namespace
