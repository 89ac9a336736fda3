// TIFF writer: one page, as a new little-endian TIFF or linked into an existing one.
//
// The page is written in the order the data is produced: the values longer than 4 bytes as
// their tags are added (the entry keeps their position), the strips, the arrays of strip
// offsets and counts, and last the directory, its entries sorted by tag, on an even position.
// A new file gets its 8-byte header rewritten at the end; an appended page is linked in by
// rewriting the link that pointed at the page it goes before. Offsets are stream positions.
// Pitfalls: the record may ask for more than the bitmap holds (its bits and samples are brought
// in line with what is written); strips stay near 512 KiB but never hold less than a row.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <libdeflate.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iemarkers.h"
#include "imaging/core/ieparallel.h"
#include "imaging/core/iequantizer.h"
#include "imaging/core/ietagshandler.h"
#include "imaging/core/iezlib.h"
#include "imaging/core/tiffdir.h"
#include "imaging/formats/jpeg.h"
#include "imaging/formats/tifccitt.h"
#include "imaging/formats/tiff.h"
#include "imaging/formats/tiflzw.h"
#include "imaging/iobase/iecolorconvert.h"
#include "imaging/iobase/ieioglobals.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {

enum TState
{
  stBlackIsZero = 1,
  stRGB = 2,
  stPalette = 3,
  stCMYK = 5,
  stYCbCr = 6,
  stCIELab = 8
};

// The directory being built: 12-byte entries in little-endian order.
class TTagList
{
public:
  TTagList(TStream* S, std::atomic<bool>& Aborting) : FS(S), FAborting(Aborting) {}

  void Write(const void* Data, int64_t Count) { SafeStreamWrite(FS, FAborting, Data, Count); }
  void Add(uint16_t Tag, uint16_t Type, uint32_t Count, const std::vector<uint8_t>& Value)
  {
    TTIFFTAG t{Tag, Type, Count, 0};
    if (Value.size() <= 4) {
      uint8_t v[4] = {};
      std::memcpy(v, Value.data(), Value.size());
      t.DataPos = IEGet32(v, true);
    } else {
      t.DataPos = uint32_t(FS->Position());
      Write(Value.data(), int64_t(Value.size()));
      if (Value.size() & 1) Write("", 1); // values start on even positions
    }
    for (auto& e : FEntries)
      if (e.IdTag == Tag) {
        e = t;
        return;
      }
    FEntries.push_back(t);
  }
  void Shorts(uint16_t Tag, const std::vector<uint32_t>& V)
  {
    std::vector<uint8_t> b(V.size() * 2);
    for (size_t i = 0; i < V.size(); i++)
      IEPut16(&b[i * 2], uint16_t(V[i]), true);
    Add(Tag, 3, uint32_t(V.size()), b);
  }
  void Short(uint16_t Tag, uint32_t V) { Shorts(Tag, {V}); }
  void Longs(uint16_t Tag, const std::vector<uint32_t>& V)
  {
    std::vector<uint8_t> b(V.size() * 4);
    for (size_t i = 0; i < V.size(); i++)
      IEPut32(&b[i * 4], V[i], true);
    Add(Tag, 4, uint32_t(V.size()), b);
  }
  void Long(uint16_t Tag, uint32_t V) { Longs(Tag, {V}); }
  // A SHORT, or a LONG for values a SHORT cannot hold.
  void Integer(uint16_t Tag, int64_t V)
  {
    if (V >= 0 && V <= 65535) {
      Short(Tag, uint32_t(V));
    } else {
      Long(Tag, uint32_t(V));
    }
  }
  void Rationals(uint16_t Tag, const std::vector<double>& V, bool Signed = false)
  {
    std::vector<uint8_t> b(V.size() * 8);
    for (size_t i = 0; i < V.size(); i++) {
      // The denominator starts at 1,000,000 and shrinks while the numerator would not fit.
      double v = std::isfinite(V[i]) ? V[i] : 0;
      if (!Signed) v = std::fabs(v);
      uint32_t den = 1000000;
      while (den > 1 && std::fabs(v) * den > 2147483640.0)
        den /= 10;
      const double num = std::clamp(std::nearbyint(v * den), Signed ? -2147483648.0 : 0.0,
                                    Signed ? 2147483647.0 : 4294967295.0);
      IEPut32(&b[i * 8], Signed ? uint32_t(int32_t(num)) : uint32_t(num), true);
      IEPut32(&b[i * 8 + 4], den, true);
    }
    Add(Tag, Signed ? 10 : 5, uint32_t(V.size()), b);
  }
  void Rational(uint16_t Tag, double V) { Rationals(Tag, {V}); }
  // ASCII with its terminating NUL, as readers require; an empty text adds nothing.
  void Ascii(uint16_t Tag, const std::string& Text)
  {
    if (Text.empty()) return;
    std::vector<uint8_t> b(Text.begin(), Text.end());
    b.push_back(0);
    Add(Tag, 2, uint32_t(b.size()), b);
  }
  // UTF-16 little-endian text of the XP tags, as BYTE values with a final 0 character.
  void Utf16(uint16_t Tag, const std::u16string& Text)
  {
    if (Text.empty()) return;
    std::vector<uint8_t> b;
    for (char16_t c : Text)
      b.push_back(uint8_t(c)), b.push_back(uint8_t(c >> 8));
    b.push_back(0), b.push_back(0);
    Add(Tag, 1, uint32_t(b.size()), b);
  }
  // Writes the sorted directory at an even position; returns that position.
  int64_t WriteDirectory(uint32_t Next)
  {
    if (FS->Position() & 1) Write("", 1);
    const int64_t at = FS->Position();
    std::sort(FEntries.begin(), FEntries.end(),
              [](const TTIFFTAG& a, const TTIFFTAG& b) { return a.IdTag < b.IdTag; });
    std::vector<uint8_t> d(2 + FEntries.size() * 12 + 4);
    IEPut16(d.data(), uint16_t(FEntries.size()), true);
    for (size_t i = 0; i < FEntries.size(); i++) {
      uint8_t* p = &d[2 + i * 12];
      IEPut16(p, FEntries[i].IdTag, true);
      IEPut16(p + 2, FEntries[i].DataType, true);
      IEPut32(p + 4, FEntries[i].DataNum, true);
      IEPut32(p + 8, FEntries[i].DataPos, true);
    }
    IEPut32(&d[d.size() - 4], Next, true);
    Write(d.data(), int64_t(d.size()));
    return at;
  }
  bool Empty() const { return FEntries.empty(); }

private:
  TStream* FS;
  std::atomic<bool>& FAborting;
  std::vector<TTIFFTAG> FEntries;
};

