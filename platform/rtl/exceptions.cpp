/*
 * Formats printf-style text into a std::string by measuring the result first and then writing it
 * at its exact size.
 */
#include "platform/rtl/exceptions.h"

#include <cstdarg>
#include <cstdio>

std::string FormatMsg(const char* fmt, ...)
{
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring call uses up ap, so the writing call needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string s(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) std::vsnprintf(s.data(), s.size() + 1, fmt, ap2);
  va_end(ap2);
  return s;
}
