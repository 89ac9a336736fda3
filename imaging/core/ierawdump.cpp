// The raw image dump "TIEBITMAPRAW": one self-describing block holding a TIEBitmap's size,
// format, palette, display settings, rows and alpha channel, byte for byte. It is the payload
// of the private clipboard image and the image record inside layer streams.
//
// Layout (little-endian): magic (12 bytes), version int32 (0), palette count N int32, N TRGB
// entries, width int32, height int32, format byte, full byte, quantize colours int32, black
// and white values (doubles), four channel offsets int32, offsets-on byte, contrast int32,
// bit alignment int32, the rows top row first (each its full padded length), an alpha flag
// byte and, when set, the alpha rows and the alpha channel's full byte.
//
// Pitfall: the rows' length follows the stored alignment, so every count read is checked
// against what the block still holds before the image is allocated.
#include <algorithm>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iereadcheck.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/streams.h"

namespace {
constexpr char kMagic[12] = {'T', 'I', 'E', 'B', 'I', 'T', 'M', 'A', 'P', 'R', 'A', 'W'};

// Writes into the caller's block or a stream, field by field.
class TDumpWriter
{
public:
  TDumpWriter(void* Buffer, TStream* Stream) : FBuffer(static_cast<uint8_t*>(Buffer)), FStream(Stream) {}
  void Bytes(const void* p, int64_t n)
  {
    if (FBuffer) {
      std::memcpy(FBuffer, p, static_cast<size_t>(n));
      FBuffer += n;
    } else if (FStream) {
      FStream->WriteBuffer(p, n);
    }
  }
  void I32(int32_t v)
  {
    uint8_t b[4];
    IEPutInt32LE(b, v);
    Bytes(b, 4);
  }
  void U8(uint8_t v) { Bytes(&v, 1); }
  void F64(double v)
  {
    uint64_t u;
    std::memcpy(&u, &v, 8);
    uint8_t b[8];
    for (int i = 0; i < 8; ++i)
      b[i] = static_cast<uint8_t>(u >> (8 * i));
    Bytes(b, 8);
  }

private:
  uint8_t* FBuffer;
  TStream* FStream;
};

// Reads little-endian fields, each checked; Remaining is -1 when the source cannot tell.
class TDumpReader
{
public:
  explicit TDumpReader(TStream* s) : FStream(s), FRemaining(IEKnownRemaining(s)) {}
  void Bytes(void* p, int64_t n, const char* field)
  {
    if (FRemaining >= 0 && n > FRemaining)
      throw EReadError(FormatMsg("TIEBITMAPRAW: %s needs %lld bytes, %lld remain", field,
                                 static_cast<long long>(n), static_cast<long long>(FRemaining)));
    if (FStream->Read(p, n) != n) throw EReadError(FormatMsg("TIEBITMAPRAW: the dump ends inside %s", field));
    if (FRemaining >= 0) FRemaining -= n;
  }
  int32_t I32(const char* field)
  {
    uint8_t b[4];
    Bytes(b, 4, field);
    return IEGetInt32LE(b);
  }
  uint8_t U8(const char* field)
  {
    uint8_t v;
    Bytes(&v, 1, field);
    return v;
  }
  double F64(const char* field)
  {
    uint8_t b[8];
    Bytes(b, 8, field);
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i)
      u = (u << 8) | b[i];
    double d;
    std::memcpy(&d, &u, 8);
    return d;
  }
  bool Known() const { return FRemaining >= 0; }
  // N bytes into Out, read in bounded steps (the source may be far shorter than it claims).
  void Stage(std::vector<uint8_t>& Out, int64_t n, const char* field)
  {
    Require(n, field);
    IEReadUpTo(FStream, Out, n);
    if (int64_t(Out.size()) < n) throw EReadError(FormatMsg("TIEBITMAPRAW: the dump ends inside %s", field));
    if (FRemaining >= 0) FRemaining -= n;
  }
  // Fails early when a block of n bytes cannot follow.
  void Require(int64_t n, const char* field) const
  {
    if (FRemaining >= 0 && n > FRemaining)
      throw EReadError(FormatMsg("TIEBITMAPRAW: %s of %lld bytes does not fit in the %lld bytes left", field,
                                 static_cast<long long>(n), static_cast<long long>(FRemaining)));
  }

private:
  TStream* FStream;
  int64_t FRemaining;
};
} // namespace

