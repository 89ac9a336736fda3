// PCX reading and writing and the DCX page operations; see pcx.h for the layouts.
#include "imaging/formats/pcx.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iequantizer.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

constexpr uint32_t kDCXMagic = 987654321u;
// ReadTable looks at no more than this many table slots. IEDCXInsertStream stops at 1023 pages, so
// the offsets and the zero that ends them fill 1024 slots at most.
constexpr int kDCXMaxPages = 1024;

void Report(TProgressRec& p, int64_t Done, int64_t Total)
{
  // The product is taken in 64 bits before dividing, so row 50 of 200 reports 25. The divisor is
  // at least 1, which keeps a zero Total from dividing by zero.
  if (p.fOnProgress) p.Report(int32_t(Done * 100 / std::max<int64_t>(1, Total)));
}

struct TPcxHeader
{
  int Version = 0, Encoding = 0, Bits = 0, Planes = 0, BytesPerLine = 0;
  int Width = 0, Height = 0, DpiX = 0, DpiY = 0;
  TRGB Palette16[16] = {};
};

// Turns the raw header into checked numbers. h must hold the header at least up to byte 67. The
// row loops in ReadPcx index their buffers without further checks, so they rely on the limits
// tested here.
TPcxHeader ParseHeader(const uint8_t* h)
{
  TPcxHeader p;
  if (h[0] != 10) IECodecFail("PCX header: manufacturer %d is not 10", h[0]);
  p.Version = h[1];
  p.Encoding = h[2];
  p.Bits = h[3];
  if (p.Encoding > 1) IECodecFail("PCX header: encoding %d is not 0 or 1", p.Encoding);
  if (p.Bits != 1 && p.Bits != 2 && p.Bits != 4 && p.Bits != 8)
    IECodecFail("PCX header: %d bits per pixel is not 1, 2, 4 or 8", p.Bits);
  const int xmin = IEGet16LE(h + 4), ymin = IEGet16LE(h + 6), xmax = IEGet16LE(h + 8),
            ymax = IEGet16LE(h + 10);
  if (xmax < xmin || ymax < ymin)
    IECodecFail("PCX header: window %d, %d to %d, %d is empty", xmin, ymin, xmax, ymax);
  // The window's corners are both part of the picture, hence the added 1: xmin 0 and xmax 639 give
  // 640 pixels. With 16-bit corners the largest result is 65536.
  p.Width = xmax - xmin + 1;
  p.Height = ymax - ymin + 1;
  p.DpiX = IEGet16LE(h + 12);
  p.DpiY = IEGet16LE(h + 14);
  for (int i = 0; i < 16; i++)
    p.Palette16[i] = CreateRGB(h[16 + 3 * i], h[17 + 3 * i], h[18 + 3 * i]);
  p.Planes = h[65];
  p.BytesPerLine = IEGet16LE(h + 66);
  // ReadPcx's row loop has a branch for each combination accepted here, and a new one needs a
  // branch there too. A plane count of 0 is refused as well.
  const bool ok = (p.Planes == 1) || (p.Bits == 1 && p.Planes <= 4 && p.Planes >= 2) ||
                  (p.Bits == 8 && (p.Planes == 3 || p.Planes == 4));
  if (!ok)
    IECodecFail("PCX header: %d planes of %d bits is not a layout this reader knows", p.Planes, p.Bits);
  // Compared in bits, so that no rounding is needed: 10 pixels of 1 bit do not fit 1 byte (8 < 10)
  // but fit 2 (16 >= 10). This keeps each pixel lookup inside its plane's line.
  if (int64_t(p.BytesPerLine) * 8 < int64_t(p.Width) * p.Bits)
    IECodecFail("PCX header: %d bytes per line cannot hold %d pixels of %d bits", p.BytesPerLine, p.Width,
                p.Bits);
  return p;
}

