// Arbitrary pixels as a carrier of hidden data: the header read from them is either no data or
// a length within the capacity, never more bytes than the buffer holds; what was read writes
// back and reads back the same.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/iehidden.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  if (size < 3) return 0;
  const int w = 1 + data[0] % 64, h = 1 + data[1] % 32, room = data[2];
  TIEBitmap img(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(img.GetScanLine(y));
    for (int i = 0; i < w * 3; ++i)
      row[i] = data[3 + size_t(y * w * 3 + i) % (size - 3 > 0 ? size - 3 : 1)];
  }
  const int capacity = IEHiddenCapacity(w, h);
  std::vector<uint8_t> buf(size_t(room) + 16, 0xAB);
  const int n = IEReadHiddenData(&img, buf.data(), room);
  if (n < 0 || n > capacity) std::abort();
  for (size_t i = size_t(room); i < buf.size(); ++i)
    if (buf[i] != 0xAB) std::abort();
  if (n > 0 && n <= room) {
    TIEBitmap copy(w, h, ie24RGB);
    copy.Fill(0);
    if (IEWriteHiddenData(&copy, buf.data(), n) != n) std::abort();
    std::vector<uint8_t> again(static_cast<size_t>(n));
    if (IEReadHiddenData(&copy, again.data(), n) != n || std::memcmp(again.data(), buf.data(), size_t(n)) != 0)
      std::abort();
  }
  return 0;
}
