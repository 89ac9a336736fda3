// Headerless pixel buffers; see bmpraw.h for the layout.
#include "imaging/formats/bmpraw.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/iobase/ieparams.h"

namespace {

// Moves pixels between a stream and a bitmap when size, format, row alignment and channel order
// come from the parameters or the bitmap, not from the data. LayoutOf turns these into row and
// total byte counts, and both ReadRaw and WriteRaw take their loop shape from it, so the two
// directions agree on the layout. Reading into an existing bitmap uses the size and format it
// already has; loading takes them from the parameters, checks them and allocates first. The public
// functions run their work inside IERunCodec, and bad input is reported through IECodecFail.
struct TLayout
{
  int Planes = 0;      // 0: rows as stored; 3 or 4: planar channels
  int SampleBytes = 1; // of a planar sample
  int64_t RowLen = 0;  // of an interleaved row, or of a plane row
  int64_t Total = 0;   // bytes of the whole buffer
};

TLayout LayoutOf(int W, int H, int BitCount, TIEPixelFormat pf, const TIOParamsVals& P)
{
  // Counted in bits, not bytes: 8 packs rows to whole bytes, 32 pads them to 4 bytes.
  const int align = P.BMPRAW_RowAlign;
  if (align <= 0 || align % 8 != 0 || align > 1024)
    IECodecFail("Raw buffer: row alignment %d is not a multiple of 8 bits", align);
  if (pf == ieCIELab || pf == ienull) IECodecFail("Raw buffer: this pixel format is not read or written");
  if (P.BMPRAW_Planes != plInterleaved && P.BMPRAW_Planes != plPlanar)
    IECodecFail("Raw buffer: planes value %d", int(P.BMPRAW_Planes));
  TLayout l;
  // Planar storage applies to the three multi-channel formats only. A planar request for ie8g,
  // say, leaves Planes at 0 and takes the interleaved path.
  const bool planar = P.BMPRAW_Planes == plPlanar && (pf == ie24RGB || pf == ie48RGB || pf == ieCMYK);
  if (planar) {
    l.Planes = pf == ieCMYK ? 4 : 3;
    l.SampleBytes = pf == ie48RGB ? 2 : 1;
    l.RowLen = IEBitmapRowLen(W, 8 * l.SampleBytes, align);
    // Planes follow one another whole, and each of their rows carries its own padding.
    l.Total = l.RowLen * H * l.Planes;
  } else {
    l.RowLen = IEBitmapRowLen(W, BitCount, align);
    l.Total = l.RowLen * H;
  }
  return l;
}

void Report(TProgressRec& p, int Percent)
{
  if (p.fOnProgress) p.Report(Percent);
}

// Red and blue of a 24 or 48-bit row exchanged.
void SwapRB(uint8_t* Row, int W, TIEPixelFormat pf)
{
  if (pf == ie24RGB) {
    for (int x = 0; x < W; x++)
      std::swap(Row[3 * x], Row[3 * x + 2]);
  } else {
    // Any format but ie24RGB is taken as 16-bit samples, three to a pixel, so call this only when
    // NeedsSwap has said yes.
    auto* p = reinterpret_cast<uint16_t*>(Row);
    for (int x = 0; x < W; x++)
      std::swap(p[3 * x], p[3 * x + 2]);
  }
}

// Whether the file's channel order differs from the image's: ie24RGB keeps blue, green, red,
// ie48RGB red, green, blue.
bool NeedsSwap(TIEPixelFormat pf, TIOBMPRAWChannelOrder Order)
{
  return (pf == ie24RGB && Order == coRGB) || (pf == ie48RGB && Order == coBGR);
}

// The channel stored in plane k (planar storage order): for coRGB red first, which sits at byte
// 2 of a blue-green-red pixel; for coBGR blue first. CMYK planes follow the storage order.
int ChannelOfPlane(int k, TIEPixelFormat pf, TIOBMPRAWChannelOrder Order)
{
  if (pf == ieCMYK) return k;
  if (pf == ie48RGB) return Order == coRGB ? k : 2 - k; // ie48RGB keeps red, green, blue
  return Order == coRGB ? 2 - k : k;
}

void ReadRaw(TStream* s, TIEBitmap* Bmp, TIOParamsVals& P, TProgressRec& Prog)
{
  const int W = Bmp->GetWidth(), H = Bmp->GetHeight();
  const TIEPixelFormat pf = Bmp->GetPixelFormat();
  const TLayout l = LayoutOf(W, H, Bmp->GetBitCount(), pf, P);
  TIEByteReader r(s);
  r.Skip(P.BMPRAW_DataPosition, "Raw buffer header");
  // Tested before any row is written, so a short stream leaves the pixels as they were. Total
  // includes the padding of the last row, which must be present too.
  if (r.Remaining() < l.Total)
    IECodecFail("Raw buffer: %d x %d needs %lld bytes, the stream holds %lld", W, H, (long long)l.Total,
                (long long)r.Remaining());
  const bool swap = NeedsSwap(pf, P.BMPRAW_ChannelOrder);
  if (l.Planes == 0) {
    // File and image rows may be padded differently: only the shorter length is copied, and the
    // rest of a longer file row is skipped so that the next read starts on a row.
    const int64_t stored = Bmp->GetRowLen(), n = std::min(l.RowLen, stored);
    for (int y = 0; y < H; y++) {
      auto* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
      r.Read(row, n, "Raw buffer");
      r.Skip(l.RowLen - n, "Raw buffer");
      if (swap) SwapRB(row, W, pf);
      // Widened before multiplying, as y * 100 passes the 32-bit range from about 21 million rows.
      Report(Prog, int(int64_t(y) * 100 / H));
    }
    return;
  }
  const int pixelBytes = pf == ie48RGB ? 6 : pf == ieCMYK ? 4 : 3, sb = l.SampleBytes;
  std::vector<uint8_t> plane(static_cast<size_t>(l.RowLen));
  for (int k = 0; k < l.Planes; k++) {
    Report(Prog, l.Planes == 4 ? 25 * k : k * 33);
    // For ie48RGB with coBGR, plane 0 gives c = 2, so its samples land at byte 2 * 2 = 4 of each
    // 6-byte pixel.
    const int c = ChannelOfPlane(k, pf, P.BMPRAW_ChannelOrder);
    for (int y = 0; y < H; y++) {
      r.Read(plane.data(), l.RowLen, "Raw buffer");
      auto* row = static_cast<uint8_t*>(Bmp->GetScanLine(y));
      for (int x = 0; x < W; x++)
        std::memcpy(row + size_t(x) * pixelBytes + c * sb, &plane[size_t(x) * sb], size_t(sb));
    }
  }
  Report(Prog, 100);
}

void WriteRaw(TStream* s, TIEBitmap* Bmp, TIOParamsVals& P, TProgressRec& Prog)
{
  const int W = Bmp->GetWidth(), H = Bmp->GetHeight();
  const TIEPixelFormat pf = Bmp->GetPixelFormat();
  const TLayout l = LayoutOf(W, H, Bmp->GetBitCount(), pf, P);
  const bool swap = NeedsSwap(pf, P.BMPRAW_ChannelOrder);
  std::vector<uint8_t> out(static_cast<size_t>(l.RowLen));
  if (l.Planes == 0) {
    // The pixel bytes only: the image's own row padding is not ours to write.
    const int64_t n = std::min<int64_t>(l.RowLen, (int64_t(W) * Bmp->GetBitCount() + 7) / 8);
    for (int y = 0; y < H; y++) {
      std::fill(out.begin(), out.end(), 0);
      std::memcpy(out.data(), Bmp->GetScanLine(y), size_t(n));
      // Swapped in the output copy, so the caller's bitmap keeps its own order.
      if (swap) SwapRB(out.data(), W, pf);
      IEWriteAll(s, out.data(), l.RowLen, "Raw buffer writer");
      Report(Prog, int(int64_t(y) * 100 / H));
    }
    return;
  }
  const int pixelBytes = pf == ie48RGB ? 6 : pf == ieCMYK ? 4 : 3, sb = l.SampleBytes;
  for (int k = 0; k < l.Planes; k++) {
    Report(Prog, l.Planes == 4 ? 25 * k : k * 33);
    const int c = ChannelOfPlane(k, pf, P.BMPRAW_ChannelOrder);
    for (int y = 0; y < H; y++) {
      // Clears the padding after the W samples, which then goes out as zeros.
      std::fill(out.begin(), out.end(), 0);
      const auto* row = static_cast<const uint8_t*>(Bmp->GetScanLine(y));
      for (int x = 0; x < W; x++)
        std::memcpy(&out[size_t(x) * sb], row + size_t(x) * pixelBytes + c * sb, size_t(sb));
      IEWriteAll(s, out.data(), l.RowLen, "Raw buffer writer");
    }
  }
  Report(Prog, 100);
}

// Only these pairs are accepted; 4 samples of 16 bits fail, for one. With no return after the last
// line, this relies on IECodecFail not coming back.
TIEPixelFormat FormatOf(int Bits, int Samples)
{
  if (Samples == 1 && Bits == 1) return ie1g;
  if (Samples == 1 && Bits == 8) return ie8g;
  if (Samples == 1 && Bits == 16) return ie16g;
  if (Samples == 1 && Bits == 32) return ie32f;
  if (Samples == 3 && Bits == 8) return ie24RGB;
  if (Samples == 3 && Bits == 16) return ie48RGB;
  if (Samples == 4 && Bits == 8) return ieCMYK;
  IECodecFail("Raw buffer: %d bits x %d samples is no pixel format", Bits, Samples);
}

} // namespace

void IERealRAWReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  IERunCodec(Progress, [&] { ReadRaw(Stream, Bitmap, Params, Progress); });
}

void IERealRAWLoadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  IERunCodec(Progress, [&] {
    const int W = Params.WIDTH, H = Params.HEIGHT;
    // The upper bound keeps the 64-bit total in range: 2^28 x 2^28 pixels of 6 bytes come to under
    // 2^59 bytes before padding.
    if (W <= 0 || H <= 0 || W > (1 << 28) || H > (1 << 28))
      IECodecFail("Raw buffer: size %d x %d is not valid", W, H);
    const TIEPixelFormat pf = FormatOf(Params.BITSPERSAMPLE, Params.SAMPLESPERPIXEL);
    const int bits = Params.BITSPERSAMPLE * Params.SAMPLESPERPIXEL;
    const TLayout l = LayoutOf(W, H, bits, pf, Params);
    // BMPRAW_DataPosition counts from the current stream position, as in ReadRaw. Checking here as
    // well, ahead of Allocate, keeps an oversized request from replacing the bitmap or claiming
    // memory for data that is not there.
    const int64_t have = Stream->Size() - Stream->Position() - Params.BMPRAW_DataPosition;
    if (have < l.Total)
      IECodecFail("Raw buffer: %d x %d needs %lld bytes, the stream holds %lld", W, H, (long long)l.Total,
                  (long long)have);
    Bitmap->Allocate(W, H, pf);
    ReadRaw(Stream, Bitmap, Params, Progress);
  });
}

void IERealRAWWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress)
{
  IERunCodec(Progress, [&] { WriteRaw(Stream, Bitmap, Params, Progress); });
}