// Run-length decoding with the run carried over between lines.
class TRleDecoder
{
public:
  TRleDecoder(TIEByteReader& R, bool Rle) : FR(R), FRle(Rle) {}
  // Fills exactly N bytes of Out. FCount and FValue outlive the call: a run of 10 met with 4 bytes
  // left writes 4 here and the other 6 at the start of the next call. One decoder must therefore
  // serve the whole picture, with lines asked for in file order.
  void Line(uint8_t* Out, int N)
  {
    if (!FRle) {
      FR.Read(Out, N, "PCX pixel data");
      return;
    }
    int i = 0;
    while (i < N) {
      // A run still pending is used up before another byte is taken from the reader.
      if (FCount > 0) {
        const int n = std::min(FCount, N - i);
        std::memset(Out + i, FValue, size_t(n));
        i += n;
        FCount -= n;
        continue;
      }
      const uint8_t b = FR.Byte("PCX pixel data");
      if (b >= 0xC0) {
        // The bytes 0xC5, 0x11 leave a run of five 0x11 for the next pass of the loop. A count of
        // 0 (0xC0) still consumes its value byte but writes nothing.
        FCount = b - 0xC0;
        FValue = FR.Byte("PCX pixel data");
      } else {
        Out[i++] = b;
      }
    }
  }

private:
  TIEByteReader& FR;
  bool FRle;
  int FCount = 0;
  uint8_t FValue = 0;
};

