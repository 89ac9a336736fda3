// Rotations (1-bit and 8-bit nearest-pixel, three-shear), flips and the rectangle blur.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieflip.h"
#include "imaging/core/ierotate.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/ierotation.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "tests/core/tempdir.h"

namespace {

std::unique_ptr<TIEBitmap> Numbered(int w, int h, TIEPixelFormat f)
{
  auto b = std::make_unique<TIEBitmap>(w, h, f);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (f == ie24RGB)
        b->SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x), uint8_t(y), uint8_t(x * 16 + y)));
      else if (f == ie1g)
        b->SetPixels_ie1g(x, y, ((x * 7 + y * 3) % 5) < 2);
      else
        b->SetPixels_ie8(x, y, uint8_t(x * 16 + y));
    }
  return b;
}

bool SamePixels(TIEBitmap* a, TIEBitmap* b)
{
  if (a->GetWidth() != b->GetWidth() || a->GetHeight() != b->GetHeight()) return false;
  for (int y = 0; y < a->GetHeight(); ++y)
    for (int x = 0; x < a->GetWidth(); ++x)
      if (!(a->GetPixels(x, y) == b->GetPixels(x, y))) return false;
  return true;
}

} // namespace

TEST(Rotate1And8Bit, QuarterAndHalfTurns)
{
  for (TIEPixelFormat f : {ie8g, ie1g}) {
    auto b = Numbered(3, 2, f);
    auto orig = Numbered(3, 2, f);
    TProgressRec progress;
    if (f == ie1g)
      _rotate1bitEx(b.get(), 90, 0, progress);
    else
      _rotate8bit(b.get(), 90, 0);
    ASSERT_EQ(b->GetWidth(), 2);
    ASSERT_EQ(b->GetHeight(), 3);
    // 90: result (i, W-1-r) = source (r, i).
    for (int r = 0; r < 3; ++r)
      for (int i = 0; i < 2; ++i)
        EXPECT_EQ(b->GetPixels(i, 2 - r), orig->GetPixels(r, i));
    if (f == ie1g)
      _rotate1bitEx(b.get(), -90, 0, progress);
    else
      _rotate8bit(b.get(), 270, 0);
    EXPECT_TRUE(SamePixels(b.get(), orig.get()));
  }
  // A half turn of a 13-pixel 1-bit row keeps every pixel; no padding bit comes into view.
  auto b = Numbered(13, 3, ie1g);
  auto orig = Numbered(13, 3, ie1g);
  TProgressRec progress;
  _rotate1bitEx(b.get(), 180, 0, progress);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 13; ++x)
      EXPECT_EQ(b->GetPixels_ie1g(x, y), orig->GetPixels_ie1g(12 - x, 2 - y));
}

TEST(Rotate1And8Bit, PlatformBitmapsRotateAsLibraryImages)
{
  // _rotate1bit on a 1-bit platform bitmap gives the pixels and size of _rotate1bitEx.
  for (double angle : {90.0, 180.0, 30.0}) {
    auto ref = Numbered(13, 5, ie1g);
    TBitmap platform;
    platform.SetPixelFormat(pf1bit);
    platform.SetSize(13, 5);
    for (int y = 0; y < 5; ++y)
      std::memcpy(platform.ScanLine(y), ref->GetScanLine(y), size_t(ref->GetRowLen()));
    TProgressRec progress;
    _rotate1bit(&platform, angle, 1, progress);
    _rotate1bitEx(ref.get(), angle, 1, progress);
    ASSERT_EQ(platform.Width(), ref->GetWidth()) << angle;
    ASSERT_EQ(platform.Height(), ref->GetHeight()) << angle;
    ASSERT_EQ(platform.PixelFormat(), pf1bit);
    for (int y = 0; y < ref->GetHeight(); ++y)
      for (int x = 0; x < ref->GetWidth(); ++x) {
        bool bit = (static_cast<const uint8_t*>(platform.ScanLine(y))[x >> 3] >> (7 - (x & 7))) & 1;
        ASSERT_EQ(bit, ref->GetPixels_ie1g(x, y)) << angle << ": " << x << "," << y;
      }
  }
}

