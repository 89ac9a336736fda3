// The over-blend row of the layer merge: every form against a reference in exact integer
// arithmetic, over every pair of alphas, every colour pair of a few alpha pairs (the halves
// included), random rows of odd lengths with and without alpha rows and runs of opaque and
// clear alphas; and whether a merge keeps its alpha channel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

#include "imaging/core/ieconvrows.h"
#include "imaging/core/ieparallel.h"
#include "imaging/view/ielayermerge.h"
#include "platform/rtl/threadpool.h"

namespace {
using TRowFn = void (*)(const uint8_t*, const uint8_t*, int, const uint8_t*, const uint8_t*, int, uint8_t*,
                        uint8_t*, int);

// Round((U wu + L wl) / (wu + wl)) with halves to even, by integer division.
void Reference(const uint8_t* U, const uint8_t* UA, int UT, const uint8_t* L, const uint8_t* LA, int LT,
               uint8_t* D, uint8_t* DA, int n)
{
  for (int i = 0; i < n; ++i) {
    const int a1 = std::min(LA ? int(LA[i]) : 255, LT), a2 = std::min(UA ? int(UA[i]) : 255, UT);
    const int wu = 255 * a2, wl = (255 - a2) * a1, den = wu + wl;
    DA[i] = static_cast<uint8_t>((2 * den + 255) / 510);
    for (int c = 0; c < 3; ++c) {
      if (den == 0) {
        D[3 * i + c] = U[3 * i + c];
        continue;
      }
      const int num = U[3 * i + c] * wu + L[3 * i + c] * wl;
      int q = num / den;
      const int r = num % den;
      if (2 * r > den || (2 * r == den && (q & 1))) ++q;
      D[3 * i + c] = static_cast<uint8_t>(q);
    }
  }
}

struct TRow
{
  std::vector<uint8_t> U, UA, L, LA;
  int UT = 255, LT = 255;
  bool WithUA = true, WithLA = true;
  int N() const { return static_cast<int>(UA.size()); }
};

// Runs Fn on the row (output buffers one pixel longer, to catch a write past the end; both start
// on 16 bytes, as the streaming form wants).
std::vector<uint8_t> Run(TRowFn Fn, const TRow& r)
{
  const int n = r.N();
  const size_t alphaAt = static_cast<size_t>(3 * n + 3 + 15) / 16 * 16;
  std::vector<uint8_t> out(alphaAt + static_cast<size_t>(n + 1), 0xA5);
  Fn(r.U.data(), r.WithUA ? r.UA.data() : nullptr, r.UT, r.L.data(), r.WithLA ? r.LA.data() : nullptr, r.LT,
     out.data(), out.data() + alphaAt, n);
  return out;
}

std::vector<std::pair<const char*, TRowFn>> Forms()
{
  std::vector<std::pair<const char*, TRowFn>> f{
      {"plain", IEMergeOverRowPlain}, {"dispatched", IEMergeOverRow}, {"streaming", IEMergeOverRowStream}};
  if (IEHaveAVX2()) f.emplace_back("avx2", IEMergeOverRowAVX2);
  if (IEHaveAVX512()) f.emplace_back("avx512", IEMergeOverRowAVX512);
  return f;
}

void ExpectSame(const TRow& r, const char* what)
{
  const std::vector<uint8_t> want = Run(Reference, r);
  for (const auto& [name, fn] : Forms()) {
    const std::vector<uint8_t> got = Run(fn, r);
    const auto diff = std::mismatch(want.begin(), want.end(), got.begin());
    EXPECT_TRUE(diff.first == want.end()) << name << ", " << what << ": first difference at byte "
                                          << (diff.first - want.begin()) << " of " << want.size();
  }
}
} // namespace

TEST(MergeOverRow, EveryPairOfAlphas)
{
  std::mt19937 rng(7);
  TRow r;
  for (int a2 = 0; a2 < 256; ++a2)
    for (int a1 = 0; a1 < 256; ++a1) {
      r.UA.push_back(static_cast<uint8_t>(a2));
      r.LA.push_back(static_cast<uint8_t>(a1));
      for (int c = 0; c < 3; ++c) {
        r.U.push_back(static_cast<uint8_t>(rng()));
        r.L.push_back(static_cast<uint8_t>(rng()));
      }
    }
  ExpectSame(r, "all alphas");
}

TEST(MergeOverRow, EveryColourPairOfAlphasThatGiveHalves)
{
  // Halves need an even denominator, so an even a2 above 0 and an even a1: (128, 128) gives
  // 63.5 for U 0 over L 191.
  for (auto [a2, a1] : {std::pair{128, 128}, {2, 254}, {254, 2}, {100, 36}, {1, 1}, {255, 77}, {77, 0}}) {
    TRow r;
    for (int u = 0; u < 256; ++u)
      for (int l = 0; l < 256; ++l) {
        r.UA.push_back(static_cast<uint8_t>(a2));
        r.LA.push_back(static_cast<uint8_t>(a1));
        r.U.insert(r.U.end(), {uint8_t(u), uint8_t(255 - u), uint8_t(l)});
        r.L.insert(r.L.end(), {uint8_t(l), uint8_t(u), uint8_t(255 - l)});
      }
    ExpectSame(r, ("alphas " + std::to_string(a2) + ", " + std::to_string(a1)).c_str());
  }
}

