// The image store: fitting to the thumbnail, original sizes, check-out and release, and the
// pictures it must not change or lose.
#include <gtest/gtest.h>

#include "imaging/core/ievirtuallist.h"
#include "tests/mview/mview_fixture.h"

namespace {

std::unique_ptr<TIEBitmap> Solid(int W, int H, TIEPixelFormat Format, TRGB Color)
{
  auto b = std::make_unique<TIEBitmap>(W, H, Format);
  if (Format == ie24RGB) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        b->SetPixels_ie24RGB(x, y, Color);
  } else if (Format == ie8p) {
    b->SetPaletteLen(256);
    b->SetPalette(7, Color);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        b->SetPixels_ie8(x, y, 7);
  } else if (Format == ie1g) {
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x)
        b->SetPixels_ie1g(x, y, (x + y) % 2 == 0);
  }
  return b;
}

} // namespace

TEST_F(MViewTest, StoringFitsToTheThumbnailAsTheSettingsSay)
{
  const TRGB red{0, 0, 255};
  struct Case
  {
    TIEStoreType store;
    bool minor;
    int w, h;
    TIEPixelFormat format;
    int sw, sh, bits;
  } cases[] = {
      {ietThumb, true, 400, 200, ie24RGB, 100, 50, 24},
      {ietThumb, false, 50, 40, ie24RGB, 50, 40, 24},
      {ietThumb, true, 50, 40, ie24RGB, 100, 80, 24},
      {ietThumb, true, 300, 300, ie1g, 100, 100, 24}, // 1-bit reduced to gray
      {ietNormal, true, 400, 200, ie24RGB, 400, 200, 24},
      {ietNormal, true, 30, 20, ie1g, 30, 20, 1},
      // A palette the store cannot keep: stored as colour, never as bare indices.
      {ietThumb, true, 200, 200, ie8p, 100, 100, 24},
      {ietNormal, true, 40, 30, ie8p, 40, 30, 24},
  };
  for (const Case& c : cases) {
    view->StoreType = c.store;
    view->SetEnableResamplingOnMinor(c.minor);
    const int idx = view->AppendImage();
    auto b = Solid(c.w, c.h, c.format, red);
    view->SetIEBitmap(idx, b.get());
    EXPECT_EQ(view->GetImageWidth(idx), c.sw) << idx;
    EXPECT_EQ(view->GetImageHeight(idx), c.sh) << idx;
    EXPECT_EQ(view->GetImageBitCount(idx), c.bits) << idx;
    EXPECT_EQ(view->GetImageOriginalWidth(idx), c.w) << idx;
    EXPECT_EQ(view->GetImageOriginalHeight(idx), c.h) << idx;
    if (c.format != ie1g) {
      TIEBitmap got;
      view->CopyToIEBitmap(idx, &got);
      EXPECT_EQ(got.GetPixels(c.sw / 2, c.sh / 2), red) << idx;
    }
  }
}

TEST_F(MViewTest, StoringLeavesTheCallersTransparentPixelsAlone)
{
  view->StoreType = ietThumb;
  const int idx = view->AppendImage();
  auto b = Solid(300, 300, ie24RGB, TRGB{10, 200, 30});
  b->GetAlphaChannel()->Fill(0);
  view->SetIEBitmap(idx, b.get());
  EXPECT_EQ(b->GetPixels_ie24RGB(5, 5), (TRGB{10, 200, 30}));
  TIEBitmap got;
  view->CopyToIEBitmap(idx, &got);
  ASSERT_TRUE(got.GetHasAlphaChannel());
  EXPECT_EQ(got.GetPixels_ie24RGB(5, 5), (TRGB{128, 128, 128})); // the stored copy is grayed
  EXPECT_EQ(got.GetAlphaChannel()->GetPixels_ie8(5, 5), 0);
}

TEST_F(MViewTest, TheSelectedImageIsCheckedOutOnceAndRenewedWhenReplaced)
{
  Fill(3);
  view->SetSelectedItem(1);
  TIEBitmap* a = view->GetIEBitmap();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(view->GetIEBitmap(), a);
  a->SetPixels_ie24RGB(0, 0, TRGB{1, 2, 3});
  auto b = Solid(20, 10, ie24RGB, TRGB{9, 9, 9});
  view->SetIEBitmapEx(1, b.get());
  TIEBitmap* c = view->GetIEBitmap();
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->GetPixels_ie24RGB(0, 0), (TRGB{9, 9, 9}));
  // Edits of the checked-out picture reach the store when the selection moves on.
  c->SetPixels_ie24RGB(0, 0, TRGB{4, 5, 6});
  view->SetSelectedItem(2);
  TIEBitmap back;
  view->CopyToIEBitmap(1, &back);
  EXPECT_EQ(back.GetPixels_ie24RGB(0, 0), (TRGB{4, 5, 6}));
}