TEST(Rotate1And8Bit, GeneralPathSizesBackgroundAndSliver)
{
  auto b = Numbered(100, 100, ie8g);
  _rotate8bit(b.get(), 45, 77);
  EXPECT_EQ(b->GetWidth(), 141);
  EXPECT_EQ(b->GetHeight(), 141);
  EXPECT_EQ(b->GetPixels_ie8(0, 0), 77);

  auto w = std::make_unique<TIEBitmap>(20, 20, ie1g);
  w->Fill(0);
  TProgressRec progress;
  std::vector<int> seen;
  progress.fOnProgress = [&](TObject*, int p) { seen.push_back(p); };
  _rotate1bitEx(w.get(), 30, 1, progress);
  EXPECT_TRUE(w->GetPixels_ie1g(0, 0)); // outside: white
  EXPECT_FALSE(w->GetPixels_ie1g(w->GetWidth() / 2, w->GetHeight() / 2));
  EXPECT_EQ(seen.size(), size_t(w->GetHeight()));

  // Zero degrees takes the general path: same size.
  auto z = Numbered(10, 6, ie8g);
  _rotate8bit(z.get(), 0, 0);
  EXPECT_EQ(z->GetWidth(), 10);
  EXPECT_EQ(z->GetHeight(), 6);

  // A one-pixel-high sliver turned by a tiny angle would be 0 pixels high; it keeps one.
  auto s = std::make_unique<TIEBitmap>(10, 1, ie1g);
  s->Fill(0);
  _rotate1bitEx(s.get(), 0.001, 0, progress);
  EXPECT_EQ(s->GetHeight(), 1);
  EXPECT_GE(s->GetWidth(), 1);

  EXPECT_THROW(_rotate8bit(z.get(), NAN, 0), EInvalidOperation);
  auto other = Numbered(4, 4, ie24RGB);
  _rotate8bit(other.get(), 90, 0);
  EXPECT_EQ(other->GetWidth(), 4);
}

TEST(ShearRotation, RightAnglesAreExact)
{
  auto orig = Numbered(5, 3, ie24RGB);
  for (double angle : {90.0, 180.0, 270.0, -90.0, 450.0}) {
    auto b = Numbered(5, 3, ie24RGB);
    _RotateEx(b.get(), angle, true, CreateRGB(1, 2, 3), nullptr, nullptr);
    auto ref = Numbered(5, 3, ie24RGB);
    int quarters = (((int(angle) / 90) % 4) + 4) % 4;
    for (int q = 0; q < quarters; ++q) {
      auto t = std::make_unique<TIEBitmap>();
      _Rot90Ex(ref.get(), t.get());
      ref = std::move(t);
    }
    EXPECT_TRUE(SamePixels(b.get(), ref.get())) << angle;
  }
  // 90 counter-clockwise: destination row W-1-x, column y = source (x, y).
  auto t = std::make_unique<TIEBitmap>();
  _Rot90Ex(orig.get(), t.get());
  EXPECT_EQ(t->GetPixels_ie24RGB(2, 4 - 1), orig->GetPixels_ie24RGB(1, 2));
  _Rot90oEx(orig.get(), t.get());
  EXPECT_EQ(t->GetPixels_ie24RGB(0, 1), orig->GetPixels_ie24RGB(1, 2));

  // 360.0004 is cut to 360.000 and reduced to 0: nothing changes.
  auto b = Numbered(5, 3, ie24RGB);
  _RotateEx(b.get(), 360.0004, true, CreateRGB(0, 0, 0), nullptr, nullptr);
  EXPECT_TRUE(SamePixels(b.get(), orig.get()));
}

