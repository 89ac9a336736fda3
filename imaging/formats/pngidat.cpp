// The picture class's image data: inflating the IDAT chunks, undoing the row filters and Adam7,
// and placing pixels into the header chunk's bitmap; and the reverse for saving.
//
// The IDAT chunks together hold one zlib stream of rows, each a filter byte (0 None, 1 Sub,
// 2 Up, 3 Average, 4 Paeth) and the row's bytes filtered against the row above. Adam7 stores
// seven reduced images one after the other, each with its own rows and filters.
//
// Pitfalls: the zlib stream may end before the last row or never, a chunk of another name may
// cut the data, and every chunk carries its own CRC; all three end the decoding with a message.
// The pixel kinds are chosen once per image; the loops below run over whole rows.
#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iereadcheck.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/pngdeflate.h"
#include "imaging/formats/pngimage.h"
#include "imaging/formats/pngrows.h"
#include "platform/graphics/pixelmemory.h"
#include "platform/rtl/streams.h"

[[noreturn]] void RaiseZlibError(int Code);

namespace {

constexpr int kRowStart[7] = {0, 0, 4, 0, 2, 0, 1};
constexpr int kColStart[7] = {0, 4, 0, 2, 0, 1, 0};
constexpr int kRowStep[7] = {8, 8, 8, 4, 4, 2, 2};
constexpr int kColStep[7] = {8, 8, 4, 4, 2, 2, 1};

int Channels(uint8_t ColorType)
{
  return ColorType == 2 ? 3 : ColorType == 4 ? 2 : ColorType == 6 ? 4 : 1;
}

size_t LineBytes(uint8_t ColorType, int Depth, uint32_t Width)
{
  return (uint64_t(Width) * Channels(ColorType) * Depth + 7) / 8;
}

// ---- Filters ----

inline uint8_t Paeth(int A, int B, int C)
{
  const int pa = std::abs(B - C), pb = std::abs(A - C), pc = std::abs(A + B - 2 * C);
  return uint8_t(pa <= pb && pa <= pc ? A : pb <= pc ? B : C);
}

// Filter Filter applied to Raw (against Prev) into Out.
void FilterRow(int Filter, const uint8_t* Raw, const uint8_t* Prev, uint8_t* Out, size_t N, int Bpp)
{
  const size_t b = std::min<size_t>(size_t(Bpp), N);
  switch (Filter) {
  case pfSub:
    std::memcpy(Out, Raw, b);
    for (size_t i = b; i < N; i++)
      Out[i] = uint8_t(Raw[i] - Raw[i - Bpp]);
    break;
  case pfUp:
    for (size_t i = 0; i < N; i++)
      Out[i] = uint8_t(Raw[i] - Prev[i]);
    break;
  case pfAverage:
    for (size_t i = 0; i < b; i++)
      Out[i] = uint8_t(Raw[i] - (Prev[i] >> 1));
    for (size_t i = b; i < N; i++)
      Out[i] = uint8_t(Raw[i] - ((Raw[i - Bpp] + Prev[i]) >> 1));
    break;
  case pfPaeth:
    for (size_t i = 0; i < b; i++)
      Out[i] = uint8_t(Raw[i] - Prev[i]);
    for (size_t i = b; i < N; i++)
      Out[i] = uint8_t(Raw[i] - Paeth(Raw[i - Bpp], Prev[i], Prev[i - Bpp]));
    break;
  default:
    std::memcpy(Out, Raw, N);
    break;
  }
}

// How many bytes from the third on repeat one of the two before them.
size_t RepeatCount(const uint8_t* Row, size_t N)
{
  size_t n = 0;
  for (size_t i = 2; i < N; i++)
    n += Row[i] == Row[i - 1] || Row[i] == Row[i - 2];
  return n;
}

// ---- Pixel kinds ----

enum TKind
{
  kPacked,
  kPal2,
  kGray2,
  kGray16,
  kRGB8,
  kRGB16,
  kRGBA8,
  kRGBA16,
  kGA8,
  kGA16
};

TKind KindOf(uint8_t ColorType, uint8_t Depth)
{
  switch (ColorType) {
  case 2:
    return Depth == 16 ? kRGB16 : kRGB8;
  case 6:
    return Depth == 16 ? kRGBA16 : kRGBA8;
  case 4:
    return Depth == 16 ? kGA16 : kGA8;
  case 0:
    return Depth == 2 ? kGray2 : Depth == 16 ? kGray16 : kPacked;
  default:
    return Depth == 2 ? kPal2 : kPacked;
  }
}

// Sample K of a row packed at Depth bits, most significant first.
inline uint8_t SampleAt(const uint8_t* Row, uint32_t K, int Depth)
{
  switch (Depth) {
  case 1:
    return (Row[K >> 3] >> (7 - (K & 7))) & 1;
  case 2:
    return (Row[K >> 2] >> (6 - 2 * (K & 3))) & 3;
  case 4:
    return (Row[K >> 1] >> (K & 1 ? 0 : 4)) & 15;
  default:
    return Row[K];
  }
}

// Puts V at pixel X of a held row of Bits bits per pixel (sub-byte pixels OR-ed in).
inline void PutHeld(uint8_t* Row, uint32_t X, int Bits, uint8_t V)
{
  switch (Bits) {
  case 1:
    Row[X >> 3] |= uint8_t(V << (7 - (X & 7)));
    break;
  case 4:
    Row[X >> 1] |= uint8_t(V << (X & 1 ? 0 : 4));
    break;
  default:
    Row[X] = V;
    break;
  }
}

inline uint8_t GetHeld(const uint8_t* Row, uint32_t X, int Bits)
{
  switch (Bits) {
  case 1:
    return (Row[X >> 3] >> (7 - (X & 7))) & 1;
  case 4:
    return (Row[X >> 1] >> (X & 1 ? 0 : 4)) & 15;
  default:
    return Row[X];
  }
}

struct TPlacement
{
  TKind Kind;
  int Depth;    // of the file
  int HeldBits; // of the bitmap
  const uint8_t* Gamma;
  bool GammaIdentity;
};

// The Count pixels of a decoded (pass) row into the bitmap row at X0, X0 + Dx, ...
void PlaceRow(const TPlacement& P, const uint8_t* Src, uint32_t Count, uint32_t X0, uint32_t Dx, uint8_t* Dst,
              uint8_t* Alpha)
{
  const uint8_t* g = P.Gamma;
  switch (P.Kind) {
  case kPacked:
    if (Dx == 1 && X0 == 0) {
      std::memcpy(Dst, Src, (size_t(Count) * P.Depth + 7) / 8);
    } else {
      for (uint32_t k = 0; k < Count; k++)
        PutHeld(Dst, X0 + k * Dx, P.HeldBits, SampleAt(Src, k, P.Depth));
    }
    break;
  case kPal2:
    for (uint32_t k = 0; k < Count; k++)
      PutHeld(Dst, X0 + k * Dx, 4, SampleAt(Src, k, 2));
    break;
  case kGray2:
    for (uint32_t k = 0; k < Count; k++)
      PutHeld(Dst, X0 + k * Dx, 4, uint8_t(SampleAt(Src, k, 2) * 5));
    break;
  case kGray16:
    for (uint32_t k = 0; k < Count; k++)
      Dst[X0 + k * Dx] = Src[2 * k];
    break;
  case kRGB8:
    if (P.GammaIdentity && Dx == 1) {
      IESwapRB24(Src, Dst + 3 * size_t(X0), int(Count));
    } else {
      for (uint32_t k = 0; k < Count; k++) {
        uint8_t* d = Dst + 3 * (size_t(X0) + size_t(k) * Dx);
        d[0] = g[Src[3 * k + 2]], d[1] = g[Src[3 * k + 1]], d[2] = g[Src[3 * k]];
      }
    }
    break;
  case kRGB16:
    for (uint32_t k = 0; k < Count; k++) {
      uint8_t* d = Dst + 3 * (size_t(X0) + size_t(k) * Dx);
      d[0] = g[Src[6 * k + 4]], d[1] = g[Src[6 * k + 2]], d[2] = g[Src[6 * k]];
    }
    break;
  case kRGBA8:
    if (P.GammaIdentity && Dx == 1) {
      IEPngSplitAlpha(Src, Dst + 3 * size_t(X0), Alpha + X0, int(Count), true);
    } else {
      for (uint32_t k = 0; k < Count; k++) {
        const size_t x = size_t(X0) + size_t(k) * Dx;
        uint8_t* d = Dst + 3 * x;
        d[0] = g[Src[4 * k + 2]], d[1] = g[Src[4 * k + 1]], d[2] = g[Src[4 * k]];
        Alpha[x] = Src[4 * k + 3];
      }
    }
    break;
  case kRGBA16:
    for (uint32_t k = 0; k < Count; k++) {
      const size_t x = size_t(X0) + size_t(k) * Dx;
      uint8_t* d = Dst + 3 * x;
      d[0] = g[Src[8 * k + 4]], d[1] = g[Src[8 * k + 2]], d[2] = g[Src[8 * k]];
      Alpha[x] = Src[8 * k + 6];
    }
    break;
  case kGA8:
    for (uint32_t k = 0; k < Count; k++) {
      const size_t x = size_t(X0) + size_t(k) * Dx;
      Dst[x] = Src[2 * k];
      Alpha[x] = Src[2 * k + 1];
    }
    break;
  case kGA16:
    for (uint32_t k = 0; k < Count; k++) {
      const size_t x = size_t(X0) + size_t(k) * Dx;
      Dst[x] = Src[4 * k];
      Alpha[x] = Src[4 * k + 2];
    }
    break;
  }
}

// The reverse: the file bytes of Count pixels taken from X0, X0 + Dx, ... of the bitmap row.
// 16-bit samples repeat the 8-bit value in both bytes (v x 257), so readers that scale to
// 8 bits get v back.
void EncodeRow(const TPlacement& P, const uint8_t* Src, const uint8_t* Alpha, uint32_t Count, uint32_t X0,
               uint32_t Dx, uint8_t* Out, size_t OutBytes)
{
  const uint8_t* g = P.Gamma;
  switch (P.Kind) {
  case kPacked:
  case kPal2:
  case kGray2:
    if (Dx == 1 && X0 == 0) {
      std::memcpy(Out, Src, OutBytes);
    } else {
      std::memset(Out, 0, OutBytes);
      for (uint32_t k = 0; k < Count; k++)
        PutHeld(Out, k, P.HeldBits, GetHeld(Src, X0 + k * Dx, P.HeldBits));
    }
    break;
  case kGray16:
    for (uint32_t k = 0; k < Count; k++)
      Out[2 * k] = Out[2 * k + 1] = Src[X0 + k * Dx];
    break;
  case kRGB8:
    for (uint32_t k = 0; k < Count; k++) {
      const uint8_t* s = Src + 3 * (size_t(X0) + size_t(k) * Dx);
      Out[3 * k] = g[s[2]], Out[3 * k + 1] = g[s[1]], Out[3 * k + 2] = g[s[0]];
    }
    break;
  case kRGB16:
    for (uint32_t k = 0; k < Count; k++) {
      const uint8_t* s = Src + 3 * (size_t(X0) + size_t(k) * Dx);
      Out[6 * k] = Out[6 * k + 1] = g[s[2]];
      Out[6 * k + 2] = Out[6 * k + 3] = g[s[1]];
      Out[6 * k + 4] = Out[6 * k + 5] = g[s[0]];
    }
    break;
  case kRGBA8:
    for (uint32_t k = 0; k < Count; k++) {
      const size_t x = size_t(X0) + size_t(k) * Dx;
      const uint8_t* s = Src + 3 * x;
      Out[4 * k] = g[s[2]], Out[4 * k + 1] = g[s[1]], Out[4 * k + 2] = g[s[0]], Out[4 * k + 3] = Alpha[x];
    }
    break;
  case kRGBA16:
    for (uint32_t k = 0; k < Count; k++) {
      const size_t x = size_t(X0) + size_t(k) * Dx;
      const uint8_t* s = Src + 3 * x;
      Out[8 * k] = Out[8 * k + 1] = g[s[2]];
      Out[8 * k + 2] = Out[8 * k + 3] = g[s[1]];
      Out[8 * k + 4] = Out[8 * k + 5] = g[s[0]];
      Out[8 * k + 6] = Out[8 * k + 7] = Alpha[x];
    }
    break;
  case kGA8:
    for (uint32_t k = 0; k < Count; k++) {
      const size_t x = size_t(X0) + size_t(k) * Dx;
      Out[2 * k] = Src[x], Out[2 * k + 1] = Alpha[x];
    }
    break;
  case kGA16:
    for (uint32_t k = 0; k < Count; k++) {
      const size_t x = size_t(X0) + size_t(k) * Dx;
      Out[4 * k] = Out[4 * k + 1] = Src[x];
      Out[4 * k + 2] = Out[4 * k + 3] = Alpha[x];
    }
    break;
  }
}

bool IsIdentity(const std::array<uint8_t, 256>& T)
{
  for (int i = 0; i < 256; i++)
    if (T[size_t(i)] != i) return false;
  return true;
}

// ---- Reading the zlib stream across IDAT chunks ----

struct TIdatReader
{
  TStream* Stream;
  uint32_t ChunkLeft; // data bytes of the current chunk not read yet
  uint32_t Running;   // CRC of the current chunk so far
  z_stream Z{};
  bool Ended = false; // the zlib stream has ended
  std::vector<uint8_t> In = std::vector<uint8_t>(65535);
  // Chunk data gathered ahead (TIdatGather), inflated before the stream is read again; the CRC of
  // the last gathered chunk was read already, and BadCrc tells whether it failed.
  const uint8_t* Ahead = nullptr;
  size_t AheadLeft = 0;
  bool CrcRead = false, BadCrc = false;

