// TGA reading and writing; see tga.h for the layout.
#include "imaging/formats/tga.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iequantizer.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/dateutils.h"

namespace {

// Reads and writes TGA images, with optional run-length packets, palettes and an 8-bit alpha mask.
// Reading starts at the end of the stream, where a footer may point to an extension area, then
// returns to the header, ID text, colour map and pixel rows; each row passes through unpacking,
// conversion to the bitmap's layout, mirroring and the alpha copy. Writing picks a depth from
// Params, the bitmap and the mask, emits header, ID, palette and rows from the top down, then
// appends the extension area and footer that the reader looks for. Both directions run inside
// IERunCodec and exchange the metadata through Params.
constexpr char kSignature[] = "TRUEVISION-XFILE.";
// Size of the extension area: the reader demands this many bytes at the footer's offset, and the
// writer stores the number in the area's first two bytes.
constexpr int kExtSize = 495;

void Report(TProgressRec& p, int64_t Done, int64_t Total)
{
  // The product is formed in 64 bits before the division, and a total of 0 counts as 1.
  if (p.fOnProgress) p.Report(int32_t(Done * 100 / std::max<int64_t>(1, Total)));
}

bool DepthOk(int d)
{
  return d == 1 || d == 4 || d == 8 || d == 15 || d == 16 || d == 24 || d == 32;
}
// Types 9, 10 and 11 are the run-length forms of 1, 2 and 3, so later code tests type >= 9 for
// compression.
bool TypeOk(int t)
{
  return t == 1 || t == 2 || t == 3 || t == 9 || t == 10 || t == 11;
}

// A 5-bit channel widened by repeating its high bits, so 31 reads 255 and 0 reads 0.
uint8_t Widen5(uint32_t v)
{
  // For example 16 gives 128 | 4 = 132.
  return uint8_t((v << 3) | (v >> 2));
}
// Blue sits in the low five bits and red in bits 10 to 14; bit 15 is ignored. 0x7C00 gives pure
// red, 255.
TRGB From555(uint16_t w)
{
  return TRGB{Widen5(w & 31), Widen5((w >> 5) & 31), Widen5((w >> 10) & 31)};
}

std::string FieldText(const uint8_t* p, size_t n)
{
  // The length is bounded by the field, so text that fills it without a terminating zero is still
  // read within its limits.
  return std::string(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), n));
}

// The footer and the extension area into Params (left at their defaults when absent).
void ReadExtension(TStream* s, int64_t Start, TIOParamsVals& Params)
{
  const int64_t size = s->Size();
  // Anything shorter than an 18-byte header plus a 26-byte footer cannot hold both.
  if (size - Start < 18 + 26) return;
  uint8_t f[26];
  s->SetPosition(size - 26);
  // The comparison includes the terminating zero of kSignature: 18 bytes from offset 8 reach
  // exactly to the footer's end at 26.
  if (s->Read(f, 26) != 26 || std::memcmp(f + 8, kSignature, sizeof kSignature) != 0) return;
  const uint32_t off = IEGet32LE(f);
  // The offset counts from the start of the image, not of the stream, so an image embedded behind
  // other data still finds its area. Zero means there is none.
  if (off == 0 || Start + int64_t(off) + kExtSize > size) return;
  uint8_t e[kExtSize];
  s->SetPosition(Start + off);
  if (s->Read(e, kExtSize) != kExtSize) return;
  Params.TGA_AUTHOR = FieldText(e + 2, 41);
  const int mo = IEGet16LE(e + 367), d = IEGet16LE(e + 369), y = IEGet16LE(e + 371);
  const int hh = IEGet16LE(e + 373), mi = IEGet16LE(e + 375), ss = IEGet16LE(e + 377);
  // An unset date is stored as zeros and fails this test, so TGA_DATE keeps the value Run gave it.
  if (mo && d && y && y < 2500 && mo <= 12 && d <= 31 && hh < 24 && mi < 60 && ss < 60) {
    try {
      Params.TGA_DATE = EncodeDate(uint16_t(y), uint16_t(mo), uint16_t(d)) +
                        EncodeTime(uint16_t(hh), uint16_t(mi), uint16_t(ss), 0);
    } catch (const std::exception&) { // 31 February: the default stays
    }
  }
  Params.TGA_IMAGENAME = FieldText(e + 379, 41);
  Params.TGA_BACKGROUND = CreateRGB(e[471], e[472], e[473]);
  const int an = IEGet16LE(e + 474), ad = IEGet16LE(e + 476), gn = IEGet16LE(e + 478),
            gd = IEGet16LE(e + 480);
  // Ratios are stored as numerator and denominator; a zero in either leaves the default and avoids
  // a division by zero. 22000 over 10000 gives gamma 2.2.
  if (an && ad) Params.TGA_ASPECTRATIO = double(an) / ad;
  if (gn && gd) Params.TGA_GAMMA = double(gn) / gd;
}