// Every pixel of a quarter turn, against the mapping itself: sizes below, at and across the
// turn's tiles and spans, sources in memory and in a temporary file, 24 and 8 bits.
TEST(ShearRotation, QuarterTurnsMoveEveryPixel)
{
  struct TTurn
  {
    TIEPixelFormat Format;
    void (*Turn)(TIEBitmap*, TIEBitmap*);
    bool CounterClockwise;
  };
  const TTurn turns[] = {{ie24RGB, _Rot90Ex, true},
                         {ie24RGB, _Rot90oEx, false},
                         {ie8g, _Rot90Ex8, true},
                         {ie8g, _Rot90oEx8, false}};
  for (const TTurn& t : turns)
    for (auto [w, h] :
         {std::pair{1, 1}, std::pair{16, 3}, std::pair{37, 19}, std::pair{70, 130}, std::pair{130, 70}})
      for (bool inFile : {false, true}) {
        auto src = std::make_unique<TIEBitmap>();
        if (inFile) src->SetMinFileSize(0);
        src->Allocate(w, h, t.Format);
        ASSERT_EQ(src->Location(), inFile ? ieFile : ieMemory);
        auto numbered = Numbered(w, h, t.Format);
        src->Assign(numbered.get());
        TIEBitmap out;
        t.Turn(src.get(), &out);
        // Turned into itself, the image ends as the turn into another bitmap.
        auto self = std::make_unique<TIEBitmap>();
        self->Assign(numbered.get());
        t.Turn(self.get(), self.get());
        ASSERT_TRUE(SamePixels(self.get(), &out)) << w << "x" << h;
        ASSERT_EQ(out.GetWidth(), h);
        ASSERT_EQ(out.GetHeight(), w);
        for (int y = 0; y < w; ++y)
          for (int c = 0; c < h; ++c) {
            // Counter-clockwise: destination (c, y) = source (W-1-y, c); clockwise: (y, H-1-c).
            const int sx = t.CounterClockwise ? w - 1 - y : y, sy = t.CounterClockwise ? c : h - 1 - c;
            ASSERT_TRUE(out.GetPixels(c, y) == numbered->GetPixels(sx, sy))
                << w << "x" << h << (inFile ? " in a file" : "") << " at " << c << "," << y;
          }
      }
}

// Turns of 24-bit images larger than the caches, whose destination rows are written a line at
// a time past the caches: odd sizes (rows starting anywhere in a line) and rows of 17 pixels,
// narrower than a line, both ways, every pixel against the mapping.
TEST(ShearRotation, LargeQuarterTurnsMoveEveryPixel)
{
  for (auto [w, h] : {std::pair{2001, 5999}, std::pair{660001, 17}})
    for (bool ccw : {true, false}) {
      TIEBitmap src;
      src.SetMinFileSize(INT32_MAX);
      src.SetLocation(ieMemory);
      src.Allocate(w, h, ie24RGB);
      auto value = [](int x, int y, int c) { return uint8_t(x * 7 + y * 13 + c * 101 + (x >> 8) * 3); };
      for (int y = 0; y < h; ++y) {
        auto* p = static_cast<uint8_t*>(src.GetScanLine(y));
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c)
            p[3 * x + c] = value(x, y, c);
      }
      TIEBitmap out;
      out.SetMinFileSize(INT32_MAX);
      out.SetLocation(ieMemory);
      (ccw ? _Rot90Ex : _Rot90oEx)(&src, &out);
      ASSERT_EQ(out.GetWidth(), h);
      ASSERT_EQ(out.GetHeight(), w);
      for (int y = 0; y < w; ++y) {
        const auto* p = static_cast<const uint8_t*>(out.GetScanLine(y));
        for (int c = 0; c < h; ++c) {
          // Counter-clockwise: destination (c, y) = source (W-1-y, c); clockwise: (y, H-1-c).
          const int sx = ccw ? w - 1 - y : y, sy = ccw ? c : h - 1 - c;
          for (int k = 0; k < 3; ++k)
            if (p[3 * c + k] != value(sx, sy, k))
              FAIL() << w << "x" << h << (ccw ? " counter-clockwise" : " clockwise") << " at " << c << ","
                     << y;
        }
      }
    }
}