// Reads the header, then the trailing palette if the layout has one, fills Params, and last
// decodes the rows into Bmp. The stream must be seekable, because the palette lies behind the
// pixels but is needed before them.
void ReadPcx(TStream* s, TIEBitmap* Bmp, TIOParamsVals& Params, int64_t Length, TProgressRec& Prog,
             bool Preview)
{
  const int64_t start = s->Position();
  // A Length of zero or less stands for everything from the current position to the end of the
  // stream.
  if (Length <= 0) Length = s->Size() - start;
  uint8_t hb[128];
  if (s->Read(hb, 128) != 128) IECodecFail("PCX header: the data ends inside the 128-byte header");
  const TPcxHeader h = ParseHeader(hb);
  // One missing resolution discards both, so a default is not paired with a value from the file.
  const bool zeroDpi = h.DpiX == 0 || h.DpiY == 0;
  Params.SetDpiX(zeroDpi ? gDefaultDPIX : h.DpiX);
  Params.SetDpiY(zeroDpi ? gDefaultDPIY : h.DpiY);

  // The 256-colour palette of an 8-bit single-plane file: the last 769 bytes, the byte 12 and
  // the palette. Without it the file is gray.
  std::vector<TRGB> pal256;
  if (h.Planes == 1 && h.Bits == 8) {
    pal256.resize(256);
    uint8_t tail[769];
    bool found = false;
    // 897 bytes are the least that can hold both header and palette block; in shorter data the
    // block would overlap the header.
    if (Length >= 128 + 769) {
      s->SetPosition(start + Length - 769);
      found = s->Read(tail, 769) == 769 && tail[0] == 12;
    }
    for (int i = 0; i < 256; i++)
      pal256[i] = found ? CreateRGB(tail[1 + 3 * i], tail[2 + 3 * i], tail[3 + 3 * i]) : CreateRGB(i, i, i);
    // Back to the first pixel byte, as the search for the palette moved the position.
    s->SetPosition(start + 128);
  }

  // Bits of the value that picks a pixel's colour: four 1-bit planes give 4, a single 8-bit plane
  // gives 8, and three or four 8-bit planes count as 24, which has no palette.
  const int bits = h.Planes == 1 ? h.Bits : h.Bits == 1 ? h.Planes : 24;
  Params.BITSPERSAMPLE = h.Bits == 1 && h.Planes > 1 ? h.Planes : h.Bits;
  Params.SAMPLESPERPIXEL = h.Bits == 1 ? 1 : h.Planes;
  Params.WIDTH = h.Width;
  Params.HEIGHT = h.Height;
  Params.PCX_VERSION = h.Version;
  Params.FreeColorMap();
  if (bits == 8) {
    Params.ColorMap = pal256;
  } else if (bits < 8) {
    // bits is 1 to 4 here, so at most 16 entries are taken, just what the header holds; three bit
    // planes take 8.
    Params.ColorMap.assign(h.Palette16, h.Palette16 + (1 << bits));
  }
  Params.COLORMAPCOUNT = int32_t(Params.ColorMap.size());
  // Params is complete at this point and Bmp has not been touched.
  if (Preview) return;

  const int W = h.Width, H = h.Height, bpl = h.BytesPerLine;
  TIEByteReader r(s, Length - 128);
  // A run of two bytes gives at most 63.
  IECheckDataFits(int64_t(bpl) * h.Planes * H, r.Remaining(), h.Encoding ? 32 : 1, "PCX pixel data");
  // A two-colour file's palette is its picture's, as netpbm reads it: black and white (either
  // way round) stay 1-bit, other pairs become colour. Two equal entries (most writers leave the
  // palette zeroed) mean black and white.
  const TRGB black = CreateRGB(0, 0, 0), white = CreateRGB(255, 255, 255);
  const TRGB* p2 = h.Palette16;
  // A set bit normally picks entry 1, white. With the entries swapped it means black, so the bits
  // are flipped while copying to keep one meaning in the ie1g bitmap.
  const bool inverted = bits == 1 && p2[0] == white && p2[1] == black;
  const bool oneBit = bits == 1 && (inverted || p2[0] == p2[1] || (p2[0] == black && p2[1] == white));
  // A two-colour file with any other pair gets a 24-bit bitmap and goes through the palette lookup
  // below.
  Bmp->Allocate(W, H, bits == 1 && oneBit ? ie1g : ie24RGB);
  TRleDecoder dec(r, h.Encoding == 1);
  // Holds one row of all planes, plane p starting at p * bpl.
  std::vector<uint8_t> line(size_t(bpl) * h.Planes);
  const TRGB* pal = bits == 8 ? pal256.data() : h.Palette16;
  for (int y = 0; y < H; y++) {
    if (Prog.Aborted()) return;
    Report(Prog, y, H);
    // Each plane is decoded, even a fourth 8-bit one whose samples are not used. Skipping it would
    // leave the decoder in the wrong place for the next row.
    for (int p = 0; p < h.Planes; p++)
      dec.Line(line.data() + size_t(p) * bpl, bpl);
    void* row = Bmp->GetScanLine(y);
    if (oneBit) {
      auto* o = static_cast<uint8_t*>(row);
      // Whole bytes are copied: a width of 10 takes 2 bytes, the last 6 bits being padding.
      for (int i = 0, n = (W + 7) / 8; i < n; i++)
        o[i] = inverted ? uint8_t(~line[size_t(i)]) : line[size_t(i)];
      continue;
    }
    TRGB* px = static_cast<TRGB*>(row);
    const uint8_t* l = line.data();
    if (h.Planes == 1) {
      // The leftmost pixel sits in the highest bits. With 2 bits a pixel, shift is 6 and mask 3;
      // pixel 5 starts at bit 10, so byte 1 is shifted right by 6 - 2 = 4.
      const int shift = 8 - h.Bits, mask = (1 << h.Bits) - 1;
      if (h.Bits == 8) {
        for (int x = 0; x < W; x++)
          px[x] = pal[l[x]];
      } else {
        for (int x = 0; x < W; x++) {
          const int bit = x * h.Bits;
          px[x] = pal[(l[bit >> 3] >> (shift - (bit & 7))) & mask];
        }
      }
    } else if (h.Bits == 8) {
      const uint8_t *rr = l, *gg = l + bpl, *bb = l + 2 * bpl;
      for (int x = 0; x < W; x++)
        px[x] = CreateRGB(rr[x], gg[x], bb[x]);
    } else {
      // Plane p supplies bit p of the index: a pixel set in planes 0 and 2 but not in plane 1 gets
      // palette entry 5.
      for (int x = 0; x < W; x++) {
        int index = 0;
        for (int p = 0; p < h.Planes; p++)
          index |= ((l[p * bpl + (x >> 3)] >> (7 - (x & 7))) & 1) << p;
        px[x] = pal[index];
      }
    }
  }
}