// libdeflate's level 6 matches zlib's default in size and runs about three times faster; a strip
// is deflated whole, so the one-shot call fits. One compressor and one pair of strip buffers are
// kept per thread for the next strip (buffers past 16 MiB are given back). An encoder holds them
// for as long as it lives: a save started meanwhile on the same thread (from a progress event)
// finds none kept and makes its own, rather than emptying this strip.
struct TStripDeflater
{
  struct TFree
  {
    void operator()(libdeflate_compressor* C) const { libdeflate_free_compressor(C); }
  };
  std::unique_ptr<libdeflate_compressor, TFree> Compressor{libdeflate_alloc_compressor(4)};
  std::vector<uint8_t> Strip, Out;
};
std::unique_ptr<TStripDeflater>& KeptDeflater()
{
  thread_local std::unique_ptr<TStripDeflater> d;
  return d;
}
std::unique_ptr<TStripDeflater> TakeDeflater()
{
  std::unique_ptr<TStripDeflater> d = std::move(KeptDeflater());
  if (!d) d = std::make_unique<TStripDeflater>();
  if (!d->Compressor) throw EZCompressionError("TIFF writer: Deflate could not start");
  d->Strip.clear();
  return d;
}
void KeepDeflater(std::unique_ptr<TStripDeflater> D)
{
  std::unique_ptr<TStripDeflater>& kept = KeptDeflater();
  if (!kept) kept = std::move(D);
}

// One strip's encoder: rows in, compressed bytes out to the stream.
class TStripEncoder
{
public:
  TStripEncoder(TStream* S, int Compression, bool T4TwoD, int FillOrder, TTIFFLZWCompFunc Lzw,
                std::atomic<bool>& Aborting, int Width)
      : FS(S), FComp(Compression), FTwoD(T4TwoD), FFill(FillOrder), FLzw(Lzw), FAborting(Aborting),
        FWidth(Width)
  {
    if (FComp == 8) FDeflater = TakeDeflater();
  }
  ~TStripEncoder()
  {
    if (FLzwHandle) FLzw(nullptr, 0, FS, FLzwHandle);
    if (FDeflater) KeepDeflater(std::move(FDeflater));
  }
  TStripEncoder(const TStripEncoder&) = delete;
  TStripEncoder& operator=(const TStripEncoder&) = delete;

  void Row(const uint8_t* Data, size_t Bytes)
  {
    switch (FComp) {
    case 2:
      CCITTHuffmanPutLine(Data, FWidth, FS, FFill, FAborting);
      break;
    case 3:
      if (FTwoD) {
        CCITTHuffmanPutLineG32D(Data, FWidth, FS, FFill, FAborting, FRef, FBits, FByte);
      } else {
        CCITTHuffmanPutLineG3(Data, FWidth, FS, FFill, FAborting, FBits, FByte);
      }
      break;
    case 4:
      CCITTHuffmanPutLineG4(Data, FWidth, FS, FFill, FAborting, FRef, FBits, FByte);
      break;
    case 5:
      FLzw(Data, int32_t(Bytes), FS, FLzwHandle);
      break;
    case 8:
      FDeflater->Strip.insert(FDeflater->Strip.end(), Data, Data + Bytes);
      break;
    case 32773:
      PackBits(Data, Bytes);
      break;
    default:
      SafeStreamWrite(FS, FAborting, Data, int64_t(Bytes));
      break;
    }
  }
  void Finish()
  {
    switch (FComp) {
    case 3:
      if (FTwoD) {
        CCITTHuffmanPutLineG32D(nullptr, FWidth, FS, FFill, FAborting, FRef, FBits, FByte);
      } else {
        CCITTHuffmanPutLineG3(nullptr, FWidth, FS, FFill, FAborting, FBits, FByte);
      }
      break;
    case 4:
      CCITTHuffmanPutLineG4(nullptr, FWidth, FS, FFill, FAborting, FRef, FBits, FByte);
      break;
    case 5:
      if (FLzwHandle) FLzw(nullptr, 0, FS, FLzwHandle);
      break;
    case 8:
      Deflate();
      break;
    default:
      break;
    }
  }

private:
  // The strip gathered by Row as one zlib stream.
  void Deflate()
  {
    TStripDeflater& d = *FDeflater;
    libdeflate_compressor* c = d.Compressor.get();
    d.Out.resize(libdeflate_zlib_compress_bound(c, d.Strip.size()));
    const size_t n = libdeflate_zlib_compress(c, d.Strip.data(), d.Strip.size(), d.Out.data(), d.Out.size());
    if (n == 0) throw EZCompressionError("TIFF writer: Deflate failed");
    SafeStreamWrite(FS, FAborting, d.Out.data(), int64_t(n));
    constexpr size_t kKeep = size_t(16) << 20;
    if (d.Strip.capacity() > kKeep) std::vector<uint8_t>().swap(d.Strip);
    if (d.Out.capacity() > kKeep) std::vector<uint8_t>().swap(d.Out);
  }
  // Runs of 4 to 128 equal bytes as repeats, the rest as literal blocks of up to 128 bytes.
  void PackBits(const uint8_t* D, size_t N)
  {
    std::vector<uint8_t>& o = FOut;
    o.clear();
    size_t i = 0, lit = 0;
    auto flushLiteral = [&](size_t end) {
      while (lit < end) {
        const size_t k = std::min<size_t>(128, end - lit);
        o.push_back(uint8_t(k - 1));
        o.insert(o.end(), D + lit, D + lit + k);
        lit += k;
      }
    };
    while (i < N) {
      size_t run = 1;
      while (i + run < N && run < 128 && D[i + run] == D[i])
        run++;
      if (run >= 4) {
        flushLiteral(i);
        o.push_back(uint8_t(1 - int(run)));
        o.push_back(D[i]);
        i += run;
        lit = i;
      } else {
        i += run;
      }
    }
    flushLiteral(N);
    SafeStreamWrite(FS, FAborting, o.data(), int64_t(o.size()));
  }

  TStream* FS;
  int FComp;
  bool FTwoD;
  int FFill;
  TTIFFLZWCompFunc FLzw;
  std::atomic<bool>& FAborting;
  int FWidth;
  intptr_t FLzwHandle = 0;
  std::vector<uint8_t> FRef, FOut;
  std::unique_ptr<TStripDeflater> FDeflater;
  int FBits = 0;
  uint8_t FByte = 0;
};

struct TPagePlan
{
  int Compression = 1;
  bool TwoD = false;
  int FillOrder = 1;
  int Predictor = 1;
  int Bits = 8;
  TState State = stRGB;
  bool Invert = false; // CCITT: black pixels as 1 bits
  bool Alpha = false;  // a fourth sample from the alpha channel
  int Samples = 3;
  TTIFFLZWCompFunc Lzw = nullptr;
  std::unique_ptr<TIEQuantizer> Quantizer;
  TRGB Map[256]{};
  int MapCount = 0;
};

// Rows of the page in the layout of the tags: the bitmap's pixels by format and state.
class TRowMaker
{
public:
  TRowMaker(TIEBitmap* B, TPagePlan& S, TIOParamsVals& P) : FB(B), FS(S), FP(P)
  {
    FRowBytes = (int64_t(B->GetWidth()) * S.Bits * S.Samples + 7) / 8;
    FRow.resize(size_t(FRowBytes) + 16);
  }
  size_t RowBytes() const { return size_t(FRowBytes); }
  const uint8_t* Row(int Y);

private:
  void Pack(const uint8_t* Values, int N, int Bits);
  TIEBitmap* FB;
  TPagePlan& FS;
  TIOParamsVals& FP;
  int64_t FRowBytes;
  std::vector<uint8_t> FRow, FWork;
};

