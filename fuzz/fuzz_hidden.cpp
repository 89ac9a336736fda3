// Arbitrary pixels as a carrier of hidden data: the header read from them is either no data or
// a length within the capacity, never more bytes than the buffer holds; what was read writes
// back and reads back the same. Then a write of any size (-1, within or past the capacity)
// through the component: refused sizes change no pixel, stored ones read back whole, and no
// carrier byte moves by more than 1.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/proc/iehidden.h"
#include "imaging/proc/vavevodproc.h"

namespace {

bool SamePixels(TIEBitmap& a, TIEBitmap& b, bool AtMostOneApart)
{
  for (int y = 0; y < a.GetHeight(); ++y) {
    const auto* p = static_cast<const uint8_t*>(a.GetScanLine(y));
    const auto* q = static_cast<const uint8_t*>(b.GetScanLine(y));
    for (int i = 0; i < a.GetWidth() * 3; ++i) {
      const int d = p[i] > q[i] ? p[i] - q[i] : q[i] - p[i];
      if (d > (AtMostOneApart ? 1 : 0)) return false;
    }
  }
  return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  if (size < 5) return 0;
  const int w = 1 + data[0] % 64, h = 1 + data[1] % 32, room = data[2];
  // The write's size: -1, or 0 .. capacity + 40 from two bytes.
  const int wantSize = int(data[3] | data[4] << 8) % 2100 - 1;
  data += 5;
  size -= 5;
  TIEBitmap img(w, h, ie24RGB);
  for (int y = 0; y < h; ++y) {
    auto* row = static_cast<uint8_t*>(img.GetScanLine(y));
    for (int i = 0; i < w * 3; ++i)
      row[i] = size ? data[size_t(y * w * 3 + i) % size] : uint8_t(i);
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
    if (IEReadHiddenData(&copy, again.data(), n) != n ||
        std::memcmp(again.data(), buf.data(), size_t(n)) != 0)
      std::abort();
  }

  TIEBitmap before(w, h, ie24RGB);
  before.Assign(&img);
  std::vector<uint8_t> payload(size_t(wantSize > 0 ? wantSize : 0));
  for (size_t i = 0; i < payload.size(); ++i)
    payload[i] = size ? data[(i * 7) % size] : uint8_t(i);
  TVavevOdProc proc(nullptr);
  proc.SetAutoUndo(false);
  proc.SetAttachedIEBitmap(&img);
  if (proc.GetHiddenDataSpace() != capacity) std::abort();
  const int stored = proc.WriteHiddenData(payload.data(), wantSize);
  if (wantSize < -1 || wantSize > capacity) {
    if (stored != 0 || !SamePixels(img, before, false)) std::abort();
    return 0;
  }
  if (stored != wantSize || !SamePixels(img, before, true)) std::abort();
  const int back = proc.ReadHiddenData(nullptr, 0);
  if (wantSize == -1) {
    if (back != 0) std::abort();
    return 0;
  }
  if (back != wantSize) std::abort();
  std::vector<uint8_t> got(payload.size() + 1, 0xCD);
  if (proc.ReadHiddenData(got.data(), int(payload.size())) != wantSize ||
      (!payload.empty() && std::memcmp(got.data(), payload.data(), payload.size()) != 0) ||
      got.back() != 0xCD)
    std::abort();
  return 0;
}