  TIdatReader(TStream* S, uint32_t Size) : Stream(S), ChunkLeft(Size)
  {
    Running = update_crc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>("IDAT"), 4);
    if (inflateInit(&Z) != Z_OK) RaiseZlibError(Z_MEM_ERROR);
  }
  ~TIdatReader() { inflateEnd(&Z); }
  TIdatReader(const TIdatReader&) = delete;
  TIdatReader& operator=(const TIdatReader&) = delete;

  void ReadExact(void* Buffer, uint32_t Count)
  {
    if (Stream->Read(Buffer, Count) != Count) TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
  }

  // The CRC at the end of the current chunk.
  void CheckCrc()
  {
    if (CrcRead) {
      CrcRead = false;
      if (BadCrc) TPNGObject::RaiseError(peInvalidCRC, _EPngInvalidCRCText);
      return;
    }
    uint8_t c[4];
    ReadExact(c, 4);
    if (IEGet32BE(c) != (Running ^ 0xFFFFFFFFu)) TPNGObject::RaiseError(peInvalidCRC, _EPngInvalidCRCText);
  }

  void NextChunk()
  {
    CheckCrc();
    uint8_t h[8];
    ReadExact(h, 8);
    if (std::memcmp(h + 4, "IDAT", 4) != 0)
      TPNGObject::RaiseError(peMissingMultipleIDAT, _EPNGMissingMultipleIDATText);
    const uint32_t len = IEGet32BE(h);
    const int64_t left = IEKnownRemaining(Stream);
    if (len > 0x7FFFFFFFu) TPNGObject::RaiseError(peUnexpectedEnd, _EPNGChunkTooLongText);
    if (left >= 0 && int64_t(len) + 4 > left) TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
    Running = update_crc(0xFFFFFFFFu, h + 4, 4);
    ChunkLeft = len;
  }

