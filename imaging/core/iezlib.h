// Deflate and inflate over zlib: one-shot routines over memory blocks, strings and streams, and
// two stream filters (TZCompressionStream deflates what is written to it into another stream,
// TZDecompressionStream inflates another stream as it is read). The data is a plain zlib stream
// (RFC 1950) with no header of our own; the layer and vector-object streams go through these.
//
// Pitfalls of hostile input: a stream asking for a preset dictionary, or ending early, makes
// inflate stop without progress; both are errors here rather than endless loops. The one-shot
// block inflate grows its output geometrically and never beyond what the input could possibly
// expand to (deflate's limit is 1032:1) nor past 2 GiB.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <zlib.h>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

enum TZCompressionLevel : uint8_t
{
  zcNone,
  zcFastest,
  zcDefault,
  zcMax
};

IE_DECLARE_EXCEPTION(EZLibError, Exception)
IE_DECLARE_EXCEPTION(EZCompressionError, EZLibError)
IE_DECLARE_EXCEPTION(EZDecompressionError, EZLibError)

// The block the one-shot routines allocate (from std::malloc, so that it shrinks in place to its
// data); it frees itself.
struct TZBlockFree
{
  void operator()(uint8_t* P) const { std::free(P); }
};
using TZBlock = std::unique_ptr<uint8_t[], TZBlockFree>;

// Out receives a block holding the OutSize bytes of the whole zlib stream.
void ZCompress(const void* In, int InSize, TZBlock& Out, int& OutSize, TZCompressionLevel Level);
// OutEstimate (0 for none) sizes the first block; it is clipped to what InSize bytes can inflate
// to, so a wrong declared size costs no memory.
void ZDecompress(const void* In, int InSize, TZBlock& Out, int& OutSize, int OutEstimate = 0);

std::string ZCompressStr(const std::string& S, TZCompressionLevel Level = zcDefault);
std::string ZDecompressStr(const std::string& S);

// From In's position to its end, into Out at Out's position.
void ZCompressStream(TStream* In, TStream* Out, TZCompressionLevel Level = zcDefault);
// Stops at the end of the zlib stream; In is left right after the compressed data.
void ZDecompressStream(TStream* In, TStream* Out);

class TCustomZStream : public TStream
{
public:
  explicit TCustomZStream(TStream* Strm);
  TCustomZStream(const TCustomZStream&) = delete;
  TCustomZStream& operator=(const TCustomZStream&) = delete;

  TNotifyEvent OnProgress;
  // A filter has no size it could tell without consuming its data: raises.
  int64_t Size() override;

protected:
  virtual void DoProgress();

  TStream* FStrm;       // not owned
  int64_t FStrmPos = 0; // the wrapped stream's position as this filter last left it
  z_stream FZStream{};
  // Not zeroed: zlib writes each byte (or the source's read does) before anything reads it.
  std::unique_ptr<uint8_t[]> FBuffer;
};

class TZCompressionStream : public TCustomZStream
{
public:
  TZCompressionStream(TStream* Dest, TZCompressionLevel CompressionLevel = zcDefault);
  // Finishes the zlib stream unless Finish already ran; an error there cannot leave a
  // destructor, so callers that must know call Finish first.
  ~TZCompressionStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

  // Writes the end of the zlib stream to Dest; later writes raise.
  void Finish();
  // The saving in percent: (1 - bytes out / bytes in) x 100; 0 before any data.
  float GetCompressionRate() const;

private:
  void WriteBufferToDest(int64_t Count);
  bool FFinished = false;
};

class TZDecompressionStream : public TCustomZStream
{
public:
  explicit TZDecompressionStream(TStream* Source);
  ~TZDecompressionStream() override;

  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;

private:
  void Skip(int64_t Count, bool Exact);
  int64_t FStartPos;
  bool FEnded = false;
};
