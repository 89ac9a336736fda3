// Resolution and colour helpers of the I/O unit, and the in-place JPEG transformation.
#include <gtest/gtest.h>

#include <memory>

#include "../codecs/codec_helpers.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/streams.h"

TEST(IOHelpers, AdjustDPIMakesPixelsSquareAndRefusesAbsurdRatios)
{
  IEEnsureInitialized();
  struct Case
  {
    int W, H, Dx, Dy;
    int OutW, OutH, OutDpi;
    TIEPixelFormat Format = ie24RGB;
    bool Filtered = false;
  };
  const Case cases[] = {
      {200, 100, 200, 100, 200, 200, 200}, // the height is the shorter side
      {100, 200, 200, 100, 50, 200, 100},  // else the width
      {100, 100, 72, 72, 100, 100, 72},    // nothing to do
      {100, 50, 65535, 1, 100, 50, 65535}, // 3 276 750 rows would be absurd: unchanged
      {300, 10, 160, 10, 300, 160, 160},   // grown 16 times: made
      {300, 10, 170, 10, 300, 10, 170},    // 17 times: a skewed pair, unchanged
      // One row of a 1-bit file would become 512 MB (24-bit: 12 GB): unchanged.
      {65535, 1, 65535, 1, 65535, 1, 65535, ie1g},
      {65535, 1, 65535, 1, 65535, 1, 65535, ie1g, true},
      // Within the growth but past the image's 2 GB once filtered to 24 bits: unchanged.
      {60000, 2500, 160, 10, 60000, 2500, 160, ie1g, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.W) + " x " + std::to_string(c.H) + " at " + std::to_string(c.Dx) + " x " +
                 std::to_string(c.Dy));
    TIEBitmap b;
    b.Allocate(c.W, c.H, c.Format);
    TIOParamsVals p(nullptr);
    p.WIDTH = c.W;
    p.HEIGHT = c.H;
    p.SetDpiX(c.Dx);
    p.SetDpiY(c.Dy);
    TIEBitmap* r = IEAdjustDPI(&b, p, c.Filtered);
    std::unique_ptr<TIEBitmap> owned(r != &b ? r : nullptr);
    EXPECT_EQ(r->GetWidth(), c.OutW);
    EXPECT_EQ(r->GetHeight(), c.OutH);
    EXPECT_EQ(p.DPIX, c.OutDpi);
    if (r != &b) {
      EXPECT_EQ(p.DPIX, p.DPIY);
    }
  }
  // The component form works in place and keeps the alpha channel's size in step.
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(200, 100, ie24RGB);
  io.IEBitmap()->GetAlphaChannel();
  io.Params()->WIDTH = 200;
  io.Params()->HEIGHT = 100;
  io.Params()->SetDpiX(200);
  io.Params()->SetDpiY(100);
  io.FilteredAdjustDPI = true;
  io.AdjustDPI();
  EXPECT_EQ(io.IEBitmap()->GetHeight(), 200);
  EXPECT_EQ(io.IEBitmap()->GetAlphaChannel()->GetHeight(), 200);
  EXPECT_EQ(io.Params()->DPIY, 200);
}

TEST(IOHelpers, DefaultColourConversionLayouts)
{
  EXPECT_EQ(IERGB2CMYK(TRGB{0, 0, 0}), (TCMYK{0, 0, 0, 1}));
  EXPECT_EQ(IECMYK2RGB(TCMYK{255, 255, 255, 255}), (TRGB{255, 255, 255}));
  TRGB out[2] = {};
  uint8_t rgb[6] = {10, 20, 30, 40, 50, 60};
  IEConvertColorFunction(rgb, iecmsRGB, out, iecmsBGR, 2, nullptr);
  EXPECT_EQ(out[1], (TRGB{60, 50, 40}));
  // 16-bit samples R, G, B: little-endian takes the second byte, swapped the first.
  uint8_t rgb48[6] = {0x11, 0xA1, 0x22, 0xB2, 0x33, 0xC3};
  IEConvertColorFunction(rgb48, iecmsRGB48, out, iecmsBGR, 1, nullptr);
  EXPECT_EQ(out[0], (TRGB{0xC3, 0xB2, 0xA1}));
  IEConvertColorFunction(rgb48, iecmsRGB48_SE, out, iecmsBGR, 1, nullptr);
  EXPECT_EQ(out[0], (TRGB{0x33, 0x22, 0x11}));
  uint8_t cmyk6[6] = {0, 0, 0, 0, 9, 9}; // straight storage: no ink is white
  IEConvertColorFunction(cmyk6, iecmsCMYK6, out, iecmsBGR, 1, nullptr);
  EXPECT_EQ(out[0], (TRGB{255, 255, 255}));
  TRGB bgr[1] = {TRGB{100, 100, 100}};
  uint8_t gray = 0;
  IEConvertColorFunction(bgr, iecmsBGR, &gray, iecmsGray8, 1, nullptr);
  EXPECT_EQ(gray, 100);
}

