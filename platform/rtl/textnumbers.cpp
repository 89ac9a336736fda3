#include "platform/rtl/textnumbers.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <string>

#include "platform/rtl/sysutils.h"

namespace textnumbers_detail {

std::string_view Body(std::string_view Text)
{
  std::string_view t = TrimView(Text);
  if (!t.empty() && t.front() == '+') {
    t.remove_prefix(1);
    // from_chars takes a "-" of its own: "+-1" would read as -1.
    if (t.empty() || t.front() == '-' || t.front() == '+') return {};
  }
  return t;
}

} // namespace textnumbers_detail

namespace {

bool IsDigit(char C)
{
  return C >= '0' && C <= '9';
}

// Whether the decimal number S (which from_chars took whole, "." as its point) is less than 1 in
// magnitude: its first significant digit's place plus its exponent is below 0. Tells a value too
// small for a double from one too large, which from_chars both calls out of range.
bool BelowOne(std::string_view S)
{
  size_t i = S.empty() || S.front() != '-' ? 0 : 1;
  int64_t place = 0; // the place of the first significant digit, 0 for units
  bool seen = false, point = false;
  int64_t integer = 0;
  for (; i < S.size() && (IsDigit(S[i]) || S[i] == '.'); i++) {
    if (S[i] == '.') {
      point = true;
    } else if (!point) {
      if (seen || S[i] != '0') seen = true, integer++;
    } else if (!seen) {
      place--;
      if (S[i] != '0') seen = true;
    }
  }
  if (!seen) return true;
  if (integer > 0) place = integer - 1;
  int64_t exponent = 0;
  if (i < S.size() && (S[i] == 'e' || S[i] == 'E')) {
    const bool negative = ++i < S.size() && S[i] == '-';
    if (i < S.size() && (S[i] == '-' || S[i] == '+')) i++;
    // Saturated: a long exponent is as far out as any past a double's range.
    for (; i < S.size() && IsDigit(S[i]); i++)
      exponent = std::min<int64_t>(exponent * 10 + (S[i] - '0'), 1 << 30);
    if (negative) exponent = -exponent;
  }
  return place + exponent < 0;
}

} // namespace

bool TryTextToFloat(std::string_view Text, double& Value, char DecimalPoint)
{
  std::string_view body = textnumbers_detail::Body(Text);
  // Digits or the decimal point after the sign: from_chars would also take "inf" and "nan".
  const size_t first = !body.empty() && body.front() == '-' ? 1 : 0;
  if (first >= body.size() || (!IsDigit(body[first]) && body[first] != DecimalPoint)) return false;
  std::string own;
  if (DecimalPoint != '.') {
    if (body.find('.') != std::string_view::npos) return false;
    own.assign(body);
    std::replace(own.begin(), own.end(), DecimalPoint, '.');
    body = own;
  }
  double v = 0;
  const char* end = body.data() + body.size();
  const auto r = std::from_chars(body.data(), end, v, std::chars_format::general);
  if (r.ptr != end) return false;
  if (r.ec == std::errc::result_out_of_range && BelowOne(body)) {
    Value = body.front() == '-' ? -0.0 : 0.0;
    return true;
  }
  if (r.ec != std::errc() || !std::isfinite(v)) return false;
  Value = v;
  return true;
}

double TextToFloatDef(std::string_view Text, double Default, char DecimalPoint)
{
  double v = Default;
  return TryTextToFloat(Text, v, DecimalPoint) ? v : Default;
}

char LocaleDecimalPoint()
{
  const std::lconv* lc = std::localeconv();
  const char* point = lc ? lc->decimal_point : nullptr;
  return point && point[0] && !point[1] ? point[0] : '.';
}
