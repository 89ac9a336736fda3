#include "platform/rtl/dateutils.h"

#include "platform/rtl/datenames.h"
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <langinfo.h>
#include <locale.h>
#include <mutex>

#include "platform/rtl/exceptions.h"

namespace {
bool IsLeap(int Y)
{
  return (Y % 4 == 0 && Y % 100 != 0) || Y % 400 == 0;
}

int DaysInMonth(int Y, int M)
{
  static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return M == 2 && IsLeap(Y) ? 29 : days[M - 1];
}

// Day 1899-12-30 (the runtime's day zero) counted from 0001-01-01 as day 1.
constexpr int64_t kDelta = 693594;

// The user's time locale, made again only when the environment names another one.
class TTimeLocale
{
public:
  locale_t Get()
  {
    std::string key;
    for (const char* v : {"LC_ALL", "LC_TIME", "LANG"})
      if (const char* s = std::getenv(v); s && *s) {
        key = s;
        break;
      }
    std::lock_guard l(FLock);
    if (!FLocale || key != FKey) {
      if (FLocale) freelocale(FLocale);
      FLocale = newlocale(LC_TIME_MASK, "", static_cast<locale_t>(0));
      if (!FLocale) FLocale = newlocale(LC_TIME_MASK, "C", static_cast<locale_t>(0));
      FKey = key;
    }
    return FLocale;
  }
  ~TTimeLocale()
  {
    if (FLocale) freelocale(FLocale);
  }

private:
  std::mutex FLock;
  locale_t FLocale = static_cast<locale_t>(0);
  std::string FKey;
};
TTimeLocale gTimeLocale;

std::string Strf(const char* Pattern, int Month, int WeekDay)
{
  std::tm t{};
  t.tm_year = 100;
  t.tm_mon = Month;
  t.tm_mday = 1;
  t.tm_wday = WeekDay;
  char buf[128];
  size_t n = strftime_l(buf, sizeof buf, Pattern, &t, gTimeLocale.Get());
  return std::string(buf, n);
}

// The first character of the locale's date pattern that is not part of a field.
char DateSeparator()
{
  const char* f = nl_langinfo_l(D_FMT, gTimeLocale.Get());
  for (const char* p = f; p && *p; ++p) {
    if (*p == '%') {
      if (p[1]) ++p;
      continue;
    }
    return *p;
  }
  return '/';
}

std::string Pad(int V, int Width)
{
  std::string s = std::to_string(V);
  while (static_cast<int>(s.size()) < Width)
    s.insert(s.begin(), '0');
  return s;
}

bool StartsWithNoCase(const std::string& S, size_t At, const char* P)
{
  for (size_t i = 0; P[i]; ++i)
    if (At + i >= S.size() || std::tolower(static_cast<unsigned char>(S[At + i])) != P[i]) return false;
  return true;
}
} // namespace

TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day)
{
  if (Year < 1 || Year > 9999 || Month < 1 || Month > 12 || Day < 1 || Day > DaysInMonth(Year, Month))
    throw EConvertError("Invalid argument to date encode");
  int64_t days = Day;
  for (int m = 1; m < Month; ++m)
    days += DaysInMonth(Year, m);
  int64_t y = Year - 1;
  days += y * 365 + y / 4 - y / 100 + y / 400;
  return static_cast<double>(days - kDelta);
}

TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec)
{
  if (Hour > 23 || Min > 59 || Sec > 59 || MSec > 999) throw EConvertError("Invalid argument to time encode");
  return (Hour * 3600000.0 + Min * 60000.0 + Sec * 1000.0 + MSec) / 86400000.0;
}

void DecodeDate(TDateTime DateTime, uint16_t& Year, uint16_t& Month, uint16_t& Day)
{
  int64_t days = static_cast<int64_t>(std::floor(DateTime)) + kDelta - 1; // days since 0001-01-01
  if (days < 0) {
    Year = Month = Day = 0;
    return;
  }
  int64_t y400 = days / 146097, r = days % 146097;
  int64_t y100 = std::min<int64_t>(r / 36524, 3);
  r -= y100 * 36524;
  int64_t y4 = r / 1461;
  r %= 1461;
  int64_t y1 = std::min<int64_t>(r / 365, 3);
  r -= y1 * 365;
  int y = static_cast<int>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
  int m = 1;
  while (r >= DaysInMonth(y, m)) {
    r -= DaysInMonth(y, m);
    ++m;
  }
  Year = static_cast<uint16_t>(y);
  Month = static_cast<uint16_t>(m);
  Day = static_cast<uint16_t>(r + 1);
}

