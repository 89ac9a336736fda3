// Icon and cursor reading and icon writing; see ico.h for the layout.
#include "imaging/formats/ico.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iequantizer.h"
#include "imaging/core/ieresample.h"
#include "imaging/formats/bmp.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/png.h"
#include "platform/rtl/sysutils.h"

namespace {

// Reads one image of an icon or cursor directory into a bitmap plus an optional mask, writes icons
// from one or several bitmaps, and counts directory entries. A read goes from TIconReader::Run,
// which picks the entry, to a PNG or a bitmap path; the bitmap path ends in Decode, which merges
// colour rows and AND mask. Writing reserves a zeroed directory, appends the images while noting
// their offsets and sizes, then goes back to fill the directory in. The checks rely on IECodecFail
// not returning, since the code after them uses the checked values. Offsets count from the stream
// position at entry, so an icon may sit inside a larger stream.
constexpr uint8_t kPngSignature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};

// Bits a pixel for a colour count: the set bit of a power of two, else one more than the highest
// set bit; -1 for 0.
int BitsForColours(int c)
{
  // Examples: 16 gives 4, 17 gives 5, and a count byte of 255 gives 8. A count of 1 gives 0, which
  // ReadBitmapImage refuses just as it does -1.
  if (c <= 0) return -1;
  const int high = 31 - std::countl_zero(uint32_t(c));
  return std::has_single_bit(uint32_t(c)) ? high : high + 1;
}

int Dpi(int32_t PixelsPerMetre, int Default)
{
  // 2835 pixels a metre is 28.35 a centimetre, times 2.54 gives 72 dpi. Zero and negative values
  // mean no usable resolution, so the default stands in.
  return PixelsPerMetre >= 1 ? int(Round(PixelsPerMetre / 100.0 * 2.54)) : Default;
}

// One 16-byte directory entry. In a true cursor file the Planes and Bits fields hold the hot
// spot's x and y instead, which Run sorts out after parsing. A zero Width, Height, Colours, Bits
// or Size is treated as not given, and the value is then looked for elsewhere.
struct TEntry
{
  int Width = 0, Height = 0, Colours = 0, Planes = 0, Bits = 0;
  uint32_t Size = 0, Offset = 0;
};

// Needs 16 readable bytes at e; byte 3 is skipped. The size and offset are taken as they stand, so
// range checks are up to the caller.
TEntry ParseEntry(const uint8_t* e)
{
  return TEntry{e[0], e[1], e[2], IEGet16LE(e + 4), IEGet16LE(e + 6), IEGet32LE(e + 8), IEGet32LE(e + 12)};
}

// Built for a single Run call. The stream, bitmap, parameters and progress record are borrowed and
// must outlive it; E, W, H, Bits and Pal carry the state from one step to the next.
class TIconReader
{
public:
  TIconReader(TStream* S, TIEBitmap* B, TIOParamsVals& P, TProgressRec& Pr, bool Cursor)
      : S(S), Bmp(B), Params(P), Prog(Pr), Cursor(Cursor)
  {
  }