void TRowMaker::Pack(const uint8_t* V, int N, int Bits)
{
  std::memset(FRow.data(), 0, size_t(FRowBytes));
  int64_t bit = 0;
  for (int i = 0; i < N; i++, bit += Bits) {
    const uint32_t v = V[i] & ((1u << Bits) - 1);
    const int shift = 16 - Bits - int(bit & 7);
    const uint32_t two = v << shift;
    FRow[size_t(bit >> 3)] |= uint8_t(two >> 8);
    if ((two & 0xFF) && size_t(bit >> 3) + 1 < FRow.size()) FRow[size_t(bit >> 3) + 1] |= uint8_t(two);
  }
}

const uint8_t* TRowMaker::Row(int Y)
{
  const int w = FB->GetWidth();
  const auto* src = static_cast<const uint8_t*>(FB->GetScanLine(Y));
  uint8_t* o = FRow.data();
  switch (FB->GetPixelFormat()) {
  case ie1g:
    std::memcpy(o, src, size_t(FRowBytes));
    if (FS.Invert)
      for (int64_t i = 0; i < FRowBytes; i++)
        o[i] = uint8_t(~o[i]);
    return o;
  case ie8g:
  case ie8p:
  case ie16g: {
    const bool p16 = FB->GetPixelFormat() == ie16g;
    const auto* s16 = reinterpret_cast<const uint16_t*>(src);
    FWork.resize(size_t(w));
    if (FS.State == stPalette) {
      for (int x = 0; x < w; x++)
        FWork[size_t(x)] = uint8_t(std::max(0, FS.Quantizer->GetRGBIndex(FB->GetPixels(x, Y))));
    } else {
      // Gray: the value at the written depth (a palette image's entries by their gray).
      for (int x = 0; x < w; x++) {
        const int g16 = p16                            ? s16[x]
                        : FB->GetPixelFormat() == ie8p ? FB->GetPalette(src[x]).g * 257
                                                       : src[x] * 257;
        if (FS.Bits == 16) {
          reinterpret_cast<uint16_t*>(o)[x] = uint16_t(g16);
        } else {
          // Rounded to the nearest level: cutting the low bits darkens every gray a step.
          const uint32_t top = (1u << FS.Bits) - 1;
          FWork[size_t(x)] = uint8_t((uint32_t(g16) * top + 32767) / 65535);
        }
      }
      if (FS.Bits == 16) return o;
    }
    if (FS.Bits == 8) {
      std::memcpy(o, FWork.data(), size_t(w));
    } else {
      Pack(FWork.data(), w, FS.Bits);
    }
    return o;
  }
  case ie24RGB: {
    const auto* px = reinterpret_cast<const TRGB*>(src);
    switch (FS.State) {
    case stCMYK:
      IEConvertColorFunction(const_cast<uint8_t*>(src), iecmsBGR, o, iecmsCMYK, w, &FP);
      for (int64_t i = 0; i < int64_t(w) * 4; i++)
        o[i] = uint8_t(255 - o[i]);
      return o;
    case stCIELab:
      IEConvertColorFunction(const_cast<uint8_t*>(src), iecmsBGR, o, iecmsCIELab, w, &FP);
      return o;
    case stBlackIsZero:
    case stPalette: {
      FWork.resize(size_t(w));
      if (FS.State == stBlackIsZero && FS.Quantizer->Way() == 3 && FS.Bits < 8) {
        // A gray picture's levels, rounded to the nearest as those of an 8-bit gray image are:
        // the quantizer's ramp is a palette's, not the page's even steps from black to white.
        const uint32_t top = (1u << FS.Bits) - 1;
        for (int x = 0; x < w; x++)
          FWork[size_t(x)] = uint8_t((px[x].r * 257u * top + 32767) / 65535);
        Pack(FWork.data(), w, FS.Bits);
        return o;
      }
      if (FS.Bits == 16) {
        for (int x = 0; x < w; x++)
          reinterpret_cast<uint16_t*>(o)[x] = uint16_t(std::max(0, FS.Quantizer->GetRGBIndex(px[x])) * 257);
        return o;
      }
      for (int x = 0; x < w; x++)
        FWork[size_t(x)] = uint8_t(std::max(0, FS.Quantizer->GetRGBIndex(px[x])));
      if (FS.Bits == 8) {
        std::memcpy(o, FWork.data(), size_t(w));
      } else {
        Pack(FWork.data(), w, FS.Bits);
      }
      return o;
    }
    default: {
      const uint8_t* alpha =
          FS.Alpha ? static_cast<const uint8_t*>(FB->GetAlphaChannel()->GetScanLine(Y)) : nullptr;
      const int n = FS.Alpha ? 4 : 3;
      for (int x = 0; x < w; x++) {
        uint8_t* q = o + size_t(x) * n;
        q[0] = px[x].r, q[1] = px[x].g, q[2] = px[x].b;
        if (alpha) q[3] = alpha[x];
      }
      if (FS.Predictor == 2)
        for (int64_t i = int64_t(w) * n - 1; i >= n; i--)
          o[i] = uint8_t(o[i] - o[i - n]);
      return o;
    }
    }
  }
  case ieCMYK:
    for (int64_t i = 0; i < int64_t(w) * 4; i++)
      o[i] = uint8_t(255 - src[i]);
    return o;
  case ie48RGB:
    std::memcpy(o, src, size_t(w) * 6);
    return o;
  default:
    std::memset(o, 0, size_t(FRowBytes));
    return o;
  }
}

// ---- preparing the image and the record ----

// A gray picture at one bit: each pixel takes the nearer of black and white, as its rows at 2 and
// 4 bits take the nearest level. Null for a colour picture (which keeps the bitmap's threshold at
// its median contrast) and for a bitmap whose dither method asks for dots.
std::unique_ptr<TIEBitmap> NearestLevelOneBit(TIEBitmap* B)
{
  const TIEPixelFormat pf = B->GetPixelFormat();
  const bool gray = pf == ie8g || pf == ie16g || ((pf == ie8p || pf == ie24RGB) && B->IsGrayScale());
  if (!gray || B->DitherMethod() != ieThreshold) return nullptr;
  const int w = B->GetWidth(), h = B->GetHeight();
  auto out = std::make_unique<TIEBitmap>();
  out->SetLocation(ieMemory);
  out->Allocate(w, h, ie1g);
  std::vector<uint16_t> level(static_cast<size_t>(w));
  for (int y = 0; y < h; y++) {
    const auto* src = static_cast<const uint8_t*>(B->GetScanLine(y));
    for (int x = 0; x < w; x++)
      level[size_t(x)] = pf == ie16g     ? reinterpret_cast<const uint16_t*>(src)[x]
                         : pf == ie8p    ? uint16_t(B->GetPalette(src[x]).g * 257)
                         : pf == ie24RGB ? uint16_t(src[3 * size_t(x)] * 257)
                                         : uint16_t(src[x] * 257);
    auto* d = static_cast<uint8_t*>(out->GetScanLine(y));
    std::memset(d, 0, size_t(out->GetRowLen()));
    // White (a 1 bit) from half of 65535 up: 128 of 8 bits and above.
    for (int x = 0; x < w; x++)
      if (level[size_t(x)] >= 32768) d[x >> 3] |= uint8_t(0x80 >> (x & 7));
  }
  return out;
}

