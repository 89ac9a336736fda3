// DIB-section bitmap, work bitmap, rectangle moves between row buffers and platform bitmaps,
// platform bitmap copies and packed DIBs.
#include "imaging/core/iedib.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rowbytes.h"

// ---- TIEDibbitmap -----------------------------------------------------------------------------

TIEDibbitmap::TIEDibbitmap()
{
  FBitmapInfo.Header = BITMAPINFOHEADER{};
  // These two entries follow the header directly in memory, where GDI looks for the colour table
  // of a 1-bit section: bit 0 is black, bit 1 white.
  FBitmapInfo.Colors[0] = TRGBQuad{0, 0, 0, 0};
  FBitmapInfo.Colors[1] = TRGBQuad{255, 255, 255, 0};
}

TIEDibbitmap::~TIEDibbitmap()
{
  FreeBits();
}

void* TIEDibbitmap::GetScanLine(int Row)
{
  // Rows are stored bottom-up: with 10 rows, row 0 starts 9 row lengths into the block. Row is not
  // checked, so it must lie in 0..FHeight - 1 of an allocated bitmap.
  return FBits + static_cast<size_t>(FHeight - Row - 1) * static_cast<size_t>(FRowLen);
}

TIEPixelFormat TIEDibbitmap::GetPixelFormat()
{
  // An empty bitmap has depth 0 and so reports ienull.
  return FBitsPerPixel == 1 ? ie1g : FBitsPerPixel == 24 ? ie24RGB : ienull;
}

void TIEDibbitmap::Allocate(int ImageWidth, int ImageHeight, TIEPixelFormat ImagePixelFormat)
{
  if (ImagePixelFormat == ie1g)
    AllocateBits(ImageWidth, ImageHeight, 1);
  else if (ImagePixelFormat == ie24RGB)
    AllocateBits(ImageWidth, ImageHeight, 24);
}

void TIEDibbitmap::Assign(TPersistent* Source)
{
  auto* s = dynamic_cast<TIEDibbitmap*>(Source);
  // The cast also yields null for a null Source. Assigning a bitmap to itself must stop here,
  // since AllocateBits would free the pixels about to be copied.
  if (!s || s == this) return;
  // Equal width and depth give both sides the same row length, which lets the pixels move as one
  // block below.
  AllocateBits(s->FWidth, s->FHeight, s->FBitsPerPixel);
  if (FBits && s->FBits)
    std::memcpy(FBits, s->FBits, static_cast<size_t>(FRowLen) * static_cast<size_t>(FHeight));
}

void TIEDibbitmap::AllocateBits(int Width, int Height, int BitsPerPixel)
{
  if (Width <= 0 || Height <= 0) return;
  // The old section goes before the new size is checked, so a throw or a failed creation leaves an
  // empty bitmap, not the previous image.
  FreeBits();
  // The byte size is a 64-bit count (a section may pass 2 GiB, as an image does); the row
  // must fit an int. The header's 32-bit image size is 0 (allowed for uncompressed rows) when
  // the size does not fit it.
  const int64_t rowLen = DIBRowBytes(Width, BitsPerPixel);
  const int64_t size = rowLen * Height;
  // A width of 1,000,000,000 at 24 bits needs 3,000,000,000 bytes per row, more than FRowLen can
  // hold, and throws.
  if (rowLen > INT32_MAX)
    throw EOutOfMemory(
        FormatMsg("Out of memory for a DIB of %d x %d pixels at %d bits: a row of %lld bytes is "
                  "too long",
                  Width, Height, BitsPerPixel, static_cast<long long>(rowLen)));
  FHDC = CreateCompatibleDC(nullptr);
  FBitmapInfo.Header.biBitCount = static_cast<uint16_t>(BitsPerPixel);
  FBitmapInfo.Header.biWidth = Width;
  // A positive height asks GDI for bottom-up rows, the order GetScanLine computes with.
  FBitmapInfo.Header.biHeight = Height;
  // For example, 1,000,000 x 2,000 pixels at 24 bits take 6,000,000,000 bytes, so the field
  // becomes 0.
  FBitmapInfo.Header.biSizeImage = size <= int64_t(UINT32_MAX) ? static_cast<uint32_t>(size) : 0;
  void* bits = nullptr;
  FDIB = CreateDIBSection(FHDC, reinterpret_cast<const BITMAPINFO*>(&FBitmapInfo), DIB_RGB_COLORS, &bits,
                          nullptr, 0);
  if (!FDIB || !bits) {
    // Releases whichever of the context and section was made and resets the sizes.
    FreeBits();
    return;
  }
  // From here on, drawing on Handle() lands in the section's pixels. The size fields are set only
  // after success, so they never describe a section that does not exist.
  SelectObject(FHDC, FDIB);
  FBits = static_cast<uint8_t*>(bits);
  FWidth = Width;
  FHeight = Height;
  FBitsPerPixel = BitsPerPixel;
  FRowLen = static_cast<int>(rowLen);
}

