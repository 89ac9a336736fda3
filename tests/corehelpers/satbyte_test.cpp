// The saturating conversions to a byte: integers of any width and floating values by each
// rounding, at 0 and 255, the halves beside them and the values that are not numbers.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "imaging/core/iesatbyte.h"

TEST(SatByte, Integers)
{
  static_assert(IESatByte(INT64_MIN) == 0 && IESatByte(INT64_MAX) == 255);
  EXPECT_EQ(IESatByte(-1), 0);
  EXPECT_EQ(IESatByte(0), 0);
  EXPECT_EQ(IESatByte(255), 255);
  EXPECT_EQ(IESatByte(256), 255);
  EXPECT_EQ(IESatByte(INT32_MIN), 0);
  EXPECT_EQ(IESatByte(UINT64_MAX), 255);
}

TEST(SatByte, FloatsByEachRounding)
{
  using enum TRound;
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct TCase
  {
    double V;
    TRound R;
    int Want;
  };
  const TCase cases[] = {
      {254.5, HalfEven, 254}, {255.5, HalfEven, 255}, {254.5, HalfAway, 255}, {254.5, HalfUp, 255},
      {254.5, Trunc, 254},    {254.5, Floor, 254},    {254.5, Ceil, 255},     {255.5, Trunc, 255},
      {-0.5, HalfEven, 0},    {-0.5, HalfAway, 0},    {-0.5, Floor, 0},       {0.5, HalfEven, 0},
      {0.5, HalfUp, 1},       {0.5, Trunc, 0},        {1e300, Ceil, 255},     {-1e300, Floor, 0},
      {kNaN, HalfEven, 0},    {kNaN, Trunc, 0},       {kInf, HalfUp, 255},    {-kInf, Ceil, 0},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IESatByte(c.V, c.R), c.Want) << c.V << " rounding " << int(c.R);
  // Floats round in float: a float kernel's half added in float.
  EXPECT_EQ(IESatByte(254.49998f, HalfUp), 254);
  EXPECT_EQ(IESatByte(std::numeric_limits<float>::quiet_NaN(), HalfUp), 0);
}
