// PNG writing through libpng 1.6.
//
// The parameter record chooses the colour type: BITSPERSAMPLE 1 gives 1-bit gray;
// SAMPLESPERPIXEL 1 gives a palette (or gray, when the image holds only grays) at
// BITSPERSAMPLE bits; anything else gives 8-bit RGB, or RGBA when a mask carries transparency.
// A palette with transparency puts PNG_BACKGROUND first, fully transparent through tRNS, and
// the image's colours behind it.
//
// Pitfalls: PNG allows palette depths 1, 2, 4 and 8 only, a palette of at most 2^depth entries,
// and gray depths 1, 2, 4, 8 and 16; other BITSPERSAMPLE values go up to the next allowed depth
// and rows are packed to the depth declared. libpng's errors leave through PngGuard (see
// png.cpp) and become EInvalidGraphic once back in C++ frames.
#include <png.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/iemask.h"
#include "imaging/core/iequantizer.h"
#include "imaging/formats/png.h"
#include "imaging/formats/pngdeflate.h"
#include "imaging/formats/pngglue.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/graphics/graphic.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/saturate.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {

const char* const kWriteError = "Error on creating PNG";

void PNGWriteData(png_structp Png, png_bytep Data, size_t Length)
{
  auto* st = static_cast<TPngState*>(png_get_io_ptr(Png));
  int64_t put = -1;
  try {
    put = st->Stream->Write(Data, static_cast<int64_t>(Length));
  } catch (...) {
    put = -1;
  }
  if (put != static_cast<int64_t>(Length) && st->Aborting != nullptr) *st->Aborting = true;
}

void PNGFlushData(png_structp) {}

[[noreturn]] void PNGWriteErrorHandler(png_structp Png, png_const_charp Message)
{
  PngRecordFailure(static_cast<TPngState*>(png_get_error_ptr(Png)), PngLibraryFailure, Message);
  png_longjmp(Png, 1);
}

void PNGWriteWarningHandler(png_structp, png_const_charp) {}

struct TPngWriteHandle
{
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  TPngState State{};

  TPngWriteHandle(TStream* Stream, std::atomic<bool>* Aborting)
  {
    State.Stream = Stream;
    State.Aborting = Aborting;
    Png =
        png_create_write_struct(PNG_LIBPNG_VER_STRING, &State, PNGWriteErrorHandler, PNGWriteWarningHandler);
    if (Png != nullptr) Info = png_create_info_struct(Png);
    if (Png == nullptr || Info == nullptr) throw EInvalidGraphic(kWriteError);
    png_set_write_fn(Png, &State, PNGWriteData, PNGFlushData);
  }
  ~TPngWriteHandle() { png_destroy_write_struct(&Png, &Info); }
  TPngWriteHandle(const TPngWriteHandle&) = delete;
  TPngWriteHandle& operator=(const TPngWriteHandle&) = delete;
  void Run(TPngStep Step, void* Arg = nullptr)
  {
    if (!PngGuard(Png, Info, Step, Arg)) throw EInvalidGraphic(kWriteError);
  }
};

// Everything png_write_info needs, as plain data the guarded step reads.
struct TPngHeader
{
  png_uint_32 Width, Height;
  int Depth, ColorType, Interlace;
  png_color Palette[256];
  int PaletteCount;
  png_byte Trans[1];
  int TransCount;
  png_color_16 Background;
  png_uint_32 ResX, ResY;
  int Filter; // -1: libpng's choice
  int Level;
  png_textp Texts;
  int TextCount;
};

