// BMP reading and writing at the format level; see bmpcodec.h for the layout and its pitfalls.
#include "imaging/formats/bmpcodec.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebytes.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iequantizer.h"
#include "imaging/core/iereadcheck.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/rowbytes.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

// The picture an RLE file may have whatever its data (see ReadRLE).
constexpr int64_t kRleFloorPixels = int64_t(1) << 24;

// Runs a function when the scope ends, however it ends.
template <class F> class TAtExit
{
public:
  explicit TAtExit(F Run) : FRun(std::move(Run)) {}
  ~TAtExit() { FRun(); }
  TAtExit(const TAtExit&) = delete;
  TAtExit& operator=(const TAtExit&) = delete;

private:
  F FRun;
};

struct TBMPFail
{
  std::string Message;
};
[[noreturn]] void Fail(std::string Message)
{
  throw TBMPFail{std::move(Message)};
}

void ReadExact(TStream* s, void* Buffer, int64_t Count, const char* What)
{
  if (s->Read(Buffer, Count) != Count) Fail(FormatMsg("BMP: the file ends inside the %s", What));
}

struct TReader
{
  TStream* S;
  TIEBitmap* Bmp;
  TIEBMPInfo& Info;
  TIEBMPProgress& Prog;
  bool Native;
  std::unique_ptr<TIEMask>& Alpha;
  bool IgnoreAlpha;

  int64_t Start = 0;
  int64_t Avail = -1; // bytes from Start, -1 unknown
  bool Sized = false; // the stream itself tells its size (Avail may also come from a header)
  uint32_t HeaderSize = 0;
  uint32_t Compression = 0;
  uint32_t ImageSize = 0;
  uint32_t Masks[4] = {0, 0, 0, 0};
  bool TopDown = false;
  TRGB Pal[256] = {};
  int PalCount = 0;

  int64_t Left() { return Avail < 0 ? -1 : Avail - (S->Position() - Start); }
  int BitmapRow(int k) const { return TopDown ? k : Info.Height - 1 - k; }
  void Percent(int64_t Done)
  {
    if (Prog.Percent) Prog.Percent(int(Done * 100 / std::max(1, Info.Height)));
  }

  void ReadPalette(int Count, int EntrySize)
  {
    int64_t left = Left();
    if (left >= 0 && int64_t(Count) * EntrySize > left)
      Fail(FormatMsg("BMP palette: %d entries need %d bytes, the file has %lld left", Count,
                     Count * EntrySize, (long long)left));
    std::vector<uint8_t> b(size_t(Count) * EntrySize);
    ReadExact(S, b.data(), int64_t(b.size()), "palette");
    Info.ColorMap.resize(Count);
    for (int i = 0; i < Count; i++) {
      const uint8_t* e = &b[size_t(i) * EntrySize];
      Info.ColorMap[i] = TRGB{e[0], e[1], e[2]};
      if (i < 256) Pal[i] = Info.ColorMap[i];
    }
    PalCount = std::min(Count, 256);
  }