TEST(IOHelpers, InPlaceTransformKeepsTheFileOnFailure)
{
  const std::string jpg = Scratch("t.jpg"), ref = Scratch("t-ref.jpg");
  ASSERT_EQ(RunTool("convert -size 32x16 gradient:red-blue " + jpg), 0);
  ASSERT_EQ(RunTool("jpegtran -rotate 90 -outfile " + ref + " " + jpg), 0);
  TRect cut{};
  EXPECT_TRUE(JpegLosslessTransform2(jpg, jtRotate90, false, jcCopyAll, cut));
  EXPECT_EQ(FileBytes(jpg), FileBytes(ref)); // the same bytes as jpegtran
  {
    TVavevOdIO io(nullptr);
    io.LoadFromFile(jpg);
    EXPECT_EQ(io.IEBitmap()->GetWidth(), 16);
    EXPECT_EQ(io.IEBitmap()->GetHeight(), 32);
  }
  const std::vector<uint8_t> bad = {0xFF, 0xD8, 0xFF, 0xDB, 0, 3, 1};
  WriteBytes(jpg, bad);
  EXPECT_FALSE(JpegLosslessTransform2(jpg, jtRotate90, false, jcCopyAll, cut));
  EXPECT_EQ(FileBytes(jpg), bad);
  TMemoryStream noTables;
  noTables.WriteBuffer(bad.data(), int64_t(bad.size()));
  noTables.SetPosition(0);
  EXPECT_EQ(IECalcJpegStreamQuality(&noTables), 0);
}

// The least a decoded image takes from its header, which budgets refuse images by before they
// are decoded: never more than the image will really take (whole bytes a row for two colours),
// and an unknown depth counts as the smallest.
TEST(IOHelpers, LeastDecodedBytesFromAHeader)
{
  struct TCase
  {
    int32_t W, H, Bits, Samples;
    bool Native;
    int64_t Least;
  };
  const TCase cases[] = {
      {9, 2, 1, 1, false, 4},      // a row of 9 pixels takes 2 bytes
      {1, 1000, 1, 1, true, 1000}, // narrow pages: a byte a row, not a bit a pixel
      {-5, 10, 8, 3, false, 0},    // sizes below zero count as none
      {10, 10, 8, 3, false, 300},
      {10, 10, 8, 1, false, 300}, // gray is read as 24-bit colour
      {10, 10, 8, 1, true, 100},  // and kept as it is natively
      {10, 10, 16, 4, true, 300}, // native samples count at most three bytes
      {4, 4, 4, 1, true, 16},     // and at least one
      {10, 10, 0, 1, false, 20},  // a depth the header leaves unknown: one bit
      {65535, 65535, 8, 3, false, int64_t(65535) * 65535 * 3},
      {INT32_MAX, INT32_MAX, 8, 3, false, INT64_MAX}, // past the range: saturated, not wrapped
      {INT32_MAX, INT32_MAX, 8, 1, true, int64_t(INT32_MAX) * INT32_MAX},
  };
  for (const TCase& c : cases)
    EXPECT_EQ(IELeastDecodedBytes(c.W, c.H, c.Bits, c.Samples, c.Native), c.Least)
        << c.W << " x " << c.H << " at " << c.Bits << " x " << c.Samples << (c.Native ? " native" : "");
}