void StepWriteHeader(png_structp Png, png_infop Info, void* Arg)
{
  const auto* h = static_cast<const TPngHeader*>(Arg);
  png_set_IHDR(Png, Info, h->Width, h->Height, h->Depth, h->ColorType, h->Interlace,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  if (h->PaletteCount > 0) png_set_PLTE(Png, Info, h->Palette, h->PaletteCount);
  if (h->TransCount > 0) png_set_tRNS(Png, Info, h->Trans, h->TransCount, nullptr);
  png_set_pHYs(Png, Info, h->ResX, h->ResY, PNG_RESOLUTION_METER);
  if (h->Filter >= 0) png_set_filter(Png, PNG_FILTER_TYPE_BASE, h->Filter);
  png_set_bKGD(Png, Info, &h->Background);
  png_set_compression_level(Png, h->Level);
  png_set_bgr(Png);
  if (h->TextCount > 0) png_set_text(Png, Info, h->Texts, h->TextCount);
  png_write_info(Png, Info);
}

void StepInterlace(png_structp Png, png_infop, void* Passes)
{
  *static_cast<int*>(Passes) = png_set_interlace_handling(Png);
}
void StepWriteRow(png_structp Png, png_infop, void* Row)
{
  png_write_row(Png, static_cast<png_const_bytep>(Row));
}
void StepWriteEnd(png_structp Png, png_infop Info, void*)
{
  png_write_end(Png, Info);
}

// UTF-8 to Latin-1; false when a character has no Latin-1 form.
bool Utf8ToLatin1(const std::string& In, std::string& Out)
{
  Out.clear();
  for (size_t i = 0; i < In.size(); i++) {
    const uint8_t c = static_cast<uint8_t>(In[i]);
    if (c < 0x80) {
      Out += static_cast<char>(c);
    } else if ((c == 0xC2 || c == 0xC3) && i + 1 < In.size() &&
               (static_cast<uint8_t>(In[i + 1]) & 0xC0) == 0x80) {
      Out += static_cast<char>(((c & 0x03) << 6) | (static_cast<uint8_t>(In[++i]) & 0x3F));
    } else {
      return false;
    }
  }
  return true;
}

// The texts of the record: tEXt where Latin-1 holds them, iTXt otherwise.
struct TPngTexts
{
  std::vector<std::string> Keys, Values;
  std::vector<png_text> Items;

  explicit TPngTexts(const TIOParamsVals& Params)
  {
    const int n = std::min(Params.PNG_TextKeys->Count(), Params.PNG_TextValues->Count());
    Keys.resize(n);
    Values.resize(n);
    Items.resize(n);
    for (int i = 0; i < n; i++) {
      png_text& t = Items[i];
      std::memset(&t, 0, sizeof t);
      if (!Utf8ToLatin1(Params.PNG_TextKeys->Strings(i), Keys[i]))
        Keys[i] = Params.PNG_TextKeys->Strings(i); // libpng refuses it: "Error on creating PNG"
      const bool latin = Utf8ToLatin1(Params.PNG_TextValues->Strings(i), Values[i]);
      if (!latin) Values[i] = Params.PNG_TextValues->Strings(i);
      t.compression = latin ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
      t.key = Keys[i].data();
      t.text = Values[i].data();
      if (latin)
        t.text_length = Values[i].size();
      else
        t.itxt_length = Values[i].size();
    }
  }
};

int NextPaletteDepth(int Bits)
{
  return Bits <= 2 ? 2 : Bits <= 4 ? 4 : 8;
}

// The image the rows are made from: the caller's, or a converted copy owned here.
struct TWorkingImage
{
  TIEBitmap* Image = nullptr;
  std::unique_ptr<TIEBitmap> Copy;

  void UseConverted(TIEBitmap* Source, TIEPixelFormat Format)
  {
    Copy = std::make_unique<TIEBitmap>();
    Copy->Assign(Source);
    Copy->SetPixelFormat(Format);
    Image = Copy.get();
  }
};

TWorkingImage PrepareImage(TIEBitmap* Bitmap, const TIOParamsVals& Params)
{
  TWorkingImage w;
  w.Image = Bitmap;
  const TIEPixelFormat f = Bitmap->GetPixelFormat();
  if (Params.BITSPERSAMPLE == 1) {
    if (f != ie1g) {
      TRGB c1{}, c2{};
      if (TIEBitmap* bw = IEOneBitOfFewColours(Bitmap, c1, c2)) {
        w.Copy.reset(bw);
        w.Image = bw;
      } else {
        w.UseConverted(Bitmap, ie1g);
      }
    }
    return w;
  }
  const bool oneSample = Params.SAMPLESPERPIXEL == 1;
  // Palette and gray output read ie8p, ie8g and ie16g as they are; RGB rows are 24-bit.
  if (f != ie24RGB && !(oneSample && (f == ie8p || f == ie8g || f == ie16g))) w.UseConverted(Bitmap, ie24RGB);
  return w;
}

// The 16-bit gray level of pixel x of a row, for the formats gray output reads.
inline uint16_t Gray16(TIEBitmap* Image, const uint8_t* Row, int X)
{
  switch (Image->GetPixelFormat()) {
  case ie16g:
    return reinterpret_cast<const uint16_t*>(Row)[X];
  case ie8g:
    return uint16_t(Row[X] * 257);
  default:
    return uint16_t(Row[3 * X + 2] * 257); // ie24RGB whose pixels are all gray
  }
}

// Samples (one per pixel, each below 2^Depth) packed most significant bits first.
void PackRow(const uint16_t* Samples, int Width, int Depth, uint8_t* Out)
{
  if (Depth == 16) {
    for (int x = 0; x < Width; x++) {
      Out[2 * x] = uint8_t(Samples[x] >> 8);
      Out[2 * x + 1] = uint8_t(Samples[x]);
    }
    return;
  }
  if (Depth == 8) {
    for (int x = 0; x < Width; x++)
      Out[x] = uint8_t(Samples[x]);
    return;
  }
  const int perByte = 8 / Depth;
  std::memset(Out, 0, (size_t(Width) * Depth + 7) / 8);
  for (int x = 0; x < Width; x++)
    Out[x / perByte] |= uint8_t(Samples[x] << (8 - Depth * (x % perByte + 1)));
}

// Index of the palette colour nearest to C among the first Count (squared RGB distance).
int NearestEntry(const TRGB* Map, int Count, TRGB C)
{
  int best = 0, bestD = INT32_MAX;
  for (int i = 0; i < Count; i++) {
    const int dr = Map[i].r - C.r, dg = Map[i].g - C.g, db = Map[i].b - C.b;
    const int d = dr * dr + dg * dg + db * db;
    if (d < bestD) best = i, bestD = d;
  }
  return best;
}

// The palette or gray plan of a one-sample image.
struct TIndexPlan
{
  std::unique_ptr<TIEQuantizer> Quantizer;
  TRGB Map[256]{};
  int MapCount = 0;  // quantizer colours in Map
  bool Gray = false; // colour type 0
  bool Transparent = false;
  int Depth = 8;
  // One-entry cache in front of the quantizer, which searches for exact colours.
  uint32_t LastKey = 0xFFFFFFFF;
  int LastIndex = 0;

  int IndexOf(TRGB C)
  {
    const uint32_t key = uint32_t(C.r) << 16 | uint32_t(C.g) << 8 | C.b;
    if (key != LastKey) {
      const int i = Quantizer->GetRGBIndex(C);
      LastIndex = i >= 0 && i < MapCount ? i : NearestEntry(Map, MapCount, C);
      LastKey = key;
    }
    return LastIndex;
  }
};

// The largest palette index an ie8p image uses.
int MaxIndex(TIEBitmap* Image)
{
  int m = 0;
  for (int y = 0; y < Image->GetHeight(); y++) {
    const auto* r = static_cast<const uint8_t*>(Image->GetScanLine(y));
    for (int x = 0; x < Image->GetWidth(); x++)
      m = std::max<int>(m, r[x]);
  }
  return m;
}

void PlanIndexes(TIndexPlan& P, TIEBitmap* Image, const TIOParamsVals& Params, bool Transparent)
{
  const int bits = std::clamp(Params.BITSPERSAMPLE, 2, 16);
  P.Transparent = Transparent;
  if (Transparent) {
    // Entry 0 is the transparent background; the colours follow it.
    const int n = 1 << std::min(bits, 8);
    P.MapCount = std::min(n, 255);
    P.Quantizer = std::make_unique<TIEQuantizer>(Image, P.Map, 255, P.MapCount, -1, 0);
    P.Depth = 8;
    return;
  }
  const bool gray = Image->GetPixelFormat() != ie8p && Image->IsGrayScale();
  if (gray) {
    P.Gray = true;
    P.Depth = bits > 8 ? 16 : NextPaletteDepth(bits);
    return;
  }
  P.Depth = NextPaletteDepth(bits);
  if (Image->GetPixelFormat() == ie8p && MaxIndex(Image) >= (1 << P.Depth)) P.Depth = 8;
  P.MapCount = 1 << P.Depth;
  P.Quantizer = std::make_unique<TIEQuantizer>(Image, P.Map, 255, P.MapCount, -1, 0);
}

// Row y of a one-sample image as samples of the plan's depth.
void IndexRow(TIndexPlan& P, TIEBitmap* Image, const uint8_t* Row, const uint8_t* Mask, uint16_t* Out)
{
  const int w = Image->GetWidth();
  const TIEPixelFormat f = Image->GetPixelFormat();
  if (P.Gray) {
    const int shift = 16 - P.Depth;
    for (int x = 0; x < w; x++) {
      const uint16_t g = Gray16(Image, Row, x);
      // Below 8 bits the 8-bit level is scaled with rounding, so white stays white.
      Out[x] = P.Depth >= 8 ? uint16_t(g >> shift) : uint16_t(((g >> 8) * ((1 << P.Depth) - 1) + 127) / 255);
    }
    return;
  }
  for (int x = 0; x < w; x++) {
    int i;
    if (f == ie8p) {
      i = Row[x];
      if (P.Transparent && i >= P.MapCount) i = NearestEntry(P.Map, P.MapCount, Image->GetPalette(i));
    } else if (f == ie24RGB) {
      const uint8_t* p = Row + 3 * x;
      i = P.IndexOf(TRGB{p[0], p[1], p[2]});
    } else {
      const uint8_t v = uint8_t(Gray16(Image, Row, x) >> 8);
      i = P.IndexOf(TRGB{v, v, v});
    }
    Out[x] = P.Transparent ? uint16_t(Mask[x] < 255 ? 0 : i + 1) : uint16_t(i);
  }
}

void FillPaletteHeader(TPngHeader& H, const TIndexPlan& P, TRGB Background)
{
  int k = 0;
  if (P.Transparent) {
    H.Palette[k++] = png_color{Background.r, Background.g, Background.b};
    H.Trans[0] = 0;
    H.TransCount = 1;
  }
  for (int i = 0; i < P.MapCount && k < 256; i++)
    H.Palette[k++] = png_color{P.Map[i].r, P.Map[i].g, P.Map[i].b};
  H.PaletteCount = k;
}

enum TRowKind
{
  kGray1,
  kIndexed,
  kRGB,
  kRGBA
};

// The rows of a non-interlaced image in the file's layout, filtered (Filter -1: libpng's choice
// per row) and deflated into IDAT chunks.
void WriteRows(TStream* Stream, TIEBitmap* Image, TIEMask* Mask, bool Transparent, TRowKind Kind,
               TIndexPlan& Plan, const TPngHeader& Header, size_t RowBytes, int Filter,
               TProgressRec& Progress)
{
  const int width = Image->GetWidth(), height = Image->GetHeight();
  const int bpp = Kind == kRGBA ? 4 : Kind == kRGB ? 3 : Header.Depth == 16 ? 2 : 1;
  TPngIdatSink sink(Stream, Header.Level, 8192, uint64_t(height) * (RowBytes + 1), Progress.Aborting);
  std::vector<uint8_t> raw(RowBytes + 1), prev(RowBytes + 1, 0), out(RowBytes + 1), scratch(RowBytes + 1);
  std::vector<uint16_t> samples(Kind == kIndexed ? size_t(width) : 0);
  const double factor = 100.0 / double(std::max(height, 1));
  for (int y = 0; y < height; y++) {
    const auto* src = static_cast<const uint8_t*>(Image->GetScanLine(y));
    uint8_t* r = raw.data() + 1;
    switch (Kind) {
    case kGray1:
      std::memcpy(r, src, RowBytes);
      break;
    case kIndexed:
      IndexRow(Plan, Image, src, Transparent ? static_cast<const uint8_t*>(Mask->GetScanLine(y)) : nullptr,
               samples.data());
      PackRow(samples.data(), width, Header.Depth, r);
      break;
    case kRGB:
      for (int x = 0; x < width; x++) {
        r[3 * x] = src[3 * x + 2], r[3 * x + 1] = src[3 * x + 1], r[3 * x + 2] = src[3 * x];
      }
      break;
    case kRGBA: {
      const auto* a = static_cast<const uint8_t*>(Mask->GetScanLine(y));
      for (int x = 0; x < width; x++) {
        r[4 * x] = src[3 * x + 2], r[4 * x + 1] = src[3 * x + 1], r[4 * x + 2] = src[3 * x],
              r[4 * x + 3] = a[x];
      }
      break;
    }
    }
    if (Filter < 0) {
      IEPngAdaptiveRow(r, prev.data() + 1, out.data(), scratch.data(), RowBytes, bpp);
    } else {
      out[0] = uint8_t(Filter);
      IEPngFilterRow(Filter, r, prev.data() + 1, out.data() + 1, RowBytes, bpp);
    }
    sink.Row(out.data(), RowBytes + 1);
    std::swap(raw, prev);
    Progress.Report(Trunc((y + 1) * factor));
    if (Progress.Aborted()) return;
  }
  sink.Finish();
}

void WritePNGPicture(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                     TIEMask* Mask)
{
  TPngWriteHandle h(Stream, Progress.Aborting);
  TWorkingImage work = PrepareImage(Bitmap, Params);
  TIEBitmap* im = work.Image;
  const int width = im->GetWidth(), height = im->GetHeight();
  const bool transparent = Mask != nullptr && !Mask->Full() && Mask->BitsPerPixel() == 8 &&
                           Mask->Width() == width && Mask->Height() == height;

  TPngHeader hd{};
  hd.Width = png_uint_32(std::max(width, 0));
  hd.Height = png_uint_32(std::max(height, 0));
  hd.Interlace = Params.PNG_INTERLACED ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
  // Pixels per metre, in the range the chunk takes: any int resolution (its ends included) fits.
  auto perMetre = [](int32_t Dpi) {
    return png_uint_32(SatInt32(Dpi * (100 / 2.54), TRound::HalfEven, 0, INT32_MAX));
  };
  hd.ResX = perMetre(Params.DPIX);
  hd.ResY = perMetre(Params.DPIY);
  hd.Filter = Params.PNG_FILTER == ioPNG_FILTER_NONE    ? PNG_FILTER_NONE
              : Params.PNG_FILTER == ioPNG_FILTER_SUB   ? PNG_FILTER_SUB
              : Params.PNG_FILTER == ioPNG_FILTER_PAETH ? PNG_FILTER_PAETH
                                                        : -1;
  hd.Level = std::clamp(Params.PNG_COMPRESSION, 0, 9);
  const TRGB bg = Params.PNG_BACKGROUND;

  TIndexPlan plan;
  TRowKind kind;
  if (im->GetPixelFormat() == ie1g) {
    kind = kGray1;
    hd.ColorType = PNG_COLOR_TYPE_GRAY;
    hd.Depth = 1;
    hd.Background.gray = (bg.r + bg.g + bg.b) / 3 >= 128 ? 1 : 0;
  } else if (Params.SAMPLESPERPIXEL == 1) {
    kind = kIndexed;
    PlanIndexes(plan, im, Params, transparent);
    hd.Depth = plan.Depth;
    if (plan.Gray) {
      hd.ColorType = PNG_COLOR_TYPE_GRAY;
      const uint16_t g = uint16_t((bg.r * 21 + bg.g * 71 + bg.b * 8) / 100 * 257);
      hd.Background.gray = plan.Depth >= 8 ? uint16_t(g >> (16 - plan.Depth))
                                           : uint16_t(((g >> 8) * ((1 << plan.Depth) - 1) + 127) / 255);
    } else {
      hd.ColorType = PNG_COLOR_TYPE_PALETTE;
      FillPaletteHeader(hd, plan, bg);
      hd.Background.index = png_byte(plan.IndexOf(bg) + (transparent ? 1 : 0));
      if (im->GetPixelFormat() == ie8p && !transparent)
        hd.Background.index =
            png_byte(NearestEntry(plan.Map, std::min(plan.MapCount, im->GetPaletteLen()), bg));
    }
  } else {
    kind = transparent ? kRGBA : kRGB;
    hd.ColorType = transparent ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
    hd.Depth = 8;
    hd.Background.red = uint16_t(bg.r * 257);
    hd.Background.green = uint16_t(bg.g * 257);
    hd.Background.blue = uint16_t(bg.b * 257);
  }
  // libpng takes the 8-bit background of an 8-bit image; the *257 form is for 16 bits.
  if (hd.Depth <= 8 && kind >= kRGB) {
    hd.Background.red = bg.r;
    hd.Background.green = bg.g;
    hd.Background.blue = bg.b;
  }

  TPngTexts texts(Params);
  hd.Texts = texts.Items.data();
  hd.TextCount = static_cast<int>(texts.Items.size());
  if (hd.Interlace == PNG_INTERLACE_NONE) {
    // libpng writes what comes before the image data; the rows are filtered and deflated here.
    h.Run(StepWriteHeader, &hd);
    const int filter = Params.PNG_FILTER == ioPNG_FILTER_NONE                   ? 0
                       : Params.PNG_FILTER == ioPNG_FILTER_SUB                  ? 1
                       : Params.PNG_FILTER == ioPNG_FILTER_PAETH                ? 4
                       : hd.ColorType == PNG_COLOR_TYPE_PALETTE || hd.Depth < 8 ? 0 // libpng's choice
                                                                                : -1;
    WriteRows(Stream, im, Mask, transparent, kind, plan, hd, png_get_rowbytes(h.Png, h.Info), filter,
              Progress);
    if (!Progress.Aborted()) IEPngWriteChunk(Stream, "IEND", nullptr, 0, Progress.Aborting);
    return;
  }
  h.Run(StepWriteHeader, &hd);
  int passes = 1;
  h.Run(StepInterlace, &passes);

  const size_t rowBytes = png_get_rowbytes(h.Png, h.Info);
  std::vector<uint8_t> row(std::max<size_t>(rowBytes, 1));
  std::vector<uint16_t> samples(kind == kIndexed ? size_t(width) : 0);
  const double factor = 100.0 / (double(std::max(height, 1)) * passes);
  int64_t counter = 0;
  for (int pass = 0; pass < passes && !Progress.Aborted(); pass++) {
    for (int y = 0; y < height; y++) {
      auto* src = static_cast<uint8_t*>(im->GetScanLine(y));
      const uint8_t* mask = transparent ? static_cast<const uint8_t*>(Mask->GetScanLine(y)) : nullptr;
      void* out = src;
      if (kind == kIndexed) {
        IndexRow(plan, im, src, mask, samples.data());
        PackRow(samples.data(), width, hd.Depth, row.data());
        out = row.data();
      } else if (kind == kRGBA) {
        for (int x = 0; x < width; x++) {
          std::memcpy(&row[4 * size_t(x)], src + 3 * x, 3);
          row[4 * size_t(x) + 3] = mask[x];
        }
        out = row.data();
      }
      h.Run(StepWriteRow, out);
      counter++;
      Progress.Report(Trunc(counter * factor));
      if (Progress.Aborted()) break;
    }
  }
  if (!Progress.Aborted()) h.Run(StepWriteEnd);
}

} // namespace

void WritePNGStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                    TIEMask* Mask)
{
  // A write that raises (an empty image, a failing stream) is also a refused one, as for every
  // other writer.
  try {
    WritePNGPicture(Stream, Bitmap, Params, Progress, Mask);
  } catch (...) {
    if (Progress.Aborting) *Progress.Aborting = true;
    throw;
  }
}