void TIEDibbitmap::FreeBits()
{
  // The context goes first, so the section is no longer selected when it is deleted.
  if (FHDC) DeleteDC(FHDC);
  if (FDIB) DeleteObject(FDIB);
  FHDC = nullptr;
  FDIB = nullptr;
  FBits = nullptr;
  FWidth = FHeight = FBitsPerPixel = FRowLen = 0;
}

void TIEDibbitmap::CopyToTBitmap(TBitmap* Bitmap)
{
  // Shrinking to one pixel first spares the format change from working on the old image; the real
  // size follows once the format is right.
  Bitmap->SetSize(1, 1);
  Bitmap->SetPixelFormat(FBitsPerPixel == 1 ? pf1bit : pf24bit);
  Bitmap->SetSize(FWidth, FHeight);
  // The shorter of the two row lengths keeps the copy inside both rows.
  int n = std::min(FRowLen, Bitmap->RowBytes());
  for (int y = 0; y < FHeight; ++y)
    std::memcpy(Bitmap->ScanLine(y), GetScanLine(y), static_cast<size_t>(n));
}

// ---- TIEWorkBitmap ----------------------------------------------------------------------------

TIEWorkBitmap::TIEWorkBitmap(int Width, int Height, int BitsPerPixel)
{
  if (Width > 0 && Height > 0) AllocateBits(Width, Height, BitsPerPixel);
}

TIEWorkBitmap::~TIEWorkBitmap()
{
  FreeBits();
}

void TIEWorkBitmap::AllocateBits(int Width, int Height, int BitsPerPixel)
{
  // A match returns with the old pixels still in place, so callers that need a blank buffer must
  // clear it themselves.
  if (FBits && Width == FWidth && Height == FHeight && BitsPerPixel == FBitsPerPixel) return;
  // Freeing first means that each exit below, including both throws, leaves an empty bitmap with
  // zero sizes.
  FreeBits();
  if (Width <= 0 || Height <= 0 || BitsPerPixel <= 0) return;
  // A 64-bit byte size; the row must fit an int.
  const int64_t rowLen = DIBRowBytes(Width, BitsPerPixel);
  if (rowLen > INT32_MAX)
    throw EOutOfMemory(FormatMsg("Out of memory for a work bitmap of %d x %d pixels at %d bits", Width,
                                 Height, BitsPerPixel));
  // The product cannot overflow 64 bits: both factors are at most 2^31 - 1 by now.
  FBits = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(rowLen * Height)));
  if (!FBits)
    throw EOutOfMemory(FormatMsg("Out of memory for a work bitmap of %d x %d pixels at %d bits", Width,
                                 Height, BitsPerPixel));
  FWidth = Width;
  FHeight = Height;
  FBitsPerPixel = BitsPerPixel;
  FRowLen = static_cast<int>(rowLen);
}

void TIEWorkBitmap::FreeBits()
{
  std::free(FBits);
  FBits = nullptr;
  FWidth = FHeight = FBitsPerPixel = FRowLen = 0;
}

void TIEWorkBitmap::SetBit(int Row, int Col, int Value)
{
  _SetPixelbw(GetScanline(Row), Col, Value);
}

// ---- IEBitmapMapXCopy -------------------------------------------------------------------------

