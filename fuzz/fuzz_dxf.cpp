// Feeds arbitrary bytes to the DXF import as a file.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  static const std::string path = "/tmp/fuzz_dxf_" + std::to_string(getpid()) + ".dxf";
  if (FILE* f = std::fopen(path.c_str(), "wb")) {
    std::fwrite(data, 1, size, f);
    std::fclose(f);
  }
  TVavevOdVect v(nullptr);
  v.GetIEBitmap()->Allocate(320, 200, ie24RGB);
  v.ImportDXF(path);
  return 0;
}