// Decodes one image per object: the run-length carry, palette and alpha state live in fields that
// are not reset between runs.
class TTgaReader
{
public:
  TTgaReader(TStream* S, TIEBitmap* B, TIOParamsVals& P, TProgressRec& Pr) : S(S), Bmp(B), Params(P), Prog(Pr)
  {
  }

  // Fills Params first and, unless Preview, allocates the bitmap and decodes into it. Alpha is
  // created or reused only when the file carries alpha that is wanted; otherwise the caller's
  // pointer is left as it was.
  void Run(bool Preview, std::unique_ptr<TIEMask>& Alpha, bool IgnoreAlpha)
  {
    const int64_t start = S->Position();
    Params.TGA_AUTHOR.clear();
    Params.TGA_IMAGENAME.clear();
    // The defaults must be set before ReadExtension, which overwrites just the values it finds
    // valid.
    Params.TGA_DATE = IEToday();
    Params.TGA_BACKGROUND = CreateRGB(0, 0, 0);
    Params.TGA_ASPECTRATIO = 1.0;
    Params.TGA_GAMMA = 2.2;
    ReadExtension(S, start, Params);
    // ReadExtension moves the stream to its end region, so the position goes back before the
    // header is read.
    S->SetPosition(start);
    TIEByteReader r(S);
    uint8_t h[18];
    r.Read(h, 18, "TGA header");
    const int idLen = h[0], mapType = h[1], type = h[2], mapFirst = IEGet16LE(h + 3),
              mapLen = IEGet16LE(h + 5);
    const int mapBits = h[7];
    Params.TGA_XPOS = IEGet16LE(h + 8);
    Params.TGA_YPOS = IEGet16LE(h + 10);
    W = IEGet16LE(h + 12), H = IEGet16LE(h + 14), Depth = h[16], Desc = h[17];
    if (!TypeOk(type)) IECodecFail("TGA header: image type %d is not 1, 2, 3, 9, 10 or 11", type);
    if (!DepthOk(Depth)) IECodecFail("TGA header: pixel depth %d is not 1, 4, 8, 15, 16, 24 or 32", Depth);
    // Gray at 16 bits is a gray byte and an alpha byte, not 5-5-5 colour.
    Gray16 = Depth == 16 && (type == 3 || type == 11);
    if (mapType > 1) IECodecFail("TGA header: colour-map type %d is not 0 or 1", mapType);
    if (W == 0 || H == 0) IECodecFail("TGA header: size %d x %d is empty", W, H);

    std::string id(size_t(idLen), '\0');
    r.Read(id.data(), idLen, "TGA image ID");
    // The ID may be padded or terminated with zeros; WriteTga itself adds one, which is dropped
    // here.
    while (!id.empty() && id.back() == '\0')
      id.pop_back();
    Params.TGA_DESCRIPTOR = id;

    // Starting palette with three bits red, three green and two blue, each level near the middle
    // of its step: index 255 gives 252, 252, 252 and index 0 gives 28, 28, 60. It remains for
    // indices a colour map does not cover and for 4-bit images without a map.
    for (int i = 0; i < 256; i++)
      Pal[i] = CreateRGB(uint8_t((i >> 5) * 32 + 28), uint8_t(((i >> 2) & 7) * 32 + 28),
                         uint8_t((i & 3) * 64 + 60));
    // Palette entries without an alpha byte of their own count as opaque.
    std::fill(AlphaTable, AlphaTable + 256, 255);
    if (mapType == 1) {
      ReadColourMap(r, mapFirst, mapLen, mapBits);
    } else if (Depth == 8) {
      for (int i = 0; i < 256; i++)
        Pal[i] = CreateRGB(uint8_t(i), uint8_t(i), uint8_t(i));
      Params.TGA_GRAYLEVEL = true;
    } else if (Depth == 1) {
      Pal[0] = CreateRGB(0, 0, 0);
      Pal[1] = CreateRGB(255, 255, 255);
    }
    Params.TGA_COMPRESSED = type >= 9;
    Params.WIDTH = W;
    Params.HEIGHT = H;
    Params.SetDpiX(gDefaultDPIX);
    Params.SetDpiY(gDefaultDPIY);
    switch (Depth) {
    case 1:
      Params.BITSPERSAMPLE = 1, Params.SAMPLESPERPIXEL = 1;
      break;
    case 8:
      Params.BITSPERSAMPLE = 8, Params.SAMPLESPERPIXEL = 1;
      break;
    case 15:
      Params.BITSPERSAMPLE = 5, Params.SAMPLESPERPIXEL = 3;
      break;
    case 16:
      if (Gray16)
        Params.BITSPERSAMPLE = 8, Params.SAMPLESPERPIXEL = 1, Params.TGA_GRAYLEVEL = true;
      else
        Params.BITSPERSAMPLE = 5, Params.SAMPLESPERPIXEL = 3;
      break;
    case 24:
      Params.BITSPERSAMPLE = 8, Params.SAMPLESPERPIXEL = 3;
      break;
    case 32:
      Params.BITSPERSAMPLE = 8, Params.SAMPLESPERPIXEL = 4;
      break;
    default:
      break;
    }
    // A preview ends here with Params filled and the bitmap and mask untouched.
    if (Preview) return;

    // Elements are the units of run-length packets. Below 8 bits an element is a packed byte, not
    // a pixel: 10 pixels at depth 1 make 2 elements, 5 pixels at depth 4 make 3. Depth 15 rounds
    // up to 2 bytes.
    ElemBytes = (Depth + 7) / 8;
    Elems = Depth == 1 ? (W + 7) / 8 : Depth == 4 ? (W + 1) / 2 : W;
    Rle = type >= 9;
    // A run packet of 1 + ElemBytes bytes gives 128 elements.
    IECheckDataFits(int64_t(Elems) * ElemBytes * H, r.Remaining(), Rle ? 64 * ElemBytes : 1,
                    "TGA pixel data");
    Bmp->Allocate(W, H, Depth == 1 ? ie1g : ie24RGB);
    // Bit 3 of the descriptor is set when 8 alpha bits are declared; without it the fourth byte of
    // a 32-bit pixel is ignored. A palette with 32-bit entries brings alpha of its own.
    const bool wantAlpha =
        !IgnoreAlpha && (((Depth == 32 || Gray16) && (Desc & 8)) || (mapType == 1 && mapBits == 32));
    if (wantAlpha) {
      if (!Alpha) Alpha = std::make_unique<TIEMask>();
      Alpha->AllocateBits(W, H, 8);
      // Opaque from the start, so rows not reached after an abort do not turn transparent.
      Alpha->Fill(255);
      Alpha->SetFull(false);
      AlphaRow.assign(size_t(W), 255);
    }
    Decode(r, Alpha.get());
    if (wantAlpha) {
      Alpha->SyncRect();
      // The caller receives a null pointer instead of a mask that reports itself empty.
      if (Alpha->IsEmpty()) Alpha.reset();
    }
  }

private:
  // Reads Len entries into Pal from index First on, and their fourth bytes, if present, into
  // AlphaTable. It must consume the whole map, since the pixels follow directly.
  void ReadColourMap(TIEByteReader& r, int First, int Len, int Bits)
  {
    if (Bits != 15 && Bits != 16 && Bits != 24 && Bits != 32)
      IECodecFail("TGA colour map: entry size %d is not 15, 16, 24 or 32", Bits);
    const int eb = (Bits + 7) / 8;
    for (int i = 0; i < Len; i++) {
      uint8_t e[4];
      r.Read(e, eb, "TGA colour map");
      const int k = First + i;
      // The entry has already been read at this point, which keeps the stream aligned with the
      // pixel data.
      if (k > 255) continue; // past the palette: skipped
      if (eb == 2) {
        Pal[k] = From555(IEGet16LE(e));
      } else {
        Pal[k] = TRGB{e[0], e[1], e[2]};
        if (eb == 4) AlphaTable[k] = e[3], PalAlpha = true;
      }
    }
    const int kept = std::min(Len, 256);
    Params.FreeColorMap();
    Params.ColorMap.assign(Pal, Pal + kept);
    Params.COLORMAPCOUNT = Len;
    Params.TGA_GRAYLEVEL = false;
  }

