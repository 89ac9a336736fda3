// JPEG 2000 reading and writing over OpenJPEG; see jpeg2000.h.
#include "imaging/formats/jpeg2000.h"

#include <openjpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iebw.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iesupport.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/ieprobes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/textnumbers.h"
#include "platform/rtl/threadpool.h"

const char* const IEJ2KFormatDescription[2] = {"JPEG-2000 JP2 File Format Syntax (ISO/IEC 15444-1)",
                                               "JPEG-2000 Code Stream Syntax (ISO/IEC 15444-1)"};

namespace {

// The memory a load may take whatever the stream's size (see ReadJ2K).
constexpr int64_t kJ2KFloorBytes = int64_t(64) << 20;

// Code streams (bytes) and images (pixels) from this size on run on OpenJPEG's threads.
constexpr int64_t kJ2KThreadsFrom = int64_t(1) << 18;

// The library's thread count, or one inside a band of the worker pool (the pool never nests).
int J2KThreads()
{
  return RtlInParallelBand() ? 1 : RtlThreadCount();
}

// YCbCr to RGB in integers: the four tables indexed by the 8-bit chroma sample.
struct TYCbCrTables
{
  std::array<int32_t, 256> CrR, CbB, CrG, CbG;
  TYCbCrTables()
  {
    // Single precision on purpose: the factors are those of the 8-bit tables everyone shares.
    const float kr = 0.299f, kg = 0.587f, kb = 0.114f;
    const float crr = 2 - 2 * kr, crg = kr * crr / kg, cbb = 2 - 2 * kb, cbg = kb * cbb / kg;
    for (int i = 0; i < 256; i++) {
      const float d = float(i - 128);
      CrR[i] = int32_t(std::nearbyint(crr * d));
      CbB[i] = int32_t(std::nearbyint(cbb * d));
      CrG[i] = -int32_t(std::nearbyint(crg * d));
      CbG[i] = -int32_t(std::nearbyint(cbg * d));
    }
  }
};
const TYCbCrTables& YCC()
{
  static const TYCbCrTables t;
  return t;
}

void Quiet(const char*, void*) {}

// OpenJPEG's stream over a TStream, positions counted from where the JPEG 2000 data starts.
struct TStreamLink
{
  TStream* S;
  int64_t Start;
  bool WriteFailed = false;
};

OPJ_SIZE_T LinkRead(void* Buffer, OPJ_SIZE_T Count, void* User)
{
  auto* l = static_cast<TStreamLink*>(User);
  const int64_t got = l->S->Read(Buffer, int64_t(Count));
  return got > 0 ? OPJ_SIZE_T(got) : OPJ_SIZE_T(-1);
}
OPJ_SIZE_T LinkWrite(void* Buffer, OPJ_SIZE_T Count, void* User)
{
  auto* l = static_cast<TStreamLink*>(User);
  const int64_t put = l->S->Write(Buffer, int64_t(Count));
  if (put != int64_t(Count)) l->WriteFailed = true;
  return put > 0 ? OPJ_SIZE_T(put) : OPJ_SIZE_T(-1);
}
OPJ_OFF_T LinkSkip(OPJ_OFF_T Count, void* User)
{
  auto* l = static_cast<TStreamLink*>(User);
  const int64_t from = l->S->Position();
  const int64_t to = from + Count;
  if (to < l->Start) return -1;
  l->S->SetPosition(to);
  return l->S->Position() == to ? Count : -1;
}
OPJ_BOOL LinkSeek(OPJ_OFF_T To, void* User)
{
  auto* l = static_cast<TStreamLink*>(User);
  if (To < 0) return OPJ_FALSE;
  l->S->SetPosition(l->Start + To);
  return l->S->Position() == l->Start + To ? OPJ_TRUE : OPJ_FALSE;
}

struct TOpjStream
{
  opj_stream_t* P;
  explicit TOpjStream(TStreamLink& Link, bool Input, int64_t Length)
  {
    P = opj_stream_create(1 << 16, Input ? OPJ_TRUE : OPJ_FALSE);
    if (!P) IECodecFail("JPEG 2000: out of memory");
    opj_stream_set_user_data(P, &Link, nullptr);
    if (Input) {
      opj_stream_set_user_data_length(P, OPJ_UINT64(std::max<int64_t>(0, Length)));
      opj_stream_set_read_function(P, LinkRead);
    } else {
      opj_stream_set_write_function(P, LinkWrite);
    }
    opj_stream_set_skip_function(P, LinkSkip);
    opj_stream_set_seek_function(P, LinkSeek);
  }
  ~TOpjStream() { opj_stream_destroy(P); }
};
struct TOpjCodec
{
  opj_codec_t* P;
  explicit TOpjCodec(opj_codec_t* C) : P(C)
  {
    if (!P) IECodecFail("JPEG 2000: out of memory");
    opj_set_info_handler(P, Quiet, nullptr);
    opj_set_warning_handler(P, Quiet, nullptr);
    opj_set_error_handler(P, Quiet, nullptr);
  }
  ~TOpjCodec() { opj_destroy_codec(P); }
};
struct TOpjImage
{
  opj_image_t* P = nullptr;
  ~TOpjImage()
  {
    if (P) opj_image_destroy(P);
  }
};

enum class TSpace
{
  Gray,
  RGB,
  YCbCr,
  Other
};

TSpace SpaceOf(const opj_image_t* im)
{
  switch (im->color_space) {
  case OPJ_CLRSPC_GRAY:
    return TSpace::Gray;
  case OPJ_CLRSPC_SRGB:
    return TSpace::RGB;
  case OPJ_CLRSPC_SYCC:
  case OPJ_CLRSPC_EYCC:
    return TSpace::YCbCr;
  case OPJ_CLRSPC_UNKNOWN:
  case OPJ_CLRSPC_UNSPECIFIED: {
    // Bare code streams say nothing: by the components, three with subsampled chroma being YCbCr.
    int colour = 0;
    for (OPJ_UINT32 i = 0; i < im->numcomps; i++)
      colour += im->comps[i].alpha ? 0 : 1;
    if (colour < 3) return TSpace::Gray;
    if (im->comps[0].dx == 1 && im->comps[0].dy == 1 && (im->comps[1].dx != 1 || im->comps[1].dy != 1))
      return TSpace::YCbCr;
    return TSpace::RGB;
  }
  default:
    return TSpace::Other;
  }
}

// The colour components (alpha left out) and their space. Indexed: the components are palette
// indexes whose colours come when decoding, three of them unless the file says gray.
void AnalyseComponents(const opj_image_t* im, bool Indexed, std::vector<int>& Colour, TSpace& Space)
{
  Colour.clear();
  for (OPJ_UINT32 i = 0; i < im->numcomps; i++)
    if (!im->comps[i].alpha) Colour.push_back(int(i));
  if (Colour.empty()) Colour.push_back(0);
  Space = SpaceOf(im);
  if (Space == TSpace::Other)
    IECodecFail("JPEG 2000: colour space %d is not gray, RGB or YCbCr", int(im->color_space));
  for (int c : Colour)
    if (im->comps[c].prec < 1 || im->comps[c].prec > 31)
      IECodecFail("JPEG 2000: sample precision %u", im->comps[c].prec);
  if (Indexed) {
    if (im->color_space != OPJ_CLRSPC_GRAY) Space = TSpace::RGB;
    return;
  }
  if (Space != TSpace::Gray && Colour.size() < 3) {
    if (im->color_space == OPJ_CLRSPC_SRGB || im->color_space == OPJ_CLRSPC_SYCC ||
        im->color_space == OPJ_CLRSPC_EYCC)
      IECodecFail("JPEG 2000: a colour image of %zu components", Colour.size());
    Space = TSpace::Gray;
  }
}

// The opacity component, or -1: the one the JP2 header's channel definitions name (plain or
// premultiplied), else, in a bare code stream, which cannot say, one component beyond gray or
// beyond three colours (as the tools that write such streams from a picture with alpha leave it),
// which is then taken out of Colour.
int AlphaOf(const opj_image_t* im, bool CodeStream, TSpace Space, std::vector<int>& Colour)
{
  for (OPJ_UINT32 i = 0; i < im->numcomps; i++)
    if (im->comps[i].alpha) return int(i);
  const size_t colours = Space == TSpace::Gray ? 1 : 3;
  if (CodeStream && im->numcomps == colours + 1 && Colour.size() == colours + 1) {
    const int a = Colour.back();
    Colour.pop_back();
    return a;
  }
  return -1;
}

// The palette box of a JP2 file's header box: its column count and the depth of its first
// column; no columns when the file has none, or no component mapping to go with it (a palette
// without one is not applied).
struct TJp2Palette
{
  int Columns = 0;
  int Bits = 8;
};

TJp2Palette FindPalette(TStream* Stream, int64_t Start)
{
  TJp2Palette p;
  const int64_t size = Stream->Size();
  // Boxes from At to End: the position and length of the first one of type Type, or -1.
  auto find = [&](int64_t At, int64_t End, const char* Type, int64_t& Body, int64_t& BodyLen) {
    for (int n = 0; n < 1024 && At + 8 <= End; n++) {
      uint8_t h[16];
      Stream->SetPosition(At);
      if (Stream->Read(h, 8) != 8) return false;
      uint64_t len = IEGet32BE(h);
      int64_t head = 8;
      if (len == 1) {
        if (Stream->Read(h + 8, 8) != 8) return false;
        len = IEGet64BE(h + 8);
        head = 16;
      } else if (len == 0) {
        len = uint64_t(End - At);
      }
      if (len < uint64_t(head) || len > uint64_t(End - At)) return false;
      if (std::memcmp(h + 4, Type, 4) == 0) {
        Body = At + head;
        BodyLen = int64_t(len) - head;
        return true;
      }
      At += int64_t(len);
    }
    return false;
  };
  int64_t jp2h = 0, jp2hLen = 0, pclr = 0, pclrLen = 0, cmap = 0, cmapLen = 0;
  if (find(Start, size, "jp2h", jp2h, jp2hLen) && find(jp2h, jp2h + jp2hLen, "pclr", pclr, pclrLen) &&
      find(jp2h, jp2h + jp2hLen, "cmap", cmap, cmapLen) && pclrLen >= 4) {
    uint8_t h[4];
    Stream->SetPosition(pclr);
    if (Stream->Read(h, 4) == 4 && h[2] > 0) {
      p.Columns = h[2];
      p.Bits = (h[3] & 0x7F) + 1;
    }
  }
  Stream->SetPosition(Start);
  return p;
}

// One component as the reader maps it onto the image grid.
struct TPlane
{
  const opj_image_comp_t* C = nullptr;
  std::vector<int32_t> Col; // component column of each image column
  std::vector<int32_t> Row; // component row of each image row
  int Shift = 0;            // to 8 bits: left shift when above 0, right shift when below
  int32_t Offset = 0;       // brings signed samples to unsigned
};

void MapPlane(TPlane& p, const opj_image_comp_t* c, const opj_image_t* im, int W, int H)
{
  p.C = c;
  const auto place = [](std::vector<int32_t>& t, int n, int64_t origin, int64_t step, int64_t first,
                        int64_t size) {
    t.resize(size_t(n));
    for (int i = 0; i < n; i++) {
      // Reference-grid position of the image sample, then the component sample that covers it.
      const int64_t k = (origin + i) / step - first;
      t[size_t(i)] = k < 0 || k >= size ? 0 : int32_t(k);
    }
  };
  place(p.Col, W, im->x0, std::max<OPJ_UINT32>(1, c->dx), c->x0, c->w);
  place(p.Row, H, im->y0, std::max<OPJ_UINT32>(1, c->dy), c->y0, c->h);
  p.Shift = 8 - int(c->prec);
  p.Offset = c->sgnd && c->prec > 0 ? int32_t(1u << (c->prec - 1)) : 0;
}

inline uint8_t To8(const TPlane& p, int32_t v)
{
  const uint32_t u = uint32_t(v + p.Offset);
  // The top 8 bits of the sample's precision, as a 32-bit shift up and a shift down by 24 gives.
  return p.Shift >= 0 ? uint8_t(u << p.Shift) : uint8_t(u >> -p.Shift);
}

void Report(TProgressRec& p, int Row, double Factor)
{
  if (p.fOnProgress) p.Report(int32_t(Row * Factor));
}

// Every tile of a code stream has a tile-part of at least 14 bytes (SOT and SOD markers), so a
// header that promises more tiles than the data could hold is refused before OpenJPEG sets up a
// structure per tile (tens of thousands of them for a header of a few bytes).
void CheckTiles(TStream* Stream, int64_t Start, bool Jp2)
{
  const int64_t size = Stream->Size();
  int64_t cs = Start;
  if (Jp2) {
    // The top-level boxes up to the code stream.
    cs = -1;
    int64_t at = Start;
    for (int n = 0; n < 1024 && at + 8 <= size; n++) {
      uint8_t h[16];
      Stream->SetPosition(at);
      if (Stream->Read(h, 8) != 8) break;
      uint64_t len = IEGet32BE(h);
      int64_t head = 8;
      if (len == 1) {
        if (Stream->Read(h + 8, 8) != 8) break;
        len = IEGet64BE(h + 8);
        head = 16;
      } else if (len == 0) {
        len = uint64_t(size - at);
      }
      if (std::memcmp(h + 4, "jp2c", 4) == 0) {
        cs = at + head;
        break;
      }
      if (len < uint64_t(head) || len > uint64_t(size - at)) break;
      at += int64_t(len);
    }
    if (cs < 0) return; // OpenJPEG will say what is wrong
  }
  uint8_t siz[40];
  Stream->SetPosition(cs);
  if (Stream->Read(siz, 40) != 40 || siz[0] != 0xFF || siz[1] != 0x4F || siz[2] != 0xFF || siz[3] != 0x51)
    return;
  const uint64_t xs = IEGet32BE(siz + 8), ys = IEGet32BE(siz + 12), xt = IEGet32BE(siz + 24),
                 yt = IEGet32BE(siz + 28);
  const uint64_t xto = IEGet32BE(siz + 32), yto = IEGet32BE(siz + 36);
  if (xt == 0 || yt == 0 || xs <= xto || ys <= yto) return;
  const uint64_t tiles = ((xs - xto + xt - 1) / xt) * ((ys - yto + yt - 1) / yt);
  if (tiles > uint64_t(std::max<int64_t>(0, size - cs)) / 14)
    IECodecFail("JPEG 2000: %llu tiles in %lld bytes", (unsigned long long)tiles, (long long)(size - cs));
}

void ReadJ2K(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  OPJ_CODEC_FORMAT format;
  if (J2KTryStreamJP2(Stream))
    format = OPJ_CODEC_JP2;
  else if (J2KTryStreamJ2K(Stream))
    format = OPJ_CODEC_J2K;
  else
    IECodecFail("JPEG 2000: not a JP2 file or code stream");

  TStreamLink link{Stream, Stream->Position()};
  CheckTiles(Stream, link.Start, format == OPJ_CODEC_JP2);
  const TJp2Palette palette = format == OPJ_CODEC_JP2 ? FindPalette(Stream, link.Start) : TJp2Palette{};
  Stream->SetPosition(link.Start);
  TOpjStream s(link, true, Stream->Size() - link.Start);
  TOpjCodec codec(opj_create_decompress(format));
  opj_dparameters_t dp;
  opj_set_default_decoder_parameters(&dp);
  TOpjImage image;
  if (!opj_setup_decoder(codec.P, &dp)) IECodecFail("JPEG 2000: unreadable header");
  // OpenJPEG decodes code blocks on threads of its own (the same samples at any count); a
  // small stream is not worth starting them.
  if (Stream->Size() - link.Start >= kJ2KThreadsFrom) opj_codec_set_threads(codec.P, J2KThreads());
  if (!opj_read_header(s.P, codec.P, &image.P) || !image.P) IECodecFail("JPEG 2000: unreadable header");
  opj_image_t* im = image.P;
  if (im->x1 <= im->x0 || im->y1 <= im->y0 || im->numcomps == 0) IECodecFail("JPEG 2000: empty image");
  const int64_t w64 = int64_t(im->x1) - im->x0, h64 = int64_t(im->y1) - im->y0;
  if (w64 > 0x7FFFFFF || h64 > 0x7FFFFFF)
    IECodecFail("JPEG 2000: image of %lld x %lld pixels", (long long)w64, (long long)h64);
  const int W = int(w64), H = int(h64);

  // A palette (pclr with cmap) makes the colours of the one index component only when the
  // image is decoded: the header's image holds the indexes, the decoded one the colours.
  std::vector<int> colour;
  TSpace space;
  AnalyseComponents(im, palette.Columns > 0, colour, space);
  const int bits = palette.Columns > 0 ? palette.Bits : int(im->comps[colour[0]].prec);
  Params.BITSPERSAMPLE = bits;
  Params.SAMPLESPERPIXEL = space == TSpace::Gray ? 1 : 3;
  Params.SetDpiX(gDefaultDPIX);
  Params.SetDpiY(gDefaultDPIY);
  Params.FreeColorMap();
  Params.WIDTH = W;
  Params.HEIGHT = H;
  if (Preview) return;

  // What the load costs: OpenJPEG holds every sample as 32 bits, and the picture takes 3 bytes
  // a pixel. A flat picture codes into a few hundred bytes whatever its size (2000 x 1500 RGB in
  // under a kilobyte), so up to the readers' 64 MiB floor any stream is read; past it the load
  // may cost at most 2048 bytes a byte of the stream (a photograph costs a few hundred), and
  // never more than 2^30 samples.
  const int64_t samples = int64_t(W) * H * (int64_t(im->numcomps) + palette.Columns);
  const int64_t cost = samples * 4 + int64_t(W) * H * 3;
  const int64_t streamBytes = std::max<int64_t>(0, Stream->Size() - link.Start);
  if (samples > (int64_t(1) << 30))
    IECodecFail("JPEG 2000: %d x %d pixels of %u components is more than this reader holds", W, H,
                im->numcomps);
  if (cost > std::max<int64_t>(kJ2KFloorBytes, std::min<int64_t>(streamBytes, int64_t(1) << 40) * 2048))
    IECodecFail("JPEG 2000: %d x %d pixels of %u components are more than %lld bytes of code stream can make",
                W, H, im->numcomps, (long long)streamBytes);
  if (!opj_decode(codec.P, s.P, im) || !opj_end_decompress(codec.P, s.P))
    IECodecFail("JPEG 2000: the code stream cannot be decoded");
  if (palette.Columns > 0) AnalyseComponents(im, false, colour, space);
  const int alphaIndex = AlphaOf(im, format == OPJ_CODEC_J2K, space, colour);
  std::vector<int> read = colour;
  if (alphaIndex >= 0) {
    read.push_back(alphaIndex);
    const OPJ_UINT32 prec = im->comps[alphaIndex].prec;
    if (prec < 1 || prec > 31) IECodecFail("JPEG 2000: opacity sample precision %u", prec);
  }
  for (int c : read)
    if (!im->comps[c].data || im->comps[c].w == 0 || im->comps[c].h == 0)
      IECodecFail("JPEG 2000: component %d without samples", c);

  const int used = space == TSpace::Gray ? 1 : 3;
  TPlane planes[3], opacity;
  for (int k = 0; k < used; k++)
    MapPlane(planes[k], &im->comps[colour[size_t(k)]], im, W, H);
  if (alphaIndex >= 0) MapPlane(opacity, &im->comps[alphaIndex], im, W, H);
  // Colours stored multiplied by their opacity are divided back: the bitmap's alpha is separate.
  const bool premultiplied = alphaIndex >= 0 && im->comps[alphaIndex].alpha == 2;

  const bool bw = bits == 1 && used == 1;
  Bitmap->Allocate(W, H, bw ? ie1g : ie24RGB);
  TIEBitmap* alpha = nullptr;
  if (alphaIndex >= 0) {
    alpha = Bitmap->GetAlphaChannel();
    alpha->SetFull(false);
  }
  const double factor = 100.0 / H;
  const TYCbCrTables& t = YCC();
  std::vector<uint8_t> gray(static_cast<size_t>(W));
  for (int y = 0; y < H; y++) {
    uint8_t* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
    uint8_t* arow = alpha ? static_cast<uint8_t*>(alpha->GetScanLine(y)) : nullptr;
    if (arow) {
      const int32_t* src = opacity.C->data + size_t(opacity.Row[size_t(y)]) * opacity.C->w;
      for (int x = 0; x < W; x++)
        arow[x] = To8(opacity, src[opacity.Col[size_t(x)]]);
    }
    if (used == 1) {
      const TPlane& p = planes[0];
      const int32_t* src = p.C->data + size_t(p.Row[size_t(y)]) * p.C->w;
      for (int x = 0; x < W; x++)
        gray[size_t(x)] = To8(p, src[p.Col[size_t(x)]]);
      if (premultiplied)
        for (int x = 0; x < W; x++)
          if (arow[x] != 0 && arow[x] != 255)
            gray[size_t(x)] = uint8_t(std::min(255, gray[size_t(x)] * 255 / arow[x]));
      if (bw) {
        std::memset(row, 0, (size_t(W) + 7) / 8);
        for (int x = 0; x < W; x++)
          if (gray[size_t(x)]) _SetPixelbw(row, x, 1);
      } else {
        for (int x = 0; x < W; x++, row += 3)
          row[0] = row[1] = row[2] = gray[size_t(x)];
      }
    } else {
      const int32_t* s0 = planes[0].C->data + size_t(planes[0].Row[size_t(y)]) * planes[0].C->w;
      const int32_t* s1 = planes[1].C->data + size_t(planes[1].Row[size_t(y)]) * planes[1].C->w;
      const int32_t* s2 = planes[2].C->data + size_t(planes[2].Row[size_t(y)]) * planes[2].C->w;
      const int32_t *c0 = planes[0].Col.data(), *c1 = planes[1].Col.data(), *c2 = planes[2].Col.data();
      if (space == TSpace::RGB) {
        for (int x = 0; x < W; x++, row += 3) {
          row[0] = To8(planes[2], s2[c2[x]]);
          row[1] = To8(planes[1], s1[c1[x]]);
          row[2] = To8(planes[0], s0[c0[x]]);
        }
      } else {
        for (int x = 0; x < W; x++, row += 3) {
          const int Y = To8(planes[0], s0[c0[x]]), Cb = To8(planes[1], s1[c1[x]]),
                    Cr = To8(planes[2], s2[c2[x]]);
          row[2] = blimit(Y + t.CrR[Cr]);
          row[1] = blimit(Y + t.CbG[Cb] + t.CrG[Cr]);
          row[0] = blimit(Y + t.CbB[Cb]);
        }
      }
      if (premultiplied) {
        row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
        for (int x = 0; x < W; x++, row += 3)
          if (arow[x] != 0 && arow[x] != 255)
            for (int k = 0; k < 3; k++)
              row[k] = uint8_t(std::min(255, row[k] * 255 / arow[x]));
      }
    }
    Report(Progress, y, factor);
    if (Progress.Aborted()) return;
  }
}

void WriteJ2K(TStream* Stream, TIEBitmap* Source, TIOParamsVals& Params, TProgressRec& Progress,
              int32_t Format)
{
  if (Format != IEJ2K_FORMAT_JP2 && Format != IEJ2K_FORMAT_J2K)
    IECodecFail("JPEG 2000: format id %d", Format);
  if (!Source || Source->GetWidth() <= 0 || Source->GetHeight() <= 0)
    IECodecFail("JPEG 2000: no image to write");
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* Bitmap = Source;
  if (Bitmap->GetPixelFormat() == ie1g) {
    Params.BITSPERSAMPLE = 1;
    Params.J2000_COLORSPACE = ioJ2000_GRAYLEV;
  } else if (Bitmap->GetPixelFormat() != ie24RGB) {
    copy = IE24BitCopy(Source);
    Bitmap = copy.get();
  }
  const int bits = Params.BITSPERSAMPLE;
  if (bits < 1 || bits > 16) IECodecFail("JPEG 2000: %d bits per sample (1 to 16 can be written)", bits);
  const int cs = int(Params.J2000_COLORSPACE);
  if (cs != ioJ2000_GRAYLEV && cs != ioJ2000_RGB && cs != ioJ2000_YCbCr)
    IECodecFail("JPEG 2000: colour space %d is not gray, RGB or YCbCr", cs);
  const bool gray = cs == ioJ2000_GRAYLEV;
  const int W = Bitmap->GetWidth(), H = Bitmap->GetHeight();
  const int n = gray ? 1 : 3;

  opj_image_cmptparm_t cp[3];
  std::memset(cp, 0, sizeof cp);
  for (int i = 0; i < n; i++) {
    cp[i].dx = cp[i].dy = 1;
    cp[i].w = OPJ_UINT32(W);
    cp[i].h = OPJ_UINT32(H);
    cp[i].prec = OPJ_UINT32(bits);
    cp[i].sgnd = 0;
  }
  TOpjImage image;
  image.P = opj_image_create(OPJ_UINT32(n), cp, gray ? OPJ_CLRSPC_GRAY : OPJ_CLRSPC_SRGB);
  if (!image.P) IECodecFail("JPEG 2000: out of memory for %d x %d pixels", W, H);
  opj_image_t* im = image.P;
  im->x0 = im->y0 = 0;
  im->x1 = OPJ_UINT32(W);
  im->y1 = OPJ_UINT32(H);

  // 8-bit values to the precision: Trunc(v / 255 x m), through a table.
  const double m = double((1u << bits) - 1);
  int32_t scale[256];
  for (int v = 0; v < 256; v++)
    scale[v] = int32_t(v / 255.0 * m);
  const double factor = 100.0 / H;
  const bool bw = Bitmap->GetPixelFormat() == ie1g;
  for (int y = 0; y < H; y++) {
    const uint8_t* row = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    const size_t o = size_t(y) * W;
    if (!gray) {
      int32_t *r = im->comps[0].data + o, *g = im->comps[1].data + o, *b = im->comps[2].data + o;
      for (int x = 0; x < W; x++, row += 3) {
        b[x] = scale[row[0]];
        g[x] = scale[row[1]];
        r[x] = scale[row[2]];
      }
    } else if (bw) {
      int32_t* d = im->comps[0].data + o;
      for (int x = 0; x < W; x++)
        d[x] = _GetPixelbw(row, x) ? 1 : 0;
    } else {
      int32_t* d = im->comps[0].data + o;
      for (int x = 0; x < W; x++, row += 3) {
        const int v = (row[2] * gRedToGrayCoef + row[1] * gGreenToGrayCoef + row[0] * gBlueToGrayCoef) / 100;
        d[x] = scale[std::clamp(v, 0, 255)];
      }
    }
    Report(Progress, y, factor);
    if (Progress.Aborted()) return;
  }

  opj_cparameters_t ep;
  opj_set_default_encoder_parameters(&ep);
  const TJ2KOptions o = J2KParseOptions(J2KOptionText(Params));
  ep.tcp_numlayers = 1;
  ep.cp_disto_alloc = 1;
  ep.tcp_rates[0] = o.Rate > 0 && o.Rate < 1 ? float(1.0 / o.Rate) : 0.0f;
  if (o.Order >= 0) ep.prog_order = OPJ_PROG_ORDER(o.Order);
  ep.tcp_mct = n == 3 ? 1 : 0;
  // Small images cannot hold OpenJPEG's default six resolution levels.
  while (ep.numresolution > 1 && (std::min(W, H) >> (ep.numresolution - 1)) == 0)
    ep.numresolution--;

  TStreamLink link{Stream, Stream->Position()};
  TOpjStream s(link, false, 0);
  TOpjCodec codec(opj_create_compress(Format == IEJ2K_FORMAT_JP2 ? OPJ_CODEC_JP2 : OPJ_CODEC_J2K));
  bool ok = opj_setup_encoder(codec.P, &ep, im);
  // Code blocks are encoded on OpenJPEG's own threads (the same code stream at any count).
  if (ok && int64_t(W) * H >= kJ2KThreadsFrom) opj_codec_set_threads(codec.P, J2KThreads());
  ok = ok && opj_start_compress(codec.P, im, s.P) && opj_encode(codec.P, s.P) &&
       opj_end_compress(codec.P, s.P);
  if (!ok || link.WriteFailed) IECodecFail("JPEG 2000: the encoder failed");
}

} // namespace