  // Reads the headers and the palette; Offset receives the pixel-data offset (0: none given).
  void ReadHeaders(bool NoFileHeader, int64_t& Length, uint32_t& Offset)
  {
    Start = S->Position();
    Avail = IEKnownRemaining(S);
    Sized = Avail >= 0;
    uint32_t fileSize = 0;
    Offset = 0;
    if (!NoFileHeader) {
      uint8_t fh[14];
      if (S->Read(fh, 14) != 14 || IEGet16LE(fh) != 0x4D42)
        Fail("BMP: the stream does not start with \"BM\"");
      fileSize = IEGet32LE(fh + 2);
      Offset = IEGet32LE(fh + 10);
    } else if (Avail >= 0)
      fileSize = uint32_t(std::min<int64_t>(Avail, UINT32_MAX));
    if (fileSize != 0 && Length < 1) Length = fileSize;
    if (Length > 0 && (Avail < 0 || Length < Avail)) Avail = Length;

    uint8_t hs[4];
    ReadExact(S, hs, 4, "info header");
    HeaderSize = IEGet32LE(hs);
    if (HeaderSize < 12 || (Left() >= 0 && HeaderSize - 4 > Left()))
      Fail(FormatMsg("BMP header: header size %u is not 12 to the %lld bytes of the file",
                     unsigned(HeaderSize), (long long)(Left() + 4)));
    Info.ColorMap.clear();
    if (HeaderSize == 12) {
      uint8_t h[8];
      ReadExact(S, h, 8, "core header");
      Info.Version = 2;
      Info.Width = IEGet16LE(h);
      Info.Height = IEGet16LE(h + 2);
      Info.BitCount = IEGet16LE(h + 6);
      Info.DpiX = gDefaultDPIX;
      Info.DpiY = gDefaultDPIY;
      Compression = 0;
      if (Info.BitCount <= 8) ReadPalette(1 << Info.BitCount, 3);
      return;
    }
    uint8_t h[124] = {};
    uint32_t take = std::min<uint32_t>(HeaderSize, 124);
    ReadExact(S, h + 4, take - 4, "info header");
    if (HeaderSize > take) S->Seek(HeaderSize - take, soCurrent);
    bool os2 = HeaderSize != 40 && HeaderSize != 52 && HeaderSize != 56 && HeaderSize < 108;
    Info.Version = HeaderSize == 64 ? 3 : HeaderSize == 40 ? 1 : 0;
    int32_t w = IEGetInt32LE(h + 4), ht = IEGetInt32LE(h + 8);
    if (w < 0) Fail(FormatMsg("BMP header: width %d is negative", w));
    if (ht == INT32_MIN) Fail("BMP header: height -2147483648 is out of range");
    TopDown = ht < 0;
    Info.Width = w;
    Info.Height = ht < 0 ? -ht : ht;
    Info.BitCount = IEGet16LE(h + 14);
    Compression = IEGet32LE(h + 16);
    ImageSize = IEGet32LE(h + 20);
    int32_t ppmx = IEGetInt32LE(h + 24), ppmy = IEGetInt32LE(h + 28);
    Info.DpiX = Round(double(ppmx) / 100 * 2.54);
    Info.DpiY = Round(double(ppmy) / 100 * 2.54);
    if (Info.DpiX == 0) Info.DpiX = gDefaultDPIX;
    if (Info.DpiY == 0) Info.DpiY = gDefaultDPIY;
    uint32_t used = IEGet32LE(h + 32);
    if (os2 && (Compression == 3 || Compression == 4))
      Fail(FormatMsg("BMP header: OS/2 compression %u is not supported", unsigned(Compression)));
    // The longer Windows headers hold the masks themselves; a 40-byte header is followed by them.
    if (Compression == 3 || Compression == 6) {
      if (HeaderSize >= 52 && !os2) {
        for (int i = 0; i < 3; i++)
          Masks[i] = IEGet32LE(h + 40 + 4 * i);
        if (HeaderSize >= 56) Masks[3] = IEGet32LE(h + 52);
      } else {
        int n = Compression == 6 ? 4 : 3;
        uint8_t m[16];
        ReadExact(S, m, 4 * n, "colour masks");
        for (int i = 0; i < n; i++)
          Masks[i] = IEGet32LE(m + 4 * i);
      }
    } else if (HeaderSize >= 56 && !os2)
      Masks[3] = IEGet32LE(h + 52);
    if (used > 256) used = 0;
    if (used == 0 && Info.BitCount <= 8) used = 1u << Info.BitCount;
    if (used) ReadPalette(int(used), 4);
  }

  void CheckKind()
  {
    int bc = Info.BitCount;
    bool ok = false;
    switch (Compression) {
    case 0:
      ok = bc == 1 || bc == 4 || bc == 8 || bc == 16 || bc == 24 || bc == 32;
      break;
    case 1:
      ok = bc == 8;
      break;
    case 2:
      ok = bc == 4;
      break;
    case 3:
    case 6:
      ok = bc == 16 || bc == 32;
      break;
    }
    if (!ok)
      Fail(FormatMsg("BMP header: bit count %d with compression %u is not supported", bc,
                     unsigned(Compression)));
    if (Compression == 3 || Compression == 6)
      for (int i = 0; i < 3; i++)
        if (Masks[i] == 0)
          Fail(FormatMsg("BMP header: the %s mask is empty", i == 0 ? "red" : i == 1 ? "green" : "blue"));
    switch (bc) {
    case 1:
      Info.BitsPerSample = 1, Info.SamplesPerPixel = 1;
      break;
    case 4:
      Info.BitsPerSample = 4, Info.SamplesPerPixel = 1;
      break;
    case 8:
      Info.BitsPerSample = 8, Info.SamplesPerPixel = 1;
      break;
    case 16:
      Info.BitsPerSample = 5, Info.SamplesPerPixel = 3;
      break;
    case 24:
      Info.BitsPerSample = 8, Info.SamplesPerPixel = 3;
      break;
    case 32:
      Info.BitsPerSample = 8, Info.SamplesPerPixel = 4;
      break;
    }
    Info.Compression = (Compression == 1 || Compression == 2) ? 1 : 0;
  }

  // A 1-bit palette of black and white (either way round) reads as ie1g without loss; other
  // pairs keep their colours, through the palette as the 4- and 8-bit files do.
  bool BlackWhite() const
  {
    const TRGB black{0, 0, 0}, white{255, 255, 255};
    return Info.BitCount == 1 && PalCount >= 2 &&
           ((Pal[0] == black && Pal[1] == white) || (Pal[0] == white && Pal[1] == black));
  }

