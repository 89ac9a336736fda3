// The 38 blend operations on chosen pixel pairs, expected values worked out by hand from the
// operations' formulas (halves to even for the HSL operations), and the row forms against the
// pixel form.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "imaging/core/ieblend.h"
#include "imaging/core/iestartup.h"

namespace {
// Checks the blend functions at three levels: single pixels against a table of fixed results,
// plain rows against the pixel function, and weighted rows against the pixel function followed by
// a weighting formula. The later levels take IEBlend as their reference, so an error there is
// caught by the table and the edge list, not by the row tests. The blend calls write into their
// destination, so the tests build a fresh destination for each operation. The random rows come
// from fixed seeds and repeat on each run.
struct TBlendCase
{
  int Op;
  uint8_t A[3]; // result for source (10, 200, 128) over destination (200, 100, 64), bytes b, g, r
  uint8_t B[3]; // result for source (255, 0, 77) over destination (0, 255, 180)
};

// Channels are worked out one by one in the simple rows. Row 1 adds and caps: 10 + 200 = 210, 200
// + 100 gives 255, 128 + 64 = 192. Row 4 multiplies and divides by 256, rounding down: 10 x 200 /
// 256 = 7.8 gives 7.
const TBlendCase Cases[] = {
    {0, {10, 200, 128}, {255, 0, 77}},
    {1, {210, 255, 192}, {255, 255, 255}},
    {2, {190, 100, 64}, {255, 255, 103}},
    {3, {20, 0, 0}, {0, 255, 2}},
    {4, {7, 78, 32}, {0, 0, 54}},
    {5, {202, 236, 192}, {255, 255, 253}},
    {6, {8, 64, 0}, {0, 0, 4}},
    {7, {194, 172, 192}, {255, 255, 249}},
    {8, {200, 200, 128}, {255, 255, 180}},
    {9, {10, 100, 64}, {0, 0, 77}},
    {10, {105, 150, 96}, {127, 127, 128}},
    {11, {203, 222, 161}, {255, 255, 203}},
    {12, {210, 210, 192}, {255, 255, 253}},
    {13, {195, 144, 128}, {255, 255, 149}},
    {14, {150, 156, 64}, {0, 255, 151}},
    {15, {15, 189, 66}, {255, 0, 108}},
    {16, {160, 133, 64}, {0, 255, 159}},
    {17, {160, 134, 64}, {0, 254, 158}},
    {18, {208, 255, 129}, {255, 255, 255}},
    {19, {0, 57, 0}, {0, 0, 6}},
    {20, {46, 255, 171}, {255, 255, 255}},
    {21, {0, 115, 0}, {0, 0, 2}},
    {22, {104, 185, 64}, {255, 128, 129}},
    {23, {23, 156, 85}, {128, 255, 131}},
    {24, {163, 181, 32}, {255, 255, 182}},
    {25, {1, 255, 85}, {255, 255, 79}},
    {26, {0, 135, 0}, {0, 0, 182}},
    {27, {0, 225, 3}, {0, 0, 79}},
    {28, {0, 44, 0}, {0, 0, 1}},
    {29, {114, 157, 83}, {128, 128, 130}},
    {30, {0, 244, 64}, {254, 0, 78}},
    {31, {200, 100, 128}, {0, 255, 77}},
    {32, {200, 200, 64}, {0, 0, 180}},
    {33, {10, 100, 64}, {255, 255, 180}},
    {34, {64, 200, 148}, {255, 0, 77}},
    {35, {243, 80, 21}, {0, 255, 180}},
    {36, {21, 243, 159}, {255, 0, 77}},
    {37, {47, 163, 119}, {255, 0, 77}},
};
} // namespace

TEST(Blend, EveryOperationOnTwoPairs)
{
  // Each test makes this call itself, so none relies on another having run first.
  IEEnsureInitialized();
  // Ties the table's length to the operation count, so an operation added without a row stops the
  // test here.
  ASSERT_EQ(std::size(Cases), size_t(IERenderOperationCount));
  for (const TBlendCase& c : Cases) {
    auto op = static_cast<TIERenderOperation>(c.Op);
    TRGB d1{200, 100, 64}, d2{0, 255, 180};
    IEBlend(TRGB{10, 200, 128}, d1, op);
    IEBlend(TRGB{255, 0, 77}, d2, op);
    EXPECT_EQ(d1, (TRGB{c.A[0], c.A[1], c.A[2]})) << "operation " << c.Op;
    EXPECT_EQ(d2, (TRGB{c.B[0], c.B[1], c.B[2]})) << "operation " << c.Op;
  }
}

