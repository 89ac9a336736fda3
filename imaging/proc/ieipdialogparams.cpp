/*
 * Keeps the dialog's settings in three matching forms: typed fields, a packed 221-byte block, and
 * keyword/text pairs. The block is the hub: GetProperty and SetProperty pack the fields with
 * ToBlock, find an offset and value kind through FindKey, and work on the bytes there, while the
 * stream and file methods move the block whole. FromBlock turns bytes back into fields. The
 * offsets appear in the key table, in ToBlock and in FromBlock, so a layout change has to be made
 * in all three alike.
 */
#include "imaging/proc/ieipdialogparams.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>

#include "imaging/core/iebytes.h"
#include "imaging/core/iesupport.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {
// The kind fixes both the text conversion and the bytes a value takes in the block: 4 for kInt, 3
// for kRGB, 1 for kBool, 8 for kDouble.
enum TKind : uint8_t
{
  kInt,
  kRGB,
  kBool,
  kDouble
};

// Ties one upper-case keyword to the place and kind of its value, so that a single switch can
// serve every field.
struct TKey
{
  const char* Name;
  TKind Kind;
  // Counted in bytes from the start of the block, not from the start of the class.
  int Offset;
};

// The block's layout: every field at its offset, little-endian; the gaps are padding.
constexpr TKey kKeys[] = {
    {"CONTRAST_CONTRAST", kInt, 0},
    {"CONTRAST_BRIGHTNESS", kInt, 4},
    {"HSV_H", kInt, 8},
    {"HSV_S", kInt, 12},
    {"HSV_V", kInt, 16},
    {"HSL_H", kInt, 20},
    {"HSL_S", kInt, 24},
    {"HSL_L", kInt, 28},
    {"RGB_R", kInt, 32},
    {"RGB_G", kInt, 36},
    {"RGB_B", kInt, 40},
    // 44..79: the kernel, addressed by "USERFILTER_VALUES" + row + column.
    {"USERFILTER_DIVISOR", kInt, 80},
    {"EQUALIZATION_THRESHOLDDOWN", kRGB, 84},
    {"EQUALIZATION_THRESHOLDUP", kRGB, 87},
    {"EQUALIZATION_EQDOWN", kRGB, 90},
    {"EQUALIZATION_EQUP", kRGB, 93},
    {"BUMPMAP_LEFT", kInt, 96},
    {"BUMPMAP_TOP", kInt, 100},
    {"BUMPMAP_WIDTH", kInt, 104},
    {"BUMPMAP_HEIGHT", kInt, 108},
    {"BUMPMAP_COL", kRGB, 112},
    {"BUMPMAP_SRC", kInt, 116},
    {"BUMPMAP_AUTO", kBool, 120},
    {"LENS_LEFT", kInt, 124},
    {"LENS_TOP", kInt, 128},
    {"LENS_WIDTH", kInt, 132},
    {"LENS_HEIGHT", kInt, 136},
    {"LENS_REF", kDouble, 140},
    {"LENS_AUTO", kBool, 148},
    {"WAVE_AMPLITUDE", kInt, 152},
    {"WAVE_WAVELENGTH", kInt, 156},
    {"WAVE_PHASE", kInt, 160},
    {"WAVE_REFLECT", kBool, 164},
    {"MORPH_FILTER", kInt, 168},
    {"MORPH_WINSIZE", kInt, 172},
    {"ROTATE_ANGLE", kDouble, 180},
    {"GAMMACORRECTION_VALUE", kDouble, 188},
    {"SHARPEN_SHARPEN", kInt, 196},
    {"SHARPEN_SIZE", kInt, 200},
    {"FFT_LEFT", kInt, 204},
    {"FFT_TOP", kInt, 208},
    {"FFT_RIGHT", kInt, 212},
    {"FFT_BOTTOM", kInt, 216},
    {"FFT_GRAYSCALE", kBool, 220},
};

constexpr char kInvalid[] = "INVALID PROPERTY";
// Nine 4-byte integers start here and fill 44..79, right up to the divisor at 80.
constexpr int kKernelOffset = 44;
constexpr char kKernelKey[] = "USERFILTER_VALUES";

