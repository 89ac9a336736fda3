// Feeds arbitrary bytes to every camera RAW sensor loader directly (most cameras are known only by
// exact file sizes of megabytes, which a fuzzer never reaches): the first bytes choose the loader,
// the geometry, margins, the byte order and a tone-curve offset; the rest is the data.
#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "imaging/formats/camraw_state.h"
#include "platform/rtl/streams.h"

namespace {

const TRawLoader kLoaders[] = {
    rawload::CanonCompressed, rawload::LosslessJpeg, rawload::NikonCompressed, rawload::Nikon12,
    rawload::Canon600,        rawload::CanonA5,      rawload::Nikon950,        rawload::Fuji45,
    rawload::UnpackedBE0,     rawload::UnpackedBE2,  rawload::UnpackedBEm2,    rawload::UnpackedBEm4,
    rawload::UnpackedLE2,     rawload::Plain12,      rawload::Olympus12,       rawload::EightBit,
    rawload::Nucore,          rawload::KodakEasy,    rawload::Ixpress,         rawload::Foveon,
    rawload::KodakAdaptive,   rawload::KodakYCbCr,   rawload::FujiS5000,       rawload::FujiS7000,
    rawload::FujiF700,        rawload::Swapped12,    rawload::Casio10,         rawload::Rollei,
    rawload::KodakJpeg,       rawload::DC120,        rawload::KodakRadial,
};
constexpr int kCount = sizeof kLoaders / sizeof kLoaders[0];

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 12) return 0;
  TReadOnlyMemoryStream s(data, int64_t(size));
  TRawState S;
  S.Stream = &s;
  S.Size = int64_t(size);
  const int which = data[0] % kCount;
  S.Loader = kLoaders[which];
  // The image stays small (its buffer is the one allocation that grows with the geometry); the
  // sensor around it may be as large as identification admits, 65536 a side, so that the running
  // sums a row or the whole file adds up (predictors, a block's DC) reach their extremes within
  // the input's bits. Widths are multiples of 8 or one past, as the packed loaders differ.
  S.Width = 8 * (1 + data[1] % 64) - (data[1] & 64 ? 7 : 0);
  S.Height = 1 + data[2] % 64;
  const auto around = [](int Image, uint8_t b, int Small) {
    return std::min(0x10000, Image + (b & 128 ? ((b & 127) + 1) * 512 : b % 4 * Small));
  };
  S.RawWidth = around(S.Width, data[3], 8);
  S.RawHeight = around(S.Height, data[4], 2);
  S.TopMargin = data[5] & 128 ? (data[5] & 127) * 512 : data[5] % 4;
  S.LeftMargin = data[6] & 128 ? (data[6] & 127) * 512 : data[6] % 4;
  S.Order = data[7] & 1 ? 0x4949 : 0x4D4D;
  S.Filters = data[8] & 1 ? 0x94949494 : 0x16161616;
  S.Shrink = data[9] & 1;
  S.DataOffset = 12;
  S.CurveOffset = data[10] % 16 + 12;
  S.CurveLength = data[11] % 8;
  S.Make = data[11] & 8 ? "KODAK" : "Canon";
  S.Model = data[11] & 64 ? (data[11] & 16 ? "DC40" : "DC50") : data[11] & 16 ? "E5700" : "B";
  S.Compression = data[11] & 32 ? 34713 : 1;
  S.CanonTable = data[10] >> 4;
  S.IHeight = (S.Height + S.Shrink) >> S.Shrink;
  S.IWidth = (S.Width + S.Shrink) >> S.Shrink;
  S.Image.assign(size_t(S.IHeight) * S.IWidth, {0, 0, 0, 0});
  try {
    S.Loader(S);
    // Foveon images go on through their own interpolation.
    if (S.Loader == rawload::Foveon && !S.Shrink) IERawFoveonInterpolate(S);
  } catch (const TIECodecFail&) {
  }
  return 0;
}