TEST_F(MViewTest, AForgottenCheckOutDoesNotOutliveItsImage)
{
  Fill(3);
  TIEBitmap* b = view->GetTIEBitmap(1);
  ASSERT_NE(b, nullptr);
  view->GetTIEBitmap(1); // twice, never released
  view->DeleteImage(1);
  EXPECT_EQ(view->ImageStore()->GetImageCount(), 2);
  EXPECT_EQ(view->GetImageCount(), 2);
  view->Clear();
  EXPECT_EQ(view->ImageStore()->GetImageCount(), 0);
}

TEST_F(MViewTest, ReleaseWritesBack)
{
  Fill(2);
  TIEBitmap* b = view->GetTIEBitmap(0);
  ASSERT_NE(b, nullptr);
  b->SetPixels_ie24RGB(3, 3, TRGB{77, 66, 55});
  view->ReleaseBitmap(0);
  TIEBitmap got;
  view->CopyToIEBitmap(0, &got);
  EXPECT_EQ(got.GetPixels_ie24RGB(3, 3), (TRGB{77, 66, 55}));
}

TEST_F(MViewTest, SetImageRectKeepsItsCornersInside)
{
  TBitmap source;
  source.SetPixelFormat(pf24bit);
  source.SetSize(50, 40);
  struct Case
  {
    int x1, y1, x2, y2, w, h;
  } cases[] = {
      {10, 5, 19, 14, 10, 10},
      {0, 0, 200, 300, 50, 40}, // beyond the bitmap: cut to it
      {-30, -7, 9, 9, 10, 10},  // before it: from its corner
      {19, 14, 10, 5, 10, 10},  // corners swapped
      {INT_MIN, INT_MIN, INT_MAX, INT_MAX, 50, 40},
  };
  for (const Case& c : cases) {
    const int idx = view->AppendImage();
    view->SetImageRect(idx, &source, c.x1, c.y1, c.x2, c.y2);
    EXPECT_EQ(view->GetImageWidth(idx), c.w) << c.x1;
    EXPECT_EQ(view->GetImageHeight(idx), c.h) << c.x1;
    EXPECT_EQ(view->GetImageOriginalWidth(idx), 50);
  }
  view->SetImageRect(view->GetImageCount(), &source, 0, 0, 1, 1); // outside the list: nothing
  view->SetImageRect(0, nullptr, 0, 0, 1, 1);
}

TEST_F(MViewTest, TheImageCacheSizeLimitsTheMappedImages)
{
  view->SetImageCacheSize(3);
  EXPECT_EQ(view->ImageStore()->MaxMapped(), 3);
  view->SetImageCacheSize(0);
  EXPECT_EQ(view->ImageStore()->MaxMapped(), 1);
  view->Clear();
  EXPECT_EQ(view->ImageStore()->MaxMapped(), 1);
}

// The drawn thumbnails stay in memory: after a jump to the end of a long list and back, the
// paints copy every cell's thumbnail without reading the cache's file (a read the page cache no
// longer serves waits for the disk).
TEST_F(MViewTest, PaintsAfterAJumpReadNoThumbnailFromTheFile)
{
  view->SetGridWidth(-1);
  view->LockPaint();
  Fill(600);
  view->UnLockPaint();
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(view->ClientWidth(), view->ClientHeight());
  for (int y = 0; y <= view->GetMaximumViewY(); y += view->ClientHeight()) {
    view->SetViewY(y);
    view->PaintTo(&b);
  }
  const TIEFileBuffer& cache = view->CacheStore()->FileBuffer();
  const TIEFileBuffer& images = view->ImageStore()->FileBuffer();
  const int64_t cacheReads = cache.OwnerReads(), imageReads = images.OwnerReads();
  for (int y : {view->GetMaximumViewY(), 0, view->GetMaximumViewY() / 2}) {
    view->SetViewY(y);
    view->PaintTo(&b);
  }
  EXPECT_EQ(cache.OwnerReads(), cacheReads);
  EXPECT_EQ(images.OwnerReads(), imageReads);
}
