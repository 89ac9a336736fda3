/*
 * Turns bitmaps into raw dumps, reads an image back from the clipboard, and paints a mask's
 * selection in one colour. Reading tries the raw dump first and falls through to the DIB when the
 * dump is absent, empty, rejected or throws. Both attempts load into the same bitmap, handed to
 * the caller on success.
 */
#include "imaging/proc/ieclipboard.h"

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/formats/iedibconv.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/clipboard.h"

uint32_t IEClipboardRawFormat()
{
  static const uint32_t f = RegisterClipboardFormatA("VAVEVOD RAW FORMAT");
  return f;
}

std::vector<uint8_t> IERawDumpOf(TIEBitmap* Bitmap)
{
  const int64_t n = Bitmap->CalcRAWSize();
  std::vector<uint8_t> v(static_cast<size_t>(n));
  Bitmap->SaveRAWToBufferOrStream(v.data(), nullptr);
  return v;
}

std::unique_ptr<TIEBitmap> IEClipboardImage(bool& FromRaw)
{
  FromRaw = false;
  auto b = std::make_unique<TIEBitmap>();
  // Data from other programs is checked by the readers: a broken block pastes nothing.
  if (IsClipboardFormatAvailable(IEClipboardRawFormat())) {
    const std::vector<uint8_t> raw = GetClipboardData(IEClipboardRawFormat());
    try {
      if (!raw.empty() &&
          b->LoadRAWFromBufferOrStream(raw.data(), static_cast<int64_t>(raw.size()), nullptr)) {
        FromRaw = true;
        return b;
      }
    } catch (const Exception&) {
    }
  }
  // FromRaw is still false here, even after a failed raw load.
  if (IsClipboardFormatAvailable(CF_DIB)) {
    const std::vector<uint8_t> dib = GetClipboardData(CF_DIB);
    try {
      if (!dib.empty()) {
        _CopyDIB2BitmapEx(dib.data(), dib.size(), b.get());
        if (b->GetWidth() > 0 && b->GetHeight() > 0) return b;
      }
    } catch (const Exception&) {
    }
  }
  return nullptr;
}

void _ClearSelMaskEx(TIEBitmap* Bitmap, TIEMask* Mask, TColor Color)
{
  if (!Bitmap || !Mask || Mask->IsEmpty()) return;
  // Mask bounds are inclusive, hence the + 1: X1 = 10 and X2 = 19 span 10 columns.
  TIEBitmap fill(Mask->X2() - Mask->X1() + 1, Mask->Y2() - Mask->Y1() + 1, Bitmap->GetPixelFormat());
  // Sharing the target's palette keeps an index meaning the same colour in both bitmaps.
  if (Bitmap->GetPixelFormat() == ie8p)
    for (int i = 0; i < 256; ++i)
      fill.SetPalette(i, Bitmap->GetPalette(i));
  fill.Fill(static_cast<double>(ColorToRGB(Color) & 0xFFFFFF));
  Mask->CopyIEBitmap(Bitmap, &fill, false, true, false);
}