  TIEPixelFormat TargetFormat() const
  {
    if (BlackWhite()) return ie1g;
    if (Native && (Info.BitCount == 1 || Info.BitCount == 4 || Info.BitCount == 8)) return ie8p;
    return ie24RGB;
  }

  void SetNativePalette()
  {
    if (TargetFormat() != ie8p) return;
    for (int i = 0; i < 256; i++)
      Bmp->SetPalette(i, Pal[i]);
    // A 4-bit file's image uses 16 entries, so it is written back at 4 bits with its indexes.
    Bmp->SetPaletteLen(1 << Info.BitCount);
  }

  void ReadUncompressed()
  {
    const int W = Info.Width, H = Info.Height, bc = Info.BitCount;
    const int64_t rowLen = DIBRowBytes(W, bc);
    int64_t left = Left();
    // Divided, not multiplied: rows of 6 GB times two billion rows overflow 64 bits.
    if (left >= 0 && rowLen > 0 && H > left / rowLen)
      Fail(FormatMsg("BMP pixel data: %d rows of %lld bytes need more than the %lld bytes the file has", H,
                     (long long)rowLen, (long long)left));
    // A stream that cannot tell its size (a pipe, a filter) is read whole first, its buffer
    // growing with the bytes that come, so a header's claim (its file size included) is checked
    // against the data before the image is allocated. No image the library can hold needs 16 GB
    // of rows.
    std::vector<uint8_t> unsized;
    std::unique_ptr<TReadOnlyMemoryStream> held;
    TStream* const source = S;
    TAtExit restore([&] { S = source; });
    if (!Sized) {
      if (rowLen > 0 && H > (int64_t(1) << 34) / rowLen)
        Fail(FormatMsg("BMP header: a %d x %d image at %d bits is too large", W, H, bc));
      IEReadUpTo(S, unsized, rowLen * H);
      if (int64_t(unsized.size()) < rowLen * H)
        Fail(FormatMsg("BMP pixel data: %d rows of %lld bytes need more than the %zu bytes the stream has", H,
                       (long long)rowLen, unsized.size()));
      held = std::make_unique<TReadOnlyMemoryStream>(unsized.data(), int64_t(unsized.size()));
      S = held.get();
    }
    Bmp->Allocate(W, H, TargetFormat());
    SetNativePalette();
    // Rows an abort (or a stream that ends after all) leaves unread are cleared, not handed
    // back with what the reused pixel memory held; a new temporary file reads as zeros already.
    int done = 0;
    TAtExit clearRest([&] {
      if (Bmp->Location() != ieFile)
        for (int k = done; k < H; k++)
          std::memset(Bmp->GetScanLine(BitmapRow(k)), 0, size_t(Bmp->GetRowLen()));
    });
    // 32-bit files carry alpha in their fourth byte or under the alpha mask; 16-bit files of
    // the longer headers (ARGB4444, ARGB1555) under the alpha mask.
    bool alpha32 = !IgnoreAlpha && ((bc == 32 && (Compression == 0 || Masks[3] != 0)) ||
                                    (bc == 16 && Compression != 0 && Masks[3] != 0));
    if (alpha32) {
      if (!Alpha) Alpha = std::make_unique<TIEMask>();
      Alpha->AllocateBits(W, H, 8);
      Alpha->Fill(255);
    }
    bool alphaAll0 = true, alphaAll255 = true;
    TIEBitField ch[4];
    if (bc == 16 || (bc == 32 && Compression != 0)) {
      uint32_t m[4] = {Masks[0], Masks[1], Masks[2], Masks[3]};
      if (Compression == 0) m[0] = 0x7C00, m[1] = 0x03E0, m[2] = 0x001F, m[3] = 0;
      static const char* names[4] = {"red", "green", "blue", "alpha"};
      for (int i = 0; i < 4; i++)
        if (!ch[i].Setup(m[i]))
          Fail(FormatMsg("BMP header: %s mask 0x%08X is not one run of bits", names[i], unsigned(m[i])));
    }
    std::vector<uint8_t> buf(size_t(rowLen) + 4);
    for (int k = 0; k < H; k++, done = k) {
      if (Prog.Aborted()) return;
      Percent(k);
      ReadExact(S, buf.data(), rowLen, "pixel data");
      int y = BitmapRow(k);
      uint8_t* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
      const uint8_t* src = buf.data();
      switch (bc) {
      case 1:
        if (Bmp->GetPixelFormat() == ie1g)
          std::memcpy(row, src, size_t((W + 7) / 8));
        else if (Native)
          for (int x = 0; x < W; x++)
            row[x] = (src[x >> 3] >> (7 - (x & 7))) & 1;
        else
          for (int x = 0; x < W; x++)
            reinterpret_cast<TRGB*>(row)[x] = Pal[(src[x >> 3] >> (7 - (x & 7))) & 1];
        break;
      case 4:
        if (Native)
          for (int x = 0; x < W; x++)
            row[x] = (x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4;
        else
          for (int x = 0; x < W; x++)
            reinterpret_cast<TRGB*>(row)[x] = Pal[(x & 1) ? src[x >> 1] & 15 : src[x >> 1] >> 4];
        break;
      case 8:
        if (Native)
          std::memcpy(row, src, size_t(W));
        else
          for (int x = 0; x < W; x++)
            reinterpret_cast<TRGB*>(row)[x] = Pal[src[x]];
        break;
      case 16: {
        uint8_t* a = alpha32 ? static_cast<uint8_t*>(Alpha->GetScanLine(y)) : nullptr;
        for (int x = 0; x < W; x++) {
          uint32_t v = IEGet16LE(src + 2 * x);
          row[3 * x] = ch[2].Get(v), row[3 * x + 1] = ch[1].Get(v), row[3 * x + 2] = ch[0].Get(v);
        }
        if (a) {
          for (int x = 0; x < W; x++)
            a[x] = ch[3].Get(IEGet16LE(src + 2 * x));
          for (int x = 0; x < W; x++)
            alphaAll0 &= a[x] == 0, alphaAll255 &= a[x] == 255;
        }
        break;
      }
      case 24:
        std::memcpy(row, src, size_t(W) * 3);
        break;
      case 32: {
        uint8_t* a = alpha32 ? static_cast<uint8_t*>(Alpha->GetScanLine(y)) : nullptr;
        if (Compression == 0) {
          for (int x = 0; x < W; x++) {
            const uint8_t* p = src + 4 * x;
            row[3 * x] = p[0], row[3 * x + 1] = p[1], row[3 * x + 2] = p[2];
            if (a) a[x] = p[3];
          }
        } else {
          for (int x = 0; x < W; x++) {
            uint32_t v = IEGet32LE(src + 4 * x);
            row[3 * x] = ch[2].Get(v), row[3 * x + 1] = ch[1].Get(v), row[3 * x + 2] = ch[0].Get(v);
            if (a) a[x] = ch[3].Get(v);
          }
        }
        if (a)
          for (int x = 0; x < W; x++)
            alphaAll0 &= a[x] == 0, alphaAll255 &= a[x] == 255;
        break;
      }
      }
    }
    if (bc == 1 && BlackWhite() && Pal[0] == TRGB{255, 255, 255}) {
      for (int y = 0; y < H; y++) {
        uint8_t* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
        for (int i = 0, n = Bmp->GetRowLen(); i < n; i++)
          row[i] = uint8_t(~row[i]);
      }
    }
    if (alpha32 && (alphaAll0 || alphaAll255))
      Alpha.reset();
    else if (alpha32)
      Alpha->SetFull(false);
  }

  void ReadRLE()
  {
    const int W = Info.Width, H = Info.Height;
    const bool rle8 = Compression == 1;
    int64_t left = Left();
    int64_t size = left;
    if (ImageSize != 0 && (left < 0 || int64_t(ImageSize) < left)) size = ImageSize;
    if (size < 0) size = int64_t(1) << 30;
    std::vector<uint8_t> d;
    // A stream that cannot tell its size gives what it has, its buffer growing with the bytes
    // that come, also when a header's file size bounds the read: the decoder then meets a short
    // file as it does from a stream of known size.
    // A header's file size that ends before the data (left < 0) bounds nothing, as for the
    // headers and plain rows: the stream's own end does.
    if (!Sized)
      IEReadUpTo(S, d, std::min(size, int64_t(1) << 30));
    else
      IEReadBlock(S, d, std::min(size, left >= 0 ? left : IEKnownRemaining(S)), int64_t(1) << 30,
                  "BMP RLE data");
    // Every code takes two bytes at least and paints at most 255 pixels (a run, or an absolute
    // run whose bytes follow it); ends of line, skips and the end of the bitmap paint none. A
    // picture larger than its codes can paint is refused before it is allocated, past a floor
    // of 2^24 pixels (48 MB at 24 bits) left to encoders that skip blank rows or end early.
    if (int64_t(W) * H > std::max<int64_t>(kRleFloorPixels, (int64_t(d.size()) / 2 + 1) * 255))
      Fail(FormatMsg("BMP RLE data: %zu bytes of codes cannot paint a %d x %d image", d.size(), W, H));
    TIEPixelFormat pf = TargetFormat();
    Bmp->Allocate(W, H, pf);
    SetNativePalette();
    // Pixels no run sets (skipped by a delta, an end of line or the end of the bitmap) show
    // palette entry 0, as index 0 in an ie8p image and as its colour in an ie24RGB one, so a
    // file gives one picture whichever way it is loaded. Rows are blanked as the decoder reaches
    // them, and the rows it skips or never reaches too, except where a blank row is all zero
    // bytes and the image is a new temporary file, which reads as zeros already: one pass over
    // every row of a tall file-located image would make a 1 KB file take seconds.
    const bool idx = pf == ie8p;
    const TRGB blank = idx ? TRGB{0, 0, 0} : Pal[0];
    const size_t rowLen = size_t(Bmp->GetRowLen());
    const bool zeroBlank = blank == TRGB{0, 0, 0};
    const bool blankSkipped = Bmp->Location() != ieFile || !zeroBlank;
    auto blankRow = [&](int k) {
      uint8_t* r = static_cast<uint8_t*>(Bmp->GetScanLine(BitmapRow(k)));
      if (zeroBlank)
        std::memset(r, 0, rowLen);
      else
        std::fill_n(reinterpret_cast<TRGB*>(r), W, blank);
      return r;
    };
    int blanked = 0; // rows 0 .. blanked - 1 (in file order) are blank or decoded
    auto reach = [&](int k) -> uint8_t* {
      if (blankSkipped)
        for (; blanked < k; blanked++)
          blankRow(blanked);
      if (blanked <= k) {
        blanked = k + 1;
        return blankRow(k);
      }
      return static_cast<uint8_t*>(Bmp->GetScanLine(BitmapRow(k)));
    };
    // On every way out (end of bitmap, of data, abort, a failure) the rows left are blanked.
    TAtExit rest([&] {
      if (blankSkipped)
        for (; blanked < H; blanked++)
          blankRow(blanked);
    });
    size_t p = 0;
    const size_t n = d.size();
    int k = 0, x = 0;
    uint8_t* row = reach(0);
    auto put = [&](uint8_t v) {
      // Encoders pad rows to even widths, so pixels past the width are dropped, not refused.
      if (x >= W) return;
      if (idx)
        row[x] = v;
      else
        reinterpret_cast<TRGB*>(row)[x] = Pal[v];
      x++;
    };
    for (;;) {
      if (p + 2 > n) {
        if (k < H - 1) Fail(FormatMsg("BMP RLE data: the data ends at row %d of %d", k, H));
        return;
      }
      uint8_t c = d[p], v = d[p + 1];
      p += 2;
      if (c > 0) {
        if (rle8)
          for (int i = 0; i < c; i++)
            put(v);
        else
          for (int i = 0; i < c; i++)
            put((i & 1) ? v & 15 : v >> 4);
        continue;
      }
      if (v == 0 || v == 2) {
        int dx = 0, dy = 1;
        if (v == 2) {
          if (p + 2 > n) Fail("BMP RLE data: the data ends inside a delta");
          dx = d[p], dy = d[p + 1];
          p += 2;
        } else {
          x = 0;
          if (Prog.Percent) Percent(k + 1);
          if (Prog.Aborted()) return;
        }
        x = std::min(x + dx, W);
        if (dy) {
          k += dy;
          if (k >= H) return;
          row = reach(k);
        }
        continue;
      }
      if (v == 1) return;
      size_t bytes = rle8 ? v : (size_t(v) + 1) / 2;
      if (p + bytes > n)
        Fail(FormatMsg("BMP RLE data: an absolute run of %d pixels passes the end of the data", v));
      for (int i = 0; i < v; i++)
        put(rle8 ? d[p + i] : ((i & 1) ? d[p + i / 2] & 15 : d[p + i / 2] >> 4));
      p += bytes + (bytes & 1);
    }
  }
};

} // namespace