std::string J2KOptionText(const TIOParamsVals& Params)
{
  std::string r = IEFloatToStr(Params.J2000_RATE);
  std::replace(r.begin(), r.end(), '.', LocaleDecimalPoint());
  std::string text = "rate=" + r;
  if (Params.J2000_SCALABLEBY == ioJ2000_Rate)
    text += " prg=lrcp";
  else if (Params.J2000_SCALABLEBY == ioJ2000_Resolution)
    text += " prg=rlcp";
  return text;
}

TJ2KOptions J2KParseOptions(const std::string& Text)
{
  TJ2KOptions o;
  size_t i = 0;
  while (i < Text.size()) {
    while (i < Text.size() && (Text[i] == ' ' || Text[i] == '\t' || Text[i] == '\n'))
      i++;
    size_t e = i;
    while (e < Text.size() && Text[e] != ' ' && Text[e] != '\t' && Text[e] != '\n')
      e++;
    const std::string item = Text.substr(i, e - i);
    const size_t eq = item.find('=');
    const std::string key = item.substr(0, eq), value = eq == std::string::npos ? "" : item.substr(eq + 1);
    if (key == "rate") {
      const double v = double(IEStrToFloatDef(value, 0));
      o.Rate = std::isfinite(v) ? v : 0;
    } else if (key == "prg") {
      if (value == "lrcp") o.Order = OPJ_LRCP;
      if (value == "rlcp") o.Order = OPJ_RLCP;
    }
    i = e;
  }
  return o;
}

void J2KReadStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview)
{
  const int64_t start = Stream->Position();
  if (!IERunCodec(Progress, [&] { ReadJ2K(Stream, Bitmap, Params, Progress, Preview); })) {
    try {
      Stream->SetPosition(start);
    } catch (...) {
    }
  }
}

void J2KWriteStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    int32_t Format)
{
  IERunCodec(Progress, [&] { WriteJ2K(Stream, Bitmap, Params, Progress, Format); });
}

std::pair<int, std::string> TIETmpStream::MakeFile()
{
  std::pair<int, std::string> f;
  f.first = IECreateTempFile("vavevod", IETempFolder(), f.second);
  if (f.first < 0) throw EFCreateError("Cannot create a temporary file in " + IETempFolder());
  return f;
}

TIETmpStream::TIETmpStream() : TIETmpStream(MakeFile()) {}

TIETmpStream::TIETmpStream(std::pair<int, std::string> File) : TFileStream(File.first, File.second) {}

TIETmpStream::~TIETmpStream()
{
  ::unlink(FFileName.c_str());
}