// ---- Writing ----

void EncodeLine(const uint8_t* In, int N, std::vector<uint8_t>& Out, bool Rle)
{
  // Out is reused from row to row, so the previous line has to go first.
  Out.clear();
  if (!Rle) {
    Out.assign(In, In + N);
  } else {
    for (int i = 0; i < N;) {
      const uint8_t v = In[i];
      int n = 1;
      // 63 is the largest count that fits beside the 0xC0 mark. Runs also stop at N, so none
      // written here crosses into another line, although TRleDecoder would accept it.
      while (n < 63 && i + n < N && In[i + n] == v)
        n++;
      if (n > 1 || v >= 0xC0) Out.push_back(uint8_t(0xC0 + n));
      Out.push_back(v);
      i += n;
    }
  }
  // Zero is below 0xC0, so the same byte is right for both raw and run-length lines.
  if (N & 1) Out.push_back(0); // the pad sample of the even line length
}

void WritePcx(TStream* s, TIEBitmap* Bmp, TIOParamsVals& Params, TProgressRec& Prog)
{
  const int W = Bmp->GetWidth(), H = Bmp->GetHeight();
  // The header stores width and height less one in 16 bits, so 65536 is the largest side it can
  // express.
  if (W <= 0 || H <= 0 || W > 65536 || H > 65536) IECodecFail("PCX writer: the image is %d x %d", W, H);
  // In 64 bits: the record's fields may hold any int.
  const int64_t asked =
      Params.BITSPERSAMPLE == 1 ? 1 : int64_t(Params.BITSPERSAMPLE) * Params.SAMPLESPERPIXEL;
  // Depths PCX cannot hold are written at the next one that holds them.
  const int bits = asked <= 1 ? 1 : asked <= 4 ? 4 : asked <= 8 ? 8 : 24;
  // Owns the converted picture when Bmp is not in the format the chosen depth needs. src then
  // points into it, so it must live until the last row is written.
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* src = Bmp;
  // These become the header palette of a 1-bit file. For a bitmap that is already ie1g they stay
  // black and white.
  TRGB c0 = CreateRGB(0, 0, 0), c1 = CreateRGB(255, 255, 255);
  if (bits == 1 && Bmp->GetPixelFormat() != ie1g) {
    src = (copy = IEOneBitCopy(Bmp, c0, c1)).get();
  } else if (bits != 1 && Bmp->GetPixelFormat() != ie24RGB) {
    src = (copy = IE24BitCopy(Bmp)).get();
  }
  // Bytes in a plane's line before padding. A width of 5 gives 1, 3 or 5 bytes at 1, 4 or 8 bits,
  // and bpl rounds these up to 2, 4 and 6.
  const int n = bits == 1 ? (W + 7) / 8 : bits == 4 ? (W + 1) / 2 : W;
  const int bpl = n + (n & 1);
  const bool rle = Params.PCX_COMPRESSION != ioPCX_UNCOMPRESSED;
  // Fields not set below stay zero, among them xmin and ymin, which is why the far corner is
  // simply W - 1, H - 1.
  uint8_t h[128] = {};
  h[0] = 10;
  h[1] = uint8_t(Params.PCX_VERSION);
  h[2] = rle ? 1 : 0;
  h[3] = uint8_t(bits == 24 ? 8 : bits);
  IEPut16LE(h + 8, uint32_t(W - 1));
  IEPut16LE(h + 10, uint32_t(H - 1));
  IEPut16LE(h + 12, uint32_t(std::clamp(Params.DPIX, 0, 65535)));
  IEPut16LE(h + 14, uint32_t(std::clamp(Params.DPIY, 0, 65535)));
  h[65] = bits == 24 ? 3 : 1;
  IEPut16LE(h + 66, uint32_t(bpl));
  IEPut16LE(h + 68, bits == 24 ? 0 : 1);
  std::vector<TRGB> pal;
  std::unique_ptr<TIEQuantizer> q;
  if (bits == 1) {
    pal = {c0, c1};
  } else if (bits == 4 || bits == 8) {
    pal.assign(size_t(1) << bits, TRGB{0, 0, 0});
    // The quantizer works on pal's own storage, so pal must not be resized after this. It has to
    // exist before the palette is copied to the header, and it later maps each pixel to an index.
    q = std::make_unique<TIEQuantizer>(src, pal.data(), int(pal.size()) - 1, int(pal.size()), -1, 0);
  }
  // Sixteen entries fill the header's palette field exactly. The 256 of an 8-bit file would run
  // past it and go behind the pixels instead.
  if (bits <= 4)
    for (size_t i = 0; i < pal.size(); i++) {
      h[16 + 3 * i] = pal[i].r;
      h[17 + 3 * i] = pal[i].g;
      h[18 + 3 * i] = pal[i].b;
    }
  IEWriteAll(s, h, 128, "PCX writer");
  Params.FreeColorMap();
  if (bits == 4 || bits == 8) {
    Params.ColorMap = pal;
    Params.COLORMAPCOUNT = int32_t(pal.size());
  }

  std::vector<uint8_t> plane(static_cast<size_t>(bpl)), out;
  // In the worst case each byte is a lone one of 0xC0 or more and takes two bytes; the rest is
  // room for the pad.
  out.reserve(size_t(bpl) * 2 + 2);
  auto put = [&](const uint8_t* In) {
    EncodeLine(In, n, out, rle);
    IEWriteAll(s, out.data(), int64_t(out.size()), "PCX writer");
  };
  for (int y = 0; y < H; y++) {
    // Stopping here leaves an unfinished PCX in s, so callers have to look at the abort state
    // before they use it.
    if (Prog.Aborted()) return;
    Report(Prog, y, H);
    const auto* row = static_cast<const uint8_t*>(src->GetScanLine(y));
    if (bits == 1) {
      put(row);
    } else if (bits == 24) {
      for (int c = 2; c >= 0; c--) { // red, green, blue planes from blue, green, red pixels
        for (int x = 0; x < W; x++)
          plane[x] = row[3 * x + c];
        put(plane.data());
      }
    } else {
      const TRGB* px = reinterpret_cast<const TRGB*>(row);
      if (bits == 8) {
        for (int x = 0; x < W; x++)
          plane[x] = uint8_t(std::max(0, q->GetRGBIndex(px[x])));
      } else {
        // The nibbles below are merged with OR, so bits of the previous row would show through
        // without this. The even pixel takes the high nibble: indexes 3 and 10 give 0x3A.
        std::fill(plane.begin(), plane.end(), 0);
        for (int x = 0; x < W; x++)
          plane[x >> 1] |= uint8_t((std::max(0, q->GetRGBIndex(px[x])) & 15) << (x & 1 ? 0 : 4));
      }
      put(plane.data());
    }
  }
  // Must follow the last row, because ReadPcx looks for this block in the final 769 bytes.
  if (bits == 8) {
    uint8_t tail[769];
    tail[0] = 12;
    for (int i = 0; i < 256; i++) {
      tail[1 + 3 * i] = pal[i].r;
      tail[2 + 3 * i] = pal[i].g;
      tail[3 + 3 * i] = pal[i].b;
    }
    IEWriteAll(s, tail, 769, "PCX writer");
  }
}