  void Run(bool Preview, std::unique_ptr<TIEMask>& Alpha, bool IgnoreAlpha)
  {
    // Directory offsets are relative to this point, not to the beginning of the stream.
    const int64_t start = S->Position();
    uint8_t h[6];
    if (S->Read(h, 6) != 6) IECodecFail("ICO header: the data ends inside the 6-byte header");
    // The bytes "BM" read as a little-endian word: a bitmap file under an icon's name. The stream
    // is set back first because the BMP reader needs the header bytes already consumed here.
    if (!Cursor && IEGet16LE(h) == 0x4D42) {
      S->SetPosition(start);
      BMPReadStream(S, Bmp, S->Size() - start, Params, Prog, Preview, false, Alpha, IgnoreAlpha);
      if (Prog.Aborted()) IECodecFail("ICO: the BMP in the stream cannot be read");
      return;
    }
    const int type = IEGet16LE(h + 2), count = IEGet16LE(h + 4);
    // Some writers (ImageMagick among them) mark cursor files as icons: their entries then hold
    // planes and bit count, not a hot spot.
    const bool iconEntries = type == 1;
    if (IEGet16LE(h) != 0 || (type != 1 && (!Cursor || type != 2)))
      IECodecFail("%s header: reserved %d, type %d (must be 0 and %s)", Name(), IEGet16LE(h), type,
                  Cursor ? "2, or 1 as some writers mark cursors" : "1");
    const int index = Cursor ? Params.CUR_IMAGEINDEX : Params.ICO_IMAGEINDEX;
    if (count == 0) IECodecFail("%s: the file holds no images", Name());
    if (index < 0 || index >= count)
      IECodecFail("%s: image index %d is not 0 to %d", Name(), index, count - 1);
    // Only the entries the parameters show and the one wanted are read: a load of every image of
    // a directory of 65535 entries read all of it for each image.
    if (S->Size() - (start + 6) < int64_t(count) * 16)
      IECodecFail("%s directory: the data ends early", Name());
    // The parameters show at most 16 entries, so at most 256 bytes are read here however large the
    // count is.
    std::vector<uint8_t> dir(size_t(std::min(count, 16)) * 16);
    if (S->Read(dir.data(), int64_t(dir.size())) != int64_t(dir.size()))
      IECodecFail("%s directory: the data ends early", Name());
    if (!Cursor) {
      // Cleared first, so that a file with fewer images leaves no sizes or bit counts from an
      // earlier load.
      for (auto& s : Params.ICO_Sizes)
        s = TIOICOSize{};
      std::fill(std::begin(Params.ICO_BitCount), std::end(Params.ICO_BitCount), 0);
      for (int i = 0; i < std::min(count, 16); i++) {
        const TEntry e = ParseEntry(&dir[size_t(i) * 16]);
        Params.ICO_Sizes[i] = TIOICOSize{e.Width, e.Height};
        // With no bit count in the entry, the colour count decides: 16 colours give 4. With
        // neither, 24 is reported. These values are for display; ReadBitmapImage works out the
        // depth again from the image's own header.
        Params.ICO_BitCount[i] = e.Bits ? e.Bits : e.Colours ? BitsForColours(e.Colours) : 24;
      }
    }
    uint8_t entry[16];
    // The wanted entry may lie past the 16 read above, so it is fetched on its own: index 20 is at
    // start + 6 + 320.
    S->SetPosition(start + 6 + int64_t(index) * 16);
    if (S->Read(entry, 16) != 16) IECodecFail("%s directory: the data ends early", Name());
    E = ParseEntry(entry);
    if (Cursor) {
      Params.CUR_XHOTSPOT = iconEntries ? 0 : E.Planes;
      Params.CUR_YHOTSPOT = iconEntries ? 0 : E.Bits;
      // The hot spot's y was parsed into Bits. Left there, ReadBitmapImage could take it for the
      // bit count when the image header gives none.
      if (!iconEntries) E.Bits = 0;
    }
    const int64_t size = S->Size();
    // The sum is made in 64 bits, since a 32-bit offset near its maximum would otherwise wrap
    // round and pass the test.
    if (start + int64_t(E.Offset) >= size)
      IECodecFail("%s: image offset %u is beyond the data", Name(), E.Offset);
    S->SetPosition(start + E.Offset);
    // The image may not run past the stream whatever its directory says.
    const int64_t avail = size - (start + E.Offset);
    uint8_t sig[8] = {};
    const bool png = avail >= 8 && S->Read(sig, 8) == 8 && std::memcmp(sig, kPngSignature, 8) == 0;
    // The signature test may have moved the stream by 8 bytes, and both image readers start from
    // the image's first byte.
    S->SetPosition(start + E.Offset);
    if (png)
      ReadPngImage(avail, index, Preview, Alpha, IgnoreAlpha);
    else
      ReadBitmapImage(avail, Preview, Alpha, IgnoreAlpha);
  }

private:
  const char* Name() const { return Cursor ? "CUR" : "ICO"; }

  // Large icons are often stored as whole PNG files; they go through the PNG decoder, their
  // transparency becoming the mask as a 32-bit entry's would.
  void ReadPngImage(int64_t Avail, int Index, bool Preview, std::unique_ptr<TIEMask>& Alpha, bool IgnoreAlpha)
  {
    // A size of 0 in the entry means everything up to the end of the stream; a larger size than
    // that is cut down to it.
    const int64_t len = E.Size ? std::min<int64_t>(E.Size, Avail) : Avail;
    // 33 bytes are the 8-byte signature and the whole IHDR chunk: 4 for its length, 4 for its
    // type, 13 of data and 4 of checksum. A preview reads no more than these.
    if (len < 33) IECodecFail("%s: image %d (PNG) ends inside its header", Name(), Index);
    std::vector<uint8_t> data(static_cast<size_t>(Preview ? 33 : len));
    if (S->Read(data.data(), int64_t(data.size())) != int64_t(data.size()))
      IECodecFail("%s: image %d (PNG): the data ends early", Name(), Index);
    // Past the signature (8), chunk length (4) and chunk type (4). From here width is at 0, height
    // at 4, bit depth at 8 and colour type at 9, with the numbers big-endian, unlike the rest of
    // an icon file.
    const uint8_t* ihdr = data.data() + 16;
    const uint32_t w = IEGet32BE(ihdr), h = IEGet32BE(ihdr + 4);
    if (w == 0 || h == 0 || w > 65536 || h > 65536)
      IECodecFail("%s: image %d (PNG) size %u x %u is not valid", Name(), Index, w, h);
    // Samples per pixel by PNG colour type: grey 1, RGB 3, palette 1, grey with alpha 2, RGBA 4.
    // Types 1 and 5 do not exist in PNG; their 0 leads to the fallback of 4 below.
    static const int kSamples[7] = {1, 0, 3, 1, 2, 0, 4};
    const int type = ihdr[9];
    W = int(w), H = int(h), Bits = 32;
    Params.WIDTH = W;
    Params.HEIGHT = H;
    Params.BITSPERSAMPLE = ihdr[8];
    Params.SAMPLESPERPIXEL = type < 7 && kSamples[type] ? kSamples[type] : 4;
    Params.FreeColorMap();
    if (Preview) return;
    std::string error;
    if (!IEPNGDecodeBuffer(data.data(), data.size(), Bmp, &error))
      IECodecFail("%s: image %d (PNG): %s", Name(), Index, error.c_str());
    // The alpha channel leaves the bitmap in either case; IgnoreAlpha just decides whether it is
    // copied to the mask first. A mask reported as full is dropped, so a null Alpha tells the
    // caller that nothing is transparent.
    if (Bmp->GetHasAlphaChannel()) {
      if (!IgnoreAlpha) {
        if (!Alpha) Alpha = std::make_unique<TIEMask>();
        Bmp->GetAlphaChannel()->CopyToTIEMask(Alpha.get());
        Alpha->SyncFull();
        if (Alpha->Full()) Alpha.reset();
      }
      Bmp->RemoveAlphaChannel();
    }
  }