  void Fill()
  {
    if (AheadLeft > 0) {
      const size_t n = std::min<size_t>(AheadLeft, 1u << 30);
      Z.next_in = const_cast<uint8_t*>(Ahead);
      Z.avail_in = uInt(n);
      Ahead += n;
      AheadLeft -= n;
      return;
    }
    while (ChunkLeft == 0)
      NextChunk();
    const uint32_t n = std::min<uint32_t>(ChunkLeft, uint32_t(In.size()));
    ReadExact(In.data(), n);
    Running = update_crc(Running, In.data(), n);
    ChunkLeft -= n;
    Z.next_in = In.data();
    Z.avail_in = n;
  }

  // Count inflated bytes into Buffer.
  void Read(uint8_t* Buffer, size_t Count)
  {
    if (Ended) // rows remain but the data has ended
      TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
    Z.next_out = Buffer;
    Z.avail_out = uInt(Count);
    while (Z.avail_out > 0) {
      if (Z.avail_in == 0) Fill();
      const int r = inflate(&Z, Z_NO_FLUSH);
      if (r == Z_STREAM_END) {
        Ended = true;
        if (Z.avail_out > 0) // the data ends before the image does
          TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
        break;
      }
      if (r != Z_OK && !(r == Z_BUF_ERROR && Z.avail_in == 0)) RaiseZlibError(r);
    }
  }

