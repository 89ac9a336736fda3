/*
 * Stores a block of bytes in the lowest bits of an ie24RGB image and reads it back. Writing and
 * reading both go through WalkCarrier, so they meet the same bytes in the same order, and both
 * take their limit from IEHiddenCapacity. The reader has to collect and check the eight header
 * bytes before it can tell how much data follows.
 */
#include "imaging/proc/iehidden.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"

namespace {

// Visits the carrier bytes in order until Visit returns false or the image ends.
template <class F> void WalkCarrier(TIEBitmap* Bitmap, F Visit)
{
  const int H = Bitmap->GetHeight();
  const size_t len = size_t(Bitmap->GetWidth()) * 3;
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    for (size_t i = 0; i < len; ++i)
      if (!Visit(row[i])) return;
  }
}

bool Carrier(TIEBitmap* Bitmap)
{
  return Bitmap && Bitmap->GetPixelFormat() == ie24RGB && !Bitmap->IsEmpty();
}

} // namespace

int IEHiddenCapacity(int Width, int Height)
{
  // Each pixel carries three bits, and the header takes 8 bytes: 10 x 10 gives 300 / 8 = 37, less
  // 8 is 29. A 2 x 2 image comes to 1 - 8 = -7, which the clamp makes 0.
  const int64_t c = int64_t(std::max(Width, 0)) * std::max(Height, 0) * 3 / 8 - 8;
  return int(std::clamp<int64_t>(c, 0, INT32_MAX));
}

int IEWriteHiddenData(TIEBitmap* Bitmap, const void* Data, int Size)
{
  if (!Carrier(Bitmap) || Size < -1) return 0;
  if (Size > IEHiddenCapacity(Bitmap->GetWidth(), Bitmap->GetHeight())) return 0;
  if (Size > 0 && !Data) return 0;
  std::vector<uint8_t> stream(size_t(Size + 8));
  if (Size == -1) {
    std::memset(stream.data(), 0xFF, stream.size()); // marker FF FF FF FF, length -1 (7 bytes)
  } else {
    IEPut32LE(stream.data() + 4, uint32_t(Size));
    if (Size) std::memcpy(stream.data() + 8, Data, size_t(Size));
  }
  const size_t bits = stream.size() * 8;
  size_t bit = 0;
  WalkCarrier(Bitmap, [&](uint8_t& b) {
    if (bit >= bits) return false;
    const bool one = (stream[bit >> 3] >> (bit & 7)) & 1;
    if (one && !(b & 1))
      ++b;
    else if (!one && (b & 1))
      b = b == 255 ? 254 : b + 1;
    ++bit;
    return bit < bits;
  });
  return Size;
}

int IEReadHiddenData(TIEBitmap* Bitmap, void* Buffer, int BufferSize)
{
  if (!Carrier(Bitmap)) return 0;
  const int64_t capacity = IEHiddenCapacity(Bitmap->GetWidth(), Bitmap->GetHeight());
  uint8_t header[8] = {};
  int64_t index = 0, length = -1; // byte number being collected
  bool valid = false;
  int bits = 0;
  uint8_t cur = 0;
  auto* out = static_cast<uint8_t*>(Buffer);
  int64_t room = Buffer ? std::max(BufferSize, 0) : 0;
  WalkCarrier(Bitmap, [&](uint8_t& b) {
    cur |= uint8_t((b & 1) << bits);
    if (++bits < 8) return true;
    if (index < 8) {
      header[index] = cur;
      if (index == 7) {
        const int32_t l = IEGetInt32LE(header + 4);
        valid = !header[0] && !header[1] && !header[2] && !header[3] && l >= 0 && l <= capacity;
        length = l;
        if (!valid || length == 0) return false;
      }
    } else {
      // index counts the header too, hence length + 8. A full Buffer ends the walk early, yet the
      // whole stored length is returned.
      if (room == 0 || index >= length + 8) return false;
      *out++ = cur;
      --room;
    }
    ++index;
    bits = 0;
    cur = 0;
    return true;
  });
  return valid ? int(length) : 0;
}