// The image as it will be written: the caller's bitmap or a converted copy in Owned.
TIEBitmap* Prepare(TIEBitmap* B, TIOParamsVals& P, std::unique_ptr<TIEBitmap>& Owned)
{
  auto copyAs = [&](TIEPixelFormat f) {
    Owned = std::make_unique<TIEBitmap>();
    Owned->SetLocation(ieMemory);
    Owned->Assign(B);
    Owned->SetPixelFormat(f);
    return Owned.get();
  };
  const TIEPixelFormat pf = B->GetPixelFormat();
  const bool bilevel = P.BITSPERSAMPLE == 1 && P.SAMPLESPERPIXEL == 1;
  if (!bilevel && pf == ie1g) return copyAs(ie24RGB);
  if (bilevel && pf != ie1g) {
    TRGB c1, c2;
    TIEBitmap* two = IEOneBitOfFewColours(B, c1, c2);
    if (two) {
      Owned.reset(two);
      return two;
    }
    Owned = NearestLevelOneBit(B);
    if (Owned) return Owned.get();
    return copyAs(ie1g);
  }
  // Formats the rows cannot carry, or one-sample formats asked for several samples.
  if (pf == ie32f || pf == ieCIELab) return copyAs(ie24RGB);
  const bool onePlane =
      P.SAMPLESPERPIXEL == 1 && ((P.BITSPERSAMPLE >= 2 && P.BITSPERSAMPLE <= 8) || P.BITSPERSAMPLE == 16);
  if ((pf == ie8g || pf == ie8p || pf == ie16g) && !onePlane) return copyAs(ie24RGB);
  // A palette of more entries than the depth holds is indexed anew from the colours: its own
  // indexes do not fit the depth's bits.
  if (pf == ie8p && P.BITSPERSAMPLE < 8 && B->GetPaletteLen() > (1 << P.BITSPERSAMPLE))
    return copyAs(ie24RGB);
  if ((pf == ieCMYK || pf == ie48RGB) && P.SAMPLESPERPIXEL == 1) return copyAs(ie24RGB);
  return B;
}

void Normalise(TIEBitmap* B, TIOParamsVals& P)
{
  TIOTIFFPhotometInterpret& ph = P.TIFF_PHOTOMETINTEPRET;
  if (ph == ioTIFF_RGBPALETTE && P.SAMPLESPERPIXEL > 1) ph = ioTIFF_RGB;
  if (B && B->GetPixelFormat() == ie48RGB) P.SAMPLESPERPIXEL = 3, P.BITSPERSAMPLE = 16, ph = ioTIFF_RGB;
  if (P.BITSPERSAMPLE > 8 && P.SAMPLESPERPIXEL > 1)
    P.SAMPLESPERPIXEL = 3, P.BITSPERSAMPLE = 8, ph = ioTIFF_RGB;
  if ((ph == ioTIFF_WHITEISZERO || ph == ioTIFF_BLACKISZERO) && P.BITSPERSAMPLE == 8 &&
      P.SAMPLESPERPIXEL == 3)
    ph = ioTIFF_RGB;
  if (ph == ioTIFF_RGB && P.SAMPLESPERPIXEL == 1 && P.BITSPERSAMPLE == 1) ph = ioTIFF_BLACKISZERO;
  if (ph == ioTIFF_YCBCR && P.TIFF_COMPRESSION != ioTIFF_JPEG) ph = ioTIFF_RGB;
  if (ph == ioTIFF_RGB && P.SAMPLESPERPIXEL > 3) P.SAMPLESPERPIXEL = 3;
  if (B && B->GetPixelFormat() == ie48RGB) P.SAMPLESPERPIXEL = 3, P.BITSPERSAMPLE = 16, ph = ioTIFF_RGB;
  if (B && B->GetPixelFormat() == ieCMYK) P.SAMPLESPERPIXEL = 4, P.BITSPERSAMPLE = 8, ph = ioTIFF_CMYK;
}

TState StateOf(TIOTIFFPhotometInterpret Ph)
{
  switch (Ph) {
  case ioTIFF_WHITEISZERO:
  case ioTIFF_BLACKISZERO:
    return stBlackIsZero;
  case ioTIFF_RGBPALETTE:
    return stPalette;
  case ioTIFF_CMYK:
    return stCMYK;
  case ioTIFF_CIELAB:
    return stCIELab;
  default:
    return stRGB;
  }
}

// ---- appending ----

// Walks an existing little-endian TIFF: the position of the link to rewrite (the one pointing
// at page Index, or the chain's end) and the offset it holds; returns the page count after the
// insertion, 0 when the stream holds no little-endian TIFF.
int32_t FindLink(TStream* S, int32_t Index, int64_t& LinkAt, uint32_t& Old)
{
  const int64_t start = S->Position();
  uint8_t h[4];
  if (S->Read(h, 4) != 4 || h[0] != 'I' || h[1] != 'I') return 0;
  const int64_t size = S->Size();
  int64_t link = start + 4;
  std::unordered_set<int64_t> visited; // a chain that loops ends where it comes back
  bool found = false;
  int32_t n = 0;
  for (;;) {
    uint8_t b[4];
    S->SetPosition(link);
    if (S->Read(b, 4) != 4) return 0;
    const uint32_t off = IEGet32(b, true);
    const bool end = off == 0 || off >= size || !visited.insert(off).second;
    if (!found && (n == Index || end)) {
      LinkAt = link;
      Old = end ? 0 : off;
      found = true;
    }
    if (end) break;
    S->SetPosition(off);
    if (S->Read(b, 2) != 2) return 0;
    link = int64_t(off) + 2 + int64_t(IEGet16(b, true)) * 12;
    n++;
  }
  return n + 1;
}

// ---- the EXIF set ----

