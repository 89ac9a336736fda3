// Flips in place, row by row through GetScanLine. A vertical flip exchanges rows two at a time
// through copies (a file-located image maps one row at a time); a horizontal flip reverses
// each row with one loop per pixel size.
#include "imaging/proc/ieflip.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"

namespace {

template <int N>
void ReverseRow(uint8_t* Row, int Width)
{
  for (int a = 0, b = Width - 1; a < b; ++a, --b) {
    uint8_t t[N];
    std::memcpy(t, Row + a * N, N);
    std::memcpy(Row + a * N, Row + b * N, N);
    std::memcpy(Row + b * N, t, N);
  }
}

// Pixel x takes pixel Width-1-x; the padding bits of the last byte are left as they were.
void ReverseBitRow(uint8_t* Row, int Width, std::vector<uint8_t>& Tmp)
{
  size_t bytes = (static_cast<size_t>(Width) + 7) / 8;
  Tmp.assign(Row, Row + bytes);
  for (int x = 0; x < Width; ++x) {
    int s = Width - 1 - x;
    uint8_t mask = static_cast<uint8_t>(0x80u >> (x & 7));
    if (Tmp[s >> 3] & (0x80u >> (s & 7)))
      Row[x >> 3] |= mask;
    else
      Row[x >> 3] &= static_cast<uint8_t>(~mask);
  }
}

void FlipHorizontal(TIEBitmap* Bitmap)
{
  int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  std::vector<uint8_t> tmp;
  for (int y = 0; y < h; ++y) {
    uint8_t* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    switch (Bitmap->GetBitCount()) {
      case 1: ReverseBitRow(row, w, tmp); break;
      case 8: std::reverse(row, row + w); break;
      case 16: ReverseRow<2>(row, w); break;
      case 24: ReverseRow<3>(row, w); break;
      case 32: ReverseRow<4>(row, w); break;
      case 48: ReverseRow<6>(row, w); break;
      default: return;
    }
  }
}

void FlipVertical(TIEBitmap* Bitmap)
{
  int h = Bitmap->GetHeight();
  size_t n = static_cast<size_t>(Bitmap->GetRowLen());
  std::vector<uint8_t> a(n), b(n);
  for (int y = 0; y < h / 2; ++y) {
    int z = h - 1 - y;
    std::memcpy(a.data(), Bitmap->GetScanLine(y), n);
    std::memcpy(b.data(), Bitmap->GetScanLine(z), n);
    std::memcpy(Bitmap->GetScanLine(y), b.data(), n);
    std::memcpy(Bitmap->GetScanLine(z), a.data(), n);
  }
}

void Flip(TIEBitmap* Bitmap, TFlipDir Direction)
{
  if (Bitmap->GetWidth() <= 0 || Bitmap->GetHeight() <= 0) return;
  if (Direction == fdHorizontal)
    FlipHorizontal(Bitmap);
  else if (Direction == fdVertical)
    FlipVertical(Bitmap);
}

} // namespace

void _FlipEx(TIEBitmap* Bitmap, TFlipDir Direction)
{
  Flip(Bitmap, Direction);
  if (Bitmap->GetHasAlphaChannel()) Flip(Bitmap->GetAlphaChannel(), Direction);
}