// The bit pattern is stored unchanged, so a value survives the round trip exactly, with no
// rounding through text.
void PutDouble(uint8_t* B, double V)
{
  IEPut64LE(B, std::bit_cast<uint64_t>(V));
}

double GetDouble(const uint8_t* B)
{
  return std::bit_cast<double>(IEGet64LE(B));
}

// Byte order is blue, green, red; GetRGB has to read the same order or red and blue would swap on
// each round trip.
void PutRGB(uint8_t* B, TRGB C)
{
  B[0] = C.b;
  B[1] = C.g;
  B[2] = C.r;
}

TRGB GetRGB(const uint8_t* B)
{
  return TRGB{B[0], B[1], B[2]};
}

// The block offset a keyword names (after the caller cleaned it), -1 for none.
int FindKey(const std::string& Key, TKind& Kind)
{
  // Only the prefix is compared, since the row and column digits follow it in the same keyword.
  if (Key.compare(0, sizeof kKernelKey - 1, kKernelKey) == 0 && Key != "USERFILTER_DIVISOR") {
    const size_t n = sizeof kKernelKey - 1;
    // The bounds test comes first, so a keyword that ends early yields 0 rather than reading past
    // its end.
    auto digit = [&](size_t i) {
      return i < Key.size() && Key[i] >= '0' && Key[i] <= '9' ? Key[i] - '0' : 0;
    };
    const int row = digit(n), col = digit(n + 1);
    Kind = kInt;
    // Without this test a digit of 3 or more would address another kernel cell or the fields
    // behind the kernel.
    if (row > 2 || col > 2) return -1;
    // Row-major order: "USERFILTER_VALUES12" gives row 1, column 2, hence 44 + 4 * (1 * 3 + 2) =
    // 64.
    return kKernelOffset + 4 * (row * 3 + col);
  }
  for (const TKey& k : kKeys)
    if (Key == k.Name) {
      Kind = k.Kind;
      return k.Offset;
    }
  return -1;
}
} // namespace

TIPDialogParams::TIPDialogParams() = default;

void TIPDialogParams::ToBlock(uint8_t (&B)[BlockSize]) const
{
  // Clears the gaps between fields too, so equal settings give identical blocks and no leftover
  // stack bytes reach a stream.
  std::memset(B, 0, BlockSize);
  IEPutInt32LE(B + 0, CONTRAST_CONTRAST);
  IEPutInt32LE(B + 4, CONTRAST_BRIGHTNESS);
  IEPutInt32LE(B + 8, HSV_H);
  IEPutInt32LE(B + 12, HSV_S);
  IEPutInt32LE(B + 16, HSV_V);
  IEPutInt32LE(B + 20, HSL_H);
  IEPutInt32LE(B + 24, HSL_S);
  IEPutInt32LE(B + 28, HSL_L);
  IEPutInt32LE(B + 32, RGB_R);
  IEPutInt32LE(B + 36, RGB_G);
  IEPutInt32LE(B + 40, RGB_B);
  // Walks the kernel row by row, matching FindKey: i = 5 is Values[1][2], written at 64.
  for (int i = 0; i < 9; ++i)
    IEPutInt32LE(B + kKernelOffset + 4 * i, USERFILTER.Values[i / 3][i % 3]);
  IEPutInt32LE(B + 80, USERFILTER.Divisor);
  PutRGB(B + 84, EQUALIZATION_THRESHOLDDOWN);
  PutRGB(B + 87, EQUALIZATION_THRESHOLDUP);
  PutRGB(B + 90, EQUALIZATION_EQDOWN);
  PutRGB(B + 93, EQUALIZATION_EQUP);
  IEPutInt32LE(B + 96, BUMPMAP_LEFT);
  IEPutInt32LE(B + 100, BUMPMAP_TOP);
  IEPutInt32LE(B + 104, BUMPMAP_WIDTH);
  IEPutInt32LE(B + 108, BUMPMAP_HEIGHT);
  PutRGB(B + 112, BUMPMAP_COL);
  IEPutInt32LE(B + 116, BUMPMAP_SRC);
  B[120] = BUMPMAP_AUTO;
  IEPutInt32LE(B + 124, LENS_LEFT);
  IEPutInt32LE(B + 128, LENS_TOP);
  IEPutInt32LE(B + 132, LENS_WIDTH);
  IEPutInt32LE(B + 136, LENS_HEIGHT);
  PutDouble(B + 140, LENS_REF);
  B[148] = LENS_AUTO;
  IEPutInt32LE(B + 152, WAVE_AMPLITUDE);
  IEPutInt32LE(B + 156, WAVE_WAVELENGTH);
  IEPutInt32LE(B + 160, WAVE_PHASE);
  B[164] = WAVE_REFLECT;
  IEPutInt32LE(B + 168, MORPH_FILTER);
  IEPutInt32LE(B + 172, MORPH_WINSIZE);
  // The previous field ends at 175, so 176..179 stay zero as padding.
  PutDouble(B + 180, ROTATE_ANGLE);
  PutDouble(B + 188, GAMMACORRECTION_VALUE);
  IEPutInt32LE(B + 196, SHARPEN_SHARPEN);
  IEPutInt32LE(B + 200, SHARPEN_SIZE);
  IEPutInt32LE(B + 204, FFT_LEFT);
  IEPutInt32LE(B + 208, FFT_TOP);
  IEPutInt32LE(B + 212, FFT_RIGHT);
  IEPutInt32LE(B + 216, FFT_BOTTOM);
  B[220] = FFT_GRAYSCALE;
}

