// The virtual image list's check-out against deletion and stale releases: a holder's bitmap
// outlives the image it came from, and a release only touches bitmaps the list handed out.
#include <gtest/gtest.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ievirtuallist.h"
#include "tests/core/tempdir.h"

namespace {
struct CheckOut : testing::Test
{
  TPrivateTempDir dir;
  TIEVirtualImageList list{"ICHK"};

  TIEVirtualImageInfo* AddFilled(uint8_t Value)
  {
    TIEBitmap b;
    b.Allocate(8, 6, ie24RGB);
    b.Fill(Value * 0x010101); // a gray colour
    return list.AddIEBitmap(&b);
  }
};
} // namespace

TEST_F(CheckOut, DeletingACheckedOutImageKeepsTheHoldersBitmap)
{
  for (bool writeBack : {false, true}) {
    TIEVirtualImageInfo* keep = AddFilled(0x11);
    TIEVirtualImageInfo* gone = AddFilled(0x22);
    TIEBitmap* held = list.GetBitmap(gone);
    ASSERT_NE(held, nullptr);
    TIEBitmap* again = list.GetBitmap(gone); // a second reference to the same bitmap
    EXPECT_EQ(again, held);
    list.Delete(gone);
    EXPECT_EQ(list.GetImageCount(), 1);
    // The holder still works on its bitmap: painting and releasing it must not touch freed memory.
    held->Fill(0x333333);
    EXPECT_EQ(held->GetPixels(7, 5), CreateRGB(0x33, 0x33, 0x33));
    list.ReleaseBitmap(held, writeBack);
    EXPECT_EQ(held->GetPixels(0, 0), CreateRGB(0x33, 0x33, 0x33)); // one reference left
    list.ReleaseBitmap(held, writeBack);
    // The image that stayed is untouched by the write back of the deleted one.
    TIEBitmap out;
    list.CopyToIEBitmap(keep, &out);
    EXPECT_EQ(out.GetPixels(3, 3), CreateRGB(0x11, 0x11, 0x11));
    EXPECT_FALSE(keep->CheckedOut);
    list.Delete(keep);
  }
}

TEST_F(CheckOut, ReleasingAStaleOrForeignBitmapIsIgnored)
{
  TIEVirtualImageInfo* image = AddFilled(0x44);
  TIEBitmap* b = list.GetBitmap(image);
  list.ReleaseBitmap(b, false); // the last reference: the list frees the bitmap
  EXPECT_FALSE(image->CheckedOut);
  list.ReleaseBitmap(b, true); // the stale pointer is neither read nor written back
  list.ReleaseBitmapByImage(image, true);
  list.ReleaseBitmapByImage(nullptr, true);
  TIEBitmap out;
  list.CopyToIEBitmap(image, &out);
  EXPECT_EQ(out.GetPixels(0, 0), CreateRGB(0x44, 0x44, 0x44));
}