void DecodeTime(TDateTime DateTime, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec)
{
  double frac = std::fabs(DateTime - std::trunc(DateTime));
  int64_t ms = std::llround(frac * 86400000.0);
  if (ms >= 86400000) ms = 86399999;
  Hour = static_cast<uint16_t>(ms / 3600000);
  Min = static_cast<uint16_t>(ms / 60000 % 60);
  Sec = static_cast<uint16_t>(ms / 1000 % 60);
  MSec = static_cast<uint16_t>(ms % 1000);
}

int DayOfWeek(TDateTime DateTime)
{
  // Day zero (1899-12-30) was a Saturday.
  int64_t d = static_cast<int64_t>(std::floor(DateTime));
  return static_cast<int>(((d + 6) % 7 + 7) % 7) + 1;
}

TDateTime Now()
{
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  std::tm t{};
  localtime_r(&ts.tv_sec, &t);
  return EncodeDate(static_cast<uint16_t>(t.tm_year + 1900), static_cast<uint16_t>(t.tm_mon + 1),
                    static_cast<uint16_t>(t.tm_mday)) +
         EncodeTime(static_cast<uint16_t>(t.tm_hour), static_cast<uint16_t>(t.tm_min),
                    static_cast<uint16_t>(std::min(t.tm_sec, 59)),
                    static_cast<uint16_t>(ts.tv_nsec / 1000000));
}

namespace {
const std::string& Named(const std::string& Own, std::string& Locale, const char* Pattern, int Month,
                         int WeekDay)
{
  if (!Own.empty()) return Own;
  Locale = Strf(Pattern, Month, WeekDay);
  return Locale;
}

std::string FormatWith(const std::string& Format, TDateTime DateTime, const TDateNames* Names)
{
  static const TDateNames kNone;
  const TDateNames& own = Names ? *Names : kNone;
  std::string fromLocale;
  uint16_t Y, M, D, h, n, s, z;
  DecodeDate(DateTime, Y, M, D);
  DecodeTime(DateTime, h, n, s, z);
  int wday = DayOfWeek(DateTime) - 1;
  bool twelve = false;
  for (size_t i = 0; i < Format.size(); ++i)
    if (StartsWithNoCase(Format, i, "am/pm") || StartsWithNoCase(Format, i, "a/p")) twelve = true;
  int hour = h;
  if (twelve) {
    hour = h % 12;
    if (hour == 0) hour = 12;
  }
  std::string out;
  bool lastWasHour = false;
  size_t i = 0;
  auto run = [&](char c) {
    size_t k = 0;
    while (i + k < Format.size() && std::tolower(static_cast<unsigned char>(Format[i + k])) == c)
      ++k;
    return k;
  };
  while (i < Format.size()) {
    char c = Format[i];
    char lc = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (c == '\'' || c == '"') {
      size_t e = Format.find(c, i + 1);
      if (e == std::string::npos) e = Format.size();
      out += Format.substr(i + 1, e - i - 1);
      i = e + 1;
      continue;
    }
    if (StartsWithNoCase(Format, i, "am/pm")) {
      out += h < 12 ? (c == 'A' ? "AM" : "am") : (c == 'A' ? "PM" : "pm");
      i += 5;
      continue;
    }
    if (StartsWithNoCase(Format, i, "a/p")) {
      out += h < 12 ? (c == 'A' ? "A" : "a") : (c == 'A' ? "P" : "p");
      i += 3;
      continue;
    }
    size_t k = 1;
    bool hourToken = false;
    switch (lc) {
    case 'd':
      k = run('d');
      if (k == 1 || k == 2)
        out += Pad(D, static_cast<int>(k));
      else if (k == 3)
        out += Named(own.ShortDay[wday], fromLocale, "%a", 0, wday);
      else
        out += Named(own.LongDay[wday], fromLocale, "%A", 0, wday);
      break;
    case 'm':
      k = run('m');
      if (lastWasHour && k <= 2)
        out += Pad(n, static_cast<int>(k));
      else if (k <= 2)
        out += Pad(M, static_cast<int>(k));
      else if (k == 3)
        out += Named(own.ShortMonth[M - 1], fromLocale, "%b", M - 1, 0);
      else
        out += Named(own.LongMonth[M - 1], fromLocale, "%B", M - 1, 0);
      break;
    case 'y':
      k = run('y');
      out += k <= 2 ? Pad(Y % 100, 2) : Pad(Y, 4);
      break;
    case 'h':
      k = std::min<size_t>(run('h'), 2);
      out += Pad(hour, static_cast<int>(k));
      hourToken = true;
      break;
    case 'n':
      k = std::min<size_t>(run('n'), 2);
      out += Pad(n, static_cast<int>(k));
      break;
    case 's':
      k = std::min<size_t>(run('s'), 2);
      out += Pad(s, static_cast<int>(k));
      break;
    case 'z':
      k = run('z') >= 3 ? 3 : 1;
      out += Pad(z, static_cast<int>(k));
      break;
    case '/':
      out += DateSeparator();
      break;
    default:
      out += c;
      break;
    }
    if (lc != ' ' && lc != ':') lastWasHour = hourToken;
    i += k;
  }
  return out;
}
} // namespace

