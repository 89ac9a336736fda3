// The weighted engine (filters 1 to 8) byte for byte: every public route into it (24-bit, 1-bit,
// alpha plane, whole image with alpha; sources in memory and in temporary files) on random
// images against a plain reference kept here, written from the engine's definition, and
// against checksums of the outputs recorded before its loops were rewritten for speed. Both
// kernel sets run: the AVX2 one (where the processor has it) and the plain one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieresample.h"
#include "imaging/core/ieresamplerows.h"
#include "platform/rtl/sysutils.h"
#include "tests/core/tempdir.h"

namespace {

// N bytes per pixel, rows top-down, no padding.
struct Plane
{
  int W = 0, H = 0, N = 1;
  std::vector<uint8_t> Px;
  uint8_t* Row(int y) { return Px.data() + static_cast<size_t>(y) * W * N; }
  const uint8_t* Row(int y) const { return Px.data() + static_cast<size_t>(y) * W * N; }
};

using TapList = std::vector<std::pair<int32_t, int32_t>>; // (source index, weight)

int32_t Mirror(int64_t j, int S)
{
  if (j < 0) j = -j;
  if (j >= S) j = 2 * int64_t(S) - 1 - j;
  return int32_t(std::min<int64_t>(std::max<int64_t>(j, 0), S - 1));
}

std::vector<TapList> RefTaps(int S, int D, const TIEFilterEntry& f)
{
  const double scale = (S == 1 || D == 1) ? double(D) / S : double(D - 1) / (S - 1);
  const bool shrink = scale < 1;
  const double width = shrink ? f.Support / scale : f.Support, fscale = shrink ? 1 / scale : 1;
  std::vector<TapList> lists(static_cast<size_t>(D));
  for (int i = 0; i < D; ++i) {
    const double centre = i / scale;
    for (int64_t j = ifloor(centre - width); j <= IECeil(centre + width); ++j) {
      const int32_t w = shrink ? Round(f.Function((centre - j) / fscale) * 256 / fscale)
                               : Round(f.Function(centre - j) * 256);
      if (w != 0) lists[i].push_back({Mirror(j, S), w});
    }
    // Past a 512-fold shrink every weight rounds to 0: the nearest source pixel stands in.
    if (lists[i].empty()) lists[i].push_back({Mirror(std::llround(centre), S), 256});
  }
  return lists;
}

// Sum over a list of w x value in int32; C div W, or C shifted right by 8 unsigned when W = 0.
template <typename Get> uint8_t RefPixel(const TapList& L, Get value)
{
  int32_t c = 0, wsum = 0;
  for (auto [idx, w] : L) {
    c += w * value(idx);
    wsum += w;
  }
  const int32_t v = wsum != 0 ? c / wsum : int32_t(uint32_t(c) >> 8);
  return uint8_t(std::clamp(v, 0, 255));
}

Plane RefResample(const Plane& s, int dw, int dh, TResampleFilter filter)
{
  if (s.W < 2 && s.H < 2) { // a one-pixel source: its colour everywhere
    Plane out{dw, dh, s.N, std::vector<uint8_t>(size_t(dw) * dh * s.N)};
    for (size_t i = 0; i < out.Px.size(); ++i)
      out.Px[i] = s.Px[i % s.N];
    return out;
  }
  const TIEFilterEntry& f = IEResampleFilters[filter - 1];
  Plane mid{dw, s.H, s.N, std::vector<uint8_t>(size_t(dw) * s.H * s.N)};
  const auto lx = RefTaps(s.W, dw, f), ly = RefTaps(s.H, dh, f);
  for (int y = 0; y < s.H; ++y)
    for (int i = 0; i < dw; ++i)
      for (int ch = 0; ch < s.N; ++ch)
        mid.Row(y)[i * s.N + ch] = RefPixel(lx[i], [&](int x) { return s.Row(y)[x * s.N + ch]; });
  Plane out{dw, dh, s.N, std::vector<uint8_t>(size_t(dw) * dh * s.N)};
  for (int i = 0; i < dh; ++i)
    for (int x = 0; x < dw * s.N; ++x)
      out.Row(i)[x] = RefPixel(ly[i], [&](int y) { return mid.Row(y)[x]; });
  return out;
}

// ---- images ----

std::unique_ptr<TIEBitmap> MakeFilled(int w, int h, TIEPixelFormat f, bool inFile)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(inFile ? 0 : 1 << 30);
  b->SetLocation(inFile ? ieFile : ieMemory);
  b->Allocate(w, h, f);
  for (int y = 0; y < h; ++y)
    std::memset(b->GetScanLine(y), 0x5A, size_t(b->GetRowLen()));
  return b;
}

void FillNoise(TIEBitmap* b, std::mt19937& g)
{
  const int n = (b->GetWidth() * b->GetBitCount() + 7) / 8;
  for (int y = 0; y < b->GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < n; ++x)
      row[x] = uint8_t(g() >> 13);
  }
}