  // One row of elements (raw or run-length with the packet carried between rows) into Buf.
  void ReadElems(TIEByteReader& r, uint8_t* Buf)
  {
    const int n = Elems, e = ElemBytes;
    if (!Rle) {
      r.Read(Buf, int64_t(n) * e, "TGA pixel data");
      return;
    }
    int i = 0;
    while (i < n) {
      // A packet may cross a row end, so a header is read only when nothing is owed. With rows of
      // 100, a run of 128 fills the first row and leaves Owed at 28; the next call writes those
      // from RunValue before it reads another header.
      if (Owed == 0) {
        const uint8_t hdr = r.Byte("TGA pixel data");
        // The low seven bits hold the count less one and the high bit marks a run: 0x83 repeats
        // one element 4 times, 0x03 is followed by 4 separate elements.
        Owed = (hdr & 127) + 1;
        RunPacket = hdr & 128;
        if (RunPacket) r.Read(RunValue, e, "TGA pixel data");
      }
      // Limits the copy to the space left in this row, so Buf is not overrun by a long packet.
      const int k = std::min(Owed, n - i);
      if (RunPacket) {
        uint8_t* o = Buf + size_t(i) * e;
        if (e == 1) {
          std::memset(o, RunValue[0], size_t(k));
        } else {
          for (int j = 0; j < k; j++, o += e)
            std::memcpy(o, RunValue, size_t(e));
        }
      } else {
        r.Read(Buf + size_t(i) * e, int64_t(k) * e, "TGA pixel data");
      }
      i += k;
      Owed -= k;
    }
  }

