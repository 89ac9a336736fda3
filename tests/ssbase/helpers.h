// Shared by the shell library's tests: the scratch folder (HOME, set by the test main), shell
// commands and their output, and whole files as bytes.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

inline std::string Scratch(const std::string& Name)
{
  return std::string(std::getenv("HOME")) + "/" + Name;
}

inline int Shell(const std::string& Command)
{
  return std::system(Command.c_str());
}

// The command's standard output; empty when it could not run.
inline std::string Capture(const std::string& Command)
{
  std::string out;
  if (FILE* p = ::popen(Command.c_str(), "r")) {
    char buf[4096];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;)
      out.append(buf, n);
    ::pclose(p);
  }
  return out;
}

inline std::vector<uint8_t> ReadBytes(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void WriteBytes(const std::string& Path, const std::vector<uint8_t>& Bytes)
{
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(Bytes.data()), static_cast<std::streamsize>(Bytes.size()));
}