TEST(MergeOverRow, RandomRowsOfOddLengthsOpacitiesAndMissingAlpha)
{
  std::mt19937 rng(2024);
  auto alpha = [&] {
    const unsigned k = rng() % 4;
    return static_cast<uint8_t>(k == 0 ? 0 : k == 1 ? 255 : rng());
  };
  for (int n : {1, 3, 7, 9, 15, 17, 31, 33, 63, 101, 257}) {
    for (int variant = 0; variant < 6; ++variant) {
      TRow r;
      for (int i = 0; i < n; ++i) {
        r.UA.push_back(alpha());
        r.LA.push_back(alpha());
        for (int c = 0; c < 3; ++c) {
          r.U.push_back(static_cast<uint8_t>(rng()));
          r.L.push_back(static_cast<uint8_t>(rng()));
        }
      }
      r.UT = variant % 3 == 0 ? 255 : static_cast<int>(rng() % 256);
      r.LT = variant % 2 == 0 ? 255 : static_cast<int>(rng() % 256);
      r.WithUA = variant != 4;
      r.WithLA = variant != 5;
      ExpectSame(r, ("length " + std::to_string(n) + ", variant " + std::to_string(variant)).c_str());
    }
  }
}

// Runs of opaque, clear and varying alphas in both layers, of lengths that start and end inside
// and across the vector forms' blocks: the copied blocks of an opaque upper run and their edges.
TEST(MergeOverRow, RunsOfOpaqueAndClearAlphas)
{
  std::mt19937 rng(99);
  for (int n : {16, 47, 300}) {
    for (int variant = 0; variant < 4; ++variant) {
      TRow r;
      auto runs = [&](std::vector<uint8_t>& a) {
        while (static_cast<int>(a.size()) < n) {
          const unsigned kind = rng() % 3, len = 1 + rng() % 40;
          for (unsigned k = 0; k < len && static_cast<int>(a.size()) < n; ++k)
            a.push_back(static_cast<uint8_t>(kind == 0 ? 0 : kind == 1 ? 255 : rng()));
        }
      };
      runs(r.UA);
      runs(r.LA);
      for (int i = 0; i < 3 * n; ++i) {
        r.U.push_back(static_cast<uint8_t>(rng()));
        r.L.push_back(static_cast<uint8_t>(rng()));
      }
      r.LT = variant == 1 ? 0 : 255;
      r.UT = variant == 2 ? 254 : 255;
      r.WithLA = variant != 3;
      ExpectSame(r, ("runs of " + std::to_string(n) + ", variant " + std::to_string(variant)).c_str());
    }
  }
}

// The merge drops its alpha channel only when every alpha it wrote is 255: one clear pixel in
// the first, a middle or the last row keeps it, in whichever band it falls, at 1, 2 and the
// core count.
TEST(MergeOverRow, AnOpaqueResultDropsItsAlphaWhateverBandHoldsAClearPixel)
{
  const int saved = gIEParallelMinCost;
  gIEParallelMinCost = 1;
  for (int threads : {1, 2, 0}) {
    RtlSetThreadCount(0);
    RtlSetThreadCount(threads > 0 ? threads : RtlThreadCount());
    for (int clearRow : {-1, 0, 500, 1000}) {
      TIELayer lower(nullptr, nullptr, false), upper(nullptr, nullptr, false);
      lower.Bitmap()->Allocate(37, 1001, ie24RGB);
      lower.Bitmap()->Fill(0x102030);
      upper.Bitmap()->Allocate(37, 1001, ie24RGB);
      upper.Bitmap()->Fill(0x405060);
      upper.Bitmap()->GetAlphaChannel()->Fill(0);
      upper.Bitmap()->GetAlphaChannel()->SetFull(false);
      if (clearRow >= 0) {
        lower.Bitmap()->SetAlpha(5, clearRow, 0);
        lower.Bitmap()->SetAlpha(36, clearRow, 0);
      }
      TIEBitmap out;
      IELayersMerge(&lower, &upper, nullptr, &out, rfNone, 0, false);
      ASSERT_EQ(out.GetHasAlphaChannel(), clearRow >= 0) << threads << " threads, clear row " << clearRow;
      EXPECT_EQ(out.GetPixels_ie24RGB(20, 1000).r, lower.Bitmap()->GetPixels_ie24RGB(20, 1000).r);
      if (clearRow >= 0) {
        EXPECT_EQ(out.GetAlpha(36, clearRow), 0);
        EXPECT_EQ(out.GetAlpha(4, clearRow), 255);
      }
    }
  }
  RtlSetThreadCount(0);
  gIEParallelMinCost = saved;
}