  // Elements to blue-green-red pixels (or 1-bit bytes) and the alpha row.
  void Convert(const uint8_t* In, uint8_t* Out)
  {
    TRGB* px = reinterpret_cast<TRGB*>(Out);
    // Null when no alpha is wanted, since Run sizes AlphaRow only in that case.
    uint8_t* a = AlphaRow.empty() ? nullptr : AlphaRow.data();
    switch (Depth) {
    case 1:
      std::memcpy(Out, In, size_t(Elems));
      break;
    case 4:
      // Two pixels share a byte, the left one in the high four bits: 0x2F gives entries 2 and 15.
      for (int x = 0; x < W; x++)
        px[x] = Pal[(In[x >> 1] >> (x & 1 ? 0 : 4)) & 15];
      break;
    case 8:
      for (int x = 0; x < W; x++)
        px[x] = Pal[In[x]];
      if (a && PalAlpha)
        for (int x = 0; x < W; x++)
          a[x] = AlphaTable[In[x]];
      break;
    case 15:
    case 16:
      if (Gray16) {
        for (int x = 0; x < W; x++)
          px[x] = TRGB{In[2 * x], In[2 * x], In[2 * x]};
        if (a)
          for (int x = 0; x < W; x++)
            a[x] = In[2 * x + 1];
      } else {
        for (int x = 0; x < W; x++)
          px[x] = From555(IEGet16LE(In + 2 * x));
      }
      break;
    case 24:
      // Reached by run-length images only; Decode reads raw 24-bit rows directly into the bitmap.
      std::memcpy(Out, In, size_t(W) * 3);
      break;
    // Depth 32, the one value left after DepthOk. The bytes are blue, green, red, alpha.
    default:
      for (int x = 0; x < W; x++)
        px[x] = TRGB{In[4 * x], In[4 * x + 1], In[4 * x + 2]};
      if (a)
        for (int x = 0; x < W; x++)
          a[x] = In[4 * x + 3];
      break;
    }
  }

  // Reverses a converted row for images stored right to left, along with its alpha, so it has to
  // run after Convert and before the alpha row is copied to the mask.
  void Mirror(uint8_t* Row)
  {
    if (Depth == 1) {
      // The bits are collected in a second buffer because writing in place would overwrite pixels
      // still to be read. With W = 10, pixel 0 moves to pixel 9: byte 1, mask 0x40.
      std::vector<uint8_t> bits(size_t(Elems), 0);
      for (int x = 0; x < W; x++)
        if (Row[x >> 3] & (0x80 >> (x & 7))) bits[(W - 1 - x) >> 3] |= uint8_t(0x80 >> ((W - 1 - x) & 7));
      std::memcpy(Row, bits.data(), bits.size());
    } else {
      std::reverse(reinterpret_cast<TRGB*>(Row), reinterpret_cast<TRGB*>(Row) + W);
    }
    std::reverse(AlphaRow.begin(), AlphaRow.end());
  }

