// Measures of the vector view: the length of the view's selection polygon in the measure unit,
// the fixed-point number format of the measure hint (with the locale's decimal point) and the
// hint's text for the active measuring mode.
#include <algorithm>
#include <charconv>
#include <cmath>

#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/textnumbers.h"

// Written and read back in C notation (to_chars, from_chars): printf's forms follow the locale,
// which made the text's decimal point the locale's whatever DecimalPoint said.
std::string IEFloatToStrFixed(double Value, int32_t Precision, int32_t Digits, char DecimalPoint)
{
  if (std::isnan(Value)) return "NAN";
  if (std::isinf(Value)) return Value > 0 ? "INF" : "-INF";
  Precision = std::clamp(Precision, 1, 18);
  Digits = std::clamp(Digits, 0, 18);
  char buf[400];
  char* const end = buf + sizeof buf;
  // The value rounded to Precision significant digits.
  std::to_chars_result r = std::to_chars(buf, end, Value, std::chars_format::scientific, Precision - 1);
  std::string s(buf, r.ptr);
  if (Value != 0 && std::fabs(Value) >= std::pow(10.0, Precision)) {
    // More integer digits than the precision holds: exponent form, as the fixed format does.
    std::replace(s.begin(), s.end(), 'e', 'E');
  } else {
    // Then shown with Digits decimals.
    double rounded = Value;
    TryTextToFloat(s, rounded);
    r = std::to_chars(buf, end, rounded, std::chars_format::fixed, Digits);
    s.assign(buf, r.ptr);
  }
  for (char& c : s)
    if (c == '.') c = DecimalPoint;
  return s;
}

double TVavevOdVect::GetSelectionLen()
{
  const int n = GetPolySelCount();
  const TPoint* p = GetPolySelArray();
  double cx, cy;
  CalcCoef(cx, cy, FMUnit);
  auto seg = [&](TPoint a, TPoint b) {
    return std::hypot(std::fabs(double(b.X) - a.X) * cx, std::fabs(double(b.Y) - a.Y) * cy);
  };
  constexpr int32_t kSeparator = 0xFFFFF;
  double len = 0;
  int s = 0;
  if (n >= 2 && p) {
    for (int i = 0; i < n - 1;) {
      if (p[i + 1].X == kSeparator) {
        if (p[i].X != kSeparator) len += seg(p[i], p[s]);
        s = i + 2;
        i += 2;
      } else {
        if (p[i].X != kSeparator) len += seg(p[i], p[i + 1]);
        i++;
      }
    }
    // A finished polygon is closed (a trailing separator closes nothing more).
    if (!PolySelecting() && n > 2 && s < n && p[n - 1].X != kSeparator) len += seg(p[n - 1], p[s]);
  }
  if (MeasureToCursor && n >= 1 && p && PolySelecting() && p[n - 1].X != kSeparator)
    len += seg(p[n - 1], TPoint{XScr2Bmp(FMouseX), YScr2Bmp(FMouseY)});
  return len;
}

std::string TVavevOdVect::MeasureHintText(int32_t X, int32_t Y)
{
  double value;
  bool squared = false;
  if (FMouseInteractVt & IEVMI(miArea)) {
    value = GetSelectionArea();
    squared = true;
  } else if (FMouseInteractVt & IEVMI(miLineLen)) {
    value = GetSelectionLen();
  } else if (FMouseInteractVt & IEVMI(miDragLen)) {
    // Client pixels to image pixels, then to the unit. Both end pixels count, whichever way the
    // drag goes (|x2 - x1| + 1: a drag left is as long as one right).
    double cx, cy;
    CalcCoef(cx, cy, FMUnit);
    const double sx = std::fabs(double(XScr2Bmp(X)) - XScr2Bmp(FDragX0)) + 1,
                 sy = std::fabs(double(YScr2Bmp(Y)) - YScr2Bmp(FDragY0)) + 1;
    value = std::hypot(sx * cx, sy * cy);
  } else {
    return std::string();
  }
  if (value == 0) value = FLastMeasure;
  FLastMeasure = value;
  std::string text = IEFloatToStrFixed(value, FloatPrecision, FloatDigits, LocaleDecimalPoint()) + " " +
                     strunits[FMUnit < 8 ? FMUnit : 0] + (squared ? "\xC2\xB2" : "");
  // A copy: the handler may free the view, and with it this event.
  if (auto keep = OnMeasureHint) keep(this, text, value);
  return text;
}