// ---- DCX ----

struct TDcxTable
{
  // Distinct, non-zero offsets in table order; a page index is an index into this list.
  std::vector<uint32_t> Offsets;
  int64_t Size = 0;
  // The page's length: to the nearest greater offset of another page, or to the end.
  int64_t Length(size_t i) const
  {
    // With offsets 4100, 9000 and 6000 in a stream of 12000 bytes, page 0 ends at 6000 and is 1900
    // long, while page 1 runs to the end and is 3000 long. Table order need not be file order.
    int64_t end = Size;
    for (uint32_t o : Offsets)
      if (o > Offsets[i] && o < end) end = o;
    return end - Offsets[i];
  }
};

TDcxTable ReadTable(TStream* s)
{
  TDcxTable t;
  t.Size = s->Size();
  // Skips the magic number without checking it. The position is left somewhere in or behind the
  // table, so callers seek again before reading a page.
  s->SetPosition(4);
  uint8_t b[4];
  // A stream that ends inside the table closes it just as a zero entry does.
  for (int i = 0; i < kDCXMaxPages && s->Read(b, 4) == 4; i++) {
    const uint32_t o = IEGet32LE(b);
    if (o == 0) break;
    // A page named twice is one page, so a table that names one small page a thousand times
    // costs a multi-page load one decode of it.
    if (std::find(t.Offsets.begin(), t.Offsets.end(), o) == t.Offsets.end()) t.Offsets.push_back(o);
  }
  return t;
}

