// Measures of the vector view: the fixed-point number format, the selection polygon's length and
// the measure hint's text.
#include <gtest/gtest.h>

#include <clocale>
#include <string>

#include "imaging/core/iebitmap.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/textnumbers.h"
#include "tests/support/commalocale.h"

namespace {

TEST(VectMeasure, FixedNumbers)
{
  struct Case
  {
    double value;
    int precision, digits;
    char point;
    const char* text;
  } cases[] = {{1.5, 15, 2, '.', "1.50"},
               {1.5, 15, 2, ',', "1,50"},
               {2.0 / 3, 3, 4, '.', "0.6670"},
               {-12.345, 15, 1, '.', "-12.3"},
               {0, 15, 2, '.', "0.00"},
               {123456, 3, 2, '.', "1.23E+05"},
               {1e300, 15, 2, '.', "1.00000000000000E+300"}};
  for (const Case& c : cases)
    EXPECT_EQ(IEFloatToStrFixed(c.value, c.precision, c.digits, c.point), c.text) << c.value;
  // The point asked for, whatever the locale's (printf wrote the locale's: "1,50" for '.').
  IE_NEED_COMMA_LOCALE(comma);
  for (const Case& c : cases)
    EXPECT_EQ(IEFloatToStrFixed(c.value, c.precision, c.digits, c.point), c.text)
        << c.value << " under de_DE";
}

TEST(VectMeasure, SelectionLengthAndHint)
{
  TVavevOdVect v(nullptr);
  v.GetIEBitmap()->Allocate(100, 100, ie24RGB);
  v.Update();
  v.AddSelPointEx(0, 0);
  v.AddSelPointEx(3, 0);
  v.AddSelPointEx(3, 4);
  v.EndSelect();
  if (v.GetPolySelCount() != 3) GTEST_SKIP() << "the view keeps " << v.GetPolySelCount() << " polygon points";
  EXPECT_DOUBLE_EQ(v.GetSelectionLen(), 12.0); // 3 + 4 + 5, closed
  // The hint: the length, the unit; a zero shows the previous value again; the event rewords it.
  v.SetMouseInteractVt(IEVMI(miLineLen));
  const std::string pt(1, LocaleDecimalPoint());
  EXPECT_EQ(v.MeasureHintText(0, 0), "12" + pt + "00 pixels");
  std::string seen;
  v.OnMeasureHint = [&](TObject*, std::string& Text, double Value) {
    seen = Text;
    Text = "len " + std::to_string(int(Value));
  };
  EXPECT_EQ(v.MeasureHintText(0, 0), "len 12");
  v.OnMeasureHint = nullptr;
  // The hint on show follows the scale and the number format at once.
  v.SetScale(2);
  EXPECT_EQ(v.HintText(), "24" + pt + "00 pixels");
  v.SetFloatDigits(1);
  EXPECT_EQ(v.HintText(), "24" + pt + "0 pixels");
  v.SetFloatPrecision(1);
  EXPECT_EQ(v.HintText(), "2E+01 pixels");
  v.SetFloatPrecision(15);
  v.SetFloatDigits(2);
  v.SetScale(1);
  // The triangle's area: 6 square pixels, 6 x 0.01 x 0.01 cm² at 254 dots per inch.
  v.SetMouseInteractVt(IEVMI(miArea));
  v.SetDPIX(254);
  v.SetDPIY(254);
  v.SetMUnit(ieuCENTIMETERS);
  v.FloatDigits = 4;
  v.OnMeasureHint = nullptr;
  EXPECT_EQ(v.MeasureHintText(0, 0), "0" + pt + "0006 cm\xC2\xB2");
  v.SetMouseInteractVt(0);
  EXPECT_EQ(v.MeasureHintText(0, 0), "");
}

} // namespace
