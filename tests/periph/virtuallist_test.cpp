// The virtual image list: block placement, the ten-block mapping window, check-out, alpha
// planes, and a long run of thumbnails through a bounded number of mappings.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ievirtuallist.h"
#include "tests/core/tempdir.h"

namespace {
void Paint(TIEBitmap& b, int Seed)
{
  // The casts wrap each channel at 256. For seeds from 0 to 250 the pixel at (0, 0) alone already
  // tells two pictures apart.
  for (int y = 0; y < b.GetHeight(); ++y)
    for (int x = 0; x < b.GetWidth(); ++x)
      b.SetPixels_ie24RGB(x, y, CreateRGB(uint8_t(x + Seed), uint8_t(y * 3 + Seed), uint8_t(Seed * 7)));
}

bool Same(TIEBitmap& a, TIEBitmap& b)
{
  // Size and format are compared first, which keeps the pixel loop inside both bitmaps. Alpha is
  // not compared here; tests that care compare the alpha planes as bitmaps of their own.
  if (a.GetWidth() != b.GetWidth() || a.GetHeight() != b.GetHeight() ||
      a.GetPixelFormat() != b.GetPixelFormat())
    return false;
  for (int y = 0; y < a.GetHeight(); ++y)
    for (int x = 0; x < a.GetWidth(); ++x)
      if (a.GetPixels(x, y) != b.GetPixels(x, y)) return false;
  return true;
}

struct VirtualList : testing::Test
{
  // The list keeps its file in this directory, so dir must be declared first: it is then built
  // before the list and destroyed after it.
  TPrivateTempDir dir;
  TIEVirtualImageList list{"ILIST"};
};
} // namespace

TEST_F(VirtualList, PlacesBlocksAndKeepsTenMapped)
{
  // A new list starts with a file of 256 KiB, before it holds any image.
  EXPECT_EQ(list.FileBuffer().FileSize(), 262144);
  EXPECT_EQ(list.GetImageCount(), 0);
  ASSERT_EQ(dir.Files().size(), 1u);
  EXPECT_EQ(dir.Files()[0].rfind("ILIST-", 0), 0u);
  TIEVirtualImageInfo* big = list.AddBlankImage(100, 100, 24, ie24RGB, false);
  EXPECT_EQ(big->Position, 0);
  // 100 * 100 pixels of 3 bytes take 30000 bytes, so the next block would start there.
  EXPECT_EQ(list.AppendPosition(), 30000);
  list.Delete(big);
  std::vector<TIEVirtualImageInfo*> small;
  for (int i = 0; i < 11; ++i)
    small.push_back(list.AddBlankImage(10, 10, 24, ie24RGB, false));
  // The eleventh block exceeds the window of ten, so the oldest one loses its mapping while the
  // second keeps it.
  EXPECT_EQ(small[0]->Mapped, nullptr);
  EXPECT_NE(small[1]->Mapped, nullptr);
  EXPECT_EQ(list.MappedCount(), 10);
  EXPECT_EQ(list.FileBuffer().FileSize(), 262144);
}

