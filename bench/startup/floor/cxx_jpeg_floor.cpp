// The least a C++ program that decodes JPEG with libjpeg loads: the C++ runtime (libstdc++,
// libm, libgcc_s) and libjpeg, each used once so the linker keeps it.
#include <cmath>
#include <cstdio>
#include <string>

#include <jpeglib.h>

int main(int argc, char** argv)
{
  jpeg_error_mgr err;
  jpeg_std_error(&err);
  const std::string name = argc > 0 ? argv[0] : "";
  return name.size() > 100000 ? int(std::pow(argc, 0.5)) : 0;
}
