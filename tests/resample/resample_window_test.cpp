// Resampling a rectangle in place: the windowed dispatchers and the filtered render against
// copying the rectangle out and resampling the copy, and checksums of the area-coverage
// resampler's output that pin its results while its loops change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <random>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieqresample.h"
#include "imaging/core/ieresample.h"
#include "platform/rtl/exceptions.h"

namespace {

// Checks that resampling part of a bitmap in place gives the same pixels as resampling a separate
// copy of that part, and that clipping or routing a render differently leaves the result alone.
// Sources come from a seeded generator, so a given size and seed yields the same bytes on every
// run, which the stored checksums depend on. Each test builds its source and zeroed or noisy
// destinations, runs two paths or one path against a constant, and compares through a hash of the
// pixel bytes.
std::unique_ptr<TIEBitmap> Noise(int w, int h, uint32_t Seed, bool Alpha, bool InFile = false)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(InFile ? 0 : 1 << 30);
  b->SetLocation(InFile ? ieFile : ieMemory);
  b->Allocate(w, h, ie24RGB);
  std::mt19937 g(Seed);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < w * 3; ++x)
      row[x] = static_cast<uint8_t>(g() >> 5);
  }
  // Alpha bytes are drawn after all colour bytes from the same generator, so the colours for a
  // seed are the same with or without alpha.
  if (Alpha) {
    TIEBitmap* a = b->GetAlphaChannel();
    for (int y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(a->GetScanLine(y));
      for (int x = 0; x < w; ++x)
        row[x] = static_cast<uint8_t>(g() >> 7);
    }
    // The rows were written directly, so the flag is cleared by hand now that the channel holds
    // mixed values.
    a->SetFull(false);
  }
  return b;
}

std::unique_ptr<TIEBitmap> Blank(int w, int h, TIEPixelFormat f)
{
  auto b = std::make_unique<TIEBitmap>();
  b->SetMinFileSize(1 << 30);
  b->SetLocation(ieMemory);
  b->Allocate(w, h, f);
  // Clears whole rows, padding included, so two blank destinations start out identical.
  for (int y = 0; y < h; ++y)
    std::memset(b->GetScanLine(y), 0, static_cast<size_t>(b->GetRowLen()));
  return b;
}

// Folds the bytes in row order, xor then multiply, wrapping modulo 2^64. Only bytes that hold
// pixels count: a 24-bit row 40 pixels wide gives (960 + 7) / 8 = 120, leaving row padding out.
// The alpha channel is not included. Changing this function invalidates the stored checksums in
// AreaCoverageResultsAreUnchanged.
uint64_t Hash(TIEBitmap* b)
{
  uint64_t h = 1469598103934665603ull;
  const int n = (b->GetWidth() * b->GetBitCount() + 7) / 8;
  for (int y = 0; y < b->GetHeight(); ++y) {
    auto* row = static_cast<const uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < n; ++x)
      h = (h ^ row[x]) * 1099511628211ull;
  }
  return h;
}

// Sizes are compared first because the hash does not encode them; pixel format is not compared.
bool SameRows(TIEBitmap* a, TIEBitmap* b)
{
  return a->GetWidth() == b->GetWidth() && a->GetHeight() == b->GetHeight() && Hash(a) == Hash(b);
}

} // namespace

