#include "imaging/proc/ieipdialogparams.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "imaging/core/iesupport.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"

namespace {
enum TKind : uint8_t
{
  kInt,
  kRGB,
  kBool,
  kDouble
};

struct TKey
{
  const char* Name;
  TKind Kind;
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
constexpr int kKernelOffset = 44;
constexpr char kKernelKey[] = "USERFILTER_VALUES";

void PutInt(uint8_t* B, int32_t V)
{
  const auto u = static_cast<uint32_t>(V);
  for (int i = 0; i < 4; ++i)
    B[i] = static_cast<uint8_t>(u >> (8 * i));
}

int32_t GetInt(const uint8_t* B)
{
  uint32_t u = 0;
  for (int i = 0; i < 4; ++i)
    u |= static_cast<uint32_t>(B[i]) << (8 * i);
  return static_cast<int32_t>(u);
}

void PutDouble(uint8_t* B, double V)
{
  uint64_t u;
  std::memcpy(&u, &V, 8);
  for (int i = 0; i < 8; ++i)
    B[i] = static_cast<uint8_t>(u >> (8 * i));
}

double GetDouble(const uint8_t* B)
{
  uint64_t u = 0;
  for (int i = 0; i < 8; ++i)
    u |= static_cast<uint64_t>(B[i]) << (8 * i);
  double v;
  std::memcpy(&v, &u, 8);
  return v;
}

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
  if (Key.compare(0, sizeof kKernelKey - 1, kKernelKey) == 0 && Key != "USERFILTER_DIVISOR") {
    const size_t n = sizeof kKernelKey - 1;
    auto digit = [&](size_t i) {
      return i < Key.size() && Key[i] >= '0' && Key[i] <= '9' ? Key[i] - '0' : 0;
    };
    const int row = digit(n), col = digit(n + 1);
    Kind = kInt;
    if (row > 2 || col > 2) return -1;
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
  std::memset(B, 0, BlockSize);
  PutInt(B + 0, CONTRAST_CONTRAST);
  PutInt(B + 4, CONTRAST_BRIGHTNESS);
  PutInt(B + 8, HSV_H);
  PutInt(B + 12, HSV_S);
  PutInt(B + 16, HSV_V);
  PutInt(B + 20, HSL_H);
  PutInt(B + 24, HSL_S);
  PutInt(B + 28, HSL_L);
  PutInt(B + 32, RGB_R);
  PutInt(B + 36, RGB_G);
  PutInt(B + 40, RGB_B);
  for (int i = 0; i < 9; ++i)
    PutInt(B + kKernelOffset + 4 * i, USERFILTER.Values[i / 3][i % 3]);
  PutInt(B + 80, USERFILTER.Divisor);
  PutRGB(B + 84, EQUALIZATION_THRESHOLDDOWN);
  PutRGB(B + 87, EQUALIZATION_THRESHOLDUP);
  PutRGB(B + 90, EQUALIZATION_EQDOWN);
  PutRGB(B + 93, EQUALIZATION_EQUP);
  PutInt(B + 96, BUMPMAP_LEFT);
  PutInt(B + 100, BUMPMAP_TOP);
  PutInt(B + 104, BUMPMAP_WIDTH);
  PutInt(B + 108, BUMPMAP_HEIGHT);
  PutRGB(B + 112, BUMPMAP_COL);
  PutInt(B + 116, BUMPMAP_SRC);
  B[120] = BUMPMAP_AUTO;
  PutInt(B + 124, LENS_LEFT);
  PutInt(B + 128, LENS_TOP);
  PutInt(B + 132, LENS_WIDTH);
  PutInt(B + 136, LENS_HEIGHT);
  PutDouble(B + 140, LENS_REF);
  B[148] = LENS_AUTO;
  PutInt(B + 152, WAVE_AMPLITUDE);
  PutInt(B + 156, WAVE_WAVELENGTH);
  PutInt(B + 160, WAVE_PHASE);
  B[164] = WAVE_REFLECT;
  PutInt(B + 168, MORPH_FILTER);
  PutInt(B + 172, MORPH_WINSIZE);
  PutDouble(B + 180, ROTATE_ANGLE);
  PutDouble(B + 188, GAMMACORRECTION_VALUE);
  PutInt(B + 196, SHARPEN_SHARPEN);
  PutInt(B + 200, SHARPEN_SIZE);
  PutInt(B + 204, FFT_LEFT);
  PutInt(B + 208, FFT_TOP);
  PutInt(B + 212, FFT_RIGHT);
  PutInt(B + 216, FFT_BOTTOM);
  B[220] = FFT_GRAYSCALE;
}

void TIPDialogParams::FromBlock(const uint8_t* Data, size_t Size)
{
  // A short block overwrites only its leading bytes of the record as it stands.
  uint8_t B[BlockSize];
  ToBlock(B);
  std::memcpy(B, Data, std::min<size_t>(Size, BlockSize));
  CONTRAST_CONTRAST = GetInt(B + 0);
  CONTRAST_BRIGHTNESS = GetInt(B + 4);
  HSV_H = GetInt(B + 8);
  HSV_S = GetInt(B + 12);
  HSV_V = GetInt(B + 16);
  HSL_H = GetInt(B + 20);
  HSL_S = GetInt(B + 24);
  HSL_L = GetInt(B + 28);
  RGB_R = GetInt(B + 32);
  RGB_G = GetInt(B + 36);
  RGB_B = GetInt(B + 40);
  for (int i = 0; i < 9; ++i)
    USERFILTER.Values[i / 3][i % 3] = GetInt(B + kKernelOffset + 4 * i);
  USERFILTER.Divisor = GetInt(B + 80);
  EQUALIZATION_THRESHOLDDOWN = GetRGB(B + 84);
  EQUALIZATION_THRESHOLDUP = GetRGB(B + 87);
  EQUALIZATION_EQDOWN = GetRGB(B + 90);
  EQUALIZATION_EQUP = GetRGB(B + 93);
  BUMPMAP_LEFT = GetInt(B + 96);
  BUMPMAP_TOP = GetInt(B + 100);
  BUMPMAP_WIDTH = GetInt(B + 104);
  BUMPMAP_HEIGHT = GetInt(B + 108);
  BUMPMAP_COL = GetRGB(B + 112);
  BUMPMAP_SRC = GetInt(B + 116);
  BUMPMAP_AUTO = B[120] != 0;
  LENS_LEFT = GetInt(B + 124);
  LENS_TOP = GetInt(B + 128);
  LENS_WIDTH = GetInt(B + 132);
  LENS_HEIGHT = GetInt(B + 136);
  LENS_REF = GetDouble(B + 140);
  LENS_AUTO = B[148] != 0;
  WAVE_AMPLITUDE = GetInt(B + 152);
  WAVE_WAVELENGTH = GetInt(B + 156);
  WAVE_PHASE = GetInt(B + 160);
  WAVE_REFLECT = B[164] != 0;
  MORPH_FILTER = GetInt(B + 168);
  MORPH_WINSIZE = GetInt(B + 172);
  ROTATE_ANGLE = GetDouble(B + 180);
  GAMMACORRECTION_VALUE = GetDouble(B + 188);
  SHARPEN_SHARPEN = GetInt(B + 196);
  SHARPEN_SIZE = GetInt(B + 200);
  FFT_LEFT = GetInt(B + 204);
  FFT_TOP = GetInt(B + 208);
  FFT_RIGHT = GetInt(B + 212);
  FFT_BOTTOM = GetInt(B + 216);
  FFT_GRAYSCALE = B[220] != 0;
}

std::string TIPDialogParams::GetProperty(const std::string& Keyword) const
{
  TKind kind;
  const int at = FindKey(UpperCase(IERemoveCtrlChars(Keyword)), kind);
  if (at < 0) return kInvalid;
  uint8_t b[BlockSize];
  ToBlock(b);
  switch (kind) {
  case kInt:
    return IntToStr(GetInt(b + at));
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
    PutInt(b + at, StrToIntDef(Trim(v), 0));
    break;
  case kRGB: {
    TRGB c{0, 0, 0};
    IEstr2rgb(v, c);
    PutRGB(b + at, c);
    break;
  }
  case kBool:
    b[at] = IEstr2bool(Trim(v));
    break;
  case kDouble: {
    const double fallback = key == "LENS_REF" ? 1.7 : 0.0;
    double d = static_cast<double>(IEStrToFloatDef(v, fallback));
    // Infinities and NaN are no setting any page can show: the unreadable text's value.
    if (!std::isfinite(d)) d = fallback;
    PutDouble(b + at, d);
    break;
  }
  }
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
    const int64_t n = Stream->Read(b + got, BlockSize - got);
    if (n <= 0) break;
    got += n;
  }
  FromBlock(b, static_cast<size_t>(got));
}

void TIPDialogParams::SaveToFile(const std::string& FileName) const
{
  TReplacingFileStream f(FileName);
  SaveToStream(&f);
  f.Commit();
}

void TIPDialogParams::LoadFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  LoadFromStream(&f);
}
