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
#include <zlib.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/core/iereadcheck.h"
#include "imaging/formats/iecodecio.h"
#include "imaging/formats/pngglue.h"
#include "imaging/formats/pngrows.h"
#include "imaging/iobase/ieiotypes.h"
#include "imaging/iobase/ieparams.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/lists.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

bool PngGuard(png_structp Png, png_infop Info, TPngStep Step, void* Arg)
{
  if (setjmp(png_jmpbuf(Png))) return false;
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

// The stand-in's zlib stream: its header, one empty final block and the check sum of nothing.
constexpr uint8_t kEmptyZlib[8] = {0x78, 0x01, 0x03, 0x00, 0x00, 0x00, 0x00, 0x01};

// The next N bytes of the stand-in for the first IDAT chunk: its IdatLength data bytes (the
// empty stream, then zeros), then its CRC.
void GiveStandIn(TPngState* St, uint8_t* Data, size_t N)
{
  St->StandInLeft -= uint32_t(N);
  for (size_t i = 0; i < N;) {
    const uint32_t k = St->StandInGiven;
    if (k >= 8 && k < St->IdatLength) {
      const size_t zeros = std::min<size_t>(N - i, St->IdatLength - k);
      std::memset(Data + i, 0, zeros);
      i += zeros;
      St->StandInGiven += uint32_t(zeros);
      continue;
    }
    Data[i++] = k < 8 ? kEmptyZlib[k] : uint8_t(St->StandInCrc >> (8 * (3 - (k - St->IdatLength))));
    St->StandInGiven++;
  }
}

void PNGReadData(png_structp Png, png_bytep Data, size_t Length)
{
  auto* st = static_cast<TPngState*>(png_get_io_ptr(Png));
  if (st->StandInLeft > 0) {
    const size_t n = std::min<size_t>(Length, st->StandInLeft);
    GiveStandIn(st, Data, n);
    Data += n;
    Length -= n;
    if (Length == 0) return;
  }
  size_t have = 0;
  if (st->PushbackLeft > 0) {
    have = std::min<size_t>(Length, size_t(st->PushbackLeft));
    std::memcpy(Data, st->Pushback + st->PushbackGiven, have);
    st->PushbackGiven += int(have);
    st->PushbackLeft -= int(have);
  }
  int64_t got = 0;
  if (have < Length) {
    try {
      got = st->Stream->Read(Data + have, static_cast<int64_t>(Length - have));
    } catch (...) {
      got = -1;
    }
  }
  if (got != static_cast<int64_t>(Length - have)) {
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
    if (st->HeaderGot < 8) continue;
    st->HeaderGot = 0;
    const uint32_t length = png_get_uint_32(st->Header);
    const int64_t end = st->NextChunk + 12 + int64_t(length);
    const bool idat = std::memcmp(st->Header + 4, "IDAT", 4) == 0;
    if (st->Avail >= 0 && end > st->Avail && !idat) {
      PngRecordFailure(st, PngStreamFailure, "the file ends early (a chunk runs past its end)");
      png_error(Png, st->Message);
    }
    if (idat && st->IdatStart < 0) {
      st->IdatStart = st->NextChunk + 8;
      st->IdatLength = length;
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

// The length of the run of ASCII bytes Text starts with, eight bytes a step.
size_t AsciiRun(const char* Text, size_t Length)
{
  size_t i = 0;
  for (; i + 8 <= Length; i += 8) {
    uint64_t w;
    std::memcpy(&w, Text + i, 8);
    if (w & 0x8080808080808080u) break;
  }
  while (i < Length && static_cast<uint8_t>(Text[i]) < 0x80)
    i++;
  return i;
}

// tEXt and zTXt hold Latin-1; our strings are UTF-8.
std::string Latin1ToUtf8(const char* Text, size_t Length)
{
  std::string out;
  out.reserve(Length);
  size_t i = 0;
  while (i < Length) {
    // Runs of ASCII, nearly all of a real text, go over whole.
    const size_t j = i + AsciiRun(Text + i, Length - i);
    out.append(Text + i, j - i);
    for (i = j; i < Length && static_cast<uint8_t>(Text[i]) >= 0x80; i++) {
      const uint8_t c = static_cast<uint8_t>(Text[i]);
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The text chunks of one read, taken from libpng as they come and inflated here: libpng
// inflates each compressed text twice and copies it twice more, and gives every chunk its own
// 8 MB, so a few KB of chunks each inflating to a MB cost a second. Here a text is inflated once,
// and the texts of a file share one budget bounded by the file: at most kMaxTexts texts, and
// inflated bytes up to the larger of kFloor and kRatio times the compressed bytes seen. A text
// past either is skipped, as a malformed one is, and the picture and the other texts still read;
// the bytes a skipped text inflated count against the budget too, so a row of texts that each
// overflow it costs the budget once.
struct TPngTexts
{
  // Real texts (comments, XMP with its padding, raw profiles in hexadecimal) inflate to a few
  // times their compressed size, a few dozen at most; deflate's best ratio (1032) would let each
  // compressed byte cost a kilobyte of memory and copying.
  static constexpr int64_t kFloor = 256 << 10;
  static constexpr int64_t kRatio = 64;
  static constexpr size_t kMaxTexts = 1024;
  std::vector<std::pair<std::string, std::string>> Items;
  size_t Given = 0; // the items already handed to the parameters
  size_t Seen = 0;  // text chunks met, kept or not
  int64_t Compressed = 0, Inflated = 0;

  // The text of a chunk into Items (key, UTF-8 value); a malformed one is dropped, as libpng
  // dropped it, and so is one past the budget.
  void Add(const char* Name, const uint8_t* Data, size_t Size)
  {
    if (++Seen > kMaxTexts) return;
    if (Size == 0 || Data == nullptr) return; // no keyword (and libpng hands no buffer)
    const uint8_t* end = Data + Size;
    const auto* nul = static_cast<const uint8_t*>(std::memchr(Data, 0, Size));
    const size_t keyLength = nul ? size_t(nul - Data) : Size;
    if (keyLength < 1 || keyLength > 79) return;
    const std::string key = Latin1ToUtf8(reinterpret_cast<const char*>(Data), keyLength);
    if (std::memcmp(Name, "tEXt", 4) == 0) {
      const uint8_t* t = nul ? nul + 1 : end;
      Items.emplace_back(key, Latin1ToUtf8(reinterpret_cast<const char*>(t), size_t(end - t)));
      return;
    }
    if (!nul) return;
    const uint8_t* p = nul + 1;
    if (std::memcmp(Name, "zTXt", 4) == 0) {
      if (p >= end || *p != 0) return; // deflate is the one method
      std::string text;
      if (!Inflate(p + 1, size_t(end - p - 1), text)) return;
      const bool ascii = AsciiRun(text.data(), text.size()) == text.size();
      Items.emplace_back(key, ascii ? std::move(text) : Latin1ToUtf8(text.data(), text.size()));
      return;
    }
    // iTXt: compression flag and method, language tag, translated keyword, then the text.
    if (end - p < 2 || p[0] > 1 || (p[0] == 1 && p[1] != 0)) return;
    const bool compressed = p[0] == 1;
    p += 2;
    for (int field = 0; field < 2; field++) {
      const auto* z = static_cast<const uint8_t*>(std::memchr(p, 0, size_t(end - p)));
      if (!z) return;
      p = z + 1;
    }
    std::string text;
    if (compressed) {
      if (!Inflate(p, size_t(end - p), text)) return;
    } else {
      text.assign(reinterpret_cast<const char*>(p), size_t(end - p));
    }
    Items.emplace_back(key, std::move(text));
  }

private:
  // Inflates In into Out within what the budget has left. A first pass only counts the bytes,
  // in a small buffer that stays in cache, so that Out is allocated once at its size and a text
  // past the budget costs no memory at all (fresh memory costs a page fault a page, more than
  // inflating into it).
  bool Inflate(const uint8_t* In, size_t Size, std::string& Out)
  {
    Compressed += int64_t(Size);
    const int64_t budget = std::max(kFloor, Compressed * kRatio) - Inflated;
    if (budget <= 0) return false;
    int64_t length = -1;
    for (int pass = 0; pass < 2; pass++) {
      z_stream z{};
      if (inflateInit(&z) != Z_OK) return false;
      z.next_in = const_cast<Bytef*>(In);
      z.avail_in = uInt(Size);
      uint8_t scratch[16384];
      int r = Z_OK;
      if (pass == 1) Out.resize(size_t(length));
      while (r == Z_OK) {
        z.next_out = pass == 0 ? scratch : reinterpret_cast<Bytef*>(Out.data()) + z.total_out;
        z.avail_out = pass == 0 ? uInt(sizeof scratch)
                                : uInt(std::min<int64_t>(length - int64_t(z.total_out), 1 << 30));
        r = inflate(&z, Z_NO_FLUSH);
        if (int64_t(z.total_out) > budget) r = Z_MEM_ERROR; // more text than the budget allows
        if (r == Z_BUF_ERROR && z.avail_out == 0 && pass == 0) r = Z_OK;
      }
      length = int64_t(z.total_out);
      inflateEnd(&z);
      if (r != Z_STREAM_END) {
        Inflated += length; // what a text that is dropped inflated counts too
        return false;
      }
    }
    Inflated += length;
    return true;
  }
};

// libpng's hook for the chunks it leaves to us: the three text chunks, and (as a hook is given
// every chunk libpng does not know) the unknown ones, which are dropped as libpng drops them; an
// unknown critical chunk still fails the read. Nothing may leave the hook by an exception (it is
// called from libpng's C frames); a text that cannot be kept is dropped.
int PngTextChunk(png_structp Png, png_unknown_chunkp Chunk)
{
  const char* name = reinterpret_cast<const char*>(Chunk->name);
  const bool text = std::memcmp(name, "tEXt", 4) == 0 || std::memcmp(name, "zTXt", 4) == 0 ||
                    std::memcmp(name, "iTXt", 4) == 0;
  if (!text) return (Chunk->name[0] & 0x20) == 0 ? -1 : 1;
  auto* texts = static_cast<TPngTexts*>(png_get_user_chunk_ptr(Png));
  try {
    texts->Add(name, Chunk->data, Chunk->size);
  } catch (...) {
  }
  return 1;
}

// The read and info structures, destroyed however the read ends.
struct TPngReadHandle
{
  png_structp Png = nullptr;
  png_infop Info = nullptr;
  TPngState State{};
  TPngTexts Texts;

  explicit TPngReadHandle(TStream* Stream)
  {
    State.Stream = Stream;
    State.Avail = IEKnownRemaining(Stream);
    Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &State, PNGReadErrorHandler, PNGReadWarningHandler);
    if (Png != nullptr) Info = png_create_info_struct(Png);
    if (Png != nullptr) {
      png_set_read_fn(Png, &State, PNGReadData);
      static const png_byte kTextChunks[] = "tEXt\0zTXt\0iTXt";
      png_set_keep_unknown_chunks(Png, PNG_HANDLE_CHUNK_ALWAYS, kTextChunks, 3);
      png_set_read_user_chunk_fn(Png, &Texts, PngTextChunk);
    }
  }
  ~TPngReadHandle() { png_destroy_read_struct(&Png, Info != nullptr ? &Info : nullptr, nullptr); }
  TPngReadHandle(const TPngReadHandle&) = delete;
  TPngReadHandle& operator=(const TPngReadHandle&) = delete;
  bool Run(TPngStep Step, void* Arg = nullptr) { return PngGuard(Png, Info, Step, Arg); }
};

// The texts read since the last call into the parameters (the first call empties their lists);
// each is handed over once, as texts after the image data come in a second call.
void ReadTexts(TPngTexts& Texts, TIOParamsVals& Params)
{
  if (Texts.Given == 0) {
    Params.PNG_TextKeys->Clear();
    Params.PNG_TextValues->Clear();
  }
  for (; Texts.Given < Texts.Items.size(); Texts.Given++) {
    auto& [key, value] = Texts.Items[Texts.Given];
    Params.PNG_TextKeys->Add(key);
    Params.PNG_TextValues->Add(value);
    std::string().swap(value); // the list holds it now
  }
}

// pHYs in pixels per metre to dots per inch; 0 without a metric pHYs.
int32_t DpiOf(png_uint_32 PixelsPerMetre)
{
  return Round(PixelsPerMetre / 100.0 * 2.54);
}

// A palette of exactly black then white reads as ie1g without loss.
bool IsBlackWhitePalette(png_structp Png, png_infop Info)
{
  png_colorp pal = nullptr;
  int n = 0;
  if (png_get_PLTE(Png, Info, &pal, &n) == 0 || n != 2) return false;
  return pal[0].red == 0 && pal[0].green == 0 && pal[0].blue == 0 && pal[1].red == 255 &&
         pal[1].green == 255 && pal[1].blue == 255;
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
  if (Params.ISNATIVEPIXELFORMAT && depth == 8 &&
      (type == PNG_COLOR_TYPE_PALETTE || type == PNG_COLOR_TYPE_GRAY)) {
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
  if (type == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(Png);
  if (type == PNG_COLOR_TYPE_GRAY && depth < 8) png_set_expand_gray_1_2_4_to_8(Png);
  if (png_get_valid(Png, Info, PNG_INFO_tRNS) != 0) png_set_tRNS_to_alpha(Png);
  if (depth == 16) png_set_strip_16(Png);
  if (depth < 8) png_set_packing(Png);
  if (type == PNG_COLOR_TYPE_GRAY || type == PNG_COLOR_TYPE_GRAY_ALPHA) png_set_gray_to_rgb(Png);
  // Whole rows are swapped by our own vector loops; interlaced passes each fill part of a row
  // that already holds earlier pixels, so there libpng swaps as it combines.
  if (png_get_interlace_type(Png, Info) != PNG_INTERLACE_NONE) png_set_bgr(Png);
}

void StepReadInfo(png_structp Png, png_infop Info, void*)
{
  png_read_info(Png, Info);
}
void StepUpdateInfo(png_structp Png, png_infop Info, void* Passes)
{
  *static_cast<int*>(Passes) = png_set_interlace_handling(Png);
  png_read_update_info(Png, Info);
}
void StepReadRow(png_structp Png, png_infop, void* Row)
{
  png_read_row(Png, static_cast<png_bytep>(Row), nullptr);
}
void StepReadEnd(png_structp Png, png_infop Info, void*)
{
  png_read_end(Png, Info);
}

// Deflate expands at most about 1032:1; an image that needs more than that from the bytes left
// cannot be complete, and asking for its memory would let a forged header take gigabytes. The
// picture may take more than the file's rows (a palette or 1-bit rows widened to 24 bits, an
// alpha channel beside them): past the readers' 64 MiB floor it may cost at most 2048 bytes a
// byte of the file, as every reader's picture may.
bool SizeFitsData(TStream* Stream, uint32_t Height, size_t FileRowBytes, double PictureBytes)
{
  const int64_t left = IEKnownRemaining(Stream);
  if (left < 0) return true;
  const double raw = (double(FileRowBytes) + 1) * Height;
  return raw <= double(left) * 1040.0 + 65536.0 &&
         PictureBytes <= std::max(double(64 << 20), double(left) * 2048.0);
}

void FillParams(png_structp Png, png_infop Info, TIOParamsVals& Params)
{
  png_uint_32 w = 0, h = 0;
  int depth = 0, type = 0, interlace = 0;
  png_get_IHDR(Png, Info, &w, &h, &depth, &type, &interlace, nullptr, nullptr);
  Params.WIDTH = static_cast<int32_t>(w);
  Params.HEIGHT = static_cast<int32_t>(h);
  Params.BITSPERSAMPLE = depth;
  Params.SAMPLESPERPIXEL = type == PNG_COLOR_TYPE_RGB          ? 3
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

// Rows From.. of the bitmap (and of its alpha channel) cleared: black and transparent where the
// file ended or broke before they came, rather than whatever the memory held.
void ClearRows(TIEBitmap* Bitmap, int From)
{
  const int h = Bitmap->GetHeight();
  const size_t len = size_t(Bitmap->GetRowLen());
  TIEBitmap* alpha = Bitmap->GetHasAlphaChannel() ? Bitmap->GetAlphaChannel() : nullptr;
  for (int y = std::max(0, From); y < h; y++) {
    std::memset(Bitmap->GetScanLine(y), 0, len);
    if (alpha != nullptr) std::memset(alpha->GetScanLine(y), 0, size_t(alpha->GetRowLen()));
  }
}

// Reads every pass and row into the bitmap; false when libpng or the stream failed, with the
// rows not read cleared. SwapRB: the rows come as RGB or RGBA and are turned to BGR here.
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
  // Each Adam7 pass fills part of every row: pixels a broken file never reaches must be defined.
  if (Passes > 1) ClearRows(Bitmap, 0);
  const double factor = 100.0 / (double(h) * Passes);
  int64_t counter = 0;
  for (int pass = 0; pass < Passes; pass++) {
    for (int y = 0; y < h; y++) {
      if (alpha != nullptr) {
        auto* bgr = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
        auto* a = static_cast<uint8_t*>(alpha->GetScanLine(y));
        if (pass > 0) JoinBGRA(bgr, a, buffer.data(), w); // later passes complete the earlier ones
        if (!H.Run(StepReadRow, buffer.data())) {
          if (pass == 0) ClearRows(Bitmap, y);
          return false;
        }
        IEPngSplitAlpha(buffer.data(), bgr, a, w, SwapRB);
      } else {
        auto* row = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
        if (!H.Run(StepReadRow, row)) {
          if (pass == 0) ClearRows(Bitmap, y);
          return false;
        }
        if (SwapRB) IESwapRB24(row, row, w); // in place, while the row is in the cache
      }
      counter++;
      Progress.Report(Trunc(counter * factor));
      if (Progress.Aborted()) {
        if (pass == 0) ClearRows(Bitmap, y + 1);
        return true;
      }
    }
  }
  return true;
}

// Native palette and gray images keep their indexes and samples; a tRNS chunk still gives them
// the alpha channel the expanded load gives: each palette entry's alpha, or 0 where a gray sample
// equals the key.
void NativeAlpha(png_structp Png, png_infop Info, TIEBitmap* Bitmap)
{
  png_bytep trans = nullptr;
  int count = 0;
  png_color_16p key = nullptr;
  if (png_get_tRNS(Png, Info, &trans, &count, &key) == 0) return;
  uint8_t map[256];
  std::memset(map, 255, sizeof map);
  if (png_get_color_type(Png, Info) == PNG_COLOR_TYPE_PALETTE) {
    for (int i = 0; trans != nullptr && i < std::min(count, 256); i++)
      map[i] = trans[i];
  } else if (key != nullptr && key->gray < 256) {
    map[key->gray] = 0;
  }
  TIEBitmap* alpha = Bitmap->GetAlphaChannel();
  alpha->SetFull(false);
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  for (int y = 0; y < h; y++) {
    const auto* in = static_cast<const uint8_t*>(Bitmap->GetScanLine(y));
    auto* out = static_cast<uint8_t*>(alpha->GetScanLine(y));
    for (int x = 0; x < w; x++)
      out[x] = map[in[x]];
  }
}

// ---- Image data inflated here ----
//
// libpng inflates a row per call through zlib and undoes the filters a byte at a time, into a
// row that is then copied out. For the common 8-bit RGB and RGBA files without interlacing the
// reader walks the IDAT chunks itself once libpng has read the header of the first: each chunk's
// CRC checked as libpng checks it, zlib inflating a band of rows per call, the vector
// unfiltering, and the pixels put into the bitmap (and its alpha channel) from there. libpng then
// reads the chunks after the image data as usual, through a stand-in for the first IDAT chunk
// (see TPngState). Memory stays a band of rows (256 KiB) beside the bitmap, no whole-image copy.

// The IDAT chunks from the stream, as libpng would check them.
struct TIdatWalk
{
  TStream* Stream;
  TPngState& St;
  uint32_t Left;      // data bytes of the current chunk not read yet
  uLong Crc;          // of the current chunk so far
  int64_t Offset;     // of the next stream byte from the start of the file
  bool Ended = false; // the header of a chunk of another name (or the file's end) was reached
  std::string Why;
  std::vector<uint8_t> In = std::vector<uint8_t>(size_t(1) << 16);

  TIdatWalk(TStream* S, TPngState& State)
      : Stream(S), St(State), Left(State.IdatLength),
        Crc(crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4)), Offset(State.Delivered)
  {
  }

  int64_t ReadSome(void* Buffer, size_t N)
  {
    int64_t got = -1;
    try {
      got = Stream->Read(Buffer, int64_t(N));
    } catch (...) {
      got = -1;
    }
    if (got > 0) Offset += got;
    return got;
  }

  bool Read(void* Buffer, size_t N)
  {
    const int64_t got = ReadSome(Buffer, N);
    if (got == int64_t(N)) return true;
    Why = got < 0 ? "the stream cannot be read" : "the file ends early";
    return false;
  }

  // The CRC of the current chunk, then the next header: another IDAT chunk goes on, any other
  // header (or what is left of one at the file's end) is kept for libpng.
  bool NextChunk()
  {
    uint8_t c[4];
    if (!Read(c, 4)) return false;
    if (png_get_uint_32(c) != uint32_t(Crc)) {
      Why = "IDAT: CRC error";
      return false;
    }
    const int64_t at = Offset;
    uint8_t h[8];
    const int64_t got = ReadSome(h, 8);
    if (got < 0) {
      Why = "the stream cannot be read";
      return false;
    }
    if (got == 8 && std::memcmp(h + 4, "IDAT", 4) == 0) {
      Left = png_get_uint_32(h);
      if (Left > 0x7FFFFFFFu) {
        Why = "PNG unsigned integer out of range";
        return false;
      }
      Crc = crc32(0, h + 4, 4);
      return true;
    }
    std::memcpy(St.Pushback, h, size_t(got));
    St.PushbackLeft = int(got);
    St.PushbackGiven = 0;
    St.Delivered = St.NextChunk = at;
    St.HeaderGot = 0;
    Ended = true;
    return true;
  }

  // The next piece of image data in In; 0 at the end of the IDAT chunks or on damage (Why).
  size_t Fill()
  {
    while (Left == 0 && !Ended)
      if (!NextChunk()) return 0;
    if (Ended) return 0;
    const size_t n = std::min<size_t>(Left, In.size());
    if (!Read(In.data(), n)) return 0;
    Crc = crc32(Crc, In.data(), uInt(n));
    Left -= uint32_t(n);
    return n;
  }
};

struct TInflater
{
  z_stream Z{};
  bool Started, Ready;
  // Window size from the stream's header, as libpng asks. The check sum at the stream's end is
  // not computed: libpng reaches it only after the last row, where a wrong one is a warning
  // (and this reader stops at the last row), so summing every byte would change nothing.
  TInflater()
  {
    Started = inflateInit2(&Z, 0) == Z_OK;
    Ready = Started && inflateValidate(&Z, 0) == Z_OK;
  }
  ~TInflater()
  {
    if (Started) inflateEnd(&Z);
  }
  TInflater(const TInflater&) = delete;
  TInflater& operator=(const TInflater&) = delete;
};

// Whether the file holds rows libpng would pass through untouched: 8-bit RGB or RGBA, no
// transparent colour, no interlacing. Asked before any transformation changes libpng's answers.
bool IsPlainRgb8(png_structp Png, png_infop Info)
{
  const int type = png_get_color_type(Png, Info);
  return png_get_bit_depth(Png, Info) == 8 &&
         (type == PNG_COLOR_TYPE_RGB || type == PNG_COLOR_TYPE_RGB_ALPHA) &&
         png_get_valid(Png, Info, PNG_INFO_tRNS) == 0 &&
         png_get_interlace_type(Png, Info) == PNG_INTERLACE_NONE;
}

// Whether the rows can be inflated here: a plain file, with the stream right after the first
// IDAT header and that chunk long enough for the stand-in.
bool CanInflateHere(const TPngReadHandle& H, bool PlainRgb8, const TPngLayout& Layout, int Passes)
{
  const int channels = png_get_channels(H.Png, H.Info);
  return PlainRgb8 && !Layout.Native && Passes == 1 && (channels == 3 || channels == 4) &&
         png_get_rowbytes(H.Png, H.Info) == size_t(png_get_image_width(H.Png, H.Info)) * size_t(channels) &&
         H.State.IdatStart >= 0 && H.State.IdatStart == H.State.Delivered &&
         H.State.IdatLength >= sizeof kEmptyZlib && H.State.PushbackLeft == 0;
}

// The rows of the bitmap from the IDAT chunks; false with Why on damage, the rows before it kept.
// Afterwards libpng is set to read on after the image data.
bool InflateRows(TPngReadHandle& H, TIEBitmap* Bitmap, TProgressRec& Progress, std::string& Why)
{
  const int w = Bitmap->GetWidth(), h = Bitmap->GetHeight();
  const int channels = png_get_channels(H.Png, H.Info);
  const size_t n = size_t(w) * size_t(channels);
  TIEBitmap* alpha = nullptr;
  if (channels == 4) {
    alpha = Bitmap->GetAlphaChannel();
    alpha->SetFull(false);
  }
  // Bands of rows per inflate call (zlib's window copy and slow loop at the end of each output
  // buffer cost less, about a tenth); the first slot holds the row above the band.
  const size_t stride = n + 1;
  const int band = int(std::clamp<size_t>((size_t(256) << 10) / stride, 1, size_t(h)));
  std::vector<uint8_t> buffer((size_t(band) + 1) * stride, 0); // zeros above row 0
  uint8_t* first = buffer.data() + stride;
  TIdatWalk src(H.State.Stream, H.State);
  TInflater inf;
  if (!inf.Ready) {
    Why = "zlib could not start";
    ClearRows(Bitmap, 0);
    return false;
  }
  z_stream& z = inf.Z;
  const double factor = 100.0 / double(h);
  for (int y0 = 0; y0 < h; y0 += band) {
    const int rows = std::min(band, h - y0);
    z.next_out = first;
    z.avail_out = uInt(size_t(rows) * stride);
    std::string damage; // met after the rows inflated so far, which are placed first
    while (z.avail_out > 0 && damage.empty()) {
      if (z.avail_in == 0) {
        const size_t got = src.Fill();
        if (got == 0) {
          damage = src.Why.empty() ? "Not enough image data" : src.Why;
          break;
        }
        z.next_in = src.In.data();
        z.avail_in = uInt(got);
      }
      const int r = inflate(&z, Z_NO_FLUSH);
      if (r == Z_STREAM_END && z.avail_out > 0)
        damage = "Not enough image data";
      else if (r != Z_OK && r != Z_STREAM_END)
        damage = std::string("IDAT: ") + (z.msg != nullptr ? z.msg : "damaged compressed data");
    }
    const int whole = int((size_t(rows) * stride - z.avail_out) / stride);
    for (int k = 0; k < whole; k++) {
      uint8_t* cur = first + size_t(k) * stride;
      if (cur[0] > 4) {
        Why = "bad adaptive filter value";
        ClearRows(Bitmap, y0 + k);
        return false;
      }
      IEPngUnfilterRow(cur[0], cur + 1, cur + 1 - stride, n, channels);
      const int y = y0 + k;
      auto* bgr = static_cast<uint8_t*>(Bitmap->GetScanLine(y));
      if (alpha != nullptr)
        IEPngSplitAlpha(cur + 1, bgr, static_cast<uint8_t*>(alpha->GetScanLine(y)), w, true);
      else
        IESwapRB24(cur + 1, bgr, w);
      Progress.Report(Trunc((y + 1) * factor));
      if (Progress.Aborted()) {
        ClearRows(Bitmap, y + 1);
        return true;
      }
    }
    if (!damage.empty()) {
      Why = damage;
      ClearRows(Bitmap, y0 + whole);
      return false;
    }
    std::memcpy(buffer.data(), first + size_t(rows - 1) * stride, stride);
  }
  // The rest of the IDAT chunks is read and CRC checked but not inflated: after the last row
  // libpng only looks for the stream's end, and what it finds there is no error.
  while (src.Fill() > 0) {
  }
  if (!src.Ended) {
    Why = src.Why;
    return false;
  }
  uLong crc = crc32(0, reinterpret_cast<const Bytef*>("IDAT"), 4);
  crc = crc32(crc, kEmptyZlib, sizeof kEmptyZlib);
  static const uint8_t zeros[4096] = {};
  for (uint32_t left = H.State.IdatLength - uint32_t(sizeof kEmptyZlib); left > 0;) {
    const uint32_t k = std::min<uint32_t>(left, sizeof zeros);
    crc = crc32(crc, zeros, k);
    left -= k;
  }
  H.State.StandInCrc = uint32_t(crc);
  H.State.StandInGiven = 0;
  H.State.StandInLeft = H.State.IdatLength + 4;
  return true;
}

// The reader with its failure reason; true when the image was read whole.
bool ReadPNG(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress, bool Preview,
             std::string* Error)
{
  TPngReadHandle h(Stream);
  auto fail = [&](const std::string& Why) {
    if (Error != nullptr) *Error = "PNG: " + Why;
    Progress.Abort();
    return false;
  };
  if (h.Png == nullptr || h.Info == nullptr) return fail("libpng could not create its structures");
  if (!h.Run(StepReadInfo)) return fail(h.State.Message);
  ReadTexts(h.Texts, Params);
  FillParams(h.Png, h.Info, Params); // the file's own values, before any transformation
  const TPngLayout layout = ChooseLayout(h.Png, h.Info, Params);
  const bool plainRgb8 = IsPlainRgb8(h.Png, h.Info);
  if (!layout.Native && !h.Run(AskTransformations)) return fail(h.State.Message);
  int passes = 1;
  if (!h.Run(StepUpdateInfo, &passes)) return fail(h.State.Message);
  if (Preview) return true;
  const uint32_t w = png_get_image_width(h.Png, h.Info), ht = png_get_image_height(h.Png, h.Info);
  const int fileBits = Params.BITSPERSAMPLE * Params.SAMPLESPERPIXEL;
  const int type = png_get_color_type(h.Png, h.Info);
  const bool alpha = (type & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(h.Png, h.Info, PNG_INFO_tRNS) != 0;
  const double picture = double(w) * ht * (IEBitsPerPixel[layout.Format] + (alpha ? 8 : 0)) / 8;
  if (!SizeFitsData(Stream, ht, (size_t(w) * fileBits + 7) / 8, picture))
    return fail(FormatMsg("an image of %u x %u pixels cannot come from the %lld bytes the stream holds", w,
                          ht, static_cast<long long>(IEKnownRemaining(Stream))));
  Bitmap->Allocate(static_cast<int>(w), static_cast<int>(ht), layout.Format);
  if (layout.Format == ie8p) {
    for (int i = 0; i < 256; i++)
      Bitmap->SetPalette(i, i < Params.COLORMAPCOUNT ? Params.ColorMap[i] : TRGB{0, 0, 0});
  }
  if (CanInflateHere(h, plainRgb8, layout, passes)) {
    std::string why;
    if (!InflateRows(h, Bitmap, Progress, why)) return fail(why);
  } else {
    const bool read = ReadRows(h, Bitmap, passes, !layout.Native && passes == 1, Progress);
    if (layout.Format == ie8p || layout.Format == ie8g) NativeAlpha(h.Png, h.Info, Bitmap);
    if (!read) return fail(h.State.Message);
  }
  if (Progress.Aborted()) return false;
  if (!h.Run(StepReadEnd)) return fail(h.State.Message);
  ReadTexts(h.Texts, Params); // texts after the image data count too
  return true;
}

} // namespace

void ReadPNGStream(TStream* Stream, TIEBitmap* Bitmap, TIOParamsVals& Params, TProgressRec& Progress,
                   bool Preview)
{
  ReadPNG(Stream, Bitmap, Params, Progress, Preview, Progress.Error);
}

bool IEPNGDecodeBuffer(const void* Buffer, size_t Size, TIEBitmap* Bitmap, std::string* Error)
{
  TReadOnlyMemoryStream s(Buffer, static_cast<int64_t>(Size));
  TIOParamsVals params(nullptr);
  std::atomic<bool> aborting{false};
  TProgressRec progress;
  progress.Aborting = &aborting;
  Bitmap->RemoveAlphaChannel();
  try {
    return ReadPNG(&s, Bitmap, params, progress, false, Error) && !aborting;
  } catch (const Exception& e) {
    if (Error != nullptr) *Error = e.Message();
    return false;
  }
}