// Block: the set goes into a JPEG's EXIF block (its image is the JPEG's compressed YCbCr).
void AddExifMain(TTagList& T, TIOParamsVals& P, bool Block)
{
  T.Ascii(270, P.EXIF_IMAGEDESCRIPTION);
  // A block and a TIFF page both require a resolution: the record's dots per inch when the EXIF
  // fields have none, 72 when it has none either.
  const auto resolution = [&](double Exif, int32_t Dpi) {
    if (std::trunc(Exif) != 0) return std::trunc(Exif);
    return double(Dpi > 0 ? Dpi : 72);
  };
  T.Rational(282, resolution(P.EXIF_XRESOLUTION, P.DPIX));
  T.Rational(283, resolution(P.EXIF_YRESOLUTION, P.DPIY));
  if (P.TIFF_ORIENTATION >= 1 && P.TIFF_ORIENTATION <= 8) T.Short(274, uint32_t(P.TIFF_ORIENTATION));
  T.Short(296, 2);
  T.Ascii(305, P.EXIF_SOFTWARE);
  T.Utf16(40091, P.EXIF_XPTitle);
  T.Utf16(40092, P.EXIF_XPComment);
  T.Utf16(40093, P.EXIF_XPAuthor);
  T.Utf16(40094, P.EXIF_XPKeywords);
  T.Utf16(40095, P.EXIF_XPSubject);
  T.Ascii(315, P.EXIF_Artist);
  T.Ascii(271, P.EXIF_MAKE);
  T.Ascii(272, P.EXIF_MODEL);
  T.Ascii(306, P.EXIF_DATETIME);
  auto any = [](const double* v, int n) { return std::any_of(v, v + n, [](double d) { return d != 0; }); };
  // Arrays of zeros say nothing and would mislead readers: only values the record has go out.
  if (any(P.EXIF_WhitePoint, 2)) T.Rationals(318, {P.EXIF_WhitePoint, P.EXIF_WhitePoint + 2});
  // Required of a compressed image's block; centred when the record does not say.
  if (P.EXIF_YCbCrPositioning != 0 || Block)
    T.Short(531, uint32_t(P.EXIF_YCbCrPositioning != 0 ? P.EXIF_YCbCrPositioning : 1));
  if (any(P.EXIF_PrimaryChromaticities, 6))
    T.Rationals(319, {P.EXIF_PrimaryChromaticities, P.EXIF_PrimaryChromaticities + 6});
  if (any(P.EXIF_YCbCrCoefficients, 3))
    T.Rationals(529, {P.EXIF_YCbCrCoefficients, P.EXIF_YCbCrCoefficients + 3});
  if (any(P.EXIF_ReferenceBlackWhite, 6))
    T.Rationals(532, {P.EXIF_ReferenceBlackWhite, P.EXIF_ReferenceBlackWhite + 6});
  T.Ascii(33432, P.EXIF_COPYRIGHT);
}

void WriteExifDirectory(TStream* S, TTagList& Main, TIOParamsVals& P, std::atomic<bool>& Aborting, bool Block)
{
  TTagList x(S, Aborting);
  auto rational = [&](uint16_t tag, double v) {
    if (v != 0) x.Rational(tag, v);
  };
  auto integer = [&](uint16_t tag, int32_t v) {
    if (v != 0) x.Integer(tag, v);
  };
  rational(33434, P.EXIF_EXPOSURETIME);
  rational(33437, P.EXIF_FNUMBER);
  integer(34850, P.EXIF_EXPOSUREPROGRAM);
  if (P.EXIF_ISOSpeedRatings[0] != 0 || P.EXIF_ISOSpeedRatings[1] != 0) {
    if (P.EXIF_ISOSpeedRatings[1] != 0) {
      x.Shorts(34855, {uint32_t(P.EXIF_ISOSpeedRatings[0]), uint32_t(P.EXIF_ISOSpeedRatings[1])});
    } else {
      x.Short(34855, uint32_t(P.EXIF_ISOSpeedRatings[0]));
    }
  }
  const std::string version =
      P.EXIF_EXIFVERSION.empty() ? std::string("0220") : P.EXIF_EXIFVERSION.substr(0, 4);
  x.Add(36864, 7, uint32_t(version.size()), std::vector<uint8_t>(version.begin(), version.end()));
  if (Block) x.Add(37121, 7, 4, {1, 2, 3, 0}); // Y, Cb, Cr: required of a compressed image
  x.Ascii(36867, P.EXIF_DATETIMEORIGINAL);
  x.Ascii(36868, P.EXIF_DATETIMEDIGITIZED);
  rational(37122, P.EXIF_COMPRESSEDBITSPERPIXEL);
  rational(37378, P.EXIF_APERTUREVALUE);
  // EXIF's signed values keep their sign.
  if (P.EXIF_BRIGHTNESSVALUE != 0) x.Rationals(37379, {P.EXIF_BRIGHTNESSVALUE}, true);
  if (P.EXIF_EXPOSUREBIASVALUE != 0) x.Rationals(37380, {P.EXIF_EXPOSUREBIASVALUE}, true);
  rational(37381, P.EXIF_MAXAPERTUREVALUE);
  rational(37382, P.EXIF_SUBJECTDISTANCE);
  if (P.EXIF_SHUTTERSPEEDVALUE != 0) x.Rationals(37377, {P.EXIF_SHUTTERSPEEDVALUE}, true);
  integer(37383, P.EXIF_METERINGMODE);
  integer(37384, P.EXIF_LIGHTSOURCE);
  integer(37385, P.EXIF_FLASH);
  rational(37386, P.EXIF_FOCALLENGTH);
  x.Ascii(37520, P.EXIF_SUBSECTIME);
  x.Ascii(37521, P.EXIF_SUBSECTIMEORIGINAL);
  x.Ascii(37522, P.EXIF_SUBSECTIMEDIGITIZED);
  {
    // Required; version 1.0 when the record has none.
    const std::string fp = P.EXIF_FLASHPIXVERSION.size() == 4 ? P.EXIF_FLASHPIXVERSION : std::string("0100");
    x.Add(40960, 7, 4, std::vector<uint8_t>(fp.begin(), fp.end()));
  }
  // Every EXIF directory requires the colour space (sRGB unless the record says); a block also
  // requires the image's size.
  integer(40961, P.EXIF_COLORSPACE != 0 ? P.EXIF_COLORSPACE : 1);
  integer(40962, P.EXIF_EXIFIMAGEWIDTH != 0 || !Block ? P.EXIF_EXIFIMAGEWIDTH : P.WIDTH);
  integer(40963, P.EXIF_EXIFIMAGEHEIGHT != 0 || !Block ? P.EXIF_EXIFIMAGEHEIGHT : P.HEIGHT);
  x.Ascii(40964, P.EXIF_RELATEDSOUNDFILE);
  rational(41486, P.EXIF_FOCALPLANEXRESOLUTION);
  rational(41487, P.EXIF_FOCALPLANEYRESOLUTION);
  integer(41488, P.EXIF_FOCALPLANERESOLUTIONUNIT);
  rational(41493, P.EXIF_EXPOSUREINDEX);
  integer(41495, P.EXIF_SENSINGMETHOD);
  integer(41728, P.EXIF_FILESOURCE);
  integer(41729, P.EXIF_SCENETYPE);
  if (!P.EXIF_USERCOMMENT.empty() || !P.EXIF_USERCOMMENTCODE.empty()) {
    std::string code = P.EXIF_USERCOMMENTCODE;
    code.resize(8, '\0');
    const std::string all = code + P.EXIF_USERCOMMENT;
    x.Add(37510, 7, uint32_t(all.size()), std::vector<uint8_t>(all.begin(), all.end()));
  }
  // The maker note's block, its out-of-line offsets moved to where the block lands.
  TMemoryStream* note = P.EXIF_MakerNote->GetData();
  if (note->Size() >= 12) {
    std::vector<uint8_t> b(static_cast<const uint8_t*>(note->Memory()),
                           static_cast<const uint8_t*>(note->Memory()) + note->Size());
    const uint32_t at = uint32_t(S->Position() + (S->Position() & 1));
    if (S->Position() & 1) x.Write("", 1);
    const int count = IEGet16(b.data(), true);
    for (int i = 0; i < count && 2 + size_t(i + 1) * 12 <= b.size(); i++) {
      uint8_t* e = &b[2 + size_t(i) * 12];
      if (int64_t(IEGet32(e + 4, true)) * IETagTypeSize(IEGet16(e + 2, true)) > 4)
        IEPut32(e + 8, IEGet32(e + 8, true) + at, true);
    }
    x.Add(37500, 7, uint32_t(b.size()), b);
  }
  const int64_t dir = x.WriteDirectory(0);
  Main.Long(34665, uint32_t(dir));
}

