/*
 * Converts colours to text and back through one shared name table, so a name that is written reads
 * back as the same value; colours outside the table travel as hexadecimal numbers.
 */
#include "platform/graphics/colortext.h"

#include "platform/rtl/exceptions.h"
#include "platform/rtl/sysutils.h"

namespace {
struct TColorName
{
  TColor Color;
  const char* Name;
};
const TColorName kColorNames[] = {
    {clBlack, "clBlack"},       {clMaroon, "clMaroon"},   {clGreen, "clGreen"},  {clOlive, "clOlive"},
    {clNavy, "clNavy"},         {clPurple, "clPurple"},   {clTeal, "clTeal"},    {clGray, "clGray"},
    {clSilver, "clSilver"},     {clRed, "clRed"},         {clLime, "clLime"},    {clYellow, "clYellow"},
    {clBlue, "clBlue"},         {clFuchsia, "clFuchsia"}, {clAqua, "clAqua"},    {clWhite, "clWhite"},
    {0xC0DCC0, "clMoneyGreen"}, {0xF0CAA6, "clSkyBlue"},  {0xF0FBFF, "clCream"}, {0xA4A0A0, "clMedGray"},
    {clNone, "clNone"},         {clDefault, "clDefault"},
};
} // namespace

std::string ColorToString(TColor Color)
{
  // An exact match is needed: 0xC0DCC0 gives "clMoneyGreen", but 0xC0DCC1 falls through to
  // "$00C0DCC1".
  for (const auto& n : kColorNames)
    if (n.Color == Color) return n.Name;
  std::string text = "$";
  text += IntToHex(static_cast<uint32_t>(Color), 8);
  return text;
}

bool TryStringToColor(const std::string& S, TColor& Color)
{
  std::string t = Trim(S);
  for (const auto& n : kColorNames)
    if (SameText(t, n.Name)) {
      Color = n.Color;
      return true;
    }
  // INT64_MIN can mark failure because the range check below would reject it anyway.
  int64_t v = StrToInt64Def(t, INT64_MIN);
  // Signed and unsigned spellings of the same 32 bits both pass: -1 and 4294967295 each become
  // 0xFFFFFFFF.
  if (v == INT64_MIN || v < INT32_MIN || v > static_cast<int64_t>(UINT32_MAX)) return false;
  Color = static_cast<TColor>(static_cast<uint32_t>(v));
  return true;
}

TColor StringToColor(const std::string& S)
{
  TColor c = 0;
  if (!TryStringToColor(S, c)) throw EConvertError("'" + S + "' is not a valid colour");
  return c;
}