TEST_F(VirtualList, ReusesFreedBlocksAndShrinksWhenEmptied)
{
  TIEVirtualImageInfo* a = list.AddBlankImage(64, 64, 24, ie24RGB, false);
  TIEVirtualImageInfo* b = list.AddBlankImage(64, 64, 24, ie24RGB, false);
  // Both numbers are read before the deletion, as a must not be used after it.
  const int64_t at = a->Position, append = list.AppendPosition();
  list.Delete(a);
  TIEVirtualImageInfo* c = list.AddBlankImage(32, 32, 24, ie24RGB, false);
  // The new block needs 32 * 32 * 3 = 3072 bytes and fits the freed 12288, so it goes into the
  // hole and the end of the used space stays put.
  EXPECT_EQ(c->Position, at);
  EXPECT_EQ(list.AppendPosition(), append);
  for (int i = 0; i < 40; ++i) // 40 x 12 KiB: the file grows
    list.AddBlankImage(64, 64, 24, ie24RGB, false);
  EXPECT_GT(list.FileBuffer().FileSize(), 262144);
  // Removing the first image moves the others down, so index 0 stays valid until the list is
  // empty.
  while (list.GetImageCount() > 0)
    list.Delete(list.Image(0));
  (void)b;
  // An emptied list starts over: blocks are placed from 0 again, no holes are remembered, and the
  // file shrinks to its first size.
  EXPECT_EQ(list.AppendPosition(), 0);
  EXPECT_EQ(list.FileBuffer().FileSize(), list.FileSize());
  EXPECT_EQ(list.FileSize(), 262144);
  EXPECT_EQ(list.FreeBlockCount(), 0);
}

TEST_F(VirtualList, CheckOutIsCountedAndWriteBackTakesANewGeometry)
{
  TIEBitmap src(20, 10, ie24RGB);
  Paint(src, 5);
  TIEVirtualImageInfo* img = list.AddIEBitmap(&src);
  TIEBitmap* one = list.GetBitmap(img);
  ASSERT_NE(one, nullptr);
  EXPECT_TRUE(Same(*one, src));
  // A second check-out hands out the same bitmap and raises the count, so two releases are needed.
  EXPECT_EQ(list.GetBitmap(img), one);
  list.ReleaseBitmap(one, false);
  EXPECT_TRUE(img->CheckedOut);
  // The bitmap is reshaped while one check-out is still open; the stored block still has the old
  // size of 20 x 10.
  one->Allocate(30, 12, ie24RGB);
  Paint(*one, 9);
  EXPECT_EQ(list.GetImageWidth(img), 30); // answered from the checked-out bitmap
  // The expected picture is painted separately, because one goes back to the list with the release
  // below.
  TIEBitmap expected(30, 12, ie24RGB);
  Paint(expected, 9);
  // The last release with true writes the bitmap back, so the image takes on the new size, its
  // original size included.
  list.ReleaseBitmap(one, true);
  EXPECT_FALSE(img->CheckedOut);
  EXPECT_EQ(img->Width, 30);
  EXPECT_EQ(img->OriginalHeight, 12);
  TIEBitmap back;
  list.CopyToIEBitmap(img, &back);
  EXPECT_TRUE(Same(back, expected));
  list.ReleaseBitmap(nullptr, true);
  list.ReleaseBitmap(&back, true); // not checked out: ignored
}

TEST_F(VirtualList, AlphaPlanesComeBackOnlyWhenNotOpaque)
{
  TIEBitmap opaque(8, 8, ie24RGB);
  Paint(opaque, 1);
  opaque.GetAlphaChannel()->Fill(255);
  // SetFull(true) marks the plane as wholly opaque. Such a plane carries no information, so the
  // copy comes back without one.
  opaque.GetAlphaChannel()->SetFull(true);
  TIEVirtualImageInfo* a = list.AddIEBitmap(&opaque);
  TIEBitmap back;
  list.CopyToIEBitmap(a, &back);
  EXPECT_FALSE(back.GetHasAlphaChannel());
  EXPECT_EQ(list.GetAlphaBits(a), nullptr);

  TIEBitmap soft(8, 8, ie24RGB);
  Paint(soft, 2);
  // The largest value is 7 * 30 + 7 = 217, so no pixel is fully opaque and the plane has to be
  // stored.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x)
      soft.SetAlpha(x, y, uint8_t(x * 30 + y));
  soft.GetAlphaChannel()->SetFull(false);
  TIEVirtualImageInfo* s = list.AddIEBitmap(&soft);
  auto* plane = static_cast<uint8_t*>(list.GetAlphaBits(s));
  ASSERT_NE(plane, nullptr);
  // Alpha is stored bottom row first, so the first byte belongs to pixel (0, 7), whose value is 7.
  EXPECT_EQ(plane[0], soft.GetAlpha(0, 7)); // bottom row first
  // back had no alpha plane after the first copy, so this one must add it.
  list.CopyToIEBitmap(s, &back);
  ASSERT_TRUE(back.GetHasAlphaChannel());
  EXPECT_TRUE(Same(*back.GetAlphaChannel(), *soft.GetAlphaChannel()));
  EXPECT_TRUE(Same(back, soft));
}