  // After the last row: the rest of the current chunk and its CRC.
  void Finish()
  {
    while (ChunkLeft > 0) {
      const uint32_t n = std::min<uint32_t>(ChunkLeft, uint32_t(In.size()));
      ReadExact(In.data(), n);
      Running = update_crc(Running, In.data(), n);
      ChunkLeft -= n;
    }
    CheckCrc();
  }
};

// ---- Inflating the whole image at once ----
//
// zlib inflates a row at a time; libdeflate inflates a whole buffer at once, more than twice as
// fast, which is most of a decode. So when the stream can give back a chunk header read ahead
// (memory and file streams) and the filtered rows take at most kWholeBytes, the consecutive IDAT
// chunks are gathered first (each CRC checked) and inflated in one call. The rows then cost a
// buffer of their size beside the bitmap while the image loads. If that call fails (damaged,
// short or overlong data, a failed check sum, a failed CRC) the gathered bytes go through zlib
// row by row as before, so what a damaged file yields and how it fails stay the same.

constexpr uint64_t kWholeBytes = uint64_t(256) << 20;

libdeflate_decompressor* Inflater()
{
  struct TFree
  {
    void operator()(libdeflate_decompressor* D) const { libdeflate_free_decompressor(D); }
  };
  thread_local std::unique_ptr<libdeflate_decompressor, TFree> d(libdeflate_alloc_decompressor());
  return d.get();
}

