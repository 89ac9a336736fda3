// Whether a program the tests call is installed.
#pragma once

#include <cstdlib>
#include <string>

inline bool TestProgramOnPath(const char* Program)
{
  return std::system((std::string("command -v ") + Program + " >/dev/null 2>&1").c_str()) == 0;
}
