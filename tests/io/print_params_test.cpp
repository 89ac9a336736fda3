// The print-preview settings record read from hostile bytes: a record whose margins, size or gamma
// are not finite numbers is refused whole, as a short one is.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

#include "imaging/io/ieprintparams.h"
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
      std::memcpy(static_cast<uint8_t*>(m.Memory()) + at, &bad, 8);  // the record is little-endian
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
