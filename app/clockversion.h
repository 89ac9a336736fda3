// The clock's version: the one place it is written. The About box shows it, and the build puts
// it into the program's version block (clockversionblock.cpp), where TSsVersionInfo reads it.
#pragma once

#include <cstdint>

inline constexpr uint16_t kClockVersionMajor = 1;
inline constexpr uint16_t kClockVersionMinor = 21;
// "1.21": the minor number in two digits, as the clock has always shown it.
inline constexpr char kClockVersionText[] = {char('0' + kClockVersionMajor), '.',
                                             char('0' + kClockVersionMinor / 10),
                                             char('0' + kClockVersionMinor % 10), '\0'};
static_assert(kClockVersionMajor < 10 && kClockVersionMinor < 100, "kClockVersionText has room for 1.99");