  // Reads in file order: info header, palette, colour (XOR) rows, AND mask. The parameters are
  // complete before the preview return, and W, H, Bits and Pal must be set before Decode is
  // called.
  void ReadBitmapImage(int64_t Avail, bool Preview, std::unique_ptr<TIEMask>& Alpha, bool IgnoreAlpha)
  {
    // Bounded by Avail, so the reads below are measured against what the stream holds after the
    // image's offset.
    TIEByteReader r(S, Avail);
    uint8_t ih[40];
    r.Read(ih, 40, "ICO bitmap header");
    const uint32_t hsize = IEGet32LE(ih);
    if (hsize < 40) IECodecFail("%s bitmap header: size %u is below 40", Name(), hsize);
    // A longer header has its extra bytes passed over, or they would be read as palette: a
    // 108-byte header skips 68.
    r.Skip(hsize - 40, "ICO bitmap header");
    // The stored height counts the colour rows and the AND mask rows together, so it is twice the
    // image's height.
    const int32_t hw = int32_t(IEGet32LE(ih + 4)), hh = int32_t(IEGet32LE(ih + 8));
    const int hbits = IEGet16LE(ih + 14);
    // The rows are later read at a fixed length, which holds for uncompressed data alone.
    if (IEGet32LE(ih + 16) != 0)
      IECodecFail("%s bitmap header: compression %u is not 0", Name(), IEGet32LE(ih + 16));
    Params.SetDpiX(Dpi(int32_t(IEGet32LE(ih + 24)), gDefaultDPIX));
    Params.SetDpiY(Dpi(int32_t(IEGet32LE(ih + 28)), gDefaultDPIY));
    // The image header comes first, then the directory's bit count, then its colour count. An
    // entry with 16 colours and no bit count anywhere gives 4.
    int bits = hbits ? hbits : E.Bits ? E.Bits : BitsForColours(E.Colours);
    if (bits <= 0) IECodecFail("%s: the image's bit count is given nowhere", Name());
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32)
      IECodecFail("%s bitmap header: %d bits a pixel is not 1, 4, 8, 24 or 32", Name(), bits);
    Bits = bits;
    // Cursors report the whole depth as one sample, so 32 bits read as 32 x 1, where an icon of
    // that depth reads as 8 x 4.
    if (Cursor) {
      Params.BITSPERSAMPLE = bits, Params.SAMPLESPERPIXEL = 1;
    } else if (bits <= 8) {
      Params.BITSPERSAMPLE = bits, Params.SAMPLESPERPIXEL = 1;
    } else {
      Params.BITSPERSAMPLE = 8, Params.SAMPLESPERPIXEL = bits == 32 ? 4 : 3;
    }
    // An entry's size is one byte, so 256 cannot be stored and comes as 0; the header's size is
    // used then.
    W = E.Width ? E.Width : hw;
    H = E.Height ? E.Height : hh / 2;
    // The embedded header describes the pixels that follow; a directory entry that disagrees
    // with it, in either size, is the one that is wrong (the data is laid out for the header).
    if (hw > 0 && hh > 1 && hw < 2048 && hh < 2048 && (W != hw || H != hh / 2)) W = hw, H = hh / 2;
    if (W <= 0 || H <= 0 || W > 65536 || H > 65536)
      IECodecFail("%s: image size %d x %d is not valid", Name(), W, H);