TEST_F(VirtualList, OtherPixelFormatsComeBackAsStored)
{
  // The depths run from one bit per pixel upwards; at one bit, a row of 11 pixels ends in the
  // middle of its second byte.
  for (TIEPixelFormat pf : {ie1g, ie8g, ie16g, ie48RGB, ieCMYK}) {
    TIEBitmap src(11, 5, pf);
    // FillRect takes a brightness rather than a colour, so the same loop paints every format.
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 11; ++x)
        src.FillRect(x, y, x, y, (x * 5 + y) % 2 ? 0.25 : 0.75);
    TIEVirtualImageInfo* img = list.AddIEBitmap(&src);
    TIEBitmap back;
    list.DirectCopyToBitmap(img, &back);
    EXPECT_EQ(back.GetPixelFormat(), pf);
    EXPECT_EQ(list.GetImagePixelFormat(img), pf);
    for (int y = 0; y < 5; ++y)
      EXPECT_EQ(0, std::memcmp(back.GetScanLine(y), src.GetScanLine(y),
                               size_t(IEBitmapRowLen(11, back.GetBitCount(), 8))))
          << int(pf) << " row " << y;
  }
}

TEST_F(VirtualList, TenThousandThumbnailsThroughABoundedWindow)
{
  constexpr int kCount = 10000;
  TIEBitmap thumb(24, 16, ie24RGB);
  list.PrepareSpaceFor(24, 16, 24, kCount);
  std::vector<TIEVirtualImageInfo*> images;
  for (int i = 0; i < kCount; ++i) {
    // Seeds repeat after 251 pictures, so neighbours always differ and a block read from the wrong
    // place shows up.
    Paint(thumb, i % 251);
    images.push_back(list.AddIEBitmap(&thumb));
    ASSERT_LE(list.MappedCount(), 10);
  }
  // The fixed seed gives the same order on every run, so a failure can be repeated.
  std::mt19937 rng(7);
  for (int k = 0; k < 500; ++k) {
    const int i = int(rng() % kCount);
    TIEBitmap* b = list.GetBitmap(images[size_t(i)]);
    ASSERT_NE(b, nullptr);
    // The expected picture is painted again from its index, which spares keeping ten thousand
    // originals.
    Paint(thumb, i % 251);
    ASSERT_TRUE(Same(*b, thumb)) << i;
    // Releasing without writing back leaves the stored picture as it was. Each check-out is paired
    // with a release before the next.
    list.ReleaseBitmap(b, false);
    ASSERT_LE(list.MappedCount(), 10);
  }
  // Holes left by every other thumbnail are filled before the file grows again.
  const int64_t append = list.AppendPosition(), size = list.FileSize();
  // This leaves 5000 holes of equal size, and the 5000 pictures added next fill them exactly.
  // Neither the end of the used space nor the file may move.
  for (int i = 0; i < kCount; i += 2)
    list.Delete(images[size_t(i)]);
  for (int i = 0; i < kCount / 2; ++i)
    list.AddIEBitmap(&thumb);
  EXPECT_EQ(list.AppendPosition(), append);
  EXPECT_EQ(list.FileSize(), size);
  // Deleting from the end empties the list in the opposite order to the earlier test.
  while (list.GetImageCount() > 0)
    list.Delete(list.Image(list.GetImageCount() - 1));
  EXPECT_EQ(list.FileBuffer().FileSize(), 262144);
}