// Every field is reassigned, whatever Size is. With 10 bytes, the two contrast fields and the low
// two bytes of HSV_H come from Data, and the rest get their own values back; with 0 bytes nothing
// changes.
void TIPDialogParams::FromBlock(const uint8_t* Data, size_t Size)
{
  // A short block overwrites only its leading bytes of the record as it stands.
  uint8_t B[BlockSize];
  ToBlock(B);
  // The limit keeps a longer input from overrunning B; its excess bytes are ignored.
  std::memcpy(B, Data, std::min<size_t>(Size, BlockSize));
  CONTRAST_CONTRAST = IEGetInt32LE(B + 0);
  CONTRAST_BRIGHTNESS = IEGetInt32LE(B + 4);
  HSV_H = IEGetInt32LE(B + 8);
  HSV_S = IEGetInt32LE(B + 12);
  HSV_V = IEGetInt32LE(B + 16);
  HSL_H = IEGetInt32LE(B + 20);
  HSL_S = IEGetInt32LE(B + 24);
  HSL_L = IEGetInt32LE(B + 28);
  RGB_R = IEGetInt32LE(B + 32);
  RGB_G = IEGetInt32LE(B + 36);
  RGB_B = IEGetInt32LE(B + 40);
  for (int i = 0; i < 9; ++i)
    USERFILTER.Values[i / 3][i % 3] = IEGetInt32LE(B + kKernelOffset + 4 * i);
  USERFILTER.Divisor = IEGetInt32LE(B + 80);
  EQUALIZATION_THRESHOLDDOWN = GetRGB(B + 84);
  EQUALIZATION_THRESHOLDUP = GetRGB(B + 87);
  EQUALIZATION_EQDOWN = GetRGB(B + 90);
  EQUALIZATION_EQUP = GetRGB(B + 93);
  BUMPMAP_LEFT = IEGetInt32LE(B + 96);
  BUMPMAP_TOP = IEGetInt32LE(B + 100);
  BUMPMAP_WIDTH = IEGetInt32LE(B + 104);
  BUMPMAP_HEIGHT = IEGetInt32LE(B + 108);
  BUMPMAP_COL = GetRGB(B + 112);
  BUMPMAP_SRC = IEGetInt32LE(B + 116);
  BUMPMAP_AUTO = B[120] != 0;
  LENS_LEFT = IEGetInt32LE(B + 124);
  LENS_TOP = IEGetInt32LE(B + 128);
  LENS_WIDTH = IEGetInt32LE(B + 132);
  LENS_HEIGHT = IEGetInt32LE(B + 136);
  LENS_REF = GetDouble(B + 140);
  LENS_AUTO = B[148] != 0;
  WAVE_AMPLITUDE = IEGetInt32LE(B + 152);
  WAVE_WAVELENGTH = IEGetInt32LE(B + 156);
  WAVE_PHASE = IEGetInt32LE(B + 160);
  WAVE_REFLECT = B[164] != 0;
  MORPH_FILTER = IEGetInt32LE(B + 168);
  MORPH_WINSIZE = IEGetInt32LE(B + 172);
  ROTATE_ANGLE = GetDouble(B + 180);
  GAMMACORRECTION_VALUE = GetDouble(B + 188);
  SHARPEN_SHARPEN = IEGetInt32LE(B + 196);
  SHARPEN_SIZE = IEGetInt32LE(B + 200);
  FFT_LEFT = IEGetInt32LE(B + 204);
  FFT_TOP = IEGetInt32LE(B + 208);
  FFT_RIGHT = IEGetInt32LE(B + 212);
  FFT_BOTTOM = IEGetInt32LE(B + 216);
  FFT_GRAYSCALE = B[220] != 0;
}

