// EXIF blocks and the orientation turn (see ieexif.h).
#include "imaging/core/ieexif.h"

#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/proc/ieflip.h"

namespace {

// Bitmap becomes its mirror across the top-left to bottom-right diagonal, of any pixel format.
void Transpose(TIEBitmap* Bitmap)
{
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const TIEPixelFormat pf = Bitmap->GetPixelFormat();
  TIEBitmap out;
  out.SetLocation(Bitmap->Location());
  // Width and height trade places: a 5 x 3 bitmap gives a 3 x 5 result, so y below runs to w and x
  // to h.
  out.Allocate(h, w, pf);
  for (int i = 0; i < Bitmap->GetPaletteLen() && i < out.GetPaletteLen(); i++) out.SetPalette(i, Bitmap->GetPalette(i));
  // Each output row takes one pixel from every source row, so the source is first gathered into
  // one block, addressed by stride.
  std::vector<uint8_t> src(size_t(Bitmap->GetRowLen()) * size_t(h));
  for (int y = 0; y < h; y++)
    std::memcpy(&src[size_t(y) * size_t(Bitmap->GetRowLen())], Bitmap->GetScanLine(y), size_t(Bitmap->GetRowLen()));
  const size_t stride = size_t(Bitmap->GetRowLen());
  if (pf == ie1g) {
    for (int y = 0; y < w; y++) {
      auto* o = static_cast<uint8_t*>(out.GetScanLine(y));
      // The loop below only sets bits, so the row must start cleared.
      std::memset(o, 0, size_t(out.GetRowLen()));
      const size_t byte = size_t(y) >> 3;
      // The leftmost pixel is the top bit: source column 10 is byte 1, mask 0x20.
      const uint8_t bit = uint8_t(0x80 >> (y & 7));
      for (int x = 0; x < h; x++)
        if (src[size_t(x) * stride + byte] & bit) o[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
  } else {
    // Bytes per pixel, despite the name: 24 bits give 3.
    const int bpp = IEBitsPerPixel[pf] / 8;
    for (int y = 0; y < w; y++) {
      auto* o = static_cast<uint8_t*>(out.GetScanLine(y));
      for (int x = 0; x < h; x++) std::memcpy(o + size_t(x) * bpp, &src[size_t(x) * stride + size_t(y) * bpp], size_t(bpp));
    }
  }
  std::unique_ptr<TIEBitmap> alpha;
  // The pixel loops leave alpha out, so a copy is turned by this same routine and put back after
  // Assign.
  if (Bitmap->GetHasAlphaChannel()) {
    alpha = std::make_unique<TIEBitmap>();
    alpha->Assign(Bitmap->GetAlphaChannel());
    Transpose(alpha.get());
  }
  Bitmap->Assign(&out);
  if (alpha) {
    Bitmap->GetAlphaChannel()->Assign(alpha.get());
    Bitmap->GetAlphaChannel()->SyncFull();
  }
}

}  // namespace

// Works in place; 5 to 8 swap width and height, and 1 or an unknown value changes nothing.
void IEAdjustEXIFOrientation(TIEBitmap* Bitmap, int32_t Orientation)
{
  if (Bitmap == nullptr || Bitmap->GetWidth() == 0 || Bitmap->GetHeight() == 0) return;
  switch (Orientation) {
  case 2: _FlipEx(Bitmap, fdHorizontal); break;
  case 3:
    _FlipEx(Bitmap, fdVertical);
    _FlipEx(Bitmap, fdHorizontal);
    break;
  case 4: _FlipEx(Bitmap, fdVertical); break;
  case 5: Transpose(Bitmap); break;
  // Pixel (x, y) moves to (y, x), then to (h-1-y, x): top-left lands top-right, a clockwise
  // quarter turn.
  case 6:
    Transpose(Bitmap);
    _FlipEx(Bitmap, fdHorizontal);
    break;
  case 7:
    Transpose(Bitmap);
    _FlipEx(Bitmap, fdVertical);
    _FlipEx(Bitmap, fdHorizontal);
    break;
  // Here (x, y) ends at (y, w-1-x), a counter-clockwise quarter turn.
  case 8:
    Transpose(Bitmap);
    _FlipEx(Bitmap, fdVertical);
    break;
  default: break;
  }
}
