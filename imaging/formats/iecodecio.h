// What the raster codecs (PNM, WBMP, PCX/DCX, TGA, ICO/CUR, raw buffers) share: the byte helpers
// (core/iebytes.h), a failure that carries its message to the codec's entry point (which turns it into the
// abort flag), a buffered reader that hands out bytes and fails at the end of the data instead of
// inventing them, and the check that keeps a header from making us allocate more than the data
// could ever fill.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "imaging/core/iebytes.h"
#include "imaging/core/ieprogress.h"
#include "platform/rtl/streams.h"

// A codec's failure; Message names the format, the field and the value.
struct TIECodecFail
{
  std::string Message;
};
[[noreturn]] void IECodecFail(const char* Format, ...) __attribute__((format(printf, 1, 2)));

// Reads a stream from its position through a buffer. Every read either delivers all it was asked
// for or fails naming What: past the end no stale bytes are handed out. Large reads go straight
// to the stream. Limit, when not negative, is the number of bytes the reader may take (the data
// of one image inside a larger stream).
class TIEByteReader
{
public:
  explicit TIEByteReader(TStream* Stream, int64_t Limit = -1, size_t BufferSize = 65536);
  // The stream is left just behind the bytes consumed.
  ~TIEByteReader();
  TIEByteReader(const TIEByteReader&) = delete;
  TIEByteReader& operator=(const TIEByteReader&) = delete;

  uint8_t Byte(const char* What)
  {
    if (FIndex == FFill) Refill(1, What);
    return FBuffer[FIndex++];
  }
  // -1 at the end of the data.
  int Peek()
  {
    if (FIndex == FFill && !TryRefill()) return -1;
    return FBuffer[FIndex];
  }
  void Read(void* Out, int64_t Count, const char* What);
  // As Read, but returns what could be had (fewer bytes at the end of the data).
  int64_t ReadSome(void* Out, int64_t Count);
  void Skip(int64_t Count, const char* What);
  uint16_t Word16LE(const char* What)
  {
    uint8_t b[2];
    Read(b, 2, What);
    return IEGet16LE(b);
  }
  // Bytes still to be had (the limit, or what the stream holds).
  int64_t Remaining() const;
  // The stream position of the next byte.
  int64_t Position() const { return FStreamPos - (FFill - FIndex); }
  bool AtEnd() { return Peek() < 0; }

private:
  void Refill(size_t Need, const char* What);
  bool TryRefill();

  TStream* FStream;
  int64_t FEnd;       // stream position where the data ends
  int64_t FStreamPos; // stream position after the buffered bytes
  std::vector<uint8_t> FBuffer;
  size_t FIndex = 0;
  size_t FFill = 0;
};

// Fails (naming What) unless Count bytes of output could come from Available bytes of data that
// expand at most Ratio times: a header that promises a huge image over a few bytes is refused
// before anything is allocated. Available below 0 (size unknown) passes.
void IECheckDataFits(int64_t Needed, int64_t Available, int64_t Ratio, const char* What);

class TIEBitmap;
struct TRGB;
// Copies a writer reads from when the image is not in the format it writes: an ie1g copy (its two
// colours in Color0 and Color1 when the image has just two, else a threshold copy, black and
// white), and an ie24RGB copy.
std::unique_ptr<TIEBitmap> IEOneBitCopy(TIEBitmap* Bitmap, TRGB& Color0, TRGB& Color1);
std::unique_ptr<TIEBitmap> IE24BitCopy(TIEBitmap* Bitmap);

// Blue-green-red pixels to red-green-blue (or back): Count 3-byte pixels from In to Out, which may
// be the same memory.
void IESwapRB24(const uint8_t* In, uint8_t* Out, int Count);

// Writes through SafeStreamWrite and fails when the stream took fewer bytes.
void IEWriteAll(TStream* Stream, const void* Buffer, int64_t Count, const char* What);

// The entry-point shell of every codec: runs Body, and turns a failure or a raised exception into
// the abort flag (the message of a failure is kept in Error, else in the record's own).
template <class F> bool IERunCodec(TProgressRec& Progress, F&& Body, std::string* Error = nullptr)
{
  if (Error == nullptr) Error = Progress.Error;
  try {
    Body();
    return !Progress.Aborted();
  } catch (const TIECodecFail& e) {
    if (Error) *Error = e.Message;
  } catch (const std::exception& e) {
    if (Error) *Error = e.what();
  }
  Progress.Abort();
  return false;
}