void IEBitmapMapXCopy(uint8_t* Buffer, uint32_t BufRowLen, uint32_t BufBitCount, TBitmap* Bitmap,
                      uint32_t BufX, uint32_t BufY, uint32_t BmpX, uint32_t BmpY, uint32_t Width,
                      uint32_t Height, int Direction)
{
  if (Direction != 0 && Direction != 1) return;
  TPixelFormat pf = Bitmap->PixelFormat();
  // The bitmap side is clipped to the bitmap, so no row or pixel outside it is touched.
  if (BmpX >= uint32_t(Bitmap->Width()) || BmpY >= uint32_t(Bitmap->Height())) return;
  // The return above guarantees BmpX is less than the bitmap's width, so this unsigned subtraction
  // cannot wrap. Only the bitmap side is clipped; the caller must supply a buffer large enough for
  // the rectangle.
  Width = std::min<uint32_t>(Width, uint32_t(Bitmap->Width()) - BmpX);
  // Buffer row BufY + i belongs to bitmap row BmpY + Height - 1 - i of the whole rectangle;
  // the first buffer rows, whose bitmap rows lie below the bitmap, are skipped.
  const uint32_t inside = std::min<uint32_t>(Height, uint32_t(Bitmap->Height()) - BmpY);
  // With a bitmap 10 rows high, BmpY 6 and Height 8, inside is 4: i runs from 4 to 7 and reaches
  // bitmap rows 9 down to 6.
  for (uint32_t i = Height - inside; i < Height; ++i) {
    uint8_t* buf = Buffer + (static_cast<size_t>(BufY) + i) * BufRowLen;
    auto* bmp = static_cast<uint8_t*>(Bitmap->ScanLine(int(BmpY + Height - 1 - i)));
    switch (pf) {
    // BufBitCount matters only when reading a 1-bit bitmap: a 24-bit buffer gets three bytes of
    // 255 or 0 per pixel, any other receives packed bits.
    case pf1bit:
      if (Direction == 0)
        _CopyBits(bmp, buf, int(BmpX), int(BufX), int(Width), int(BufRowLen));
      else if (BufBitCount == 24)
        for (uint32_t x = 0; x < Width; ++x)
          std::memset(buf + 3 * size_t(BufX + x), _GetPixelbw(bmp, int(BmpX + x)) ? 255 : 0, 3);
      else
        _CopyBits(buf, bmp, int(BufX), int(BmpX), int(Width), Bitmap->RowBytes());
      break;
    // This case and the 24-bit one copy bytes unconverted, so the buffer must have the bitmap's
    // depth.
    case pf8bit:
      if (Direction == 0)
        std::memcpy(bmp + BmpX, buf + BufX, Width);
      else
        std::memcpy(buf + BufX, bmp + BmpX, Width);
      break;
    case pf24bit:
      if (Direction == 0)
        std::memcpy(bmp + 3 * size_t(BmpX), buf + 3 * size_t(BufX), 3 * size_t(Width));
      else
        std::memcpy(buf + 3 * size_t(BufX), bmp + 3 * size_t(BmpX), 3 * size_t(Width));
      break;
    // Unsupported formats leave on the first pass, before anything is written.
    default:
      return;
    }
  }
}

// ---- platform bitmap copies -------------------------------------------------------------------

void IECopyBitmap(TBitmap* Source, TBitmap* Dest)
{
  if (Source == Dest) return;
  // An empty source leaves Dest as a single pixel in the source's format, not as an empty bitmap.
  if (Source->Width() == 0 || Source->Height() == 0) {
    Dest->SetSize(1, 1);
    Dest->SetPixelFormat(Source->PixelFormat());
    return;
  }
  // A destination that already matches keeps its storage and is simply overwritten.
  if (Dest->Width() != Source->Width() || Dest->Height() != Source->Height() ||
      Dest->PixelFormat() != Source->PixelFormat()) {
    Dest->SetSize(1, 1);
    Dest->SetPixelFormat(Source->PixelFormat());
    Dest->SetSize(Source->Width(), Source->Height());
  }
  if (Source->ColorTableSize() > 0) Dest->SetColorTable(0, Source->ColorTableSize(), Source->ColorTable());
  size_t bytes =
      static_cast<size_t>(std::min(Source->RowBytes(), Dest->RowBytes())) * size_t(Source->Height());
  // One block copy replaces a loop over rows; it relies on both bitmaps having the same row length
  // and row order.
  std::memcpy(Dest->Bits(), Source->Bits(), bytes);
}

TBitmap* IECloneBitmap(TBitmap* Source)
{
  // The unique_ptr frees the new bitmap if the copy throws; on success release hands ownership to
  // the caller.
  auto b = std::make_unique<TBitmap>();
  IECopyBitmap(Source, b.get());
  return b.release();
}

