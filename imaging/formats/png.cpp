// PNG reading through libpng 1.6.
//
// A PNG is the 8-byte signature and a row of chunks (big-endian length, 4-letter name, data,
// CRC-32): IHDR first (size, bit depth 1/2/4/8/16, colour type 0 gray, 2 RGB, 3 palette,
// 4 gray+alpha, 6 RGBA, interlace 0 or Adam7), PLTE, tRNS, the IDAT data (one zlib stream of
// filtered rows) and IEND. libpng does the chunk walk, the inflation and the unfiltering; this
// file chooses its transformations, maps colour types onto TIEBitmap pixel formats and fills
// the parameter record.
//
// Pitfalls: libpng's error callback must not return, and a C++ exception must not cross
// libpng's C frames. Every libpng call that can fail runs inside PngGuard, the one function
// here that calls setjmp; it and the steps it runs hold no object with a destructor, so the
// longjmp of the error callback skips nothing that needed cleaning up. Errors are recorded in
// a plain-data state block and turned into the abort flag once back in C++ frames.
#include "imaging/formats/png.h"

#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/pngglue.h"
#include "imaging/formats/pngrows.h"
#include "imaging/io/ieiotypes.h"
#include "imaging/io/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

bool PngGuard(png_structp Png, png_infop Info, TPngStep Step, void* Arg)
{
  if (setjmp(png_jmpbuf(Png)))
    return false;
  Step(Png, Info, Arg);
  return true;
}

void PngRecordFailure(TPngState* State, int Failure, const char* Message)
{
  if (State->Failure == PngOk) {
    State->Failure = Failure;
    std::snprintf(State->Message, sizeof State->Message, "%s", Message);
  }
}

namespace {

void PNGReadData(png_structp Png, png_bytep Data, size_t Length)
{
  auto* st = static_cast<TPngState*>(png_get_io_ptr(Png));
  int64_t got = -1;
  try {
    got = st->Stream->Read(Data, static_cast<int64_t>(Length));
  } catch (...) {
    got = -1;
  }
  if (got != static_cast<int64_t>(Length)) {
    PngRecordFailure(st, PngStreamFailure, got < 0 ? "the stream cannot be read" : "the file ends early");
    png_error(Png, st->Message);
  }
  // libpng allocates an ancillary chunk whole before reading it, so a header promising more
  // than the stream holds is refused here (image data is streamed and needs no such check).
  for (size_t i = 0; i < Length;) {
    const int64_t at = st->Delivered + int64_t(i);
    if (at < st->NextChunk) {
      i += size_t(std::min<int64_t>(int64_t(Length - i), st->NextChunk - at));
      continue;
    }
    st->Header[st->HeaderGot++] = Data[i++];
    if (st->HeaderGot < 8)
      continue;
    st->HeaderGot = 0;
    const int64_t end = st->NextChunk + 12 + int64_t(png_get_uint_32(st->Header));
    if (st->Avail >= 0 && end > st->Avail && std::memcmp(st->Header + 4, "IDAT", 4) != 0) {
      PngRecordFailure(st, PngStreamFailure, "the file ends early (a chunk runs past its end)");
      png_error(Png, st->Message);
    }
    st->NextChunk = end;
  }
  st->Delivered += int64_t(Length);
}

[[noreturn]] void PNGReadErrorHandler(png_structp Png, png_const_charp Message)
{
  PngRecordFailure(static_cast<TPngState*>(png_get_error_ptr(Png)), PngLibraryFailure, Message);
  png_longjmp(Png, 1);
}

void PNGReadWarningHandler(png_structp, png_const_charp) {}

// The read and info structures, destroyed however the read ends.
struct TPngReadHandle
{
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  TPngState State{};

