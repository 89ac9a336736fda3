// What the GIF writer and the frame insertion share: a bitmap turned into palette indexes for
// one frame, and the byte layouts of the blocks both write.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "imaging/core/iebytes.h"
#include "imaging/core/iedefs.h"
#include "platform/rtl/streams.h"

class TIEBitmap;
class TIOParamsVals;

// Hands Index's block to the next frame made on this thread (fresh memory costs a page fault
// per page; frames of one size follow each other). Blocks above 16 MiB are freed instead.
void IEGIFRecycleIndex(std::vector<uint8_t>& Index);

struct TIEGIFIndexed
{
  TIEGIFIndexed() = default;
  TIEGIFIndexed(const TIEGIFIndexed&) = default;
  TIEGIFIndexed& operator=(const TIEGIFIndexed&) = default;
  ~TIEGIFIndexed() { IEGIFRecycleIndex(Index); }

  int32_t Width = 0;
  int32_t Height = 0;
  int Bits = 1;   // b: the colour table holds 2^b entries
  int Colors = 2; // n: the entries the pixels use; with transparency index n is the transparent one
  bool Alpha = false;
  bool Quantized = false; // the palette came from the quantizer over a 24-bit image
  TRGB Palette[256] = {};
  std::vector<uint8_t> Index; // Width x Height, rows top-down
  int BackgroundIndex = 0;
  int TransparentIndex = 0;
};

// Builds the indexes of Bitmap at BITSPERSAMPLE bits (brought into 1..8). ForInsert: a bitmap
// with more than two colours asked for at 1 bit keeps its colours at 8 bits (the frame
// insertion's rule) instead of being reduced to two. An alpha channel decides GIF_TRANSPARENT:
// set when a pixel is transparent, cleared when none is. Raises nothing; false when the image
// cannot be a GIF frame (empty, or a side above 65535).
bool IEGIFMakeIndexed(TIEBitmap* Bitmap, TIOParamsVals& Params, bool ForInsert, TIEGIFIndexed& Out);

// A 16-bit field of a block (little-endian), the value held to 0..65535.
inline void IEGIFPut16(uint8_t* p, int32_t v)
{
  IEPut16LE(p, static_cast<uint32_t>(std::clamp(v, 0, 65535)));
}
// The graphic control extension of a frame written from Params (8 bytes).
void IEGIFControlBlock(const TIOParamsVals& Params, int TransparentIndex, uint8_t Out[8]);
// 2^Bits entries as red, green, blue.
std::vector<uint8_t> IEGIFColorTable(const TIEGIFIndexed& Frame);

// A stream that passes everything to Target and remembers whether a write came up short, so
// that the image data written by an LZW hook (which reports nothing) is checked too.
class TIEGIFWriteCheck : public TStream
{
public:
  explicit TIEGIFWriteCheck(TStream* Target) : FTarget(Target) {}
  int64_t Read(void* Buffer, int64_t Count) override { return FTarget->Read(Buffer, Count); }
  int64_t Write(const void* Buffer, int64_t Count) override
  {
    const int64_t n = FTarget->Write(Buffer, Count);
    if (n < Count) {
      Short = true;
    }
    return n;
  }
  int64_t Seek(int64_t Offset, uint16_t Origin) override { return FTarget->Seek(Offset, Origin); }
  int64_t Size() override { return FTarget->Size(); }
  bool Short = false;

private:
  TStream* FTarget;
};