// The image's pixels as a plane: bytes as stored, 1-bit pixels as 0 or 255.
Plane ToPlane(TIEBitmap* b)
{
  const bool bits = b->GetPixelFormat() == ie1g;
  Plane p{b->GetWidth(), b->GetHeight(), bits ? 1 : b->GetBitCount() / 8, {}};
  p.Px.resize(size_t(p.W) * p.H * p.N);
  for (int y = 0; y < p.H; ++y) {
    const auto* row = static_cast<const uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < p.W * p.N; ++x)
      p.Row(y)[x] = bits ? ((row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0) : row[x]; // leftmost bit first
  }
  return p;
}

// Whether the image holds the plane (a one-byte plane in all three channels of an ie24RGB image).
::testing::AssertionResult Holds(TIEBitmap* b, const Plane& p)
{
  const int n = b->GetBitCount() / 8;
  if (b->GetWidth() != p.W || b->GetHeight() != p.H) return ::testing::AssertionFailure() << "size";
  for (int y = 0; y < p.H; ++y) {
    const auto* row = static_cast<const uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < p.W * n; ++x) {
      const uint8_t want = p.N == n ? p.Row(y)[x] : p.Row(y)[x / n];
      if (row[x] != want)
        return ::testing::AssertionFailure()
               << "byte " << x << " of row " << y << ": " << int(row[x]) << ", reference " << int(want);
    }
  }
  return ::testing::AssertionSuccess();
}

uint64_t Mix(uint64_t h, TIEBitmap* b)
{
  const int n = (b->GetWidth() * b->GetBitCount() + 7) / 8;
  for (int y = 0; y < b->GetHeight(); ++y) {
    const auto* row = static_cast<const uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < n; ++x)
      h = (h ^ row[x]) * 1099511628211ull;
  }
  return h;
}

struct Case
{
  int sw, sh, dw, dh;
  uint64_t want; // every output of the case, all filters and routes, hashed in order
};

// Shrinks and enlargements by odd factors, equal sizes, one-pixel axes on either side, shrinks
// past 512 (nearest fallback) and just under it (weights of +-1), and lists of over 100 taps.
const Case kCases[] = {
    {37, 23, 16, 11, 16465628810439993829ull}, {37, 23, 101, 67, 804541261953262628ull},
    {64, 48, 64, 48, 2328036969509905093ull},  {1, 17, 5, 40, 14023569433424861101ull},
    {19, 1, 7, 3, 16095690424443081027ull},    {30, 20, 1, 9, 14975598881438739784ull},
    {30, 20, 9, 1, 1641173967503110582ull},    {40, 30, 1, 1, 3775378567651091560ull},
    {1, 1, 5, 5, 3395110407636493780ull},      {2, 2, 3, 3, 9611076364802056331ull},
    {3, 3, 40, 41, 8506007961304816568ull},    {23, 31, 9, 97, 5371974668432457077ull},
    {333, 7, 129, 5, 10833014493491761420ull}, {401, 41, 20, 9, 2527655378406289057ull},
    {1100, 3, 2, 2, 5684390803342814919ull},   {3, 1300, 2, 1, 17097409156922439205ull},
    {700, 5, 3, 2, 14980468893604248564ull},   {97, 61, 96, 62, 211267316535119358ull},
};

const TResampleFilter kFilters[] = {rfTriangle, rfHermite,  rfBell,    rfBSpline,
                                    rfLanczos3, rfMitchell, rfNearest, rfLinear};

} // namespace

// Runs the cases with the AVX2 kernels (true) or the plain ones (false), and restores the choice.
class WeightedIdentity : public ::testing::TestWithParam<bool>
{
protected:
  void SetUp() override { IEUseAvx2WeightKernels(GetParam()); }
  void TearDown() override { IEUseAvx2WeightKernels(true); }
};

INSTANTIATE_TEST_SUITE_P(Kernels, WeightedIdentity, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& i) { return i.param ? "Avx2" : "Plain"; });