bool TIEBitField::Setup(uint32_t M)
{
  Mask = M;
  Lut.clear();
  if (M == 0) return true;
  Shift = std::countr_zero(M);
  uint32_t v = M >> Shift;
  Width = std::countr_one(v);
  // All 32 bits set is one run; shifting a 32-bit value by 32 is undefined, so it is not tried.
  if (Width < 32 && (v >> Width) != 0) return false;
  if (Width > 16) Shift += Width - 16, Width = 16;
  uint32_t maxv = (1u << Width) - 1;
  Lut.resize(maxv + 1);
  for (uint32_t i = 0; i <= maxv; i++)
    if (Width >= 8)
      Lut[i] = uint8_t(i >> (Width - 8));
    else {
      uint32_t v8 = 0;
      for (int b = 8 - Width; b > -Width; b -= Width)
        v8 |= b >= 0 ? i << b : i >> -b;
      Lut[i] = uint8_t(v8);
    }
  return true;
}

bool IEBMPRead(TStream* Stream, TIEBitmap* Bitmap, int64_t Length, TIEBMPInfo& Info, TIEBMPProgress& Progress,
               bool ParamsOnly, bool NoFileHeader, bool Native, std::unique_ptr<TIEMask>& Alpha,
               bool IgnoreAlpha, std::string& Error)
{
  TReader r{Stream, Bitmap, Info, Progress, Native, Alpha, IgnoreAlpha};
  try {
    uint32_t offset = 0;
    r.ReadHeaders(NoFileHeader, Length, offset);
    r.CheckKind();
    if (ParamsOnly) return true;
    if (Info.Width == 0 || Info.Height == 0)
      Fail(
          FormatMsg("BMP header: the image is %d x %d pixels, it has none to read", Info.Width, Info.Height));
    if (offset != 0) {
      if (r.Avail >= 0 && offset > r.Avail)
        Fail(FormatMsg("BMP file header: pixel offset %u is beyond the %lld bytes of the file",
                       unsigned(offset), (long long)r.Avail));
      Stream->SetPosition(r.Start + offset);
      // A stream that cannot tell its size ends before the offset: as beyond the file.
      if (Stream->Position() != r.Start + int64_t(offset))
        Fail(FormatMsg("BMP file header: pixel offset %u is beyond the %lld bytes of the file",
                       unsigned(offset), (long long)(Stream->Position() - r.Start)));
    }
    if (r.Compression == 1 || r.Compression == 2)
      r.ReadRLE();
    else
      r.ReadUncompressed();
    return true;
  } catch (const TBMPFail& e) {
    Error = e.Message;
  } catch (const Exception& e) {
    Error = std::string("BMP: ") + e.what();
  } catch (const std::bad_alloc&) {
    Error = FormatMsg("BMP: not enough memory for a %d x %d image", Info.Width, Info.Height);
  }
  Progress.Abort();
  return false;
}

