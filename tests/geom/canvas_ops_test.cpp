// Flip, crop, automatic crop, canvas resize and tiling through the processing component.
#include <gtest/gtest.h>

#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/proc/vavevodproc.h"
#include "platform/rtl/exceptions.h"
#include "tests/proc/procfixture.h"

namespace {

// A 10 x 8 ie8g image whose pixel (x, y) is 10 y + x, with alpha 200 + x.
void Numbered(TIEBitmap& b)
{
  b.Allocate(10, 8, ie8g);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 10; ++x) {
      // The values run from 0 to 79 without a repeat, so a pixel taken from the wrong place shows
      // up. The alphas stay within 200 to 209, so an alpha of 255 cannot have come from this
      // image.
      b.SetPixels_ie8(x, y, uint8_t(10 * y + x));
      b.SetAlpha(x, y, uint8_t(200 + x));
    }
}

} // namespace

TEST(GeomCanvas, FlipTwiceRestoresAndUndoes)
{
  for (TIEPixelFormat f : {ie1g, ie8p, ie8g, ie16g, ie24RGB, ie32f, ieCMYK, ie48RGB, ieCIELab})
    for (TFlipDir d : {fdHorizontal, fdVertical}) {
      // 13 columns leave the second byte of a 1-bit row partly used, and 3 rows leave a middle row
      // that a vertical flip must keep in place.
      TIEBitmap b(13, 3, f);
      FillRandom(b, 5, true);
      TSnapshot orig = Snap(b);
      auto p = ProcOn(b);
      p->Flip(d);
      EXPECT_EQ(p->GetUndoCaptions(0), "Flip");
      p->Flip(d);
      EXPECT_TRUE(Snap(b) == orig) << int(f);
      p->Undo();
      p->Undo();
    }
  TIEBitmap b(13, 1, ie1g);
  b.Fill(1);
  // The one cleared pixel has to move from column 0 to column 13 - 1 - 0 = 12. Mirroring the row's
  // two whole bytes would put it at 15 instead, in the padding.
  b.SetPixels_ie1g(0, 0, false);
  ProcOn(b)->Flip(fdHorizontal);
  for (int x = 0; x < 13; ++x)
    EXPECT_EQ(b.GetPixels_ie1g(x, 0), x != 12) << x;
}

TEST(GeomCanvas, CropTakesCornersInAnyOrderCutToTheImage)
{
  struct Case
  {
    // Both corners belong to the crop: 2 to 5 by 1 to 3 gives 4 x 3. Corners outside are cut to
    // the edge, so -4 to 3 by -2 to 100 becomes 0 to 3 by 0 to 7, which is 4 x 8.
    int x1, y1, x2, y2;
    int left, top, w, h; // expected; w 0: unchanged
  } cases[] = {
      {2, 1, 5, 3, 2, 1, 4, 3},     {5, 3, 2, 1, 2, 1, 4, 3},     // reversed corners
      {-4, -2, 3, 100, 0, 0, 4, 8}, {8, 6, 50, 50, 8, 6, 2, 2},   // outside corners
      {0, 0, 0, 0, 0, 0, 1, 1},     {20, 20, 30, 30, 0, 0, 0, 0}, // wholly outside: nothing
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    Numbered(b);
    auto p = ProcOn(b);
    p->Crop(c.x1, c.y1, c.x2, c.y2);
    // A rectangle that misses the image records no undo entry, so the checks further down, which
    // undo the crop, do not apply.
    if (c.w == 0) {
      EXPECT_EQ(b.GetWidth(), 10);
      EXPECT_EQ(p->GetUndoCount(), 0);
      continue;
    }
    ASSERT_EQ(b.GetWidth(), c.w) << c.x1 << "," << c.y1;
    ASSERT_EQ(b.GetHeight(), c.h);
    EXPECT_EQ(p->GetUndoCaptions(0), "Crop");
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // Comparing by source position catches a crop of the right size but the wrong origin: in
        // the first case the new (0, 0) must hold 10 x 1 + 2 = 12.
        EXPECT_EQ(b.GetPixels_ie8(x, y), 10 * (c.top + y) + c.left + x);
        EXPECT_EQ(b.GetAlpha(x, y), 200 + c.left + x);
      }
    p->Undo();
    EXPECT_EQ(b.GetWidth(), 10);
  }
}

TEST(GeomCanvas, AutoCropCutsTheUniformBorder)
{
  struct Case
  {
    int tolerance;
    // The expected size is the bounding box of what is not background: (3, 2) and (6, 5) give 4 x
    // 4, while (3, 2) with the odd pixel at (9, 7) gives 7 x 6.
    std::vector<std::pair<int, int>> ink; // pixels of value 60 on a background of 200
    bool oneOff;                          // (9, 7) differs from the background by one in green
    int w, h;
  } cases[] = {
      {0, {{3, 2}, {6, 5}}, false, 4, 4},
      {0, {{0, 7}, {9, 0}}, false, 10, 8},
      {0, {{4, 4}}, false, 1, 1},
      {0, {}, true, 1, 1}, // tolerance 0 keeps a one-level difference
      {0, {{3, 2}}, true, 7, 6},
      {150, {{3, 2}, {6, 5}}, true, 1, 8}, // everything background-like: a one-pixel column
      {0, {}, false, 1, 8},
  };
  for (const Case& c : cases) {
    TIEBitmap b(10, 8, ie24RGB);
    b.Fill(0xC8C8C8);
    for (auto [x, y] : c.ink)
      b.SetPixels_ie24RGB(x, y, TRGB{60, 60, 60});
    if (c.oneOff) b.SetPixels_ie24RGB(9, 7, TRGB{200, 201, 200});
    auto p = ProcOn(b);
    // Ink is 140 levels away from the background, so a tolerance of 150 swallows it as well. With
    // nothing left to keep, the result is the same 1 x 8 as for a blank image.
    p->AutoCrop(c.tolerance, TRGB{200, 200, 200});
    EXPECT_EQ(b.GetWidth(), c.w) << c.tolerance << " " << c.ink.size() << " " << c.oneOff;
    EXPECT_EQ(b.GetHeight(), c.h);
  }
}