// One page of a DCX being built: a whole PCX file, Length bytes at Offset of Stream.
struct TDcxPage
{
  TStream* Stream;
  int64_t Offset, Length;
};

// A DCX made of Pages in order.
void BuildDcx(TMemoryStream& m, const std::vector<TDcxPage>& Pages)
{
  uint8_t b[4];
  IEPut32LE(b, kDCXMagic);
  m.WriteBuffer(b, 4);
  // One slot more than there are pages stays zero and ends the table. For two pages the table
  // takes 12 bytes, so the first page starts at offset 16.
  std::vector<uint8_t> table((Pages.size() + 1) * 4, 0);
  m.WriteBuffer(table.data(), int64_t(table.size()));
  for (size_t i = 0; i < Pages.size(); i++) {
    const int64_t pos = m.Position();
    if (pos > int64_t(UINT32_MAX)) IECodecFail("DCX: the file passes 4 GiB");
    IEPut32LE(table.data() + 4 * i, uint32_t(pos));
    const TDcxPage& page = Pages[i];
    // Several pages may share one stream, so each copy seeks to its own start.
    page.Stream->SetPosition(page.Offset);
    if (page.Length > 0 && m.CopyFrom(page.Stream, page.Length) != page.Length)
      IECodecFail("DCX: page %zu could not be copied", i);
  }
  // The offsets are known only after the pages are copied, so the table reserved at the start is
  // now overwritten in place.
  m.SetPosition(4);
  m.WriteBuffer(table.data(), int64_t(table.size()));
}

// Replaces the whole content of Stream with m.
void ReplaceWith(TStream* Stream, TMemoryStream& m)
{
  // Emptying the stream first keeps old bytes from surviving behind a shorter result. It also
  // destroys the pages a TDcxPage may point to, so m must be fully built before this call.
  Stream->SetPosition(0);
  Stream->SetSize(0);
  m.SetPosition(0);
  Stream->CopyFrom(&m, m.Size());
}

} // namespace

void ReadPcxStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, int64_t Length,
                   TProgressRec& Progress, bool Preview)
{
  IERunCodec(Progress, [&] { ReadPcx(Stream, Bitmap, Params, Length, Progress, Preview); });
}

void ReadPcx(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  TFileStream f(FileName, fmOpenRead);
  ReadPcxStream(&f, Bitmap, Params, f.Size(), Progress, false);
}

void WritePcxStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  IERunCodec(Progress, [&] { WritePcx(Stream, Bitmap, Params, Progress); });
}

