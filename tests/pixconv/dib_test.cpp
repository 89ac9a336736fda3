// DIB-section bitmap, work bitmap, rectangle moves and packed DIBs.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/iedib.h"

namespace {

// Checks the DIB-section bitmap, the work bitmap, the rectangle copies and the packed DIB writer
// on images small enough for each expected byte to be worked out by hand. Much of it turns on row
// layout: rows padded to 4 bytes, stored bottom-up, channels in blue, green, red order. Pixels
// written through one interface are read back through another, so a wrong row order or stride
// shows up as a wrong value. The tests build their own bitmaps and can run in any order.
TEST(DibBitmap, AllocatesOneAndTwentyFourBitsOnly)
{
  TIEDibbitmap d;
  d.Allocate(10, 3, ie8g);
  EXPECT_EQ(d.GetWidth(), 0);
  d.Allocate(10, 3, ie1g);
  // Ten 1-bit pixels need 2 bytes, rounded up to 4; at 24 bits they need 30, rounded up to 32.
  EXPECT_EQ(d.GetRowLen(), 4);
  EXPECT_EQ(d.GetPixelFormat(), ie1g);
  d.Allocate(10, 3, ie24RGB);
  EXPECT_EQ(d.GetRowLen(), 32);
  static_cast<uint8_t*>(d.GetScanLine(2))[0] = 0x5A;
  TIEDibbitmap c;
  c.Assign(&d);
  EXPECT_EQ(static_cast<uint8_t*>(c.GetScanLine(2))[0], 0x5A);
  // Platform drawing reaches the same rows.
  EXPECT_NE(c.Handle(), nullptr);
  SetPixel(c.Handle(), 1, 0, RGB(1, 2, 3));
  auto* row0 = static_cast<uint8_t*>(c.GetScanLine(0));
  // Pixel 1 starts at byte 3 and blue comes first, so RGB(1, 2, 3) puts 3 there and red's 1 at
  // byte 5.
  EXPECT_EQ(row0[3], 3);
  EXPECT_EQ(row0[5], 1);
  TBitmap t;
  c.CopyToTBitmap(&t);
  EXPECT_EQ(t.GetPixel(1, 0), RGB(1, 2, 3));
}

TEST(WorkBitmap, KeepsItsBlockForTheSameShape)
{
  TIEWorkBitmap w(5, 4, 8);
  *w.GetPByte(3, 2) = 42;
  uint8_t* before = w.Bits();
  // Asking for the same shape again must keep both the block and the 42 already in it.
  w.AllocateBits(5, 4, 8);
  EXPECT_EQ(w.Bits(), before);
  EXPECT_EQ(*w.GetPByte(3, 2), 42);
  EXPECT_EQ(w.GetScanline(3), w.Bits()); // bottom-up
  w.AllocateBits(6, 4, 8);
  EXPECT_EQ(w.Width(), 6);
  TIEWorkBitmap b(9, 1, 1);
  std::memset(b.Bits(), 0, size_t(b.RowLen()));
  b.SetBit(0, 8, 1);
  // Pixel 8 is the first of the second byte, and the leftmost pixel is the top bit.
  EXPECT_EQ(b.Bits()[1], 0x80);
}

TEST(MapXCopy, RowsGoBottomUpIntoTheBitmap)
{
  TBitmap bmp;
  bmp.SetPixelFormat(pf8bit);
  bmp.SetSize(4, 4);
  uint8_t buf[2][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}};
  IEBitmapMapXCopy(&buf[0][0], 4, 8, &bmp, 0, 0, 1, 1, 3, 2, 0);
  EXPECT_EQ(static_cast<uint8_t*>(bmp.ScanLine(2))[1], 1); // buffer row 0 -> BmpY + 1
  EXPECT_EQ(static_cast<uint8_t*>(bmp.ScanLine(1))[1], 2);
  // A rectangle past the bitmap is cut to it.
  IEBitmapMapXCopy(&buf[0][0], 4, 8, &bmp, 0, 0, 3, 3, 4, 2, 0);
  // Reaching below the bitmap: the buffer rows keep their bitmap rows (row 0 would go to
  // bitmap row 4, which does not exist).
  uint8_t three[3][4] = {{1, 1, 1, 1}, {2, 2, 2, 2}, {3, 3, 3, 3}};
  // Buffer row i goes to bitmap row 2 + 3 - 1 - i, so rows 1 and 2 land on 3 and 2.
  IEBitmapMapXCopy(&three[0][0], 4, 8, &bmp, 0, 0, 0, 2, 4, 3, 0);
  EXPECT_EQ(static_cast<uint8_t*>(bmp.ScanLine(3))[0], 2);
  EXPECT_EQ(static_cast<uint8_t*>(bmp.ScanLine(2))[0], 3);
  uint8_t back[3][4] = {};
  // A last argument of 1 copies from the bitmap to the buffer; row 0 has no bitmap row and keeps
  // its zeros.
  IEBitmapMapXCopy(&back[0][0], 4, 8, &bmp, 0, 0, 0, 2, 4, 3, 1);
  EXPECT_EQ(back[0][0], 0);
  EXPECT_EQ(back[1][0], 2);
  EXPECT_EQ(back[2][0], 3);
  TBitmap one;
  one.SetPixelFormat(pf1bit);
  one.SetSize(3, 1);
  one.SetPixel(1, 0, clWhite);
  one.SetPixel(0, 0, clBlack);
  one.SetPixel(2, 0, clBlack);
  uint8_t rgb[9] = {};
  IEBitmapMapXCopy(rgb, 9, 24, &one, 0, 0, 0, 0, 3, 1, 1);
  EXPECT_EQ(rgb[0], 0);
  EXPECT_EQ(rgb[3], 255);
}