// A block of AllocPixelMemory (its bytes undefined), freed with it.
struct TPixelBuffer
{
  uint8_t* Data = nullptr;
  size_t Size = 0;
  explicit TPixelBuffer(size_t N) : Data(AllocPixelMemory(N, false)), Size(N) {}
  ~TPixelBuffer() { FreePixelMemory(Data, Size); }
  TPixelBuffer(const TPixelBuffer&) = delete;
  TPixelBuffer& operator=(const TPixelBuffer&) = delete;
};

// The data of the IDAT chunk whose header was read (Size bytes) and of those right after it.
// Stops before a chunk of another name, one that would pass Cap bytes in all or the stream's end,
// or a header cut short (each header given back to the stream), and after a chunk whose CRC fails.
struct TIdatGather
{
  TPixelBuffer Data;
  size_t Used = 0;
  bool BadCrc = false;

  TIdatGather(TStream* Stream, uint32_t Size, size_t Cap) : Data(Cap)
  {
    if (Data.Data == nullptr)
      throw EOutOfMemory(FormatMsg("Out of memory for %zu bytes of PNG image data", Cap));
    uint32_t len = Size;
    for (;;) {
      if (Stream->Read(Data.Data + Used, len) != int64_t(len))
        TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
      uint8_t c[4];
      if (Stream->Read(c, 4) != 4) TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
      const uint32_t crc = update_crc(update_crc(0xFFFFFFFFu, reinterpret_cast<const uint8_t*>("IDAT"), 4),
                                      Data.Data + Used, len);
      Used += len;
      if (IEGet32BE(c) != (crc ^ 0xFFFFFFFFu)) {
        BadCrc = true;
        return;
      }
      const int64_t at = Stream->Position();
      uint8_t h[8];
      const int64_t got = Stream->Read(h, 8);
      len = got == 8 ? IEGet32BE(h) : 0;
      const int64_t left = IEKnownRemaining(Stream);
      if (got != 8 || std::memcmp(h + 4, "IDAT", 4) != 0 || len > 0x7FFFFFFFu || left < int64_t(len) + 4 ||
          len > Cap - Used) {
        if (Stream->Seek(at, soBeginning) != at)
          TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
        return;
      }
    }
  }
};

// ---- Writing IDAT chunks ----

struct TPassGeometry
{
  uint32_t Rows, Count, X0, Dx, Y0, Dy;
};

std::vector<TPassGeometry> Passes(uint32_t W, uint32_t H, bool Adam7)
{
  std::vector<TPassGeometry> out;
  if (!Adam7) {
    out.push_back({H, W, 0, 1, 0, 1});
    return out;
  }
  for (int p = 0; p < 7; p++) {
    if (uint32_t(kColStart[p]) >= W || uint32_t(kRowStart[p]) >= H)
      continue; // a pass without columns or rows holds nothing
    const uint32_t count = (W - kColStart[p] + kColStep[p] - 1) / kColStep[p];
    const uint32_t rows = (H - kRowStart[p] + kRowStep[p] - 1) / kRowStep[p];
    out.push_back({rows, count, uint32_t(kColStart[p]), uint32_t(kColStep[p]), uint32_t(kRowStart[p]),
                   uint32_t(kRowStep[p])});
  }
  return out;
}