TEST(GeomCanvas, ImageResizeAlignsAndRecordsUndo)
{
  struct Case
  {
    int w, h;
    TIEHAlign ha;
    TIEVAlign va;
    // The offset is the size difference, halved when centred: 14 - 10 = 4 for right alignment, 2
    // for centre, and 6 - 10 = -4 when the old image loses its left columns.
    int ox, oy; // where the old (0, 0) lands; negative: cut
  } cases[] = {
      {14, 10, iehLeft, ievTop, 0, 0},     {14, 10, iehCenter, ievCenter, 2, 1},
      {14, 10, iehRight, ievBottom, 4, 2}, {6, 4, iehRight, ievBottom, -4, -4},
      {6, 4, iehCenter, ievTop, -2, 0},
  };
  for (const Case& c : cases) {
    TIEBitmap b;
    Numbered(b);
    auto p = ProcOn(b);
    p->SetBackground(0x000000FF);
    p->ImageResize(c.w, c.h, c.ha, c.va);
    ASSERT_EQ(b.GetWidth(), c.w);
    ASSERT_EQ(b.GetHeight(), c.h);
    EXPECT_EQ(p->GetUndoCaptions(0), "ImageResize " + std::to_string(c.w) + "," + std::to_string(c.h));
    for (int y = 0; y < c.h; ++y)
      for (int x = 0; x < c.w; ++x) {
        // Steps back from the new position to the old one. Outside the old 10 x 8 the alpha must
        // be 255, a value no numbered pixel has.
        int sx = x - c.ox, sy = y - c.oy;
        if (sx >= 0 && sx < 10 && sy >= 0 && sy < 8)
          EXPECT_EQ(b.GetPixels_ie8(x, y), 10 * sy + sx);
        else
          EXPECT_EQ(b.GetAlpha(x, y), 255) << "new area is opaque";
      }
  }
  // 0 does nothing at all; the same size still records its entry.
  TIEBitmap b;
  Numbered(b);
  auto p = ProcOn(b);
  int finished = 0;
  p->OnFinishWork = [&](TObject*) { ++finished; };
  p->ImageResize(0, 5);
  p->ImageResize(-3, 5);
  EXPECT_EQ(p->GetUndoCount(), 0);
  EXPECT_EQ(finished, 0);
  p->ImageResize(10, 8);
  EXPECT_EQ(p->GetUndoCount(), 1);
  // A 1 x 1 image is cleared to the background first, with a finish step of its own.
  TIEBitmap one(1, 1, ie24RGB);
  one.Fill(0x123456);
  auto q = ProcOn(one);
  q->SetBackground(0x00FF00);
  // Both handlers count into this one variable, so it starts again from zero for the second
  // component.
  finished = 0;
  q->OnFinishWork = [&](TObject*) { ++finished; };
  q->ImageResize(3, 2);
  EXPECT_EQ(finished, 2);
  EXPECT_EQ(one.GetPixels_ie24RGB(0, 0), (TRGB{0, 255, 0}));
  EXPECT_EQ(one.GetPixels_ie24RGB(2, 1), (TRGB{0, 255, 0}));
}

TEST(GeomCanvas, MakeTileRepeatsImageAndAlpha)
{
  TIEBitmap b;
  Numbered(b);
  auto p = ProcOn(b);
  p->MakeTile(2, 3);
  ASSERT_EQ(b.GetWidth(), 20);
  ASSERT_EQ(b.GetHeight(), 24);
  // Unlike the crop, flip and resize above, tiling leaves no undo entry.
  EXPECT_EQ(p->GetUndoCount(), 0);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 20; ++x) {
      // For example (13, 9) must repeat (3, 1), which is 10 x 1 + 3 = 13.
      ASSERT_EQ(b.GetPixels_ie8(x, y), 10 * (y % 8) + x % 10);
      ASSERT_EQ(b.GetAlpha(x, y), 200 + x % 10);
    }
  p->MakeTile(0, 2);
  EXPECT_EQ(b.GetWidth(), 20);
  // The image is 20 wide by now, so 2^30 copies would need 21,474,836,480 columns, more than a
  // 32-bit int can hold. The size has to be refused before the image is touched.
  EXPECT_THROW(p->MakeTile(1 << 30, 1), Exception);
  EXPECT_EQ(b.GetWidth(), 20) << "a refused size leaves the image as it was";
}