std::string TIPDialogParams::GetProperty(const std::string& Keyword) const
{
  // Left unset here because FindKey fills it whenever it returns an offset, and it is read only
  // after that check.
  TKind kind;
  const int at = FindKey(UpperCase(IERemoveCtrlChars(Keyword)), kind);
  if (at < 0) return kInvalid;
  uint8_t b[BlockSize];
  ToBlock(b);
  switch (kind) {
  case kInt:
    return IntToStr(IEGetInt32LE(b + at));
  case kRGB:
    return IErgb2str(GetRGB(b + at));
  case kBool:
    return IEbool2str(b[at] != 0);
  case kDouble:
    return IEFloatToStr(GetDouble(b + at));
  }
  return kInvalid;
}

void TIPDialogParams::SetProperty(const std::string& Keyword, const std::string& Value)
{
  TKind kind;
  const std::string key = UpperCase(IERemoveCtrlChars(Keyword));
  const int at = FindKey(key, kind);
  if (at < 0) return;
  const std::string v = IERemoveCtrlChars(Value);
  uint8_t b[BlockSize];
  ToBlock(b);
  switch (kind) {
  case kInt:
    IEPutInt32LE(b + at, StrToIntDef(Trim(v), 0));
    break;
  case kRGB: {
    // Starts from black, so the colour is defined before the parser gets it.
    TRGB c{0, 0, 0};
    IEstr2rgb(v, c);
    PutRGB(b + at, c);
    break;
  }
  case kBool:
    b[at] = IEstr2bool(Trim(v));
    break;
  case kDouble: {
    // Unreadable text sets LENS_REF to 1.7, its default in the class, and the other doubles to 0.
    const double fallback = key == "LENS_REF" ? 1.7 : 0.0;
    double d = static_cast<double>(IEStrToFloatDef(v, fallback));
    // Infinities and NaN are no setting any page can show: the unreadable text's value.
    if (!std::isfinite(d)) d = fallback;
    PutDouble(b + at, d);
    break;
  }
  }
  // Only the bytes at the keyword's offset differ from the current record, so all other fields
  // come back unchanged.
  FromBlock(b, BlockSize);
}

void TIPDialogParams::SaveToStream(TStream* Stream) const
{
  uint8_t b[BlockSize];
  ToBlock(b);
  Stream->WriteBuffer(b, BlockSize);
}

void TIPDialogParams::LoadFromStream(TStream* Stream)
{
  uint8_t b[BlockSize];
  int64_t got = 0;
  // Read until the block is full or the stream has no more (a pipe may hand over less).
  while (got < BlockSize) {
    // Asks only for what is still lacking, so bytes after the block are left in the stream for the
    // next reader.
    const int64_t n = Stream->Read(b + got, BlockSize - got);
    if (n <= 0) break;
    got += n;
  }
  // Passing the count actually read keeps the unfilled tail of b from being used.
  FromBlock(b, static_cast<size_t>(got));
}

void TIPDialogParams::SaveToFile(const std::string& FileName) const
{
  TReplacingFileStream f(FileName);
  SaveToStream(&f);
  // An exception while writing skips this call, so an incomplete block is never committed.
  f.Commit();
}

void TIPDialogParams::LoadFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(&f);
}