TPlacement PlacementOf(TPNGObject* Owner, TChunkIHDR* H, bool Saving)
{
  TPlacement p;
  const int depth = Saving && H->BitDepth == 2 ? 4 : H->BitDepth;
  p.Kind = Saving && H->BitDepth == 2 ? kPacked : KindOf(H->ColorType, H->BitDepth);
  p.Depth = depth;
  p.HeldBits = H->BitsPerPixel();
  p.Gamma = Saving ? Owner->InverseGamma.data() : Owner->GammaTable.data();
  p.GammaIdentity = IsIdentity(Saving ? Owner->InverseGamma : Owner->GammaTable);
  return p;
}

// For colour types 0 and 4 the colour table is a gray ramp through the gamma table.
void BuildGrayRamp(TPNGObject* Owner, TChunkIHDR* H)
{
  if (!H->HasPalette() || (H->ColorType != 0 && H->ColorType != 4)) return;
  const int n = 1 << H->BitsPerPixel();
  for (int i = 0; i < n; i++) {
    const uint8_t g = Owner->GammaTable[size_t((i * 255 + (n - 1) / 2) / (n - 1))];
    H->Palette()[i] = TRGBQuad{g, g, g, 0};
  }
  H->SyncPalette();
}

} // namespace

void TPNGObject::GetPixelInfo(int& LineSize, int& Offset)
{
  if (!HeaderPresent()) {
    LineSize = Offset = 0;
    return;
  }
  TChunkIHDR* h = GetHeader();
  LineSize = int(LineBytes(h->ColorType, h->BitDepth, h->Width));
  Offset = std::max(1, Channels(h->ColorType) * h->BitDepth / 8);
}

bool TChunkIDAT::LoadFromStream(TStream* Stream, const TChunkName& ChunkName, uint32_t Size)
{
  FName = ChunkName;
  TChunkIHDR* h = GetHeader();
  const int64_t left = IEKnownRemaining(Stream);
  if (Size > 0x7FFFFFFFu) TPNGObject::RaiseError(peUnexpectedEnd, _EPNGChunkTooLongText);
  if (left >= 0 && int64_t(Size) + 4 > left) TPNGObject::RaiseError(peUnexpectedEnd, _EPNGUnexpectedEndText);
  BuildGrayRamp(FOwner, h);
  const TPlacement place = PlacementOf(FOwner, h, false);
  const int bpp = std::max(1, Channels(h->ColorType) * h->BitDepth / 8);
  TBitmap* image = h->ImageHandle();
  uint8_t* alpha = h->HasAlpha() ? h->Alpha().data() : nullptr;
  const size_t widest = LineBytes(h->ColorType, h->BitDepth, h->Width);
  const std::vector<TPassGeometry> passes = Passes(h->Width, h->Height, FOwner->InterlaceMethod == 1);
  uint64_t rawBytes = 0;
  for (const TPassGeometry& g : passes)
    rawBytes += uint64_t(g.Rows) * (LineBytes(h->ColorType, h->BitDepth, g.Count) + 1);

  std::unique_ptr<TIdatGather> gathered;
  if (left >= 0 && rawBytes <= kWholeBytes) {
    // The compressed data of a real image is smaller than its rows; a little over them is allowed.
    const size_t cap = size_t(std::min<uint64_t>(uint64_t(left), rawBytes + rawBytes / 8 + 65536));
    if (Size <= cap) {
      gathered = std::make_unique<TIdatGather>(Stream, Size, cap);
      if (!gathered->BadCrc) {
        TPixelBuffer raw{size_t(rawBytes)};
        size_t got = 0;
        if (raw.Data != nullptr &&
            libdeflate_zlib_decompress(Inflater(), gathered->Data.Data, gathered->Used, raw.Data, raw.Size,
                                       &got) == LIBDEFLATE_SUCCESS &&
            got == raw.Size) {
          gathered.reset(); // its memory goes before the rows are placed
          std::vector<uint8_t> zero(widest + 1, 0);
          uint8_t* row = raw.Data;
          for (const TPassGeometry& g : passes) {
            const size_t n = LineBytes(h->ColorType, h->BitDepth, g.Count);
            const uint8_t* prev = zero.data();
            for (uint32_t r = 0; r < g.Rows; r++, row += n + 1) {
              IEPngUnfilterRow(row[0], row + 1, prev + 1, n, bpp);
              const uint32_t y = g.Y0 + r * g.Dy;
              PlaceRow(place, row + 1, g.Count, g.X0, g.Dx, static_cast<uint8_t*>(image->ScanLine(int(y))),
                       alpha != nullptr ? alpha + size_t(y) * h->Width : nullptr);
              prev = row;
            }
          }
          return true;
        }
      }
    }
  }

  TIdatReader z(Stream, gathered ? 0 : Size);
  if (gathered) {
    z.Ahead = gathered->Data.Data;
    z.AheadLeft = gathered->Used;
    z.CrcRead = true;
    z.BadCrc = gathered->BadCrc;
  }
  std::vector<uint8_t> cur(widest + 1), prev(widest + 1);
  for (const TPassGeometry& g : passes) {
    const size_t n = LineBytes(h->ColorType, h->BitDepth, g.Count);
    std::fill(prev.begin(), prev.end(), 0);
    for (uint32_t r = 0; r < g.Rows; r++) {
      z.Read(cur.data(), n + 1);
      IEPngUnfilterRow(cur[0], cur.data() + 1, prev.data() + 1, n, bpp);
      const uint32_t y = g.Y0 + r * g.Dy;
      PlaceRow(place, cur.data() + 1, g.Count, g.X0, g.Dx, static_cast<uint8_t*>(image->ScanLine(int(y))),
               alpha != nullptr ? alpha + size_t(y) * h->Width : nullptr);
      std::swap(cur, prev);
    }
  }
  z.Finish();
  return true;
}