  // Walks the rows in stored order, which must not change because run-length packets continue from
  // row to row; only the target row y depends on the orientation.
  void Decode(TIEByteReader& r, TIEMask* Alpha)
  {
    const bool topDown = Desc & 0x20, rtl = Desc & 0x10;
    // Raw 24-bit rows go straight into the image.
    const bool direct = Depth == 24 && !Rle;
    std::vector<uint8_t> buf(direct ? 0 : size_t(Elems) * ElemBytes);
    for (int k = 0; k < H; k++) {
      // An abort leaves the rows decoded so far in the bitmap.
      if (Prog.Aborted()) return;
      // Without bit 5 of the descriptor the first stored row is the bottom one: for H = 3 the
      // targets are 2, 1, 0.
      const int y = topDown ? k : H - 1 - k;
      auto* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
      if (direct) {
        r.Read(row, int64_t(W) * 3, "TGA pixel data");
      } else {
        ReadElems(r, buf.data());
        Convert(buf.data(), row);
      }
      if (rtl) Mirror(row);
      if (Alpha) std::memcpy(Alpha->GetScanLine(y), AlphaRow.data(), size_t(W));
      Report(Prog, k + 1, H);
    }
  }

  TStream* S;
  TIEBitmap* Bmp;
  TIOParamsVals& Params;
  TProgressRec& Prog;
  int W = 0, H = 0, Depth = 0, Desc = 0, ElemBytes = 1, Elems = 0;
  bool Rle = false;
  bool Gray16 = false;
  // Pal and AlphaTable have no initial values; Run fills both before any pixel is converted.
  TRGB Pal[256];
  uint8_t AlphaTable[256];
  bool PalAlpha = false;
  std::vector<uint8_t> AlphaRow;
  // Packet state kept between calls of ReadElems: the elements still due, whether they repeat, and
  // the repeated element, at most 4 bytes long.
  int Owed = 0;
  bool RunPacket = false;
  uint8_t RunValue[4] = {};
};

// ---- Writing ----

// Run-length packets of one row; elements of E bytes.
void EncodeRow(const uint8_t* In, int N, int E, std::vector<uint8_t>& Out)
{
  Out.clear();
  auto same = [&](int a, int b) {
    return std::memcmp(In + size_t(a) * E, In + size_t(b) * E, size_t(E)) == 0;
  };
  int i = 0;
  while (i < N) {
    int run = 1;
    // The count less one has to fit in seven bits, hence the limit of 128.
    while (run < 128 && i + run < N && same(i, i + run))
      run++;
    if (run >= 2) {
      Out.push_back(uint8_t(128 | (run - 1)));
      Out.insert(Out.end(), In + size_t(i) * E, In + size_t(i + 1) * E);
      i += run;
      continue;
    }
    // A raw packet: until two equal neighbours, 128 elements (127 before the row end) or the end.
    int n = 1;
    // Looks one element ahead, so the first of two equal neighbours is left for a run packet of
    // its own.
    while (i + n < N && n < 128 && !(i + n + 1 < N && same(i + n, i + n + 1))) {
      // 200 elements without equal neighbours go out as 127 and 73, while exactly 128 of them fit
      // in one packet.
      if (n == 127 && i + n + 1 < N) break;
      n++;
    }
    Out.push_back(uint8_t(n - 1));
    Out.insert(Out.end(), In + size_t(i) * E, In + size_t(i + n) * E);
    i += n;
  }
}

// A numerator and denominator of at most 16 bits for a ratio.
void Ratio16(double v, uint8_t* Out)
{
  int den = 10000;
  // Lowers the denominator until the numerator fits: 2.2 gives 22000 / 10000, 10 gives 10000 /
  // 1000. Values above 65535 end at 65535 / 1, negative ones at 0.
  while (den > 1 && !(v * den <= 65535))
    den /= 10;
  const double num = std::trunc(std::clamp(v * den, 0.0, 65535.0));
  IEPut16LE(Out, uint32_t(num));
  IEPut16LE(Out + 2, uint32_t(den));
}

