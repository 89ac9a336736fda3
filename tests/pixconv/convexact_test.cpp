// ie24RGB -> ie8g and ie24RGB -> ie32f byte for byte: random images of odd widths, in memory
// and in temporary files, and every colour, against the rules written out plainly here (integer
// division for gray, the double formula rounded once to float for the float image).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"

namespace {

uint8_t RefGray(const uint8_t* bgr)
{
  return static_cast<uint8_t>((bgr[2] * 21 + bgr[1] * 71 + bgr[0] * 8) / 100);
}

float RefFloat(const uint8_t* bgr)
{
  return static_cast<float>((bgr[2] * 0.2126 + bgr[1] * 0.7152 + bgr[0] * 0.0722) / 255);
}

std::unique_ptr<TIEBitmap> RandomRGB(int w, int h, TIELocation loc, std::mt19937& rng)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(loc == ieFile ? 0 : 1 << 30);
  b->SetLocation(loc);
  b->Allocate(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    auto* r = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int i = 0; i < b->GetRowLen(); ++i)
      r[i] = static_cast<uint8_t>(rng());  // the padding too: it must not leak into the result
  }
  return b;
}

std::vector<std::vector<uint8_t>> Rows(TIEBitmap& b)
{
  std::vector<std::vector<uint8_t>> rows;
  for (int y = 0; y < b.GetHeight(); ++y) {
    const auto* r = static_cast<const uint8_t*>(b.GetScanLine(y));
    rows.emplace_back(r, r + b.GetRowLen());
  }
  return rows;
}

class RandomImages : public ::testing::TestWithParam<TIELocation>
{
};

// Every pixel against the rule, and the row padding of the result zero.
TEST_P(RandomImages, RGBToGrayAndFloatMatchTheRules)
{
  std::mt19937 rng(20240611);
  for (TIEPixelFormat to : {ie8g, ie32f})
    for (int w : {1, 2, 3, 31, 33, 1001})
      for (int h : {1, 7}) {
        auto b = RandomRGB(w, h, GetParam(), rng);
        auto src = Rows(*b);
        b->ConvertToPixelFormat(to);
        const std::string what = std::to_string(int(to)) + " " + std::to_string(w) + " x " + std::to_string(h);
        ASSERT_EQ(b->GetPixelFormat(), to) << what;
        ASSERT_EQ(b->Location(), GetParam()) << what;
        const int used = to == ie8g ? w : 4 * w;
        for (int y = 0; y < h; ++y) {
          const auto* d = static_cast<const uint8_t*>(b->GetScanLine(y));
          const uint8_t* s = src[size_t(y)].data();
          for (int x = 0; x < w; ++x) {
            if (to == ie8g) {
              ASSERT_EQ(d[x], RefGray(s + 3 * x)) << what << " at " << x << "," << y;
            } else {
              float got, want = RefFloat(s + 3 * x);
              std::memcpy(&got, d + 4 * x, 4);
              ASSERT_EQ(std::memcmp(&got, &want, 4), 0) << what << " at " << x << "," << y << ": " << got;
            }
          }
          for (int i = used; i < b->GetRowLen(); ++i)
            ASSERT_EQ(d[i], 0) << what << " padding byte " << i << " of row " << y;
        }
      }
}

INSTANTIATE_TEST_SUITE_P(Locations, RandomImages, ::testing::Values(ieMemory, ieFile));

TEST(ConvertExact, FloatOfEveryColourMatchesTheDoubleFormula)
{
  // All 2^24 colours (4096 x 4096, red and green by position, blue by block), bit for bit.
  TIEBitmap b(4096, 4096, ie24RGB);
  for (int y = 0; y < 4096; ++y) {
    auto* r = static_cast<uint8_t*>(b.GetScanLine(y));
    for (int x = 0; x < 4096; ++x) {
      r[3 * x] = uint8_t((x >> 8) | (y >> 8) << 4);
      r[3 * x + 1] = uint8_t(y);
      r[3 * x + 2] = uint8_t(x);
    }
  }
  b.ConvertToPixelFormat(ie32f);
  for (int y = 0; y < 4096; ++y) {
    const auto* r = static_cast<const float*>(b.GetScanLine(y));
    for (int x = 0; x < 4096; ++x) {
      const uint8_t bgr[3] = {uint8_t((x >> 8) | (y >> 8) << 4), uint8_t(y), uint8_t(x)};
      const float want = RefFloat(bgr);
      ASSERT_EQ(std::memcmp(&r[x], &want, 4), 0) << int(bgr[2]) << "," << int(bgr[1]) << "," << int(bgr[0]);
    }
  }
}

}  // namespace