void WritePcx(const std::string& FileName, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  TReplacingFileStream f(FileName);
  if (IERunCodec(Progress, [&] { WritePcx(&f, Bitmap, Params, Progress); })) f.Commit();
}

int32_t IEDCXCountStream(TStream* Stream)
{
  const int64_t p = Stream->Position();
  const int32_t n = int32_t(ReadTable(Stream).Offsets.size());
  Stream->SetPosition(p);
  return n;
}

void IEDCXReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     bool Preview)
{
  IERunCodec(Progress, [&] {
    // Table offsets count from the stream start, so the position the caller left is ignored.
    Stream->SetPosition(0);
    if (!IEDCXTryStream(Stream)) IECodecFail("DCX: the stream is not a DCX file");
    const TDcxTable t = ReadTable(Stream);
    if (t.Offsets.empty()) IECodecFail("DCX: the file has no pages");
    // With three pages, index 7 becomes 2 and -1 becomes 0. The test for an empty table has to
    // come first, since the upper bound would otherwise be -1.
    const int32_t index = std::clamp<int32_t>(Params.DCX_IMAGEINDEX, 0, int32_t(t.Offsets.size()) - 1);
    Params.SetImageIndex(index);
    Stream->SetPosition(t.Offsets[index]);
    ReadPcx(Stream, Bitmap, Params, t.Length(index), Progress, Preview);
  });
}

void IEDCXInsertStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  IERunCodec(Progress, [&] {
    // Stays empty for an empty stream, so count is 0 and the one index accepted is 0.
    TDcxTable t;
    Stream->SetPosition(0);
    if (Stream->Size() > 0) {
      if (!IEDCXTryStream(Stream)) IECodecFail("DCX: the stream is not a DCX file");
      t = ReadTable(Stream);
    }
    const int32_t count = int32_t(t.Offsets.size()), index = Params.DCX_IMAGEINDEX;
    if (index < 0 || index > count) IECodecFail("DCX: page index %d is not 0 to %d", index, count);
    if (count + 1 >= kDCXMaxPages) IECodecFail("DCX: the file already holds %d pages", count);
    // The new page is encoded in memory, so a failed or aborted write ends before Stream is
    // changed.
    TMemoryStream page;
    WritePcx(&page, Bitmap, Params, Progress);
    if (Progress.Aborted()) return;
    std::vector<TDcxPage> pages;
    // Runs one step past the last old page so that index == count appends. With two pages and
    // index 1 the order is old 0, new, old 1.
    for (int32_t i = 0; i <= count; i++) {
      if (i == index) pages.push_back({&page, 0, page.Size()});
      if (i < count) pages.push_back({Stream, t.Offsets[i], t.Length(i)});
    }
    TMemoryStream m;
    BuildDcx(m, pages);
    ReplaceWith(Stream, m);
  });
}

// Runs outside IERunCodec, so errors reach the caller as exceptions instead of through an abort
// flag.
void IEDCXDeleteStream(TStream* Stream, int32_t Index)
{
  Stream->SetPosition(0);
  if (!IEDCXTryStream(Stream)) return;
  const TDcxTable t = ReadTable(Stream);
  if (t.Offsets.empty()) return;
  // A page that is not there is an error: deleting another one in its place would lose it.
  if (Index < 0 || Index >= int32_t(t.Offsets.size()))
    throw EListError(FormatMsg("DCX: page index %d is not 0 to %d", Index, int32_t(t.Offsets.size()) - 1));
  // Removing the last remaining page leaves this list empty; the result is then 8 bytes, the magic
  // number and the zero that ends the table.
  std::vector<TDcxPage> pages;
  for (size_t i = 0; i < t.Offsets.size(); i++)
    if (int32_t(i) != Index) pages.push_back({Stream, t.Offsets[i], t.Length(i)});
  TMemoryStream m;
  BuildDcx(m, pages);
  ReplaceWith(Stream, m);
}