TEST(ResampleWindow, EveryFilterMatchesResamplingACopy)
{
  const TResampleFilter filters[] = {rfTriangle, rfHermite,   rfBell,     rfBSpline,    rfLanczos3,
                                     rfMitchell, rfNearest,   rfLinear,   rfFastLinear, rfBilinear,
                                     rfBicubic,  rfProjectBW, rfProjectWB};
  struct Case
  {
    // Right and bottom are exclusive: (13, 7, 80, 50) is 67x43, shrunk to 25x17 and enlarged to
    // 150x101. The one-column rectangle widens from 1 to 3 while its height shrinks from 30 to 9.
    TRect r;
    int dw, dh;
  } cases[] = {
      {Rect(0, 0, 97, 61), 40, 25}, {Rect(13, 7, 80, 50), 25, 17}, {Rect(13, 7, 80, 50), 150, 101},
      {Rect(30, 20, 31, 50), 3, 9}, {Rect(5, 3, 96, 60), 91, 57},  {Rect(50, 0, 97, 61), 120, 20},
  };
  for (bool inFile : {false, true}) {
    auto src = Noise(97, 61, 7, true, inFile);
    for (const Case& c : cases) {
      const int w = c.r.Right - c.r.Left, h = c.r.Bottom - c.r.Top;
      auto copy = Blank(w, h, ie24RGB);
      src->CopyRectTo(copy.get(), c.r.Left, c.r.Top, 0, 0, w, h);
      src->GetAlphaChannel()->CopyRectTo(copy->GetAlphaChannel(), c.r.Left, c.r.Top, 0, 0, w, h);
      for (TResampleFilter f : filters) {
        SCOPED_TRACE(testing::Message() << "file " << inFile << " rect " << c.r.Left << "," << c.r.Top
                                        << " to " << c.dw << "x" << c.dh << " filter " << int(f));
        auto a = Blank(c.dw, c.dh, ie24RGB), b = Blank(c.dw, c.dh, ie24RGB);
        // The source rectangle is read in place here; the next call resamples the whole copy with
        // the same filter.
        _ResampleEx(src.get(), c.r, a.get(), f, nullptr, nullptr);
        _ResampleEx(copy.get(), b.get(), f, nullptr, nullptr);
        EXPECT_TRUE(SameRows(a.get(), b.get()));
        auto aa = Blank(c.dw, c.dh, ie8g), ba = Blank(c.dw, c.dh, ie8g);
        _ResampleAlphaEx(src->GetAlphaChannel(), c.r, aa.get(), f);
        _ResampleAlphaEx(copy->GetAlphaChannel(), ba.get(), f);
        EXPECT_TRUE(SameRows(aa.get(), ba.get()));
      }
    }
  }
}

TEST(ResampleWindow, RectanglesOutsideTheImageAreRefused)
{
  auto src = Noise(10, 10, 1, false);
  auto d = Blank(4, 4, ie24RGB);
  // In turn: left below zero, right past the width of 10, zero width, and bottom above top.
  for (TRect r : {Rect(-1, 0, 5, 5), Rect(0, 0, 11, 5), Rect(3, 3, 3, 8), Rect(0, 2, 5, 1)})
    EXPECT_THROW(_ResampleEx(src.get(), r, d.get(), rfBilinear, nullptr, nullptr), Exception);
}

// The filtered render of a part of an image against rendering a copy of that part whole, with
// alpha and without, twice in a row at different sizes (the kept temporary is reused).
TEST(ResampleWindow, FilteredRenderOfAPartMatchesRenderingItsCopy)
{
  auto src = Noise(300, 200, 3, true);
  struct Case
  {
    // Source origin and size, then destination origin and size. Some destinations overrun the
    // 400x300 target: 5 + 550 passes its right edge, and -20, -10 starts outside it.
    int xs, ys, ws, hs, xd, yd, wd, hd;
    TResampleFilter f;
    bool alpha;
  } cases[] = {
      {40, 30, 200, 120, 0, 0, 74, 44, rfBilinear, false},
      {40, 30, 200, 120, 5, 3, 550, 330, rfBilinear, true},
      {1, 1, 299, 199, 0, 0, 110, 73, rfLanczos3, true},
      {100, 50, 60, 60, -20, -10, 200, 200, rfFastLinear, false},
      {0, 0, 300, 200, 0, 0, 111, 74, rfBicubic, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xs << "," << c.ys << " filter " << int(c.f));
    auto copy = Blank(c.ws, c.hs, ie24RGB);
    src->CopyRectTo(copy.get(), c.xs, c.ys, 0, 0, c.ws, c.hs);
    src->GetAlphaChannel()->CopyRectTo(copy->GetAlphaChannel(), c.xs, c.ys, 0, 0, c.ws, c.hs);
    // Matches the flag Noise cleared on the source, so both renders treat their alpha alike.
    copy->GetAlphaChannel()->SetFull(false);
    auto a = Blank(400, 300, ie24RGB), b = Blank(400, 300, ie24RGB);
    TIERenderTables ta, tb;
    src->RenderToTIEBitmap(a.get(), ta, nullptr, c.xd, c.yd, c.wd, c.hd, c.xs, c.ys, c.ws, c.hs, c.alpha,
                           true, 255, c.f, true, ielNormal);
    // Only the source origin differs from the call above: the part starts at 0, 0 in its copy.
    copy->RenderToTIEBitmap(b.get(), tb, nullptr, c.xd, c.yd, c.wd, c.hd, 0, 0, c.ws, c.hs, c.alpha, true,
                            255, c.f, true, ielNormal);
    EXPECT_TRUE(SameRows(a.get(), b.get()));
  }
}

