// The C library's numbers switched to a comma-decimal locale (de_DE.UTF-8, which scripts/deps
// makes) for one scope, as a program with a user interface takes it from a German desktop.
#pragma once

#include <gtest/gtest.h>

#include <clocale>
#include <string>

struct TCommaLocale
{
  std::string Old = std::setlocale(LC_NUMERIC, nullptr);
  bool Ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
  ~TCommaLocale() { std::setlocale(LC_NUMERIC, Old.c_str()); }
};

// In a test: skips it, naming the locale, when the system lacks it.
#define IE_NEED_COMMA_LOCALE(Name)                                                                           \
  TCommaLocale Name;                                                                                         \
  if (!Name.Ok) GTEST_SKIP() << "the de_DE.UTF-8 locale is missing (scripts/deps makes it)"