std::string FormatDateTime(const std::string& Format, TDateTime DateTime)
{
  return FormatWith(Format, DateTime, nullptr);
}

std::string FormatDateTime(const std::string& Format, TDateTime DateTime, const TDateNames& Names)
{
  return FormatWith(Format, DateTime, &Names);
}

std::string ShortDateFormat()
{
  // The order of day, month and year in the locale's own date pattern (%d %m %y, or the
  // composite %D = %m/%d/%y); day, month, year when the pattern names none of them.
  const char* f = nl_langinfo_l(D_FMT, gTimeLocale.Get());
  std::string order;
  for (const char* p = f; p && *p; ++p) {
    if (*p != '%' || !p[1]) continue;
    char c = *++p;
    if (c == 'D')
      order += "mdy";
    else if ((c == 'd' || c == 'e') && order.find('d') == std::string::npos)
      order += 'd';
    else if (c == 'm' && order.find('m') == std::string::npos)
      order += 'm';
    else if ((c == 'y' || c == 'Y') && order.find('y') == std::string::npos)
      order += 'y';
  }
  if (order.size() != 3) order = "dmy";
  std::string out;
  for (char c : order) {
    if (!out.empty()) out += '/';
    out += c == 'd' ? "dd" : c == 'm' ? "mm" : "yyyy";
  }
  return out;
}

std::string DateToStr(TDateTime Date)
{
  return FormatDateTime(ShortDateFormat(), Date);
}

bool TryStrToDate(const std::string& S, TDateTime& Date)
{
  return TryStrToDate(S, Date, ShortDateFormat());
}

bool TryStrToDate(const std::string& S, TDateTime& Date, const std::string& Format)
{
  std::string order;
  for (char c : Format)
    if ((c == 'd' || c == 'm' || c == 'y') && order.find(c) == std::string::npos) order += c;
  if (order.size() != 3) return false;
  int values[3] = {0, 0, 0};
  int digits[3] = {0, 0, 0};
  int field = 0;
  bool inField = false;
  for (char c : S) {
    if (std::isdigit(static_cast<unsigned char>(c))) {
      if (!inField && field == 3) return false;
      inField = true;
      if (++digits[field] > 4) return false;
      values[field] = values[field] * 10 + (c - '0');
    } else if (inField) {
      inField = false;
      ++field;
    } else if (c != ' ' || field > 0) {
      return false;
    }
  }
  if (inField) ++field;
  if (field != 3) return false;
  int y = 0, m = 0, d = 0;
  for (int i = 0; i < 3; ++i)
    (order[i] == 'y' ? y : order[i] == 'm' ? m : d) = values[i];
  if (digits[order.find('y')] <= 2) y += 2000;
  try {
    Date = EncodeDate(static_cast<uint16_t>(y), static_cast<uint16_t>(m), static_cast<uint16_t>(d));
  } catch (const EConvertError&) {
    return false;
  }
  return true;
}

bool TryStrToHourMinute(const std::string& S, uint16_t& Hour, uint16_t& Min)
{
  // Blanks may stand before the hour (the time mask lets them lead); the minutes are two digits.
  size_t colon = S.find(':');
  if (colon == std::string::npos || S.size() != colon + 3) return false;
  size_t first = S.find_first_not_of(' ');
  size_t digits = colon - first;
  if (first >= colon || digits > 2) return false;
  auto isDigit = [](char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; };
  int h = 0;
  for (size_t i = first; i < colon; ++i) {
    if (!isDigit(S[i])) return false;
    h = h * 10 + (S[i] - '0');
  }
  if (!isDigit(S[colon + 1]) || !isDigit(S[colon + 2])) return false;
  int m = (S[colon + 1] - '0') * 10 + (S[colon + 2] - '0');
  if (h > 23 || m > 59) return false;
  Hour = static_cast<uint16_t>(h);
  Min = static_cast<uint16_t>(m);
  return true;
}
