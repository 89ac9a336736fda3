// Day and month names of a program's own language, which FormatDateTime writes in place of the
// locale's (a clock whose menu speaks Russian writes its dates in Russian too).
#pragma once

#include <string>

#include "platform/rtl/dateutils.h"

// Sunday first, January first; an empty name is the locale's.
struct TDateNames
{
  std::string ShortDay[7], LongDay[7];
  std::string ShortMonth[12], LongMonth[12];
};

// FormatDateTime with these names for "ddd", "dddd", "mmm" and "mmmm".
std::string FormatDateTime(const std::string& Format, TDateTime DateTime, const TDateNames& Names);