// A picture packed on another thread and taken over stores as AddIEBitmap stores it, and both
// survive the file's growth, evictions and a deleted neighbour whose block is reused.
TEST_F(VirtualList, PackedPicturesStoreAsAddedOnesThroughGrowthAndEviction)
{
  // The originals are kept until the end, because the comparison comes after growth and eviction.
  std::vector<std::unique_ptr<TIEBitmap>> sources;
  std::vector<std::pair<TIEVirtualImageInfo*, TIEVirtualImageInfo*>> stored; // added, packed
  for (TIEPixelFormat pf : {ie24RGB, ie1g, ie8g, ie48RGB}) {
    for (bool alpha : {false, true}) {
      // A width of 37 fills neither whole bytes at one bit per pixel nor whole 4-byte units at 24
      // bits, so row padding is exercised as well.
      auto src = std::make_unique<TIEBitmap>(37, 23, pf);
      for (int y = 0; y < 23; ++y)
        for (int x = 0; x < 37; ++x)
          src->FillRect(x, y, x, y, (x * 5 + y) % 3 ? 0.25 : 0.75);
      // The values reach at most 36 * 6 + 22 = 238, so the plane is never opaque and has to be
      // stored.
      if (alpha) {
        for (int y = 0; y < 23; ++y)
          for (int x = 0; x < 37; ++x)
            src->SetAlpha(x, y, uint8_t(x * 6 + y));
        src->GetAlphaChannel()->SetFull(false);
      }
      TIEVirtualImageInfo* added = list.AddIEBitmap(src.get());
      // Pack is static and works without a list, so it can run before any list is involved.
      // AddPacked is the step that gives the picture its place.
      TIEVirtualPacked packed = TIEVirtualImageList::Pack(src.get());
      TIEVirtualImageInfo* taken = list.AddPacked(packed);
      // Adding moves the block's ownership to the list and clears the pointer, so packed must not
      // be added a second time.
      EXPECT_EQ(packed.Block, nullptr) << int(pf); // taken over, not copied
      stored.emplace_back(added, taken);
      sources.push_back(std::move(src));
    }
  }
  // A mapped neighbour deleted (its block is not written back) and its block reused.
  TIEBitmap gone(37, 23, ie24RGB);
  Paint(gone, 9);
  // The picture is deleted right after being added, while its block should still be mapped, and
  // the block becomes free for those that follow.
  list.Delete(list.AddIEBitmap(&gone));
  // Larger pictures grow the file several times and push every block above out to it.
  for (int i = 0; i < 12; ++i) {
    // Each picture takes 300 * 200 * 3 = 180000 bytes, so twelve need 2160000, far beyond the
    // first 262144. Twelve also exceed the ten mappings, so the earlier blocks lose theirs.
    TIEBitmap big(300, 200, ie24RGB);
    Paint(big, i);
    TIEVirtualPacked packed = TIEVirtualImageList::Pack(&big);
    list.AddPacked(packed);
  }
  for (size_t i = 0; i < stored.size(); ++i) {
    TIEBitmap a, p;
    // Blocks that lost their mapping have to be read back from the file here, so contents not
    // written out on eviction would show as a difference.
    list.CopyToIEBitmap(stored[i].first, &a);
    list.CopyToIEBitmap(stored[i].second, &p);
    EXPECT_TRUE(Same(a, *sources[i])) << i;
    EXPECT_TRUE(Same(p, *sources[i])) << i;
    // Stops the test on a mismatch, so the branch below only compares planes that exist on both
    // sides.
    ASSERT_EQ(p.GetHasAlphaChannel(), sources[i]->GetHasAlphaChannel()) << i;
    if (p.GetHasAlphaChannel()) {
      EXPECT_TRUE(Same(*p.GetAlphaChannel(), *sources[i]->GetAlphaChannel())) << i;
    }
  }
}