// ---- the page ----

// Strips may be encoded on several threads when each row is made by this library's own code
// without shared state (the quantizer remembers its last colour, a colour conversion hook or a
// caller's LZW encoder may not be safe to share) and the rows stay in memory. Uncompressed
// strips stay serial: they are a copy, and going through memory first would copy them twice.
bool StripsSplit(TIEBitmap* Img, const TPagePlan& Plan)
{
  switch (Plan.Compression) {
  case 2:
  case 3:
  case 4:
  case 8:
  case 32773:
    break;
  case 5:
    if (Plan.Lzw != TIFFLZWCompress) return false;
    break;
  default:
    return false;
  }
  const TIEPixelFormat f = Img->GetPixelFormat();
  if ((f == ie8g || f == ie8p || f == ie16g) && Plan.State == stPalette) return false;
  if (f == ie24RGB && (Plan.State == stCMYK || Plan.State == stCIELab || Plan.State == stBlackIsZero ||
                       Plan.State == stPalette))
    return false;
  if (Plan.Alpha && !IERowsShareable(Img->GetAlphaChannel())) return false;
  return IERowsShareable(Img);
}

// The page's rows in strips of RowsPerStrip, written to S in order; their offsets and counts.
// Percent(y) follows row y, and the strips stop at the row that finds Aborting set.
void WriteStrips(TStream* S, TIEBitmap* Img, TPagePlan& Plan, TIOParamsVals& P, int64_t RowsPerStrip,
                 std::atomic<bool>& Aborting, const std::function<void(int64_t)>& Percent,
                 std::vector<uint32_t>& Offsets, std::vector<uint32_t>& Counts)
{
  const int w = Img->GetWidth(), h = Img->GetHeight();
  const int64_t strips = (h + RowsPerStrip - 1) / RowsPerStrip;
  const int64_t stripCost = RowsPerStrip * Img->GetRowLen() * 3;
  if (strips < 2 || !StripsSplit(Img, Plan) || IEParallelBands(int(strips), stripCost) <= 1) {
    TRowMaker rows(Img, Plan, P);
    for (int64_t y0 = 0; y0 < h && !Aborting; y0 += RowsPerStrip) {
      Offsets.push_back(uint32_t(S->Position()));
      const int64_t begin = S->Position();
      TStripEncoder enc(S, Plan.Compression, Plan.TwoD, Plan.FillOrder, Plan.Lzw, Aborting, w);
      for (int64_t y = y0; y < std::min<int64_t>(h, y0 + RowsPerStrip) && !Aborting; y++) {
        enc.Row(rows.Row(int(y)), rows.RowBytes());
        Percent(y);
      }
      enc.Finish();
      Counts.push_back(uint32_t(S->Position() - begin));
    }
    return;
  }
  // A group of strips is encoded into memory in bands over the threads, then written in order on
  // this thread: the file's bytes are those of one loop, and no more than a group (a few strips
  // per thread) is held at once. Progress goes out on this thread row by row, in order, as the
  // group's strips are done.
  const int64_t group = std::clamp<int64_t>(int64_t(RtlThreadCount()) * 4, 2, 64);
  const int64_t stripBytes = RowsPerStrip * int64_t(TRowMaker(Img, Plan, P).RowBytes()) + 4096;
  std::vector<std::unique_ptr<TMemoryStream>> out;
  std::atomic<bool> shortWrite{false};
  for (int64_t g0 = 0; g0 < strips && !Aborting; g0 += group) {
    const int n = int(std::min(group, strips - g0));
    // Kept from group to group with room for a strip as it comes uncompressed, so a strip's
    // bytes are not copied again as its buffer grows.
    while (int(out.size()) < n) {
      out.push_back(std::make_unique<TMemoryStream>());
      out.back()->Reserve(stripBytes);
    }
    for (int i = 0; i < n; i++)
      out[size_t(i)]->SetSize(0);
    auto rowsOf = [&](int64_t Strip) {
      const int64_t y0 = Strip * RowsPerStrip;
      return std::pair<int64_t, int64_t>(y0, std::min<int64_t>(h, y0 + RowsPerStrip));
    };
    IEParallelBandsRun(
        n, IEParallelBands(n, stripCost),
        [&](int first, int last, TIEBandRows& done) {
          TRowMaker rows(Img, Plan, P);
          for (int i = first; i < last; i++) {
            std::atomic<bool> failed{false};
            const auto [y0, y1] = rowsOf(g0 + i);
            TStripEncoder enc(out[size_t(i)].get(), Plan.Compression, Plan.TwoD, Plan.FillOrder, Plan.Lzw,
                              failed, w);
            for (int64_t y = y0; y < y1 && !done.Stopped(); y++)
              enc.Row(rows.Row(int(y)), rows.RowBytes());
            enc.Finish();
            if (failed) shortWrite = true;
            if (!done.Done()) return;
          }
        },
        [&](int k) {
          const auto [y0, y1] = rowsOf(g0 + k);
          for (int64_t y = y0; y < y1 && !Aborting; y++)
            Percent(y);
          return !Aborting;
        });
    if (shortWrite) Aborting = true;
    for (int i = 0; i < n && !Aborting; i++) {
      Offsets.push_back(uint32_t(S->Position()));
      const int64_t size = out[size_t(i)]->Size();
      SafeStreamWrite(S, Aborting, out[size_t(i)]->Memory(), size);
      Counts.push_back(uint32_t(size));
    }
  }
}