bool TChunkIDAT::SaveToStream(TStream* Stream)
{
  TChunkIHDR* h = GetHeader();
  const TPlacement place = PlacementOf(FOwner, h, true);
  const int channels = Channels(h->ColorType);
  const int bpp = std::max(1, channels * place.Depth / 8);
  TBitmap* image = h->ImageHandle();
  const uint8_t* alpha = h->HasAlpha() ? h->Alpha().data() : nullptr;
  // The candidates to compute: every filter in the set, unless it holds None alone or nothing.
  std::vector<int> filters;
  for (int f = pfNone; f <= pfPaeth; f++)
    if (FOwner->Filters & FilterSet(TFilter(f))) filters.push_back(f);
  if (filters.empty() || (filters.size() == 1 && filters[0] == pfNone)) filters.assign(1, pfNone);
  const std::vector<TPassGeometry> passes = Passes(h->Width, h->Height, FOwner->InterlaceMethod == 1);
  uint64_t total = 0;
  for (const TPassGeometry& g : passes)
    total += uint64_t(g.Rows) * (LineBytes(h->ColorType, place.Depth, g.Count) + 1);
  TPngIdatSink z(Stream, FOwner->CompressionLevel, FOwner->MaxIdatSize(), total);
  const size_t widest = LineBytes(h->ColorType, place.Depth, h->Width);
  std::vector<uint8_t> raw(widest + 1), prev(widest + 1);
  std::vector<std::vector<uint8_t>> candidates(filters.size(), std::vector<uint8_t>(widest + 1));
  for (const TPassGeometry& g : passes) {
    const size_t n = LineBytes(h->ColorType, place.Depth, g.Count);
    std::fill(prev.begin(), prev.end(), 0);
    for (uint32_t r = 0; r < g.Rows; r++) {
      const uint32_t y = g.Y0 + r * g.Dy;
      EncodeRow(place, static_cast<const uint8_t*>(image->ScanLine(int(y))),
                alpha != nullptr ? alpha + size_t(y) * h->Width : nullptr, g.Count, g.X0, g.Dx,
                raw.data() + 1, n);
      size_t best = 0, bestCount = 0;
      for (size_t i = 0; i < filters.size(); i++) {
        FilterRow(filters[i], raw.data() + 1, prev.data() + 1, candidates[i].data() + 1, n, bpp);
        candidates[i][0] = uint8_t(filters[i]);
        if (filters.size() > 1) {
          const size_t c = RepeatCount(candidates[i].data() + 1, n);
          if (c > bestCount) best = i, bestCount = c;
        }
      }
      if (filters.size() > 1 && bestCount == 0) {
        raw[0] = pfNone; // no candidate repeats a byte: the row goes unfiltered
        z.Row(raw.data(), n + 1);
      } else {
        z.Row(candidates[best].data(), n + 1);
      }
      std::swap(raw, prev);
    }
  }
  z.Finish();
  return true;
}
