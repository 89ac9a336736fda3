// Feeds arbitrary bytes to the 3x3 filter file reader. A record it accepts must write back to
// the same bytes and read back to itself; every record, accepted or not, is run through both
// kernels on small images made of the remaining bytes, since a program may build any record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/iefilter3x3.h"
#include "platform/rtl/exceptions.h"

namespace {
void Filter(const TGraphFilter& f, const uint8_t* data, size_t size)
{
  const int w = 1 + (size > 43 ? data[43] % 9 : 3), h = 1 + (size > 44 ? data[44] % 5 : 2);
  for (TIEPixelFormat fmt : {ie24RGB, ie8g}) {
    TIEBitmap img(w, h, fmt);
    const int bytes = w * (fmt == ie24RGB ? 3 : 1);
    for (int y = 0; y < h; ++y) {
      auto* row = static_cast<uint8_t*>(img.GetScanLine(y));
      for (int i = 0; i < bytes; ++i)
        row[i] = size ? data[size_t(y * bytes + i) % size] : 0;
    }
    if (fmt == ie24RGB) {
      TProgressRec r;
      _ApplyFilter(&img, f, -1, 0, w + 1, h, r);
    } else {
      _ApplyFilter8(&img, f, 0, -1, w, h + 1);
    }
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TGraphFilter f{};
  bool accepted = false;
  try {
    accepted = IEReadFilter(data, size, f, "fuzz");
  } catch (const EReadError&) {
  }
  if (accepted) {
    uint8_t out[IEFilterFileSize];
    IEWriteFilter(f, out);
    TGraphFilter again{};
    if (std::memcmp(out, data, IEFilterFileSize) != 0 || !IEReadFilter(out, sizeof out, again, "fuzz") ||
        !(again == f))
      std::abort();
  }
  // The record's bytes as they stand, refused or not.
  TGraphFilter raw{};
  if (size >= IEFilterFileSize)
    for (int i = 0; i < 10; ++i) {
      int32_t v;
      std::memcpy(&v, data + 3 + 4 * i, 4);
      (i < 9 ? raw.Values[i / 3][i % 3] : raw.Divisor) = v;
    }
  Filter(accepted ? f : raw, data, size);
  return 0;
}