TEST_P(WeightedIdentity, EveryRouteMatchesTheReferenceAndTheRecordedChecksums)
{
  TPrivateTempDir tmp;
  for (const Case& c : kCases) {
    std::mt19937 g(uint32_t(c.sw * 7919 + c.sh * 131 + c.dw * 17 + c.dh));
    uint64_t h = 1469598103934665603ull;
    for (TResampleFilter f : kFilters) {
      SCOPED_TRACE(testing::Message()
                   << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " filter " << int(f));
      // Rows of a file-located image come one at a time through the same loops whatever the
      // filter: three filters (short, long, one-sided taps) cover them.
      const bool inFileToo = f == rfTriangle || f == rfLanczos3 || f == rfNearest;
      for (bool inFile : {false, true}) {
        if (inFile && !inFileToo) continue;
        SCOPED_TRACE(inFile ? "in a temporary file" : "in memory");
        // 24-bit colour.
        auto rgb = MakeFilled(c.sw, c.sh, ie24RGB, inFile);
        FillNoise(rgb.get(), g);
        auto d = MakeFilled(c.dw, c.dh, ie24RGB, inFile);
        _ResampleEx(rgb.get(), d.get(), f, nullptr, nullptr);
        auto want = RefResample(ToPlane(rgb.get()), c.dw, c.dh, f);
        EXPECT_TRUE(Holds(d.get(), want)) << "24-bit";
        h = Mix(h, d.get());
        // 1-bit into 24-bit gray.
        auto bw = MakeFilled(c.sw, c.sh, ie1g, inFile);
        FillNoise(bw.get(), g);
        auto d1 = MakeFilled(c.dw, c.dh, ie24RGB, inFile);
        _Resample1bitEx(bw.get(), d1.get(), f);
        want = RefResample(ToPlane(bw.get()), c.dw, c.dh, f);
        EXPECT_TRUE(Holds(d1.get(), want)) << "1-bit";
        h = Mix(h, d1.get());
      }
      // An alpha plane, and a whole image with alpha: transparent pixels turn gray 128 first.
      auto img = MakeFilled(c.sw, c.sh, ie24RGB, false);
      FillNoise(img.get(), g);
      TIEBitmap* alpha = img->GetAlphaChannel();
      FillNoise(alpha, g);
      for (int y = 0; y < c.sh; y += 2)
        static_cast<uint8_t*>(alpha->GetScanLine(y))[0] = 0;
      alpha->SetFull(false);
      auto da = MakeFilled(c.dw, c.dh, ie8g, false);
      _ResampleAlphaEx(alpha, da.get(), f);
      auto want = RefResample(ToPlane(alpha), c.dw, c.dh, f);
      EXPECT_TRUE(Holds(da.get(), want)) << "alpha plane";
      h = Mix(h, da.get());

      auto dimg = MakeFilled(c.dw, c.dh, ie24RGB, false);
      Plane grayed = ToPlane(img.get());
      for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x)
          if (static_cast<const uint8_t*>(alpha->GetScanLine(y))[x] == 0)
            std::memset(grayed.Row(y) + x * 3, 128, 3);
      _IEResampleIEBitmap(img.get(), dimg.get(), f, nullptr, nullptr);
      want = RefResample(grayed, c.dw, c.dh, f);
      EXPECT_TRUE(Holds(dimg.get(), want)) << "whole image";
      want = RefResample(ToPlane(alpha), c.dw, c.dh, f);
      EXPECT_TRUE(Holds(dimg->GetAlphaChannel(), want)) << "whole image's alpha";
      h = Mix(Mix(h, dimg.get()), dimg->GetAlphaChannel());

      auto bwimg = MakeFilled(c.sw, c.sh, ie1g, inFileToo);
      FillNoise(bwimg.get(), g);
      auto dbw = MakeFilled(c.dw, c.dh, ie8g, inFileToo);
      _IEResampleIEBitmap(bwimg.get(), dbw.get(), f, nullptr, nullptr);
      EXPECT_EQ(dbw->GetPixelFormat(), ie24RGB);
      want = RefResample(ToPlane(bwimg.get()), c.dw, c.dh, f);
      EXPECT_TRUE(Holds(dbw.get(), want)) << "whole 1-bit image";
      h = Mix(h, dbw.get());
    }
    EXPECT_EQ(h, c.want) << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh;
  }
}

// The lists of recent size changes are kept and reused: sizes, filters and pixel kinds that
// differ in one thing only, taken in turns, each still match the reference.
TEST(WeightedPlans, ReusedOnlyForTheSameSizeChange)
{
  struct TJob
  {
    int sw, sh, dw, dh;
    TResampleFilter f;
    TIEPixelFormat format;
  };
  const TJob jobs[] = {{41, 29, 13, 9, rfLanczos3, ie24RGB}, {41, 29, 13, 9, rfMitchell, ie24RGB},
                       {41, 29, 13, 9, rfLanczos3, ie1g},    {42, 29, 13, 9, rfLanczos3, ie24RGB},
                       {41, 30, 13, 9, rfLanczos3, ie24RGB}, {41, 29, 14, 9, rfLanczos3, ie24RGB},
                       {41, 29, 13, 8, rfLanczos3, ie24RGB}, {29, 41, 9, 13, rfLanczos3, ie24RGB}};
  std::mt19937 g(7);
  for (int round = 0; round < 3; ++round)
    for (const TJob& j : jobs) {
      SCOPED_TRACE(testing::Message()
                   << "round " << round << ", " << j.sw << "x" << j.sh << " -> " << j.dw << "x" << j.dh
                   << " filter " << int(j.f) << (j.format == ie1g ? " 1-bit" : ""));
      auto src = MakeFilled(j.sw, j.sh, j.format, false);
      FillNoise(src.get(), g);
      auto d = MakeFilled(j.dw, j.dh, ie24RGB, false);
      if (j.format == ie1g)
        _Resample1bitEx(src.get(), d.get(), j.f);
      else
        _ResampleEx(src.get(), d.get(), j.f, nullptr, nullptr);
      EXPECT_TRUE(Holds(d.get(), RefResample(ToPlane(src.get()), j.dw, j.dh, j.f)));
    }
}