    // The palette: 2^bits entries (black past what the file gives), so no index can leave it.
    Params.FreeColorMap();
    if (bits <= 8) {
      const int full = 1 << bits;
      int stored = full;
      // A cursor may store a shorter palette than its depth allows, and reading a full one would
      // eat into the pixel rows. With 4 bits and a count of 2, two entries are read and 14 stay
      // black. 255 counts as 256, which a byte cannot hold.
      if (Cursor && E.Colours) stored = std::min(full, E.Colours == 255 ? 256 : E.Colours);
      Pal.assign(size_t(full), TRGB{0, 0, 0});
      for (int i = 0; i < stored; i++) {
        uint8_t q[4];
        r.Read(q, 4, "ICO palette");
        // The file's order is blue, green, red and an unused byte; the fourth is read to keep step
        // and then ignored.
        Pal[i] = TRGB{q[0], q[1], q[2]};
      }
      Params.ColorMap = Pal;
      Params.COLORMAPCOUNT = full;
    }
    Params.WIDTH = W;
    Params.HEIGHT = H;
    if (Preview) return;

    // Rows are padded to 32 bits: at 24 bits a width of 5 takes 16 bytes, not 15. The product
    // needs 64 bits, as 65536 x 65536 at 32 bits a pixel is 2^34 bytes.
    const int64_t xorLen = int64_t(IEBitmapRowLen(W, bits, 32)) * H, andRow = IEBitmapRowLen(W, 1, 32);
    // Comes before the allocation, so that a header claiming a huge size is turned down without
    // first taking the memory for it.
    IECheckDataFits(xorLen, r.Remaining(), 1, "ICO pixel data");
    std::vector<uint8_t> xorData(static_cast<size_t>(xorLen));
    r.Read(xorData.data(), xorLen, "ICO pixel data");
    // The AND mask may be missing after 32-bit images; elsewhere it belongs to the image.
    std::vector<uint8_t> andData(size_t(andRow) * H, 0);
    // A mask cut short counts as missing. Up to 8 bits that is an error; 24 and 32-bit images go
    // on without it, and Decode looks at HaveAnd before using the mask for them.
    const bool haveAnd = r.ReadSome(andData.data(), int64_t(andData.size())) == int64_t(andData.size());
    if (!haveAnd && bits <= 8) IECodecFail("%s: the data ends inside the AND mask", Name());
    Decode(xorData, andData, haveAnd, Alpha, IgnoreAlpha);
  }

  void Decode(const std::vector<uint8_t>& Xor, const std::vector<uint8_t>& And, bool HaveAnd,
              std::unique_ptr<TIEMask>& Alpha, bool IgnoreAlpha)
  {
    // Two-colour images stay 1-bit when their colours are black and white (either way round);
    // other pairs go through the palette like the 4 and 8-bit ones.
    const TRGB black = CreateRGB(0, 0, 0), white = CreateRGB(255, 255, 255);
    // Pal is empty for 24 and 32-bit images, so the test of Bits has to come first. With white at
    // index 0 the stored bits mean the opposite of the 1-bit bitmap's and are flipped when copied.
    const bool inverted = Bits == 1 && Pal[0] == white && Pal[1] == black;
    const bool oneBit = Bits == 1 && (inverted || (Pal[0] == black && Pal[1] == white));
    Bmp->Allocate(W, H, oneBit ? ie1g : ie24RGB);
    if (!IgnoreAlpha) {
      if (!Alpha) Alpha = std::make_unique<TIEMask>();
      // Starts fully opaque; the loops below then write the transparent pixels. The full flag is
      // cleared here and settled again by SyncFull at the end.
      Alpha->AllocateBits(W, H, 8);
      Alpha->Fill(255);
      Alpha->SetFull(false);
    }
    const TRGB bg = Cursor ? Params.CUR_BACKGROUND : Params.ICO_BACKGROUND;
    const bool whiteBg = bg == CreateRGB(255, 255, 255);
    const int xorRow = IEBitmapRowLen(W, Bits, 32), andRow = IEBitmapRowLen(W, 1, 32);
    // 32-bit images whose alpha bytes are all 0 carry their transparency in the AND mask.
    bool alphaBytes = false;
    if (Bits == 32)
      for (size_t i = 3; i < Xor.size() && !alphaBytes; i += 4)
        alphaBytes = Xor[i] != 0;
    for (int fr = 0; fr < H; fr++) {
      const int y = H - 1 - fr;
      const uint8_t* x8 = &Xor[size_t(fr) * xorRow];
      const uint8_t* a8 = &And[size_t(fr) * andRow];
      // One bit a pixel, highest bit leftmost: x = 10 is bit 5 of byte 1. A set bit marks a
      // transparent pixel.
      auto andBit = [&](int x) { return (a8[x >> 3] >> (7 - (x & 7))) & 1; };
      uint8_t* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
      uint8_t* m = Alpha ? static_cast<uint8_t*>(Alpha->GetScanLine(y)) : nullptr;
      TRGB* px = reinterpret_cast<TRGB*>(row);
      // 0 stands for the black and white bitmap kept at 1 bit; the other cases write 24-bit
      // pixels, with case 1 left for two-colour palettes of other colours.
      switch (oneBit ? 0 : Bits) {
      case 0:
        for (int i = 0, n = (W + 7) / 8; i < n; i++)
          row[i] = inverted ? uint8_t(~x8[i]) : x8[i];
        for (int x = 0; x < W; x++) {
          if (!andBit(x)) continue;
          if (m) m[x] = 0;
          // A transparent pixel shows the background combined with its stored bit by XOR: over
          // white, bit 0 gives white and bit 1 black. Over other backgrounds the stored bit is
          // used as it is, as if the background were black.
          const bool v = ((x8[x >> 3] >> (7 - (x & 7))) & 1) ^ whiteBg;
          if (v)
            row[x >> 3] |= uint8_t(0x80 >> (x & 7));
          else
            row[x >> 3] &= uint8_t(~(0x80 >> (x & 7)));
        }
        break;
      case 1:
      case 4:
      case 8:
        for (int x = 0; x < W; x++) {
          // In 4-bit rows the left pixel of a pair is in the high half: x = 3 is the low half of
          // byte 1. The index is below 2^Bits, which is Pal's size.
          const int k = Bits == 8   ? x8[x]
                        : Bits == 4 ? (x8[x >> 1] >> (x & 1 ? 0 : 4)) & 15
                                    : (x8[x >> 3] >> (7 - (x & 7))) & 1;
          if (andBit(x)) {
            px[x] = bg;
            if (m) m[x] = 0;
          } else {
            px[x] = Pal[k];
          }
        }
        break;
      case 24:
        // The pixel bytes already have the bitmap's order. Unlike the palette cases, transparent
        // pixels keep their stored colour here, and the background is not painted in.
        std::memcpy(row, x8, size_t(W) * 3);
        if (m && HaveAnd)
          for (int x = 0; x < W; x++)
            if (andBit(x)) m[x] = 0;
        break;
      default:
        for (int x = 0; x < W; x++) {
          px[x] = TRGB{x8[4 * x], x8[4 * x + 1], x8[4 * x + 2]};
          // One non-zero alpha byte anywhere in the image makes the alpha bytes count for all its
          // pixels, and the AND mask is then ignored. Otherwise the mask decides, and without one
          // the pixel is opaque.
          if (m) m[x] = alphaBytes ? x8[4 * x + 3] : HaveAnd && andBit(x) ? 0 : 255;
        }
        break;
      }
    }
    if (Alpha) {
      // An image with no transparent pixel ends with a null Alpha, as in ReadPngImage.
      Alpha->SyncFull();
      if (Alpha->Full()) Alpha.reset();
    }
  }

  TStream* S;
  TIEBitmap* Bmp;
  TIOParamsVals& Params;
  TProgressRec& Prog;
  bool Cursor;
  // The chosen directory entry, filled by Run before either image reader is called.
  TEntry E;
  int W = 0, H = 0, Bits = 0;
  // 2^Bits colours for images of up to 8 bits, empty for deeper ones.
  std::vector<TRGB> Pal;
};

