// ie24RGB -> ie8g and ie24RGB -> ie32f byte for byte: random images of odd widths, in memory
// and in temporary files, and every colour, against the rules written out plainly here (integer
// division for gray, the double formula rounded once to float for the float image).
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieconvrows.h"
#include "imaging/core/ieprocbase.h"
#include "imaging/core/iergbplanes.h"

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
      r[i] = static_cast<uint8_t>(rng()); // the padding too: it must not leak into the result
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
        const std::string what =
            std::to_string(int(to)) + " " + std::to_string(w) + " x " + std::to_string(h);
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

// The scalar, AVX2 and VBMI row kernels each on their own (the conversion runs only the one this
// processor picks): every colour, weights on both sides of the multiply-and-shift range, and
// rows of every length up to past two vector steps, written one byte off alignment.
struct TRowVersion
{
  const char* Name;
  void (*Gray)(const uint8_t*, uint8_t*, int, int, int, int);
  void (*Float)(const uint8_t*, uint8_t*, int);
};

TEST(ConvertExact, EveryRowKernelVersionMatchesTheRules)
{
  std::vector<TRowVersion> versions = {{"scalar", IERGBToGrayRowScalar, IERGBToGrayFloatRowScalar}};
  if (IEHaveAVX2()) versions.push_back({"avx2", IERGBToGrayRowAVX2, IERGBToGrayFloatRowAVX2});
  if (IEHaveVBMI()) {
    // Where the processor has VNNI the VBMI kernel takes dot products; the planes it takes
    // without are checked too.
    versions.push_back(
        {"vbmi", IERGBToGrayRowVBMI, IEHaveAVX2() ? IERGBToGrayFloatRowAVX2 : IERGBToGrayFloatRowScalar});
    versions.push_back({"vbmi planes",
                        [](const uint8_t* s, uint8_t* d, int n, int r, int g, int b) {
                          IEUseGrayDotKernel(false);
                          IERGBToGrayRowVBMI(s, d, n, r, g, b);
                          IEUseGrayDotKernel(true);
                        },
                        IEHaveAVX2() ? IERGBToGrayFloatRowAVX2 : IERGBToGrayFloatRowScalar});
  }
  std::vector<uint8_t> row(4096 * 3), gray(4096 + 1), flt(4096 * 4 + 1);
  for (const TRowVersion& v : versions)
    for (int y = 0; y < 4096; ++y) {
      for (int x = 0; x < 4096; ++x) {
        row[size_t(3 * x)] = uint8_t((x >> 8) | (y >> 8) << 4);
        row[size_t(3 * x + 1)] = uint8_t(y);
        row[size_t(3 * x + 2)] = uint8_t(x);
      }
      v.Gray(row.data(), gray.data() + 1, 4096, 21, 71, 8);
      v.Float(row.data(), flt.data() + 1, 4096);
      for (int x = 0; x < 4096; ++x) {
        const uint8_t* p = row.data() + 3 * x;
        ASSERT_EQ(gray[size_t(x) + 1], RefGray(p)) << v.Name << " " << x << "," << y;
        const float want = RefFloat(p);
        ASSERT_EQ(std::memcmp(flt.data() + 1 + 4 * x, &want, 4), 0) << v.Name << " " << x << "," << y;
      }
    }

  struct TWeights
  {
    int R, G, B;
  } weights[] = {{21, 71, 8},  {100, 71, 0},  {0, 0, 171},  {171, 0, 0}, {0, 171, 0},
                 {30, 59, 11}, {150, 150, 0}, {-5, 100, 5}, {1000, 0, 0}};
  std::mt19937 rng(7);
  for (uint8_t& b : row)
    b = uint8_t(rng());
  row[0] = row[1] = row[2] = 255;
  for (const TRowVersion& v : versions)
    for (TWeights w : weights)
      for (int n = 0; n <= 80; ++n) {
        std::vector<uint8_t> src(row.begin(), row.begin() + 3 * n); // exactly n pixels (ASan bounds)
        std::vector<uint8_t> d(size_t(n) + 1, 0xEE);
        v.Gray(src.data(), d.data(), n, w.R, w.G, w.B);
        for (int x = 0; x < n; ++x) {
          const uint8_t* p = src.data() + 3 * x;
          ASSERT_EQ(d[size_t(x)], uint8_t((p[2] * w.R + p[1] * w.G + p[0] * w.B) / 100))
              << v.Name << " weights " << w.R << " " << w.G << " " << w.B << " width " << n << " at " << x;
        }
        ASSERT_EQ(d[size_t(n)], 0xEE) << v.Name << " wrote past width " << n;
        std::vector<uint8_t> f(size_t(n) * 4 + 1, 0xEE);
        v.Float(src.data(), f.data(), n);
        for (int x = 0; x < n; ++x) {
          const float want = RefFloat(src.data() + 3 * x);
          ASSERT_EQ(std::memcmp(f.data() + 4 * x, &want, 4), 0) << v.Name << " width " << n << " at " << x;
        }
        ASSERT_EQ(f[size_t(n) * 4], 0xEE) << v.Name << " wrote past width " << n;
      }
}

// The gray levels with the row's channel sums, both VBMI ways, against the plain gray kernel and
// the plain sums: widths around the vector step, and rows of 255 long enough that the 16-bit
// lanes of the sums are folded several times.
TEST(ConvertExact, GrayWithChannelSumsMatchesThePlainKernels)
{
  if (!IEHaveVBMI()) GTEST_SKIP() << "no AVX-512 VBMI";
  std::mt19937 rng(3);
  for (const bool dot : {true, false}) {
    IEUseGrayDotKernel(dot);
    for (const int n : {1, 63, 64, 65, 191, 1001, 128 * 64 * 3 + 17}) {
      for (const bool white : {false, true}) {
        std::vector<uint8_t> src(size_t(n) * 3), got(size_t(n) + 1, 0xEE), want(static_cast<size_t>(n));
        for (uint8_t& b : src)
          b = white ? 255 : uint8_t(rng());
        int64_t sums[3] = {5, 6, 7};
        IERGBToGrayRowSumsVBMI(src.data(), got.data(), n, sums);
        IERGBToGrayRowScalar(src.data(), want.data(), n, 21, 71, 8);
        const std::array<int64_t, 3> plain = IESumRow24Scalar(src.data(), n);
        ASSERT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << n << (dot ? " dot" : " planes");
        ASSERT_EQ(got[size_t(n)], 0xEE) << n;
        EXPECT_EQ(sums[0], plain[0] + 5) << n << (dot ? " dot" : " planes");
        EXPECT_EQ(sums[1], plain[1] + 6) << n;
        EXPECT_EQ(sums[2], plain[2] + 7) << n;
      }
    }
  }
  IEUseGrayDotKernel(true);
}

} // namespace