int64_t TIEBitmap::CalcRAWSize()
{
  int64_t n = GetPaletteLen();
  int64_t size = 3 * n + int64_t(GetRowLen()) * GetHeight() + 76;
  if (GetHasAlphaChannel()) {
    TIEBitmap* a = GetAlphaChannel();
    size += int64_t(a->GetRowLen()) * a->GetHeight() + 1;
  }
  return size;
}

void TIEBitmap::SaveRAWToBufferOrStream(void* Buffer, TStream* Stream)
{
  if (!Buffer && !Stream) return;
  TDumpWriter w(Buffer, Stream);
  w.Bytes(kMagic, 12);
  w.I32(0);
  int n = GetPaletteLen();
  w.I32(n);
  for (int i = 0; i < n; ++i) {
    TRGB c = GetPalette(i);
    w.Bytes(&c, 3);
  }
  int height = GetHeight(), rowLen = GetRowLen();
  w.I32(GetWidth());
  w.I32(height);
  w.U8(GetPixelFormat());
  w.U8(FFull ? 1 : 0);
  w.I32(FQuantizeColors);
  w.F64(FBlackValue);
  w.F64(FWhiteValue);
  for (int o : FChannelOffsets)
    w.I32(o);
  w.U8(FChannelOffsetsOn ? 1 : 0);
  w.I32(FContrast);
  w.I32(FBitAlignment);
  if (rowLen > 0)
    for (int y = 0; y < height; ++y)
      w.Bytes(GetScanLine(y), rowLen);
  bool hasAlpha = GetHasAlphaChannel();
  w.U8(hasAlpha ? 1 : 0);
  if (hasAlpha) {
    TIEBitmap* a = GetAlphaChannel();
    int aLen = a->GetRowLen();
    if (aLen > 0)
      for (int y = 0; y < a->GetHeight(); ++y)
        w.Bytes(a->GetScanLine(y), aLen);
    w.U8(a->FFull ? 1 : 0);
  }
}