  explicit TPngReadHandle(TStream* Stream)
  {
    State.Stream = Stream;
    State.Avail = IEKnownRemaining(Stream);
    Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &State, PNGReadErrorHandler, PNGReadWarningHandler);
    if (Png != nullptr)
      Info = png_create_info_struct(Png);
    if (Png != nullptr)
      png_set_read_fn(Png, &State, PNGReadData);
  }
  ~TPngReadHandle() { png_destroy_read_struct(&Png, Info != nullptr ? &Info : nullptr, nullptr); }
  TPngReadHandle(const TPngReadHandle&) = delete;
  TPngReadHandle& operator=(const TPngReadHandle&) = delete;
  bool Run(TPngStep Step, void* Arg = nullptr) { return PngGuard(Png, Info, Step, Arg); }
};

// tEXt and zTXt hold Latin-1; our strings are UTF-8.
std::string Latin1ToUtf8(const char* Text, size_t Length)
{
  std::string out;
  out.reserve(Length);
  for (size_t i = 0; i < Length; i++) {
    const uint8_t c = static_cast<uint8_t>(Text[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

void ReadTexts(png_structp Png, png_infop Info, TIOParamsVals& Params)
{
  Params.PNG_TextKeys->Clear();
  Params.PNG_TextValues->Clear();
  png_textp text = nullptr;
  const int n = png_get_text(Png, Info, &text, nullptr);
  for (int i = 0; i < n; i++) {
    const bool utf8 = text[i].compression >= PNG_ITXT_COMPRESSION_NONE;
    const size_t len = utf8 ? text[i].itxt_length : text[i].text_length;
    const char* s = text[i].text != nullptr ? text[i].text : "";
    Params.PNG_TextKeys->Add(Latin1ToUtf8(text[i].key, std::strlen(text[i].key)));
    Params.PNG_TextValues->Add(utf8 ? std::string(s, len) : Latin1ToUtf8(s, len));
  }
}

// pHYs in pixels per metre to dots per inch; 0 without a metric pHYs.
int32_t DpiOf(png_uint_32 PixelsPerMetre) { return Round(PixelsPerMetre / 100.0 * 2.54); }

// A palette of exactly black then white reads as ie1g without loss.
bool IsBlackWhitePalette(png_structp Png, png_infop Info)
{
  png_colorp pal = nullptr;
  int n = 0;
  if (png_get_PLTE(Png, Info, &pal, &n) == 0 || n != 2)
    return false;
  return pal[0].red == 0 && pal[0].green == 0 && pal[0].blue == 0 && pal[1].red == 255 && pal[1].green == 255 &&
         pal[1].blue == 255;
}

// What the image becomes in memory, and the libpng transformations that bring rows there.
struct TPngLayout
{
  TIEPixelFormat Format = ie24RGB;
  bool Native = false;
};

TPngLayout ChooseLayout(png_structp Png, png_infop Info, const TIOParamsVals& Params)
{
  const int depth = png_get_bit_depth(Png, Info);
  const int type = png_get_color_type(Png, Info);
  const bool trns = png_get_valid(Png, Info, PNG_INFO_tRNS) != 0;
  TPngLayout l;
  if (Params.ISNATIVEPIXELFORMAT && depth == 8 && (type == PNG_COLOR_TYPE_PALETTE || type == PNG_COLOR_TYPE_GRAY)) {
    l.Native = true;
    l.Format = type == PNG_COLOR_TYPE_PALETTE ? ie8p : ie8g;
    return l;
  }
  // 1-bit rows stay packed when they mean black and white; a coloured 1-bit palette or a
  // transparent key is expanded so that neither the colours nor the transparency are lost.
  if (depth == 1 && !trns &&
      (type == PNG_COLOR_TYPE_GRAY || (type == PNG_COLOR_TYPE_PALETTE && IsBlackWhitePalette(Png, Info)))) {
    l.Format = ie1g;
    l.Native = true;
    return l;
  }
  return l;
}

void AskTransformations(png_structp Png, png_infop Info, void*)
{
  const int depth = png_get_bit_depth(Png, Info);
  const int type = png_get_color_type(Png, Info);
  if (type == PNG_COLOR_TYPE_PALETTE)
    png_set_palette_to_rgb(Png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8)
    png_set_expand_gray_1_2_4_to_8(Png);
  if (png_get_valid(Png, Info, PNG_INFO_tRNS) != 0)
    png_set_tRNS_to_alpha(Png);
  if (depth == 16)
    png_set_strip_16(Png);
  if (depth < 8)
    png_set_packing(Png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA)
    png_set_gray_to_rgb(Png);
  // Whole rows are swapped by our own vector loops; interlaced passes each fill part of a row
  // that already holds earlier pixels, so there libpng swaps as it combines.
  if (png_get_interlace_type(Png, Info) != PNG_INTERLACE_NONE)
    png_set_bgr(Png);
}

void StepReadInfo(png_structp Png, png_infop Info, void*) { png_read_info(Png, Info); }
void StepUpdateInfo(png_structp Png, png_infop Info, void* Passes)
{
  *static_cast<int*>(Passes) = png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
}
void StepReadRow(png_structp Png, png_infop, void* Row) { png_read_row(Png, static_cast<png_bytep>(Row), nullptr); }
void StepReadEnd(png_structp Png, png_infop Info, void*) { png_read_end(Png, Info); }

// Deflate expands at most about 1032:1; an image that needs more than that from the bytes left
// cannot be complete, and asking for its memory would let a forged header take gigabytes.
bool SizeFitsData(TStream* Stream, uint32_t Height, size_t FileRowBytes)
{
  const int64_t left = IEKnownRemaining(Stream);
  if (left < 0)
    return true;
  const double raw = (double(FileRowBytes) + 1) * Height;
  return raw <= double(left) * 1040.0 + 65536.0;
}

void FillParams(png_structp Png, png_infop Info, TIOParamsVals& Params)
{
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(Png, Info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  Params.WIDTH = static_cast<int32_t>(w);
  Params.HEIGHT = static_cast<int32_t>(h);
  Params.BITSPERSAMPLE = depth;
  Params.SAMPLESPERPIXEL = type == PNG_COLOR_TYPE_RGB         ? 3
                           : type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                           : type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                                                               : 1;
  const int32_t dx = DpiOf(png_get_x_pixels_per_meter(Png, Info));
  const int32_t dy = DpiOf(png_get_y_pixels_per_meter(Png, Info));
  Params.SetDpiX(dx != 0 ? dx : gDefaultDPIX);
  Params.SetDpiY(dy != 0 ? dy : gDefaultDPIY);
  Params.FreeColorMap();
  png_colorp pal = nullptr;
  int n = 0;
  if (type == PNG_COLOR_TYPE_PALETTE && png_get_PLTE(Png, Info, &pal, &n) != 0) {
    Params.ColorMap.resize(static_cast<size_t>(n));
    for (int i = 0; i < n; i++)
      Params.ColorMap[i] = CreateRGB(pal[i].red, pal[i].green, pal[i].blue);
    Params.COLORMAPCOUNT = n;
  }
  Params.PNG_INTERLACED = interlace != PNG_INTERLACE_NONE;
}

void JoinBGRA(const uint8_t* Bgr, const uint8_t* Alpha, uint8_t* Out, int Width)
{
  for (int x = 0; x < Width; x++) {
    Out[4 * x] = Bgr[3 * x];
    Out[4 * x + 1] = Bgr[3 * x + 1];
    Out[4 * x + 2] = Bgr[3 * x + 2];
    Out[4 * x + 3] = Alpha[x];
  }
}

// Reads every pass and row into the bitmap; false when libpng or the stream failed. SwapRB: the
// rows come as RGB or RGBA and are turned to BGR here.
bool ReadRows(TPngReadHandle& H, TIEBitmap* Bitmap, int Passes, bool SwapRB, TProgressRec& Progress)
{
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const int channels = png_get_channels(H.Png, H.Info);
  TIEBitmap* alpha = nullptr;
  std::vector<uint8_t> buffer;
  if (channels == 4) {
    alpha = Bitmap->GetAlphaChannel();
    alpha->SetFull(false);
    buffer.resize(static_cast<size_t>(w) * 4);
  }
  const double factor = 100.0 / (double(h) * Passes);
  int64_t counter = 0;
  for (int pass = 0; pass < Passes; pass++) {
    for (int y = 0; y < h; y++) {
      if (alpha != nullptr) {
        auto* bgr = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
        auto* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
        if (pass > 0)
          JoinBGRA(bgr, a, buffer.data(), w);  // later passes complete the earlier ones
        if (!H.Run(StepReadRow, buffer.data()))
          return false;
        IEPngSplitAlpha(buffer.data(), bgr, a, w, SwapRB);
      } else {
        auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
        if (!H.Run(StepReadRow, row))
          return false;
        if (SwapRB)
          IESwapRB24(row, row, w);  // in place, while the row is in the cache
      }
      counter++;
      Progress.Report(Trunc(counter * factor));
      if (Progress.Aborted())
        return true;
    }
  }
  return true;
}

// The reader with its failure reason; true when the image was read whole.
bool ReadPNG(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview,
             std::string* Error)
{
  TPngReadHandle h(Stream);
  auto fail = [&](const std::string& Why) {
    if (Error != nullptr)
      *Error = "PNG: " + Why;
    Progress.Abort();
    return false;
  };
  if (h.Png == nullptr || h.Info == nullptr)
    return fail("libpng could not create its structures");
  if (!h.Run(StepReadInfo))
    return fail(h.State.Message);
  ReadTexts(h.Png, h.Info, Params);
  FillParams(h.Png, h.Info, Params);  // the file's own values, before any transformation
  const TPngLayout layout = ChooseLayout(h.Png, h.Info, Params);
  if (!layout.Native && !h.Run(AskTransformations))
    return fail(h.State.Message);
  int passes = 1;
  if (!h.Run(StepUpdateInfo, &passes))
    return fail(h.State.Message);
  if (Preview)
    return true;
  const uint32_t w = png_get_image_width(h.Png, h.Info), ht = png_get_image_height(h.Png, h.Info);
  const int fileBits = Params.BITSPERSAMPLE * Params.SAMPLESPERPIXEL;
  if (!SizeFitsData(Stream, ht, (size_t(w) * fileBits + 7) / 8))
    return fail(FormatMsg("an image of %u x %u pixels cannot come from the %lld bytes the stream holds", w, ht,
                          static_cast<long long>(IEKnownRemaining(Stream))));
  Bitmap->Allocate(static_cast<int>(w), static_cast<int>(ht), layout.Format);
  if (layout.Format == ie8p) {
    for (int i = 0; i < 256; i++)
      Bitmap->SetPalette(i, i < Params.COLORMAPCOUNT ? Params.ColorMap[i] : TRGB{0, 0, 0});
  }
  if (!ReadRows(h, Bitmap, passes, !layout.Native && passes == 1, Progress))
    return fail(h.State.Message);
  if (Progress.Aborted())
    return false;
  if (!h.Run(StepReadEnd))
    return fail(h.State.Message);
  ReadTexts(h.Png, h.Info, Params);  // texts after the image data count too
  return true;
}

}  // namespace

void ReadPNGStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview)
{
  ReadPNG(Stream, Bitmap, Params, Progress, Preview, nullptr);
}

bool IEPNGDecodeBuffer(const void* Buffer, size_t Size, TIEBitmap* Bitmap, std::string* Error)
{
  TReadOnlyMemoryStream s(Buffer, static_cast<int64_t>(Size));
  TIOParamsVals params(nullptr);
  bool aborting = false;
  TProgressRec progress;
  progress.Aborting = &aborting;
  Bitmap->RemoveAlphaChannel();
  try {
    return ReadPNG(&s, Bitmap, params, progress, false, Error) && !aborting;
  } catch (const Exception& e) {
    if (Error != nullptr)
      *Error = e.Message();
    return false;
  }
}