TEST(PlatformCopies, CopyCloneAndRectangles)
{
  TBitmap e, d;
  e.SetPixelFormat(pf24bit);
  IECopyBitmap(&e, &d);
  EXPECT_EQ(d.Width(), 1);
  EXPECT_EQ(d.PixelFormat(), pf24bit);
  TBitmap s;
  s.SetPixelFormat(pf24bit);
  s.SetSize(5, 3);
  s.SetPixel(4, 2, RGB(9, 8, 7));
  std::unique_ptr<TBitmap> c(IECloneBitmap(&s));
  EXPECT_EQ(c->GetPixel(4, 2), RGB(9, 8, 7));
  TBitmap r;
  _CopyBitmapRect(&s, &r, 3, 1, 0, 0);
  // From (3, 1) a 5 x 3 source has 2 x 2 pixels left, and its pixel (4, 2) becomes (1, 1).
  EXPECT_EQ(r.Width(), 2);
  EXPECT_EQ(r.Height(), 2);
  EXPECT_EQ(r.GetPixel(1, 1), RGB(9, 8, 7));
}

TEST(PackedDib, HeaderTableAndRows)
{
  TIEBitmap b(10, 2, ie1g);
  b.Fill(0);
  b.SetPixels_ie1g(3, 1, true);
  // Starting at column 3 with zero sizes takes the rest of the image: 10 - 3 = 7 pixels a row.
  std::vector<uint8_t> dib = _CopyBitmaptoDIBEx(&b, 3, 0, 0, 0);
  BITMAPINFOHEADER h;
  std::memcpy(&h, dib.data(), 40);
  EXPECT_EQ(h.biWidth, 7);
  EXPECT_EQ(h.biHeight, 2);
  EXPECT_EQ(h.biBitCount, 1);
  EXPECT_EQ(h.biSizeImage, 0u);
  EXPECT_EQ(dib.size(), 40u + 8 + 4 * 2 + 4);
  EXPECT_EQ(dib[44], 255);
  EXPECT_EQ(dib[48], 0x80); // first stored row = image row 1, its first pixel source pixel 3
  TIEBitmap w(3, 2, ie48RGB);
  w.Fill(0);
  EXPECT_EQ(_CopyBitmaptoDIBEx(&w, 0, 0, 0, 0)[14], 24);
  // A rectangle reaching past the image is cut to it.
  TIEBitmap g(4, 4, ie8g);
  g.Fill(5);
  std::vector<uint8_t> big = _CopyBitmaptoDIBEx(&g, 2, 2, 100, 100);
  std::memcpy(&h, big.data(), 40);
  EXPECT_EQ(h.biWidth, 2);
  // The pixels follow the 40-byte header and 256 palette entries of 4 bytes.
  EXPECT_EQ(big[40 + 1024], 5);
}

} // namespace
