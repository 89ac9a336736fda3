// Feeds arbitrary bytes to the picture classes as a clipboard DIB (CF_DIB, as another program
// puts it on the clipboard): the platform bitmap's reader, the library's format classes and the
// PNG picture. What loads is no larger than the block could describe and goes back to the
// clipboard as a DIB that reads again to the same size.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/pngimage.h"
#include "imaging/io/iegraphicclasses.h"
#include "platform/graphics/graphic.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"

namespace {
void Check(bool Ok)
{
  if (!Ok) std::abort();
}

// At least a bit a pixel, past the 40-byte header.
void CheckSize(int W, int H, size_t Size)
{
  Check(W >= 0 && H >= 0);
  Check(int64_t(W) * H <= int64_t(Size) * 8);
}

void RoundTrip(TGraphic& G)
{
  uint16_t format = 0;
  TClipboardData data;
  HPALETTE palette = nullptr;
  G.SaveToClipboardFormat(format, data, palette);
  Check(format == CF_DIB);
  TBitmap back;
  BitmapFromClipboardDIB(&back, data);
  Check(back.Width() == G.GetWidth() && back.Height() == G.GetHeight());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  IEEnsureInitialized();
  EnsureApplication();
  const TClipboardData dib(Data, Data + Size);
  TBitmap b;
  try {
    BitmapFromClipboardDIB(&b, dib);
    CheckSize(b.Width(), b.Height(), Size);
  } catch (const EInvalidGraphic&) {
    return 0; // every class refuses what the reader refuses
  }
  TIEBMPImage bmp;
  bmp.LoadFromClipboardFormat(CF_DIB, dib, nullptr);
  CheckSize(bmp.GetWidth(), bmp.GetHeight(), Size);
  if (bmp.GetWidth() > 0 && bmp.GetHeight() > 0) RoundTrip(bmp);
  TIEJpegImage jpeg;
  const int before = jpeg.GetWidth();
  jpeg.LoadFromClipboardFormat(CF_BITMAP, dib, nullptr); // not a format the class takes: no change
  Check(jpeg.GetWidth() == before);
  TPNGObject png;
  png.LoadFromClipboardFormat(CF_DIB, dib, nullptr);
  CheckSize(png.GetWidth(), png.GetHeight(), Size);
  if (png.GetWidth() > 0 && png.GetHeight() > 0) RoundTrip(png);
  return 0;
}
