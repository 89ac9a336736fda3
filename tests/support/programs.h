// Whether a program the tests call is installed, and what a command prints.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

inline bool TestProgramOnPath(const char* Program)
{
  return std::system((std::string("command -v ") + Program + " >/dev/null 2>&1").c_str()) == 0;
}

// What Command prints on its standard output (empty when it cannot be started).
inline std::string TestCommandOutput(const std::string& Command)
{
  std::string out;
  if (FILE* p = popen(Command.c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
      out.append(buf, n);
    pclose(p);
  }
  return out;
}