// Checksums of _IEQResample outputs taken before its shrinking loops were rewritten.
TEST(ResampleWindow, AreaCoverageResultsAreUnchanged)
{
  auto src = Noise(173, 111, 11, false);
  struct Case
  {
    // The source is 173x111, so the sizes cover shrinking both ways, enlarging one way while
    // shrinking the other, and enlarging both. At 64x41 modes 0 and 1 share one checksum.
    int dw, dh, mode;
    uint64_t want;
  } cases[] = {
      {64, 41, 0, 2222124503303103244ull},    {64, 41, 1, 2222124503303103244ull},
      {300, 41, 0, 787530964387352919ull},    {64, 200, 1, 718036647573498178ull},
      {300, 200, 0, 18106812101507227778ull}, {17, 110, 0, 15911366284407333567ull},
  };
  for (const Case& c : cases) {
    auto d = Blank(c.dw, c.dh, ie24RGB);
    _IEQResample(src.get(), d.get(), c.mode, nullptr, nullptr);
    EXPECT_EQ(Hash(d.get()), c.want) << c.dw << "x" << c.dh << " mode " << c.mode;
  }
}

// An opaque layer over its whole destination rectangle is resampled straight into the
// destination; the same render clipped by one column goes through the temporary and its 1:1
// draw. Both must leave the same bytes outside that column, and the clipped one must not touch it.
TEST(ResampleWindow, FilteredRenderIntoTheDestinationMatchesTheTemporary)
{
  auto src = Noise(300, 200, 5, false);
  struct Case
  {
    int xs, ys, ws, hs, xd, yd, wd, hd;
    TResampleFilter f;
  } cases[] = {
      {0, 0, 300, 200, 0, 0, 99, 67, rfBilinear},       {40, 30, 200, 120, 7, 5, 380, 250, rfBicubic},
      {1, 1, 299, 199, 3, 0, 110, 73, rfLanczos3},      {10, 20, 280, 150, 0, 2, 395, 80, rfFastLinear},
      {0, 0, 300, 200, 100, 100, 400, 300, rfTriangle},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xs << "," << c.ys << " filter " << int(c.f));
    // Equal noise in both targets lets the final comparison also cover pixels outside the render.
    auto a = Noise(400, 300, 9, false), b = Noise(400, 300, 9, false);
    TIERenderTables ta, tb;
    // Last visible column of the render: 0 + 99 gives 98, while 100 + 400 is cut to 400 and gives
    // 399.
    const int right = std::min(c.xd + c.wd, 400) - 1;
    // These clip rectangles include their right and bottom edges, unlike those passed to
    // _ResampleEx, so right - 1 drops exactly one column.
    const TRect all = Rect(0, 0, 399, 299), clipped = Rect(0, 0, right - 1, 299);
    src->RenderToTIEBitmap(a.get(), ta, &all, c.xd, c.yd, c.wd, c.hd, c.xs, c.ys, c.ws, c.hs, false, true,
                           255, c.f, true, ielNormal);
    src->RenderToTIEBitmap(b.get(), tb, &clipped, c.xd, c.yd, c.wd, c.hd, c.xs, c.ys, c.ws, c.hs, false, true,
                           255, c.f, true, ielNormal);
    auto untouched = Noise(400, 300, 9, false);
    for (int y = 0; y < 300; ++y) {
      auto* ra = static_cast<uint8_t*>(a->GetScanLine(y));
      auto* rb = static_cast<uint8_t*>(b->GetScanLine(y));
      const auto* ru = static_cast<const uint8_t*>(untouched->GetScanLine(y));
      // Must run before the copy below, which overwrites this column with the unclipped result so
      // that whole images can be compared.
      ASSERT_EQ(0, std::memcmp(rb + right * 3, ru + right * 3, 3)) << "row " << y;
      std::memcpy(rb + right * 3, ra + right * 3, 3);
    }
    EXPECT_TRUE(SameRows(a.get(), b.get()));
  }
}