// ---- Writing ----

struct TIcoOut
{
  int Width = 0, Height = 0, Depth = 0;
  // What WriteDirectory needs to know of a written image. Offset is counted from the icon's first
  // byte, as Run expects when reading.
  int64_t Offset = 0, Size = 0;
};

// The depth asked by a bit count, or by the parameters for 0.
int DepthOf(int BitCount, const TIOParamsVals& P)
{
  switch (BitCount) {
  case 1:
  case 4:
  case 8:
  case 24:
  case 32:
    return BitCount;
  // Combinations not listed here give 8. A non-zero bit count that icons are not written with,
  // such as 16, ends in the default of 24.
  case 0:
    if (P.SAMPLESPERPIXEL == 3 && P.BITSPERSAMPLE == 8) return 24;
    if (P.SAMPLESPERPIXEL == 4 && P.BITSPERSAMPLE == 8) return 32;
    if (P.SAMPLESPERPIXEL == 1 && P.BITSPERSAMPLE == 1) return 1;
    if (P.SAMPLESPERPIXEL == 1 && P.BITSPERSAMPLE == 4) return 4;
    return 8;
  default:
    return 24;
  }
}

void Put(TStream* s, const void* p, int64_t n)
{
  IEWriteAll(s, p, n, "ICO writer");
}