bool TIEBitmap::LoadRAWFromBufferOrStream(const void* Buffer, int64_t BufferSize, TStream* Stream)
{
  TReadOnlyMemoryStream block(Buffer, Buffer ? BufferSize : 0);
  TStream* src = Buffer ? &block : Stream;
  if (!src) return false;
  TDumpReader r(src);

  char magic[12];
  r.Bytes(magic, 12, "the magic");
  if (std::memcmp(magic, kMagic, 12) != 0) return false;
  if (r.I32("the version") < 0) return false;

  // Everything up to the rows is read and checked before the image changes.
  int32_t n = r.I32("the palette count");
  if (n < 0 || n > 256) throw EReadError(FormatMsg("TIEBITMAPRAW: palette count %d is not 0 to 256", n));
  TRGB palette[256];
  r.Bytes(palette, 3 * int64_t(n), "the palette");
  int32_t width = r.I32("the width");
  int32_t height = r.I32("the height");
  uint8_t format = r.U8("the pixel format");
  bool full = r.U8("the full flag") != 0;
  int32_t quantize = r.I32("the quantize colours");
  double black = r.F64("the black value");
  double white = r.F64("the white value");
  int32_t offsets[4];
  for (int32_t& o : offsets)
    o = r.I32("the channel offsets");
  bool offsetsOn = r.U8("the channel-offsets flag") != 0;
  int32_t contrast = r.I32("the contrast");
  int32_t alignment = r.I32("the bit alignment");
  if (width < 0 || height < 0)
    throw EReadError(FormatMsg("TIEBITMAPRAW: size %d x %d is negative", width, height));
  if (format >= IEPixelFormatCount)
    throw EReadError(FormatMsg("TIEBITMAPRAW: pixel format %u is not 0 to 9", format));
  if (alignment < 8 || alignment > 4096 || alignment % 8 != 0)
    throw EReadError(
        FormatMsg("TIEBITMAPRAW: bit alignment %d is not a multiple of 8 from 8 to 4096", alignment));
  auto fmt = static_cast<TIEPixelFormat>(format);
  int64_t rowBits = int64_t(width) * IEBitsPerPixel[fmt];
  int64_t storedRow = (rowBits + alignment - 1) / alignment * (alignment / 8);
  // A row longer than an image's row can be (Allocate refuses it) is refused here, before
  // anything is read for it or the image changes. The whole size is a 64-bit count, and the
  // stream must hold it (below).
  if (rowBits + alignment > UINT32_MAX || storedRow > INT32_MAX)
    throw EReadError(FormatMsg("TIEBITMAPRAW: an image of %d x %d pixels is too large", width, height));
  // Nothing changes before the whole dump is known to be there: a dump cut inside its alpha rows
  // would otherwise leave the image replaced and half read.
  const int64_t rowBytes = storedRow * height;
  // The alpha channel's rows: a byte a pixel, 32-bit aligned (counted in 64 bits: a wide image's
  // row overflows the int row length).
  const int64_t alphaRow = DIBRowBytes(width, 8), alphaBytes = alphaRow * height;
  std::vector<uint8_t> staged, stagedAlpha;
  bool hasAlpha = false, alphaFull = false;
  const bool stage = !r.Known();
  if (!stage) {
    r.Require(rowBytes + 1, "the pixel rows");
    const int64_t at = src->Position();
    src->Seek(rowBytes, soCurrent);
    uint8_t flag = 0;
    if (src->Read(&flag, 1) != 1) throw EReadError("TIEBITMAPRAW: the dump ends before the alpha flag");
    hasAlpha = flag != 0;
    if (hasAlpha) r.Require(rowBytes + 1 + alphaBytes + 1, "the alpha rows");
    src->SetPosition(at);
  } else {
    // A stream that cannot tell its size: the rows come in bounded steps before the image is
    // made, so a few bytes claiming a huge image cost no more than they hold.
    r.Stage(staged, rowBytes, "the pixel rows");
    hasAlpha = r.U8("the alpha flag") != 0;
    if (hasAlpha) {
      r.Stage(stagedAlpha, alphaBytes, "the alpha rows");
      alphaFull = r.U8("the alpha full flag") != 0;
    }
  }

  SetBitAlignment(alignment);
  Allocate(width, height, fmt);
  FFull = full;
  FQuantizeColors = quantize;
  FBlackValue = black;
  FWhiteValue = white;
  std::memcpy(FChannelOffsets, offsets, sizeof offsets);
  FChannelOffsetsOn = offsetsOn;
  FContrast = contrast;
  for (int i = 0; i < std::min<int>(n, GetPaletteLen()); ++i)
    SetPalette(i, palette[i]);

  // Rows go in with this bitmap's own row length (it differs from the stored one only when
  // the bitmap keeps its own alignment, outside memory).
  // An image without pixels (a zero width or height) has no rows to read, however tall.
  int rowLen = GetRowLen();
  if (!IsEmpty())
    for (int y = 0; y < height; ++y) {
      if (!stage) {
        r.Bytes(GetScanLine(y), rowLen, "the pixel rows");
      } else {
        std::memcpy(GetScanLine(y), staged.data() + y * storedRow,
                    size_t(std::min<int64_t>(rowLen, storedRow)));
      }
    }
  if (!stage && r.U8("the alpha flag") != 0) {
    TIEBitmap* a = GetAlphaChannel();
    int aLen = a->GetRowLen();
    if (!a->IsEmpty())
      for (int y = 0; y < a->GetHeight(); ++y)
        r.Bytes(a->GetScanLine(y), aLen, "the alpha rows");
    a->FFull = r.U8("the alpha full flag") != 0;
  } else if (stage && hasAlpha) {
    TIEBitmap* a = GetAlphaChannel();
    const int64_t stored = alphaRow;
    if (!a->IsEmpty())
      for (int y = 0; y < a->GetHeight(); ++y)
        std::memcpy(a->GetScanLine(y), stagedAlpha.data() + y * stored,
                    size_t(std::min<int64_t>(a->GetRowLen(), stored)));
    a->FFull = alphaFull;
  }
  return true;
}