// Source and destination are grays, so one number stands for all three channels. The divisor 256
// shows at the ends of the range: 255 x 255 / 256 gives 254, not 255. Division by a zero source
// keeps the destination, here 77.
TEST(Blend, SingleChannelEdges)
{
  IEEnsureInitialized();
  struct
  {
    TIERenderOperation Op;
    uint8_t S, D, R;
  } edges[] = {
      {ielSub, 10, 200, 190},
      {ielSub, 200, 10, 190},
      {ielDiv, 0, 77, 77},
      {ielDiv, 200, 100, 0},
      {ielDiv, 4, 200, 50},
      {ielMul, 255, 255, 254},
      {ielScreen, 0, 0, 1},
      {ielOverlay, 128, 64, 64},
      {ielOverlay, 128, 192, 193},
      {ielSoftLight, 0, 128, 64},
      {ielColorEdge, 255, 3, 255},
      {ielInterpolation, 0, 0, 0},
      {ielInterpolation, 255, 255, 255},
      {ielStamp, 200, 0, 144},
  };
  for (auto& e : edges) {
    TRGB d{e.D, e.D, e.D};
    IEBlend(TRGB{e.S, e.S, e.S}, d, e.Op);
    // The casts matter: a uint8_t would be streamed as a character, not as a number.
    EXPECT_EQ(d, (TRGB{e.R, e.R, e.R})) << int(e.Op) << " " << int(e.S) << " over " << int(e.D);
  }
  TRGB d{1, 2, 3};
  // Valid operations run from 0 to 37, so 38 is the first value past the end. An unknown operation
  // must leave the destination as it was.
  IEBlend(TRGB{9, 9, 9}, d, static_cast<TIERenderOperation>(38));
  IEBlend(TRGB{9, 9, 9}, d, static_cast<TIERenderOperation>(255));
  EXPECT_EQ(d, (TRGB{1, 2, 3}));
  TRGB same{100, 50, 25};
  IEBlend(same, same, ielAdd); // source and destination the same pixel
  EXPECT_EQ(same, (TRGB{200, 100, 50}));
}

TEST(Blend, RowsMatchPixelsAndKeepAlpha)
{
  IEEnsureInitialized();
  std::mt19937 rng(7);
  const int n = 333;
  std::vector<TRGB> s(n), d(n);
  // The two alphas differ, so a row function that copied the source's 11 over the destination's
  // 222 would fail.
  std::vector<TRGBA> sa(n), da(n);
  for (int i = 0; i < n; ++i) {
    s[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    d[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    sa[i] = TRGBA{s[i].b, s[i].g, s[i].r, 11};
    da[i] = TRGBA{d[i].b, d[i].g, d[i].r, 222};
  }
  for (int op = 0; op < IERenderOperationCount; ++op) {
    auto o = static_cast<TIERenderOperation>(op);
    // Copied anew for each operation, since the row calls work in place and would otherwise start
    // from the previous operation's result.
    std::vector<TRGB> row = d;
    std::vector<TRGBA> rowa = da;
    IEBlendRow(s.data(), row.data(), n, o);
    IEBlendRowRGBA(sa.data(), rowa.data(), n, o);
    for (int i = 0; i < n; ++i) {
      TRGB one = d[i];
      IEBlend(s[i], one, o);
      ASSERT_EQ(row[i], one) << "operation " << op << " pixel " << i;
      ASSERT_EQ(rowa[i], (TRGBA{one.b, one.g, one.r, 222})) << "operation " << op << " pixel " << i;
    }
  }
}

TEST(Blend, AlphaWeightedRowsFloorTowardTheDestination)
{
  IEEnsureInitialized();
  // Weight 128 of 255 over 0 gives 127; weight 255 stops one short; weight 0 keeps the
  // destination; a darker source moves down by the floor of a negative step.
  struct TCase
  {
    uint8_t S, D, A, Want;
  } cases[] = {{255, 0, 128, 127}, {255, 0, 255, 254}, {9, 77, 0, 77}, {0, 255, 1, 254}, {0, 10, 128, 5}};
  for (const TCase& c : cases) {
    TRGB s{c.S, c.S, c.S}, d{c.D, c.D, c.D};
    // The weights are a separate array with one byte per pixel, shared by the three channels; here
    // the row is a single pixel.
    IEBlendRowAlpha(&s, &d, &c.A, 1, ielNormal);
    EXPECT_EQ(d, (TRGB{c.Want, c.Want, c.Want})) << int(c.S) << " " << int(c.D) << " " << int(c.A);
  }
  // Every operation on rows longer than one chunk: the combination, then the weight.
  std::mt19937 rng(3);
  const int n = 1300;
  std::vector<TRGB> s(n), d(n);
  std::vector<uint8_t> a(n);
  for (int i = 0; i < n; ++i) {
    s[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    d[i] = TRGB{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    a[i] = uint8_t(rng());
  }
  for (int op = 0; op < IERenderOperationCount; ++op) {
    auto o = static_cast<TIERenderOperation>(op);
    std::vector<TRGB> row = d;
    IEBlendRowAlpha(s.data(), row.data(), a.data(), n, o);
    for (int i = 0; i < n; ++i) {
      // The unweighted result comes first; the weight then moves the original destination toward
      // it, not toward the source.
      TRGB c = d[i];
      IEBlend(s[i], c, o);
      auto w = [&](uint8_t cc, uint8_t dd) {
        // The floor must be a real one. For 0 over 255 at weight 1 the step is -255 / 256, which
        // floors to -1 and gives 254, while integer division would cut it to 0 and leave 255. The
        // products are small and the divisor is a power of two, so the double is exact.
        return uint8_t(dd + int(std::floor((cc - dd) * a[i] / 256.0)));
      };
      ASSERT_EQ(row[i], (TRGB{w(c.b, d[i].b), w(c.g, d[i].g), w(c.r, d[i].r)}))
          << "operation " << op << " " << i;
    }
  }
}