// A quarter turn of an ie24RGB image replaces its pixels only: its alpha channel (the same
// object, brought to the image's new size; the component turns a copy of it separately) and its
// storage settings stay.
TEST(ShearRotation, QuarterTurnKeepsTheAlphaChannel)
{
  auto b = Numbered(21, 9, ie24RGB);
  TIEBitmap* alpha = b->GetAlphaChannel();
  for (int y = 0; y < 9; ++y)
    for (int x = 0; x < 21; ++x)
      alpha->SetPixels_ie8(x, y, uint8_t(x * 9 + y));
  alpha->SetFull(false);
  b->SetDitherMethod(ieOrdered);
  _RotateEx(b.get(), 90, false, CreateRGB(0, 0, 0), nullptr, nullptr);
  ASSERT_EQ(b->GetWidth(), 9);
  ASSERT_EQ(b->GetHeight(), 21);
  ASSERT_TRUE(b->GetHasAlphaChannel());
  EXPECT_EQ(b->GetAlphaChannel(), alpha);
  EXPECT_EQ(alpha->GetWidth(), 9);
  EXPECT_EQ(alpha->GetHeight(), 21);
  EXPECT_EQ(alpha->GetPixels_ie8(8, 8), uint8_t(8 * 9 + 8));
  EXPECT_EQ(b->DitherMethod(), ieOrdered);
  EXPECT_EQ(b->Location(), ieMemory);
  auto orig = Numbered(21, 9, ie24RGB);
  EXPECT_EQ(b->GetPixels_ie24RGB(3, 20), orig->GetPixels_ie24RGB(0, 3));
}

TEST(ShearRotation, SizesUniformInteriorRoutingAndErrors)
{
  auto b = std::make_unique<TIEBitmap>(100, 50, ie24RGB);
  b->Fill(0x656565);
  std::vector<int> seen;
  _RotateEx(
      b.get(), 30, true, CreateRGB(0, 0, 0), [&](TObject*, int p) { seen.push_back(p); }, nullptr);
  EXPECT_EQ(b->GetWidth(), 112);
  EXPECT_EQ(b->GetHeight(), 94);
  // Antialiased shears keep a uniform area at its value (101 is odd on purpose).
  EXPECT_EQ(b->GetPixels_ie24RGB(56, 47), CreateRGB(101, 101, 101));
  EXPECT_EQ(b->GetPixels_ie24RGB(0, 0), CreateRGB(0, 0, 0));
  ASSERT_FALSE(seen.empty());
  EXPECT_LT(seen.back(), 100);
  EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));

  // 8-bit images have a shear of their own; 16-bit ones are left alone.
  auto g = Numbered(40, 20, ie8g);
  _RotateEx(g.get(), 20, false, CreateRGB(255, 255, 255), nullptr, nullptr);
  EXPECT_GT(g->GetWidth(), 40);
  EXPECT_EQ(g->GetPixels_ie8(0, 0), 255);
  auto w16 = std::make_unique<TIEBitmap>(7, 5, ie16g);
  _RotateEx(w16.get(), 20, false, CreateRGB(0, 0, 0), nullptr, nullptr);
  EXPECT_EQ(w16->GetWidth(), 7);
  auto one = Numbered(9, 9, ie1g);
  _RotateEx(one.get(), 90, false, CreateRGB(255, 255, 255), nullptr, nullptr);
  EXPECT_EQ(one->GetWidth(), 9);

  EXPECT_THROW(_RotateEx(b.get(), INFINITY, false, CreateRGB(0, 0, 0), nullptr, nullptr), EInvalidOperation);
  auto tiny = std::make_unique<TIEBitmap>(1, 1, ie24RGB);
  _RotateEx(tiny.get(), 30, true, CreateRGB(0, 0, 0), nullptr, nullptr);
  EXPECT_GE(tiny->GetWidth(), 1);
}

// Both flips of images in memory, every pixel against the mirror, on widths below, at and
// across the blocks the 24-bit rows are reversed in, and odd and even heights.
TEST(Flip, EveryPixelMirroredAtEveryWidth)
{
  for (TIEPixelFormat f : {ie24RGB, ie8g})
    for (int w : {1, 2, 31, 32, 33, 47, 70, 100})
      for (int h : {1, 4, 7}) {
        auto b = Numbered(w, h, f);
        auto orig = Numbered(w, h, f);
        _FlipEx(b.get(), fdHorizontal);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_TRUE(b->GetPixels(x, y) == orig->GetPixels(w - 1 - x, y)) << f << " " << w << "x" << h;
        _FlipEx(b.get(), fdVertical);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            ASSERT_TRUE(b->GetPixels(x, y) == orig->GetPixels(w - 1 - x, h - 1 - y))
                << f << " " << w << "x" << h;
      }
}