bool IEBMPIsBareDIB(TStream* Stream)
{
  // A stream that cannot tell its size may not seek back either (a pipe): not looked into.
  if (Stream->Size() < 0) return false;
  const int64_t at = Stream->Position();
  uint8_t h[20] = {};
  const int64_t got = Stream->Read(h, 20);
  Stream->SetPosition(at);
  if (got < 12 || IEGet16LE(h) == 0x4D42) return false;
  const uint32_t size = IEGet32LE(h);
  int64_t w = 0, ht = 0;
  int planes = 0, bits = 0;
  if (size == 12) {
    w = IEGet16LE(h + 4), ht = IEGet16LE(h + 6), planes = IEGet16LE(h + 8), bits = IEGet16LE(h + 10);
  } else if ((size >= 16 && size <= 64) || size == 108 || size == 124) {
    if (got < 16) return false;
    w = IEGetInt32LE(h + 4), ht = IEGetInt32LE(h + 8), planes = IEGet16LE(h + 12), bits = IEGet16LE(h + 14);
    if (size >= 20 && (got < 20 || IEGet32LE(h + 16) > 6)) return false; // the compression
  } else
    return false;
  const bool depth = bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
  return w > 0 && ht != 0 && ht != INT32_MIN && planes == 1 && depth;
}

