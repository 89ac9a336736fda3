// The vector row kernels against plain loops, at every length around their step sizes, in place
// and between buffers.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "imaging/formats/iecodecio.h"
#include "imaging/formats/pngrows.h"

namespace {

// Fills a buffer with a repeatable byte pattern that both tests feed to a kernel, whose output
// they compare with a scalar calculation of the same pixels and whose guard bytes they then check.
std::vector<uint8_t> Bytes(size_t N)
{
  std::vector<uint8_t> v(N);
  // 37 is odd, so any 256 consecutive bytes all differ (11, 48, 85, 122, ...) and a misplaced byte
  // shows up.
  for (size_t i = 0; i < N; i++)
    v[i] = uint8_t(i * 37 + 11);
  return v;
}

TEST(RowKernels, SwapRedBlueMatchesThePlainLoop)
{
  for (int count = 0; count <= 70; count++) {
    // The 16 spare bytes give the in-place run a known tail; at count 1, bytes 3 to 18 must stay
    // unchanged.
    const std::vector<uint8_t> in = Bytes(size_t(count) * 3 + 16);
    std::vector<uint8_t> want = in;
    for (int i = 0; i < count; i++)
      std::swap(want[3 * i], want[3 * i + 2]);
    std::vector<uint8_t> out(in.size(), 0xEE), place = in;
    IESwapRB24(in.data(), out.data(), count);
    IESwapRB24(place.data(), place.data(), count);
    for (size_t i = 0; i < size_t(count) * 3; i++) {
      ASSERT_EQ(out[i], want[i]) << count << " pixels, byte " << i;
      ASSERT_EQ(place[i], want[i]) << count << " pixels in place, byte " << i;
    }
    for (size_t i = size_t(count) * 3; i < in.size(); i++) {
      ASSERT_EQ(out[i], 0xEE) << count << " pixels: written past the row";
      ASSERT_EQ(place[i], in[i]) << count << " pixels in place: written past the row";
    }
  }
}

TEST(RowKernels, SplitAlphaMatchesThePlainLoop)
{
  for (bool swap : {false, true})
    for (int count = 0; count <= 40; count++) {
      // No spare input here: at count 0 the vector is empty and its data() may be null.
      const std::vector<uint8_t> in = Bytes(size_t(count) * 4);
      std::vector<uint8_t> bgr(size_t(count) * 3 + 8, 0xEE), alpha(size_t(count) + 8, 0xEE);
      IEPngSplitAlpha(in.data(), bgr.data(), alpha.data(), count, swap);
      for (int x = 0; x < count; x++) {
        // With the first pixel 11, 48, 85, 122, swap false gives 11, 48, 85 and swap true 85, 48,
        // 11; alpha is 122 either way.
        ASSERT_EQ(bgr[3 * x], in[4 * x + (swap ? 2 : 0)]) << count << " " << x;
        ASSERT_EQ(bgr[3 * x + 1], in[4 * x + 1]) << count << " " << x;
        ASSERT_EQ(bgr[3 * x + 2], in[4 * x + (swap ? 0 : 2)]) << count << " " << x;
        ASSERT_EQ(alpha[x], in[4 * x + 3]) << count << " " << x;
      }
      for (size_t i = size_t(count) * 3; i < bgr.size(); i++)
        ASSERT_EQ(bgr[i], 0xEE) << count << ": past the row";
      for (size_t i = size_t(count); i < alpha.size(); i++)
        ASSERT_EQ(alpha[i], 0xEE) << count << ": past the row";
    }
}

} // namespace