TEST(Flip, RowsBitsAlphaAndFileLocation)
{
  TPrivateTempDir tmp;
  auto b = Numbered(13, 3, ie1g);
  auto orig = Numbered(13, 3, ie1g);
  _FlipEx(b.get(), fdHorizontal);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 13; ++x)
      EXPECT_EQ(b->GetPixels_ie1g(x, y), orig->GetPixels_ie1g(12 - x, y));

  for (TIEPixelFormat f : {ie24RGB, ie8g, ie16g, ie48RGB, ieCMYK}) {
    auto c = std::make_unique<TIEBitmap>();
    c->SetMinFileSize(0);
    c->SetLocation(ieFile);
    c->Allocate(5, 4, f);
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 5; ++x) {
        uint8_t* row = static_cast<uint8_t*>(c->GetScanLine(y));
        for (int k = 0; k < c->GetBitCount() / 8; ++k)
          row[x * c->GetBitCount() / 8 + k] = uint8_t(x * 40 + y * 7 + k);
      }
    c->GetAlphaChannel()->SetAlpha(0, 0, 9);
    auto before = std::make_unique<TIEBitmap>();
    before->Assign(c.get());
    _FlipEx(c.get(), fdVertical);
    EXPECT_EQ(c->GetAlpha(0, 3), 9);
    EXPECT_EQ(std::memcmp(c->GetScanLine(0), before->GetScanLine(3), size_t(c->GetRowLen())), 0);
    _FlipEx(c.get(), fdHorizontal);
    EXPECT_EQ(c->GetAlpha(4, 3), 9);
    _FlipEx(c.get(), fdHorizontal);
    _FlipEx(c.get(), fdVertical);
    for (int y = 0; y < 4; ++y)
      EXPECT_EQ(std::memcmp(c->GetScanLine(y), before->GetScanLine(y), size_t(c->GetRowLen())), 0) << int(f);
  }
}

TEST(BlurRect8, KernelUniformAndRectangle)
{
  TIEGaussKernel k1 = IEGaussKernel(1);
  EXPECT_EQ(k1.Radius, 4);
  EXPECT_EQ(k1.W(4), 9);
  EXPECT_EQ(k1.W(0), std::lround(65536 / 2.5066282746));
  EXPECT_EQ(IEGaussKernel(2).Radius, 9);

  auto b = std::make_unique<TIEBitmap>(20, 10, ie8g);
  b->Fill(200);
  _IEGBlurRect8(b.get(), 0, 0, 19, 9, 3);
  EXPECT_EQ(b->GetPixels_ie8(10, 5), 200);

  b->Fill(0);
  b->SetPixels_ie8(10, 5, 255);
  b->SetPixels_ie8(2, 2, 255); // outside the rectangle: neither read nor written
  _IEGBlurRect8(b.get(), 5, 3, 14, 7, 1);
  EXPECT_EQ(b->GetPixels_ie8(2, 2), 255);
  EXPECT_GT(b->GetPixels_ie8(11, 5), 0);
  EXPECT_LT(b->GetPixels_ie8(10, 5), 255);
  EXPECT_EQ(b->GetPixels_ie8(10, 1), 0);
  // Rectangles reaching outside the image are cut; sigma <= 0 and other formats do nothing.
  _IEGBlurRect8(b.get(), -50, -50, 500, 500, 2);
  _IEGBlurRect8(b.get(), 0, 0, 19, 9, 0);
  _IEGBlurRect8(b.get(), 0, 0, 19, 9, NAN);
  auto rgb = std::make_unique<TIEBitmap>(4, 4, ie24RGB);
  _IEGBlurRect8(rgb.get(), 0, 0, 3, 3, 1);
}