// ---------------------------------------------------------------------------------------------
// RLE encoding

namespace {

template <bool RLE4> int EncodeRLE(const uint8_t* ix, int w, uint8_t* out)
{
  int o = 0;
  auto flush = [&](int s, int e) {
    while (s < e) {
      int a = std::min(255, e - s);
      if (a == 1) {
        out[o++] = 1;
        out[o++] = RLE4 ? uint8_t(ix[s] << 4) : ix[s];
      } else if (a == 2) {
        if (RLE4) {
          out[o++] = 2;
          out[o++] = uint8_t(ix[s] << 4 | (ix[s + 1] & 15));
        } else {
          out[o++] = 1, out[o++] = ix[s];
          out[o++] = 1, out[o++] = ix[s + 1];
        }
      } else {
        out[o++] = 0;
        out[o++] = uint8_t(a);
        int bytes;
        if (RLE4) {
          bytes = (a + 1) / 2;
          for (int i = 0; i < a; i += 2)
            out[o++] = uint8_t(ix[s + i] << 4 | (i + 1 < a ? ix[s + i + 1] & 15 : 0));
        } else {
          bytes = a;
          for (int i = 0; i < a; i++)
            out[o++] = ix[s + i];
        }
        if (bytes & 1) out[o++] = 0;
      }
      s += a;
    }
  };
  int s = 0, p = 0;
  while (p < w) {
    if (p - s > 255) {
      flush(s, s + 255);
      s += 255;
    }
    if (p == w - 1 || ix[p] != ix[p + 1]) {
      p++;
      continue;
    }
    flush(s, p);
    int e = p + 1;
    while (e < w && e - p < 255 && ix[e] == ix[p])
      e++;
    out[o++] = uint8_t(e - p);
    out[o++] = RLE4 ? uint8_t(ix[p] << 4 | (ix[p] & 15)) : ix[p];
    s = p = e;
  }
  flush(s, w);
  out[o++] = 0;
  out[o++] = 0;
  return o;
}

// The image the rows of a file of Bits bits come from, with its palette: 4 and 8 bits through
// the quantizer (an ie8p image keeps its indexes when they fit), 1 bit through the two-colour
// conversion (or a plain conversion to ie1g), 24 and 32 bits from ie24RGB rows. Other pixel
// formats go through an ie24RGB copy, since the quantizer and the row copies read BGR rows.
struct TWriteSource
{
  TIEBitmap* Source = nullptr;
  std::unique_ptr<TIEBitmap> Temp;
  std::unique_ptr<TIEQuantizer> Quantizer;
  std::vector<TRGB> Palette;

