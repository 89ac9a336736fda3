// Dates and times as the runtime keeps them: a TDateTime is days since 30 December 1899, the
// fraction the time of day. FormatDateTime reads month and day names and the date separator
// from the user's locale (LC_ALL, LC_TIME, LANG), so the clock speaks the desktop's language.
#pragma once

#include <cstdint>
#include <string>

using TDateTime = double;

// The local date and time now, to the millisecond.
TDateTime Now();
// Raise EConvertError for a date or time that does not exist.
TDateTime EncodeDate(uint16_t Year, uint16_t Month, uint16_t Day);
TDateTime EncodeTime(uint16_t Hour, uint16_t Min, uint16_t Sec, uint16_t MSec);
void DecodeDate(TDateTime DateTime, uint16_t& Year, uint16_t& Month, uint16_t& Day);
void DecodeTime(TDateTime DateTime, uint16_t& Hour, uint16_t& Min, uint16_t& Sec, uint16_t& MSec);
// 1 = Sunday ... 7 = Saturday.
int DayOfWeek(TDateTime DateTime);

// Patterns: d dd ddd dddd, m mm mmm mmmm (minutes right after an hour), yy yyyy, h hh, n nn,
// s ss, z zzz, am/pm and a/p (12-hour hours when present), "/" the locale's date separator,
// ":" the time separator, text in single or double quotes kept as it stands.
std::string FormatDateTime(const std::string& Format, TDateTime DateTime);

// The short date form: day, month and four-digit year in the locale's order, joined by "/"
// (which FormatDateTime writes as the locale's separator), e.g. "dd/mm/yyyy" or "mm/dd/yyyy".
std::string ShortDateFormat();
// A date in the short date form.
std::string DateToStr(TDateTime Date);
// Reads a date in the short date form (any non-digit separates the fields; a two-digit year
// is 2000 + year); false for text that is no such date, Date left as it was.
bool TryStrToDate(const std::string& S, TDateTime& Date);
// The same in the field order of Format, a pattern of day, month and year fields ("dd/mm/yyyy").
bool TryStrToDate(const std::string& S, TDateTime& Date, const std::string& Format);
// Reads "h:nn" or "hh:nn" with blanks around the hour allowed (" 7:30", "07:30"); false for
// text that is no such time. Hour and Min receive the values.
bool TryStrToHourMinute(const std::string& S, uint16_t& Hour, uint16_t& Min);