// One image (the info header, palette, XOR rows and AND mask) of Work at Depth. Reserve0 keeps
// palette index 0 for transparent pixels (the single-bitmap writer does, the views' writer not).
TIcoOut WriteImage(TStream* s, int64_t Start, TIEBitmap* Work, int Depth, const TIOParamsVals& P,
                   bool Reserve0, std::vector<TRGB>* ColorMap)
{
  const int W = Work->GetWidth(), H = Work->GetHeight();
  // Offset is taken before the first byte of the image goes out; Size is worked out from it at the
  // end.
  TIcoOut out{W, H, Depth, s->Position() - Start, 0};
  std::unique_ptr<TIEBitmap> conv;
  TIEBitmap* src = Work;
  TRGB c0, c1;
  if (Depth == 1 && Work->GetPixelFormat() != ie1g) {
    // conv owns the converted copy for the rest of the function, while src points either to it or
    // to Work. Transparency is still taken from Work, so the copy need not carry an alpha channel.
    src = (conv = IEOneBitCopy(Work, c0, c1)).get();
  } else if (Depth != 1 && Work->GetPixelFormat() != ie24RGB) {
    src = (conv = IE24BitCopy(Work)).get();
  }
  TIEBitmap* alpha = Work->GetHasAlphaChannel() ? Work->GetAlphaChannel() : nullptr;
  const int xorRow = IEBitmapRowLen(W, Depth, 32), andRow = IEBitmapRowLen(W, 1, 32);
  uint8_t ih[40] = {};
  IEPut32LE(ih, 40);
  IEPut32LE(ih + 4, uint32_t(W));
  // Doubled to count the AND mask rows; ReadBitmapImage halves it again.
  IEPut32LE(ih + 8, uint32_t(H * 2));
  IEPut16LE(ih + 12, 1);
  IEPut16LE(ih + 14, uint32_t(Depth));
  // Both sets of rows: 32 x 32 at 24 bits is (96 + 4) * 32 = 3200 bytes.
  IEPut32LE(ih + 20, uint32_t(int64_t(xorRow + andRow) * H));
  // The reverse of Dpi: 72 / 2.54 * 100 rounds to 2835. The clamp keeps the result well within 32
  // bits.
  IEPut32LE(ih + 24, uint32_t(Round(std::clamp(P.DPIX, 0, 1000000) / 2.54 * 100)));
  IEPut32LE(ih + 28, uint32_t(Round(std::clamp(P.DPIY, 0, 1000000) / 2.54 * 100)));
  Put(s, ih, 40);

  std::vector<TRGB> pal;
  std::unique_ptr<TIEQuantizer> q;
  if (Depth == 1) {
    pal = {CreateRGB(0, 0, 0), CreateRGB(255, 255, 255)};
  } else if (Depth <= 8) {
    const int n = 1 << Depth, first = Reserve0 ? 1 : 0;
    pal.assign(size_t(n), TRGB{0, 0, 0});
    // With index 0 reserved at 4 bits, the quantizer works on pal[1] to pal[15] and pal[0] stays
    // black. It has to fill pal on construction, since the palette is copied and written straight
    // after.
    q = std::make_unique<TIEQuantizer>(src, pal.data() + first, n - first - 1, n - first, -1, 0);
    if (ColorMap) *ColorMap = pal;
  }
  for (const TRGB& c : pal) {
    const uint8_t e[4] = {c.b, c.g, c.r, 0};
    Put(s, e, 4);
  }
  // One buffer serves both loops below; for 1-bit images the two row lengths are equal, otherwise
  // the colour row sets the size.
  std::vector<uint8_t> row(static_cast<size_t>(std::max(xorRow, andRow)));
  for (int y = H - 1; y >= 0; y--) {
    // Clears the padding bytes, and gives the 4-bit case zeros to OR its halves into.
    std::fill(row.begin(), row.end(), 0);
    const auto* line = static_cast<const uint8_t*>(src->GetScanLine(y));
    const TRGB* px = reinterpret_cast<const TRGB*>(line);
    const uint8_t* a = alpha ? static_cast<const uint8_t*>(alpha->GetScanLine(y)) : nullptr;
    switch (Depth) {
    case 1:
      std::memcpy(row.data(), line, size_t(W + 7) / 8);
      break;
    case 24:
      std::memcpy(row.data(), line, size_t(W) * 3);
      break;
    case 32:
      for (int x = 0; x < W; x++) {
        row[4 * x] = px[x].b, row[4 * x + 1] = px[x].g, row[4 * x + 2] = px[x].r;
        row[4 * x + 3] = a ? a[x] : 255;
      }
      break;
    default:
      for (int x = 0; x < W; x++) {
        int k = std::max(0, q->GetRGBIndex(px[x]));
        // The quantizer's indexes start at pal[1], so its index 3 is stored as 4. Any pixel that
        // is not fully opaque gets index 0.
        if (Reserve0) k = a && a[x] < 255 ? 0 : k + 1;
        if (Depth == 8)
          row[x] = uint8_t(k);
        else
          row[x >> 1] |= uint8_t((k & 15) << (x & 1 ? 0 : 4));
      }
      break;
    }
    Put(s, row.data(), xorRow);
  }
  for (int y = H - 1; y >= 0; y--) {
    std::fill(row.begin(), row.end(), 0);
    // The mask has one bit, so partly transparent pixels are marked transparent too. Without an
    // alpha channel the rows are still written, all zero, because readers expect them.
    if (alpha) {
      const auto* a = static_cast<const uint8_t*>(alpha->GetScanLine(y));
      for (int x = 0; x < W; x++)
        if (a[x] < 255) row[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }
    Put(s, row.data(), andRow);
  }
  out.Size = s->Position() - Start - out.Offset;
  return out;
}

// Runs after the images, when their offsets and sizes are known, and overwrites the zeroed entries
// from WriteIconHeader. Images must therefore have as many items as that call was given. The
// stream ends up after the last image again.
void WriteDirectory(TStream* s, int64_t Start, const std::vector<TIcoOut>& Images)
{
  const int64_t end = s->Position();
  s->SetPosition(Start + 6);
  for (const TIcoOut& im : Images) {
    uint8_t e[16] = {};
    // 256 becomes 0 in a byte, which the reader takes as a sign to use the image header's size.
    e[0] = uint8_t(im.Width);
    e[1] = uint8_t(im.Height);
    const bool direct = im.Depth >= 24;
    // 4 bits give 16 colours; 8 bits would give 256, which is capped at 255 to fit the byte, and
    // BitsForColours turns 255 back into 8.
    e[2] = direct ? 0 : uint8_t(std::min(1 << im.Depth, 255));
    IEPut16LE(e + 4, direct ? 1 : 0);
    IEPut16LE(e + 6, direct ? uint32_t(im.Depth) : 0);
    IEPut32LE(e + 8, uint32_t(im.Size));
    IEPut32LE(e + 12, uint32_t(im.Offset));
    Put(s, e, 16);
  }
  s->SetPosition(end);
}

// Writes the 6-byte header and Count zeroed entries to hold the directory's place. Returns the
// start position, from which offsets are measured. The count field has 16 bits, hence the upper
// limit.
int64_t WriteIconHeader(TStream* s, size_t Count)
{
  if (Count == 0 || Count > 65535) IECodecFail("ICO writer: %zu images", Count);
  const int64_t start = s->Position();
  uint8_t h[6] = {0, 0, 1, 0, 0, 0};
  IEPut16LE(h + 4, uint32_t(Count));
  Put(s, h, 6);
  std::vector<uint8_t> dir(Count * 16, 0);
  Put(s, dir.data(), int64_t(dir.size()));
  return start;
}

void WriteIcons(TStream* s, TIEBitmap* Bmp, TIOParamsVals& P, TProgressRec& Prog,
                const std::vector<TIOICOSize>& Sizes, const std::vector<int32_t>& BitCounts)
{
  // Everything is checked before the first byte goes out: a refused icon leaves no partial file.
  if (Bmp->GetWidth() <= 0 || Bmp->GetHeight() <= 0)
    IECodecFail("ICO writer: the image is %d x %d, it has no pixels to write", Bmp->GetWidth(),
                Bmp->GetHeight());
  for (const TIOICOSize& z : Sizes)
    if (z.Width <= 0 || z.Height <= 0 || z.Width > 256 || z.Height > 256)
      IECodecFail("ICO writer: size %d x %d is not 1 to 256", z.Width, z.Height);
  const int64_t start = WriteIconHeader(s, Sizes.size());
  P.FreeColorMap();
  // Makes DepthOf choose 1 bit for sizes without a bit count of their own; a count given in
  // BitCounts still wins.
  if (Bmp->GetPixelFormat() != ie24RGB) P.BITSPERSAMPLE = P.SAMPLESPERPIXEL = 1;
  // The work image: a copy at each size, so the caller's image is never touched.
  TIEBitmap source, original;
  source.Assign(Bmp);
  original.Assign(Bmp);
  const TResampleFilter filter = Bmp->GetPixelFormat() == ie1g ? rfNone : rfFastLinear;
  std::vector<TIcoOut> images;
  for (size_t i = 0; i < Sizes.size(); i++) {
    // Leaves before WriteDirectory, so after an abort the directory entries stay zero.
    if (Prog.Aborted()) return;
    if (Prog.fOnProgress) Prog.Report(int32_t(i * 100 / Sizes.size()));
    const int w = Sizes[i].Width, h = Sizes[i].Height;
    TIEBitmap work(w, h, source.GetPixelFormat());
    if (w == source.GetWidth() && h == source.GetHeight())
      work.Assign(&original); // nothing to resample: the pixels stay as they are
    else
      _IEResampleIEBitmap(&source, &work, filter, nullptr, nullptr);
    // BitCounts may be shorter than Sizes: sizes past its end pass 0, which leaves the depth to
    // the parameters.
    const int depth = DepthOf(i < BitCounts.size() ? BitCounts[i] : 0, P);
    // The parameters end up with the palette of the last 4 or 8-bit image; images of other depths
    // leave the map alone.
    images.push_back(
        WriteImage(s, start, &work, depth, P, true, depth == 4 || depth == 8 ? &P.ColorMap : nullptr));
    P.COLORMAPCOUNT = int32_t(P.ColorMap.size());
  }
  WriteDirectory(s, start, images);
}

// Writes the bitmaps at their own sizes, with no resampling, and takes depth and resolution from
// each one's parameters. Index 0 is an ordinary colour here, so in palette images transparency
// rests on the AND mask alone.
void WriteIcons2(TStream* s, const std::vector<TIEIcoImage>& Images, TProgressRec& Prog)
{
  for (size_t i = 0; i < Images.size(); i++) {
    const int w = Images[i].Bitmap->GetWidth(), h = Images[i].Bitmap->GetHeight();
    if (w <= 0 || h <= 0 || w > 256 || h > 256)
      IECodecFail("ICO writer: image %zu is %d x %d, not 1 to 256", i, w, h);
  }
  const int64_t start = WriteIconHeader(s, Images.size());
  std::vector<TIcoOut> out;
  for (size_t i = 0; i < Images.size(); i++) {
    if (Prog.Aborted()) return;
    if (Prog.fOnProgress) Prog.Report(int32_t(i * 100 / Images.size()));
    TIEBitmap* b = Images[i].Bitmap;
    TIOParamsVals& p = *Images[i].Params;
    if (b->GetPixelFormat() != ie24RGB) p.BITSPERSAMPLE = p.SAMPLESPERPIXEL = 1;
    p.FreeColorMap();
    out.push_back(WriteImage(s, start, b, DepthOf(0, p), p, false, nullptr));
  }
  WriteDirectory(s, start, out);
}

} // namespace

