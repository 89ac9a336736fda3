// BMP and bare DIB: the format-level codec under BMPReadStream/BMPWriteStream. It knows nothing of
// the parameter record; the record's fields are copied in and out by bmp.cpp.
//
// Layout (all little-endian):
//   file header, 14 bytes: "BM", file size, two reserved words, offset of the pixel data;
//   info header, told apart by its size: 12 OS/2 v1 core (16-bit width and height), 16..64
//   OS/2 v2 (64 in full), 40 Windows info, 52/56 info with masks, 108 v4, 124 v5 (the longer
//   Windows headers carry their colour masks, and from 56 bytes the alpha mask, at byte 40);
//   colour masks after a 40-byte header when compression is 3 (bit fields) or 6 (with alpha);
//   palette: 3-byte entries after the core header, 4-byte entries after the others;
//   rows bottom-up (a negative height means top-down), each padded to 4 bytes.
// Pitfalls: header size 64 is OS/2 v2, whose compression 3 is Huffman, not bit fields; colours
// used may claim more entries than the file holds; indexes may point past the palette; RLE
// deltas and runs may leave the image; a bit-field mask may be empty, or not contiguous.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iedefs.h"

class TStream;
class TIEBitmap;
class TIEMask;

// One colour channel of a bit-field pixel (16 and 32-bit BMP and packed DIBs): where it sits
// and how its values widen to 8 bits, by bit replication, so the full value gives 255 (as
// ImageMagick and the other readers of these files show it).
struct TIEBitField
{
  uint32_t Mask = 0;
  int Shift = 0;
  int Width = 0;
  std::vector<uint8_t> Lut; // value -> 8 bits, for widths up to 16
  // False when the mask is not one run of bits; an empty mask gives 0 for every pixel.
  bool Setup(uint32_t M);
  uint8_t Get(uint32_t Pixel) const { return Mask ? Lut[(Pixel & Mask) >> Shift & ((1u << Width) - 1)] : 0; }
};

// What a BMP file says about itself (read), or what to write.
struct TIEBMPInfo
{
  int32_t Width = 0;
  int32_t Height = 0;
  int32_t BitCount = 0;
  int32_t BitsPerSample = 0;
  int32_t SamplesPerPixel = 0;
  int32_t DpiX = 0;
  int32_t DpiY = 0;
  uint8_t Version = 1;     // TIOBMPVersion: 0 BM, 1 BM3, 2 OS/2 v1, 3 OS/2 v2
  uint8_t Compression = 0; // TIOBMPCompression: 0 uncompressed, 1 RLE
  std::vector<TRGB> ColorMap;
};

// Progress and abort of one call: Percent is called with percents when set; Aborting is the
// caller's flag, tested as rows go and set on failure.
struct TIEBMPProgress
{
  std::function<void(int)> Percent;
  std::atomic<bool>* Aborting = nullptr;
  bool Aborted() const { return Aborting && Aborting->load(); }
  void Abort()
  {
    if (Aborting) *Aborting = true;
  }
};

// Reads a BMP (or a bare DIB with NoFileHeader) from the stream position. Length is the
// byte count of the BMP data, 0 or less when unknown. Fills Info; unless ParamsOnly, decodes
// into Bitmap (ie1g for a 1-bit black-and-white palette, ie8p when Native and 1, 4 or 8 bits,
// else ie24RGB) and, for 32-bit files
// with alpha and not IgnoreAlpha, into Alpha (an 8-bit mask created when needed, nullptr when
// every alpha byte is 0 or every one 255). Returns false with Error naming the field and value
// for a damaged or unsupported file; rows decoded before the damage stay, the others are
// cleared.
bool IEBMPRead(TStream* Stream, TIEBitmap* Bitmap, int64_t Length, TIEBMPInfo& Info, TIEBMPProgress& Progress,
               bool ParamsOnly, bool NoFileHeader, bool Native, std::unique_ptr<TIEMask>& Alpha,
               bool IgnoreAlpha, std::string& Error);

// True when the stream, at its position, holds a bare device-independent bitmap (an info
// header with no "BM" file header, as the clipboard and .dib files carry it): a known header
// size, a width and height, one plane, a bit count of 1, 4, 8, 16, 24 or 32. The position is
// restored. A stream that starts with "BM" is not bare; one that cannot tell its size is not
// looked into (it may not seek back).
bool IEBMPIsBareDIB(TStream* Stream);

// Writes a BMP file of Bitmap. BitsPerSample/SamplesPerPixel/Version/Compression/DpiX/DpiY of
// Info choose the kind; Info.ColorMap receives the palette written. Returns false with Error.
bool IEBMPWrite(TStream* Stream, TIEBitmap* Bitmap, TIEBMPInfo& Info, TIEBMPProgress& Progress,
                std::string& Error);

// One palette-index row (one index a byte) RLE8- or RLE4-encoded, ending with the end-of-line
// escape. Out must hold 10 bytes per pixel of Width (more than the worst case). Returns the
// encoded length.
int IEBMPEncodeRLE8(const uint8_t* Index, int Width, uint8_t* Out);
int IEBMPEncodeRLE4(const uint8_t* Index, int Width, uint8_t* Out);