void _CopyBitmapRect(TBitmap* Source, TBitmap* Dest, int X1, int Y1, int X2, int Y2)
{
  // Zero or a too large X2 means the full width. X2 is settled before X1 is clamped to it, so on a
  // 100-pixel source X1 = 150 with X2 = 0 becomes 100..100, an empty rectangle.
  if (X2 == 0 || X2 > Source->Width()) X2 = Source->Width();
  if (Y2 == 0 || Y2 > Source->Height()) Y2 = Source->Height();
  X1 = std::clamp(X1, 0, X2);
  Y1 = std::clamp(Y1, 0, Y2);
  Dest->SetSize(1, 1);
  Dest->SetPixelFormat(Source->PixelFormat());
  Dest->SetSize(X2 - X1, Y2 - Y1);
  for (int y = Y1; y < Y2; ++y) {
    auto* s = static_cast<const uint8_t*>(Source->ScanLine(y));
    auto* d = static_cast<uint8_t*>(Dest->ScanLine(y - Y1));
    if (Source->PixelFormat() == pf24bit)
      std::memcpy(d, s + 3 * size_t(X1), 3 * size_t(X2 - X1));
    else if (Source->PixelFormat() == pf1bit)
      _CopyBits(d, s, 0, X1, X2 - X1, Source->RowBytes());
  }
}

// ---- packed DIBs ------------------------------------------------------------------------------

std::vector<uint8_t> _CopyBitmaptoDIBEx(TIEBaseBitmap* Bitmap, int X1, int Y1, int X2, int Y2)
{
  TIEPixelFormat f = Bitmap->GetPixelFormat();
  if (f != ie1g && f != ie8p && f != ie8g && f != ie24RGB) {
    // Other formats are converted in a temporary, so the caller's bitmap keeps its own. The nested
    // call sees ie24RGB and therefore does not recurse again.
    TIEBitmap tmp;
    if (auto* b = dynamic_cast<TIEBitmap*>(Bitmap)) tmp.Assign(b);
    if (!tmp.IsEmpty()) {
      tmp.SetPixelFormat(ie24RGB);
      return _CopyBitmaptoDIBEx(&tmp, X1, Y1, X2, Y2);
    }
  }
  int width = Bitmap->GetWidth(), height = Bitmap->GetHeight();
  // The rectangle is cut to the image, so no row outside it is read.
  if (X2 == 0 || X2 > width) X2 = width;
  if (Y2 == 0 || Y2 > height) Y2 = height;
  X1 = std::clamp(X1, 0, X2);
  Y1 = std::clamp(Y1, 0, Y2);
  int w = X2 - X1, h = Y2 - Y1;
  int bits = f == ie1g ? 1 : f == ie24RGB ? 24 : 8;
  // Reached with such a format only if no temporary could be filled. The result is then a 0 x 0
  // DIB, and the row loop below copies zero bytes per pass.
  if (f != ie1g && f != ie8p && f != ie8g && f != ie24RGB) bits = 24, w = h = 0;
  int rowLen = IEBitmapRowLen(w, bits, 32);
  // Two colours of 4 bytes make 8, 256 colours make 1024, and 24-bit rows have no table.
  size_t table = f == ie1g ? 8 : (f == ie8p || f == ie8g) ? 1024 : 0;
  // The zero fill also supplies the row padding, the black first entry of a 1-bit table and the
  // fourth byte of each 8-bit table entry.
  std::vector<uint8_t> dib(40 + table + size_t(rowLen) * size_t(h) + 4, 0);
  BITMAPINFOHEADER hd;
  hd.biWidth = w;
  hd.biHeight = h;
  hd.biBitCount = static_cast<uint16_t>(bits);
  hd.biSizeImage = 0;
  std::memcpy(dib.data(), &hd, 40);
  uint8_t* p = dib.data() + 40;
  if (f == ie1g) {
    // Only the second entry needs writing: bit 1 is white.
    std::memset(p + 4, 255, 4);
  } else if (f == ie8p || f == ie8g) {
    // The table has 256 entries whatever the palette length, so an ie8p bitmap is asked for each
    // index from 0 to 255.
    for (int i = 0; i < 256; ++i) {
      TRGB c = f == ie8p ? Bitmap->GetPalette(i) : TRGB{uint8_t(i), uint8_t(i), uint8_t(i)};
      p[4 * i] = c.b;
      p[4 * i + 1] = c.g;
      p[4 * i + 2] = c.r;
    }
  }
  uint8_t* rows = p + table;
  // DIB rows run bottom-up: for Y1 = 2 and Y2 = 5, image rows 4, 3, 2 become stored rows 0, 1, 2.
  for (int y = Y2 - 1, k = 0; y >= Y1; --y, ++k) {
    auto* s = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    uint8_t* d = rows + size_t(k) * size_t(rowLen);
    // X1 may fall inside a byte at 1 bit per pixel, so this case copies bits where the others copy
    // whole bytes.
    if (f == ie1g)
      _CopyBits(d, s, 0, X1, w, Bitmap->GetRowLen());
    else
      std::memcpy(d, s + size_t(X1) * size_t(bits / 8), size_t(w) * size_t(bits / 8));
  }
  return dib;
}