// Counts the leading entries that can be used and puts the stream back where it was. The count
// ends at an entry that is cut off, points past the stream or repeats an earlier offset; a short
// header gives 0.
int32_t _EnumICOImStream(TStream* Stream)
{
  const int64_t p = Stream->Position();
  uint8_t h[6];
  int32_t n = 0;
  if (Stream->Read(h, 6) == 6) {
    const int count = IEGet16LE(h + 4);
    std::vector<uint8_t> dir(size_t(count) * 16);
    const int64_t got = std::max<int64_t>(0, Stream->Read(dir.data(), int64_t(dir.size())));
    const int64_t size = Stream->Size();
    std::vector<uint32_t> seen;
    // A directory cut short still counts its whole entries: 40 bytes read allow 2.
    for (; n < count && (n + 1) * 16 <= got; n++) {
      const uint32_t offset = ParseEntry(&dir[size_t(n) * 16]).Offset;
      if (p + int64_t(offset) >= size) break;
      seen.push_back(offset);
    }
    // Sorted offsets that repeat: the count ends before the later of the two entries.
    std::vector<int32_t> order(static_cast<size_t>(n));
    for (int32_t i = 0; i < n; i++)
      order[size_t(i)] = i;
    // Being stable, the sort keeps entries with equal offsets in directory order, so the second of
    // two neighbours is the later one.
    std::stable_sort(order.begin(), order.end(),
                     [&](int32_t a, int32_t b) { return seen[size_t(a)] < seen[size_t(b)]; });
    // Offsets 100, 300, 100, 500 sort to entries 0, 2, 1, 3. Entries 0 and 2 match, so the count
    // drops from 4 to 2.
    for (size_t k = 1; k < order.size(); k++)
      if (seen[size_t(order[k])] == seen[size_t(order[k - 1])]) n = std::min(n, order[k]);
  }
  Stream->SetPosition(p);
  return n;
}

void ICOReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                   TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha)
{
  IERunCodec(Progress, [&] {
    TIconReader(Stream, Bitmap, Params, Progress, false).Run(Preview, AlphaChannel, IgnoreAlpha);
  });
}

void CURReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, bool Preview,
                   TProgressRec& Progress, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha)
{
  IERunCodec(Progress, [&] {
    // The true flag selects the cursor rules: type 2 is accepted, the hot spot is read, the CUR_
    // parameters are used and a BMP in the stream is not.
    TIconReader(Stream, Bitmap, Params, Progress, true).Run(Preview, AlphaChannel, IgnoreAlpha);
  });
}

void ICOWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    const std::vector<TIOICOSize>& Sizes, const std::vector<int32_t>& BitCounts)
{
  IERunCodec(Progress, [&] { WriteIcons(Stream, Bitmap, Params, Progress, Sizes, BitCounts); });
}

void ICOWriteStream2(TStream* Stream, const std::vector<TIEIcoImage>& Images, TProgressRec& Progress)
{
  IERunCodec(Progress, [&] { WriteIcons2(Stream, Images, Progress); });
}
