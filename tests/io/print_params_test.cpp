// The print-preview settings record read from hostile bytes: a record whose margins, size or gamma
// are not finite numbers is refused whole, as a short one is; a gamma too small to invert prints
// the image uncorrected.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/core/iebitmap.h"
#include "imaging/io/ieprintparams.h"
#include "imaging/io/vavevodio.h"
#include "platform/graphics/canvas.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

TEST(PrintPreviewParams, ARecordWithNonFiniteNumbersIsRefusedWhole)
{
  const double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  // Byte offsets of the seven doubles in the 58-byte record.
  for (const int at : {0, 8, 16, 24, 34, 42, 50}) {
    for (const double bad : {nan, inf, -inf}) {
      SCOPED_TRACE(testing::Message() << "offset " << at << ": " << bad);
      TIOPrintPreviewParams good;
      good.MarginLeft = 0.5;
      good.Gamma = 2.2;
      TMemoryStream m;
      good.SaveToStream(&m);
      std::memcpy(static_cast<uint8_t*>(m.Memory()) + at, &bad, 8); // the record is little-endian
      m.SetPosition(0);
      TIOPrintPreviewParams r;
      r.MarginTop = 0.25;
      EXPECT_THROW(r.LoadFromStream(&m), EReadError);
      EXPECT_EQ(r.MarginTop, 0.25);
      EXPECT_EQ(r.MarginLeft, 1);
      EXPECT_EQ(r.Gamma, 1);
    }
  }
}

TEST(PrintPreviewParams, AGammaTooSmallToInvertPrintsUncorrected)
{
  TVavevOdIO io(nullptr);
  io.IEBitmap()->Allocate(8, 8, ie24RGB);
  for (int y = 0; y < 8; y++)
    for (int x = 0; x < 8; x++)
      io.IEBitmap()->SetPixels_ie24RGB(x, y, CreateRGB(255, 255, 255));
  for (const double gamma : {5e-324, std::numeric_limits<double>::quiet_NaN()}) {
    SCOPED_TRACE(gamma);
    TBitmap page;
    page.SetPixelFormat(pf24bit);
    page.SetSize(40, 40);
    page.Canvas()->Brush()->SetColor(clBlack);
    page.Canvas()->FillRect(TRect{0, 0, 40, 40});
    io.PrintImagePosEx(page.Canvas(), 10, 10, 1, 1, 2, 2, gamma);
    EXPECT_EQ(page.Canvas()->Pixels(20, 20), clWhite);
  }
}