void PutText(uint8_t* Field, const std::string& s, size_t Room)
{
  // One byte less than the room is copied, so in the zeroed extension area the text stays
  // terminated: at most 40 characters in a field of 41.
  std::memcpy(Field, s.data(), std::min(s.size(), Room - 1));
}

// Besides writing, it changes Params: TGA_COMPRESSED is cleared for 16-colour and alpha output,
// and the colour map is replaced when a palette is written.
void WriteTga(TStream* s, TIEBitmap* Bmp, TIOParamsVals& Params, TProgressRec& Prog, TIEMask* Mask)
{
  const int W = Bmp->GetWidth(), H = Bmp->GetHeight();
  // Width and height are 16-bit fields in the header.
  if (W <= 0 || H <= 0 || W > 65535 || H > 65535) IECodecFail("TGA writer: the image is %d x %d", W, H);
  const int64_t start = s->Position();
  const int spp = Params.SAMPLESPERPIXEL, bps = Params.BITSPERSAMPLE;
  int depth = 24;
  int mapEntries = 0;
  // One bit a pixel is written as 8-bit gray of 0 and 255: TGA readers do not know depth 1.
  const bool bilevel = spp == 1 && bps == 1;
  if (bilevel) {
    depth = 8;
  } else if (spp == 1 && bps == 4) {
    depth = 8, mapEntries = 16, Params.TGA_COMPRESSED = false;
  } else if (spp == 1 && bps == 8) {
    // With TGA_GRAYLEVEL set no map is written and the bytes are gray values; otherwise they are
    // indices into 256 entries.
    depth = 8, mapEntries = Params.TGA_GRAYLEVEL ? 0 : 256;
  } else if (Mask && !Mask->Full() && Mask->Width() == W && Mask->Height() == H &&
             Mask->BitsPerPixel() == 8) {
    depth = 32, Params.TGA_COMPRESSED = false;
  }
  const bool gray = bilevel || (depth == 8 && mapEntries == 0);
  // The rows as the chosen depth reads them: 1-bit or 24-bit.
  std::unique_ptr<TIEBitmap> copy;
  // src is either the caller's bitmap or the converted copy, which the smart pointer keeps alive
  // until the rows are written.
  TIEBitmap* src = Bmp;
  TRGB c0, c1;
  if (bilevel && Bmp->GetPixelFormat() != ie1g) {
    src = (copy = IEOneBitCopy(Bmp, c0, c1)).get();
  } else if (!bilevel && Bmp->GetPixelFormat() != ie24RGB) {
    src = (copy = IE24BitCopy(Bmp)).get();
  }
  std::vector<TRGB> pal;
  std::unique_ptr<TIEQuantizer> q;
  if (depth == 8 && !bilevel) {
    // Gray output uses a 256-colour palette too, though just to reduce the colours; it is not
    // stored in the file.
    pal.assign(mapEntries ? size_t(mapEntries) : 256, TRGB{0, 0, 0});
    q = std::make_unique<TIEQuantizer>(src, pal.data(), int(pal.size()) - 1, int(pal.size()), -1, 0);
    if (mapEntries) {
      Params.FreeColorMap();
      Params.ColorMap = pal;
      Params.COLORMAPCOUNT = mapEntries;
    }
  }
  const bool rle = Params.TGA_COMPRESSED && (depth == 8 || depth == 24);
  // Together with its terminating zero the text takes at most 255 bytes, the most the one-byte
  // length field can state.
  std::string id = Params.TGA_DESCRIPTOR.substr(0, 254);
  uint8_t h[18] = {};
  h[0] = uint8_t(id.size() + 1);
  h[1] = mapEntries ? 1 : 0;
  // Gives 1 for mapped, 3 for gray and 2 for colour, plus 8 with run-length: compressed gray is
  // 11.
  h[2] = uint8_t((mapEntries ? 1 : depth <= 8 ? 3 : 2) + (rle ? 8 : 0));
  IEPut16LE(h + 5, uint32_t(mapEntries));
  h[7] = mapEntries ? 24 : 0;
  IEPut16LE(h + 8, uint32_t(Params.TGA_XPOS));
  IEPut16LE(h + 10, uint32_t(Params.TGA_YPOS));
  IEPut16LE(h + 12, uint32_t(W));
  IEPut16LE(h + 14, uint32_t(H));
  h[16] = uint8_t(depth);
  // 0x20 marks rows stored from the top, matching the loop below; 0x28 adds the 8 alpha bits the
  // reader tests for.
  h[17] = depth == 32 ? 0x28 : 0x20;
  IEWriteAll(s, h, 18, "TGA writer");
  IEWriteAll(s, id.c_str(), int64_t(id.size()) + 1, "TGA writer");
  if (mapEntries) IEWriteAll(s, pal.data(), int64_t(pal.size()) * 3, "TGA writer");

  const int e = depth == 32 ? 4 : depth == 24 ? 3 : 1;
  const int n = W;
  std::vector<uint8_t> row(size_t(n) * e), packed;
  for (int y = 0; y < H; y++) {
    const auto* line = static_cast<const uint8_t*>(src->GetScanLine(y));
    const TRGB* px = reinterpret_cast<const TRGB*>(line);
    // Raw 24-bit rows are written straight from the scan line; the other depths build theirs in
    // row first.
    const uint8_t* out = line;
    if (bilevel) {
      for (int x = 0; x < W; x++)
        row[x] = line[x >> 3] & (0x80 >> (x & 7)) ? 255 : 0;
      out = row.data();
    } else if (depth == 8) {
      for (int x = 0; x < W; x++) {
        // The palette index is kept at 0 or above because it is used to address pal.
        const int k = std::max(0, q->GetRGBIndex(px[x]));
        row[x] = gray ? uint8_t(_RGBToGray(pal[k])) : uint8_t(k);
      }
      out = row.data();
    } else if (depth == 32) {
      const auto* a = static_cast<const uint8_t*>(Mask->GetScanLine(y));
      for (int x = 0; x < W; x++) {
        row[4 * x] = px[x].b, row[4 * x + 1] = px[x].g, row[4 * x + 2] = px[x].r, row[4 * x + 3] = a[x];
      }
      out = row.data();
    }
    if (rle) {
      EncodeRow(out, n, e, packed);
      IEWriteAll(s, packed.data(), int64_t(packed.size()), "TGA writer");
    } else {
      IEWriteAll(s, out, int64_t(n) * e, "TGA writer");
    }
    Report(Prog, y + 1, H);
  }

  uint8_t ext[kExtSize] = {};
  IEPut16LE(ext, kExtSize);
  PutText(ext + 2, Params.TGA_AUTHOR, 41);
  uint16_t yy, mo, dd, hh, mi, ss, ms;
  DecodeDate(Params.TGA_DATE, yy, mo, dd);
  DecodeTime(Params.TGA_DATE, hh, mi, ss, ms);
  // Month comes first, then day and year, the same order in which ReadExtension takes them from
  // offset 367.
  const uint16_t parts[6] = {mo, dd, yy, hh, mi, ss};
  for (int i = 0; i < 6; i++)
    IEPut16LE(ext + 367 + 2 * i, parts[i]);
  PutText(ext + 379, Params.TGA_IMAGENAME, 41);
  ext[471] = Params.TGA_BACKGROUND.r, ext[472] = Params.TGA_BACKGROUND.g, ext[473] = Params.TGA_BACKGROUND.b;
  Ratio16(Params.TGA_ASPECTRATIO, ext + 474);
  Ratio16(Params.TGA_GAMMA, ext + 478);
  // Measured from the image's own start, as the reader adds its start position back.
  const int64_t extPos = s->Position() - start;
  IEWriteAll(s, ext, kExtSize, "TGA writer");
  uint8_t f[26] = {};
  IEPut32LE(f, uint32_t(extPos));
  // Copies the terminating zero as well, which fills the footer to its last byte.
  std::memcpy(f + 8, kSignature, sizeof kSignature);
  IEWriteAll(s, f, 26, "TGA writer");
}

} // namespace

void ReadTGAStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview, std::unique_ptr<TIEMask>& AlphaChannel, bool IgnoreAlpha)
{
  // A new reader for each call begins with no packet owed and no palette alpha.
  IERunCodec(Progress,
             [&] { TTgaReader(Stream, Bitmap, Params, Progress).Run(Preview, AlphaChannel, IgnoreAlpha); });
}

void WriteTGAStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TIEMask* Mask)
{
  IERunCodec(Progress, [&] { WriteTga(Stream, Bitmap, Params, Progress, Mask); });
}
