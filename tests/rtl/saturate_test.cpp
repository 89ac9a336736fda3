// The saturating conversions to int32 and int64 and the rounding words built on them, at the
// ends of the ranges, the halves and the values that are not numbers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

#include "platform/rtl/saturate.h"
#include "platform/rtl/sysutils.h"

namespace {
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double k2p31 = 2147483648.0;
} // namespace

TEST(Saturate, IntegersToInt32)
{
  static_assert(SatInt32(INT64_MAX) == INT32_MAX && SatInt32(INT64_MIN) == INT32_MIN);
  EXPECT_EQ(SatInt32(int64_t(INT32_MAX)), INT32_MAX);
  EXPECT_EQ(SatInt32(int64_t(INT32_MAX) + 1), INT32_MAX);
  EXPECT_EQ(SatInt32(int64_t(INT32_MIN)), INT32_MIN);
  EXPECT_EQ(SatInt32(int64_t(INT32_MIN) - 1), INT32_MIN);
  EXPECT_EQ(SatInt32(int64_t(-7)), -7);
  // Unsigned values compare as what they are, not as their bits.
  EXPECT_EQ(SatInt32(UINT64_MAX), INT32_MAX);
  EXPECT_EQ(SatInt32(uint32_t(0x80000000u)), INT32_MAX);
}

TEST(Saturate, FloatsToInt32ByEachRounding)
{
  using enum TRound;
  struct TCase
  {
    double V;
    TRound R;
    int32_t Want;
  };
  const TCase cases[] = {
      // Halves, both signs.
      {0.5, HalfEven, 0},
      {1.5, HalfEven, 2},
      {-0.5, HalfEven, 0},
      {-1.5, HalfEven, -2},
      {0.5, HalfAway, 1},
      {-0.5, HalfAway, -1},
      {2.5, HalfAway, 3},
      {-2.5, HalfAway, -3},
      {0.5, HalfUp, 1},
      {-0.5, HalfUp, 0},
      {-1.5, HalfUp, -1},
      {0.49999999999999994, HalfUp, 1},
      {0.5, Trunc, 0},
      {-0.5, Trunc, 0},
      {-1.7, Trunc, -1},
      {1.7, Trunc, 1},
      {0.5, Floor, 0},
      {-0.5, Floor, -1},
      {-2.0, Floor, -2},
      {2.7, Floor, 2},
      {0.5, Ceil, 1},
      {-0.5, Ceil, 0},
      {-2.7, Ceil, -2},
      {2.0, Ceil, 2},
      // The ends of int32 and just past them.
      {2147483647.0, Trunc, INT32_MAX},
      {2147483646.5, HalfAway, INT32_MAX},
      {2147483646.5, HalfEven, 2147483646},
      {2147483646.5, Ceil, INT32_MAX},
      {2147483647.5, Floor, INT32_MAX},
      {k2p31, Trunc, INT32_MAX},
      {k2p31, HalfEven, INT32_MAX},
      {-k2p31, Trunc, INT32_MIN},
      {-k2p31 - 0.5, Ceil, INT32_MIN},
      {-2147483647.5, Trunc, -2147483647},
      {-2147483647.5, Floor, INT32_MIN},
      {-2147483647.5, HalfEven, INT32_MIN},
      {9.3e18, Floor, INT32_MAX},
      {-9.3e18, Ceil, INT32_MIN},
      {1e300, HalfUp, INT32_MAX},
      // Not numbers, infinities.
      {kNaN, HalfEven, 0},
      {-kNaN, Floor, 0},
      {kInf, Trunc, INT32_MAX},
      {-kInf, Ceil, INT32_MIN},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(SatInt32(c.V, c.R), c.Want) << c.V << " rounding " << int(c.R);
}

TEST(Saturate, FloatsHeldToARange)
{
  using enum TRound;
  EXPECT_EQ(SatInt32(1e9, Trunc, -INT32_MAX, INT32_MAX), 1000000000);
  EXPECT_EQ(SatInt32(-k2p31, Trunc, -INT32_MAX, INT32_MAX), -INT32_MAX);
  EXPECT_EQ(SatInt32(-kInf, HalfAway, -INT32_MAX, INT32_MAX), -INT32_MAX);
  EXPECT_EQ(SatInt32(254.5, HalfEven, 0, 255), 254);
  EXPECT_EQ(SatInt32(255.5, HalfEven, 0, 255), 255);
  EXPECT_EQ(SatInt32(1e12, Floor, 0, 1 << 30), 1 << 30);
  // NaN counts as 0, which a range above 0 holds to its low end.
  EXPECT_EQ(SatInt32(kNaN, Trunc, -5, 5), 0);
  EXPECT_EQ(SatInt32(kNaN, Trunc, 1, 9), 1);
  // A float's HalfUp adds the half in float, as a float kernel does: 0.49999997f + 0.5f is 1.
  EXPECT_EQ(SatInt32(0.49999997f, HalfUp), 1);
  EXPECT_EQ(SatInt32(0.49999997, HalfUp), 0);
  EXPECT_EQ(SatInt32(2147483520.0f, Trunc), 2147483520); // the largest float below 2^31
  EXPECT_EQ(SatInt32(2147483648.0f, Trunc), INT32_MAX);
  EXPECT_EQ(SatInt32(-2147483648.0L, Ceil), INT32_MIN);
  EXPECT_EQ(SatInt32(2147483646.75L, Ceil), INT32_MAX);
}

TEST(Saturate, FloatsToInt64)
{
  using enum TRound;
  EXPECT_EQ(SatInt64(0x1p63, Trunc), INT64_MAX);
  EXPECT_EQ(SatInt64(-0x1p63, Trunc), INT64_MIN);
  EXPECT_EQ(SatInt64(0x1p62, HalfEven), int64_t(1) << 62);
  EXPECT_EQ(SatInt64(-2.5, HalfEven), -2);
  EXPECT_EQ(SatInt64(-2.5, HalfAway), -3);
  EXPECT_EQ(SatInt64(kNaN, Floor), 0);
  EXPECT_EQ(SatInt64(kInf, Floor), INT64_MAX);
  EXPECT_EQ(SatInt64(-kInf, Ceil), INT64_MIN);
  EXPECT_EQ(SatInt64(9223372036854775807.5L, Ceil), INT64_MAX);
}

// Round and Trunc keep their results for values in range, and past it (which a plain cast left
// undefined) give the range's ends; NaN gives 0.
TEST(Saturate, RoundAndTruncPastTheirRange)
{
  EXPECT_EQ(Round(2147483646.5), 2147483646);
  EXPECT_EQ(Round(-2147483647.5), INT32_MIN);
  EXPECT_EQ(Trunc(-2147483648.9), INT32_MIN);
  EXPECT_EQ(Round(kNaN), 0);
  EXPECT_EQ(Trunc(kNaN), 0);
  EXPECT_EQ(Round(k2p31), INT32_MAX);
  EXPECT_EQ(Trunc(1e10), INT32_MAX);
  EXPECT_EQ(Round(-kInf), INT32_MIN);
  EXPECT_EQ(Round64(1e19), INT64_MAX);
  EXPECT_EQ(Trunc64(-kInf), INT64_MIN);
  EXPECT_EQ(Trunc64(kNaN), 0);
  EXPECT_EQ(Round64(-4.5e15 - 0.5), -4500000000000000);
}