  TIEBitmap* ConvertedCopy(TIEBitmap* b, TIEPixelFormat pf)
  {
    Temp = std::make_unique<TIEBitmap>();
    Temp->Assign(b);
    Temp->SetPixelFormat(pf);
    return Temp.get();
  }

  void Prepare(TIEBitmap* b, int Bits)
  {
    const TIEPixelFormat pf = b->GetPixelFormat();
    Source = b;
    if (Bits == 4 || Bits == 8) {
      const int n = 1 << Bits;
      Palette.assign(size_t(n), TRGB{0, 0, 0});
      const bool keepIndexes = pf == ie8p && b->GetPaletteLen() <= n;
      if (!keepIndexes && pf != ie24RGB) Source = ConvertedCopy(b, ie24RGB);
      Quantizer = std::make_unique<TIEQuantizer>(Source, Palette.data(), n - 1, n, -1, 0);
    } else if (Bits == 1) {
      Palette = {TRGB{0, 0, 0}, TRGB{255, 255, 255}};
      if (pf == ie1g) return;
      TRGB dark{}, light{};
      Temp.reset(IEOneBitOfFewColours(b, dark, light));
      if (Temp) {
        Palette = {dark, light};
        Source = Temp.get();
      } else
        Source = ConvertedCopy(b, ie1g);
    } else if (pf != ie24RGB)
      Source = ConvertedCopy(b, ie24RGB);
  }
};

} // namespace

int IEBMPEncodeRLE8(const uint8_t* Index, int Width, uint8_t* Out)
{
  return EncodeRLE<false>(Index, Width, Out);
}
int IEBMPEncodeRLE4(const uint8_t* Index, int Width, uint8_t* Out)
{
  return EncodeRLE<true>(Index, Width, Out);
}