int32_t WritePage(TStream* S, bool Append, TIEBitmap* Bitmap, TIOParamsVals& P, TProgressRec& Progress,
                  std::atomic<bool>& Aborting)
{
  // Starting the page.
  const int64_t start = S->Position();
  int32_t result = 1;
  int64_t linkAt = start + 4;
  uint32_t oldLink = 0;
  if (Append) {
    result = FindLink(S, P.TIFF_IMAGEINDEX, linkAt, oldLink);
    if (result == 0) {
      Aborting = true;
      return 0;
    }
    S->Seek(0, soEnd);
    if (S->Position() & 1) SafeStreamWrite(S, Aborting, "", 1);
  } else {
    const uint8_t zero[8] = {};
    SafeStreamWrite(S, Aborting, zero, 8);
  }
  std::unique_ptr<TIEBitmap> owned;
  TIEBitmap* img =
      Bitmap && Bitmap->GetWidth() > 0 && Bitmap->GetHeight() > 0 ? Prepare(Bitmap, P, owned) : nullptr;
  TPagePlan plan;
  // A palette or gray page from one sample of 2 to 8 (or 16) bits.
  if (img && P.SAMPLESPERPIXEL == 1 &&
      ((P.BITSPERSAMPLE >= 2 && P.BITSPERSAMPLE <= 8) || P.BITSPERSAMPLE == 16)) {
    plan.MapCount = std::min(1 << std::min(P.BITSPERSAMPLE, 8), 256);
    plan.Quantizer = std::make_unique<TIEQuantizer>(img, plan.Map, 255, plan.MapCount, -1, 0);
    if (P.TIFF_COMPRESSION != ioTIFF_LZW && P.TIFF_COMPRESSION != ioTIFF_PACKBITS &&
        P.TIFF_COMPRESSION != ioTIFF_DEFLATE)
      P.TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
    if (plan.Quantizer->Way() == 3 || img->GetPixelFormat() == ie8g || img->GetPixelFormat() == ie16g) {
      P.TIFF_PHOTOMETINTEPRET = ioTIFF_BLACKISZERO;
    } else {
      P.TIFF_PHOTOMETINTEPRET = ioTIFF_RGBPALETTE;
      if (P.BITSPERSAMPLE == 16) P.BITSPERSAMPLE = 8;
    }
  }
  // Without an image the record keeps its sample fields: nothing about samples is written.
  if (img) Normalise(img, P);
  plan.State = StateOf(P.TIFF_PHOTOMETINTEPRET);
  // Grey or palette photometrics over a colour image with a sample layout no palette page has
  // (two samples, 9 to 15 bits...) made no quantizer to index the colours by: such a page is
  // written as RGB.
  if (img && !plan.Quantizer && img->GetPixelFormat() == ie24RGB &&
      (plan.State == stPalette || plan.State == stBlackIsZero)) {
    P.TIFF_PHOTOMETINTEPRET = ioTIFF_RGB, P.SAMPLESPERPIXEL = 3, P.BITSPERSAMPLE = 8;
    plan.State = stRGB;
  }
  if (img && plan.State == stCMYK) P.SAMPLESPERPIXEL = 4;
  // Compression.
  const TIOTIFFCompression c = P.TIFF_COMPRESSION;
  const bool bilevel = img && img->GetPixelFormat() == ie1g;
  plan.Lzw = P.TIFF_LZWCompFunc ? P.TIFF_LZWCompFunc : DefTIFF_LZWCOMPFUNC;
  switch (c) {
  case ioTIFF_CCITT1D:
    plan.Compression = 2;
    break;
  case ioTIFF_G3FAX1D:
    plan.Compression = 3;
    break;
  case ioTIFF_G3FAX2D:
    plan.Compression = 3, plan.TwoD = true;
    break;
  case ioTIFF_G4FAX:
    plan.Compression = 4;
    break;
  case ioTIFF_LZW:
    plan.Compression = plan.Lzw ? 5 : 1;
    break;
  case ioTIFF_OLDJPEG:
    plan.Compression = 6;
    break;
  case ioTIFF_JPEG:
    plan.Compression = 7;
    break;
  case ioTIFF_PACKBITS:
    plan.Compression = 32773;
    break;
  case ioTIFF_DEFLATE:
    plan.Compression = 8;
    break;
  default:
    plan.Compression = 1;
    break;
  }
  if (plan.Compression >= 2 && plan.Compression <= 4) {
    if (bilevel) {
      plan.State = stBlackIsZero;
      plan.Invert = true; // written as WhiteIsZero: black pixels are 1 bits
    } else {
      plan.Compression = 1;
    }
  }
  if (plan.Compression == 6 || plan.Compression == 7) {
    if (!img || bilevel) {
      plan.Compression = img ? 1 : plan.Compression;
    } else {
      switch (P.TIFF_JPEGCOLORSPACE) {
      case ioJPEG_RGB:
        plan.State = stRGB;
        break;
      case ioJPEG_GRAYLEV:
        plan.State = stBlackIsZero;
        break;
      case ioJPEG_CMYK:
        plan.State = stCMYK;
        break;
      case ioJPEG_YCbCrK:
        plan.State = stRGB, P.TIFF_JPEGCOLORSPACE = ioJPEG_RGB;
        break;
      default:
        plan.State = stYCbCr;
        break;
      }
      // The JPEG codec takes 24-bit rows, or CMYK rows for a CMYK page.
      const TIEPixelFormat want = plan.State == stCMYK ? ieCMYK : ie24RGB;
      if (img->GetPixelFormat() != want) {
        auto copy = std::make_unique<TIEBitmap>();
        copy->SetLocation(ieMemory);
        copy->Assign(img);
        copy->SetPixelFormat(want);
        owned = std::move(copy);
        img = owned.get();
      }
    }
  }
  plan.FillOrder = P.TIFF_FILLORDER == 2 ? 2 : 1;
  plan.Bits = P.BITSPERSAMPLE;
  plan.Samples = plan.State == stBlackIsZero || plan.State == stPalette ? 1 : plan.State == stCMYK ? 4 : 3;
  if (img) {
    switch (img->GetPixelFormat()) {
    case ie1g:
      plan.Bits = 1, plan.Samples = 1;
      break;
    case ieCMYK:
      plan.Bits = 8, plan.Samples = 4;
      break;
    case ie48RGB:
      plan.Bits = 16, plan.Samples = 3;
      break;
    case ie24RGB:
      if ((plan.State != stBlackIsZero && plan.State != stPalette) || plan.Compression == 6 ||
          plan.Compression == 7)
        plan.Bits = 8;
      break;
    default:
      break;
    }
    if (plan.State == stRGB && img->GetPixelFormat() == ie24RGB && img->GetHasAlphaChannel() &&
        !img->GetAlphaChannel()->Full() &&
        (plan.Compression == 1 || plan.Compression == 5 || plan.Compression == 8 ||
         plan.Compression == 32773)) {
      plan.Alpha = true;
      plan.Samples = 4;
    }
    if ((plan.Compression == 5 || plan.Compression == 8) && plan.Bits == 8 && plan.Samples == 3 &&
        plan.State == stRGB && img->GetPixelFormat() == ie24RGB)
      plan.Predictor = 2;
  }
  if (img) {
    P.BITSPERSAMPLE = plan.Bits;
    P.SAMPLESPERPIXEL = plan.Samples;
    if (plan.State == stCMYK) P.TIFF_PHOTOMETINTEPRET = ioTIFF_CMYK;
  }

  TTagList tags(S, Aborting);
  // 1. Description and resolution, or the EXIF set.
  if (P.EXIF_HASEXIF) {
    AddExifMain(tags, P, img == nullptr);
    WriteExifDirectory(S, tags, P, Aborting, img == nullptr);
  } else {
    tags.Ascii(270, P.TIFF_IMAGEDESCRIPTION);
    // A resolution of 0 means none: the tags are left out rather than written as 0/1.
    if (P.DPIX > 0) tags.Rational(282, P.DPIX);
    if (P.DPIY > 0) tags.Rational(283, P.DPIY);
    tags.Short(296, 2);
  }
  // 2. Size and coding.
  const int photometric = img && img->GetPixelFormat() == ie1g ? (plan.Invert ? 0 : 1) : int(plan.State);
  if (img) {
    tags.Long(256, uint32_t(img->GetWidth()));
    tags.Long(257, uint32_t(img->GetHeight()));
    tags.Shorts(258, std::vector<uint32_t>(size_t(plan.Samples), uint32_t(plan.Bits)));
    tags.Short(259, uint32_t(plan.Compression));
    tags.Short(262, uint32_t(photometric));
    if (plan.Compression >= 2 && plan.Compression <= 4) {
      tags.Short(266, uint32_t(plan.FillOrder));
      tags.Short(327, 0);
    }
  }
  tags.Ascii(269, P.TIFF_DOCUMENTNAME);
  // 3. The image data.
  if (img) {
    const int w = img->GetWidth(), h = img->GetHeight();
    std::vector<uint32_t> offsets, counts;
    int64_t rowsPerStrip = h;
    auto percent = [&](int64_t row) {
      if (Progress.fOnProgress) Progress.Report(int32_t(row * 100 / std::max(1, h)));
    };
    if (plan.Compression == 6 || plan.Compression == 7) {
      TMemoryStream m;
      TIOParamsVals jp(nullptr);
      jp.JPEG_QUALITY = P.TIFF_JPEGQUALITY;
      jp.JPEG_COLORSPACE = P.TIFF_JPEGCOLORSPACE;
      jp.DPIX = P.DPIX, jp.DPIY = P.DPIY;
      TProgressRec jprog = Progress;
      jprog.Aborting = &Aborting;
      // TIFF's CMYK is ink amounts; ours is stored inverted.
      std::unique_ptr<TIEBitmap> ink;
      TIEBitmap* src = img;
      if (img->GetPixelFormat() == ieCMYK) {
        ink = std::make_unique<TIEBitmap>();
        ink->SetLocation(ieMemory);
        ink->Assign(img);
        for (int y = 0; y < h; y++) {
          auto* r = static_cast<uint8_t*>(ink->GetScanLine(y));
          for (int i = 0; i < w * 4; i++)
            r[i] = uint8_t(255 - r[i]);
        }
        src = ink.get();
      }
      WriteJPegStream(&m, src, jp, jprog);
      if (Aborting) return result;
      const auto* d = static_cast<const uint8_t*>(m.Memory());
      const int64_t n = m.Size();
      const uint32_t at = uint32_t(S->Position());
      SafeStreamWrite(S, Aborting, d, n);
      if (plan.Compression == 6) {
        int64_t sos = n;
        for (int64_t i = 0; i + 1 < n; i++)
          if (d[i] == 0xFF && d[i + 1] == 0xDA) {
            sos = i;
            break;
          }
        tags.Long(513, at);
        tags.Long(514, uint32_t(n));
        tags.Short(512, 1);
        tags.Shorts(530, {2, 2});
        offsets = {uint32_t(at + sos)};
        counts = {uint32_t(n - sos)};
      } else {
        offsets = {at};
        counts = {uint32_t(n)};
      }
      percent(h);
    } else {
      const int64_t rowLen = img->GetRowLen();
      int64_t strips = std::max<int64_t>(1, int64_t(h) * rowLen / 524288);
      strips = std::min<int64_t>(strips, h);
      rowsPerStrip = std::max<int64_t>(1, h / strips);
      WriteStrips(S, img, plan, P, rowsPerStrip, Aborting, percent, offsets, counts);
    }
    if (Aborting) return result;
    tags.Long(278, uint32_t(rowsPerStrip));
    tags.Longs(273, offsets);
    tags.Longs(279, counts);
    tags.Short(277, uint32_t(plan.Samples));
    if (plan.Alpha) tags.Short(338, 2); // unassociated alpha
    if (plan.Predictor == 2) tags.Short(317, 2);
    tags.Short(284, 1);
    if (plan.Compression == 3) tags.Long(292, plan.TwoD ? 1 : 0);
    if (plan.Compression == 4) tags.Long(293, 0);
    tags.Long(254, 0);
    if (plan.State == stPalette && plan.MapCount > 0) {
      const int n = 1 << plan.Bits;
      std::vector<uint32_t> map(size_t(3 * n), 0);
      for (int i = 0; i < std::min(n, 256); i++) {
        map[size_t(i)] = plan.Map[i].r * 257u;
        map[size_t(n + i)] = plan.Map[i].g * 257u;
        map[size_t(2 * n + i)] = plan.Map[i].b * 257u;
      }
      tags.Shorts(320, map);
    }
  }
  tags.Ascii(285, P.TIFF_PAGENAME);
  if (P.TIFF_XPOS != 0) tags.Rational(286, P.TIFF_XPOS);
  if (P.TIFF_YPOS != 0) tags.Rational(287, P.TIFF_YPOS);
  if (P.TIFF_PAGENUMBER >= 0 || P.TIFF_PAGECOUNT >= 0)
    tags.Shorts(297, {uint32_t(std::max(0, P.TIFF_PAGENUMBER)), uint32_t(std::max(0, P.TIFF_PAGECOUNT))});
  {
    void* buf = nullptr;
    int32_t len = 0;
    P.IPTC_Info->SaveToStandardBuffer(buf, len, false);
    if (buf && len > 0) {
      // LONG values: the bytes padded to whole values, so the count covers what is there.
      std::vector<uint8_t> b(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len);
      b.resize((b.size() + 3) / 4 * 4, 0);
      tags.Add(33723, 4, uint32_t(b.size() / 4), b);
    }
    std::free(buf);
  }
  if (P.HasImagingAnnot()) {
    void* buf = nullptr;
    int32_t len = 0;
    P.GetImagingAnnot()->SaveToStandardBuffer(buf, len);
    if (buf && len > 0)
      tags.Add(32932, 1, uint32_t(len),
               std::vector<uint8_t>(static_cast<uint8_t*>(buf), static_cast<uint8_t*>(buf) + len));
    std::free(buf);
  }
  if (Aborting) return result;
  // 4. The directory, and the link to it.
  const int64_t dir = tags.WriteDirectory(Append ? oldLink : 0);
  if (Aborting) return result;
  const int64_t end = S->Position();
  uint8_t b[8];
  if (Append) {
    IEPut32(b, uint32_t(dir), true);
    S->SetPosition(linkAt);
    SafeStreamWrite(S, Aborting, b, 4);
  } else {
    b[0] = b[1] = 'I';
    IEPut16(b + 2, 42, true);
    IEPut32(b + 4, uint32_t(dir), true);
    S->SetPosition(start);
    SafeStreamWrite(S, Aborting, b, 8);
  }
  S->SetPosition(end);
  return result;
}

} // namespace

int32_t TIFFWriteStream(TStream* Stream, bool Append, TIEBitmap* Bitmap, TIOParamsVals& Params,
                        TProgressRec& Progress)
{
  std::atomic<bool> local{false};
  std::atomic<bool>& aborting = Progress.Aborting ? *Progress.Aborting : local;
  try {
    return WritePage(Stream, Append, Bitmap, Params, Progress, aborting);
  } catch (const Exception&) {
    aborting = true;
  } catch (const std::bad_alloc&) {
    aborting = true;
  }
  return 0;
}