bool IEBMPWrite(TStream* Stream, TIEBitmap* Bitmap, TIEBMPInfo& Info, TIEBMPProgress& Progress,
                std::string& Error)
{
  std::atomic<bool> dummy{false};
  std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : dummy;
  try {
    const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
    if (W <= 0 || H <= 0) Fail(FormatMsg("BMP writer: the image is %d x %d", W, H));
    int bits = (Info.BitsPerSample == 1 || Info.BitsPerSample == 4) ? Info.BitsPerSample
               : Info.SamplesPerPixel == 1                          ? 8
               : Bitmap->GetHasAlphaChannel()                       ? 32
                                                                    : 24;
    TWriteSource ws;
    ws.Prepare(Bitmap, bits);
    const std::vector<TRGB>& palette = ws.Palette;
    const bool core = Info.Version == 2;
    if (core && (W > 65535 || H > 65535))
      Fail(FormatMsg("BMP writer: %d x %d does not fit the 16-bit sizes of an OS/2 v1 header", W, H));
    const bool rle = !core && Info.Compression == 1 && (bits == 4 || bits == 8);
    const int hsize = core ? 12 : Info.Version == 3 ? 64 : 40;
    const int64_t start = Stream->Position();

    uint8_t fh[14] = {'B', 'M'};
    uint8_t ih[64] = {};
    IEPut32LE(ih, uint32_t(hsize));
    if (core) {
      IEPut16LE(ih + 4, uint32_t(W));
      IEPut16LE(ih + 6, uint32_t(H));
      IEPut16LE(ih + 8, 1);
      IEPut16LE(ih + 10, uint32_t(bits));
    } else {
      IEPut32LE(ih + 4, uint32_t(W));
      IEPut32LE(ih + 8, uint32_t(H));
      IEPut16LE(ih + 12, 1);
      IEPut16LE(ih + 14, uint32_t(bits));
      IEPut32LE(ih + 16, rle ? (bits == 4 ? 2 : 1) : 0);
      // Pixels per metre, a signed 32-bit field: resolutions near the ends of int are held to it.
      auto perMetre = [](double Dpi) { return uint32_t(Round(Dpi / 2.54 * 100)); };
      IEPut32LE(ih + 24, perMetre(Info.DpiX));
      IEPut32LE(ih + 28, perMetre(Info.DpiY));
      IEPut32LE(ih + 32, bits <= 8 ? 1u << bits : 0);
      IEPut32LE(ih + 36, 1u << (bits & 31));
    }
    SafeStreamWrite(Stream, aborting, fh, 14);
    SafeStreamWrite(Stream, aborting, ih, hsize);

    // Palette.
    if (!palette.empty()) {
      std::vector<uint8_t> pb;
      for (TRGB c : palette) {
        pb.insert(pb.end(), {c.b, c.g, c.r});
        if (!core) pb.push_back(0);
      }
      SafeStreamWrite(Stream, aborting, pb.data(), int64_t(pb.size()));
      Info.ColorMap = palette;
    }

    const int64_t pixelPos = Stream->Position();
    const int64_t rowLen = DIBRowBytes(W, bits);
    std::vector<uint8_t> out(size_t(rle ? int64_t(W) * 10 + 4 : rowLen), 0);
    std::vector<uint8_t> ix(static_cast<size_t>(W));
    TIEBitmap* src = ws.Source;
    const TIEPixelFormat pf = src->GetPixelFormat();
    const int maxIndex = bits <= 8 ? (1 << bits) - 1 : 0;
    for (int k = 0; k < H && !aborting; k++) {
      if (Progress.Percent) Progress.Percent(int(int64_t(k) * 100 / H));
      const int y = H - 1 - k;
      const uint8_t* row = static_cast<const uint8_t*>(src->GetScanLine(y));
      int64_t n = rowLen;
      if (bits == 4 || bits == 8) {
        if (pf == ie8p)
          std::memcpy(ix.data(), row, size_t(W));
        else
          for (int x = 0; x < W; x++)
            ix[x] = uint8_t(
                std::clamp(ws.Quantizer->GetRGBIndex(reinterpret_cast<const TRGB*>(row)[x]), 0, maxIndex));
        if (rle)
          n = bits == 8 ? IEBMPEncodeRLE8(ix.data(), W, out.data())
                        : IEBMPEncodeRLE4(ix.data(), W, out.data());
        else if (bits == 8)
          std::memcpy(out.data(), ix.data(), size_t(W));
        else
          for (int x = 0; x < W; x += 2)
            out[x / 2] = uint8_t(ix[x] << 4 | (x + 1 < W ? ix[x + 1] & 15 : 0));
      } else if (bits == 1 || bits == 24) {
        std::memcpy(out.data(), row, size_t(bits == 1 ? (W + 7) / 8 : W * 3));
      } else {
        TIEBitmap* a = Bitmap->GetAlphaChannel();
        const uint8_t* ar = static_cast<const uint8_t*>(a->GetScanLine(y));
        row = static_cast<const uint8_t*>(src->GetScanLine(y));
        for (int x = 0; x < W; x++) {
          const uint8_t* c = row + 3 * x;
          out[4 * x] = c[0], out[4 * x + 1] = c[1], out[4 * x + 2] = c[2], out[4 * x + 3] = ar[x];
        }
      }
      SafeStreamWrite(Stream, aborting, out.data(), n);
    }
    if (rle) {
      const uint8_t eob[2] = {0, 1};
      SafeStreamWrite(Stream, aborting, eob, 2);
    }
    if (Progress.Percent) Progress.Percent(100);
    if (aborting) Fail("BMP writer: the stream took fewer bytes than written");
    const int64_t end = Stream->Position();
    if (end - start > int64_t(UINT32_MAX)) Fail("BMP writer: the file passes 4 GiB");
    IEPut32LE(fh + 2, uint32_t(end - start));
    IEPut32LE(fh + 10, uint32_t(pixelPos - start));
    if (!core) IEPut32LE(ih + 20, uint32_t(end - pixelPos));
    Stream->SetPosition(start);
    SafeStreamWrite(Stream, aborting, fh, 14);
    SafeStreamWrite(Stream, aborting, ih, hsize);
    Stream->SetPosition(end);
    if (aborting) Fail("BMP writer: the stream took fewer bytes than written");
    return true;
  } catch (const TBMPFail& e) {
    Error = e.Message;
  } catch (const Exception& e) {
    Error = std::string("BMP writer: ") + e.what();
  }
  aborting = true;
  return false;
}
