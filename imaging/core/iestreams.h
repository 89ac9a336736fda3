// Buffers in front of any stream. The codecs read byte by byte; the read buffer turns those
// reads into large reads of the source, and the write buffer gathers small writes.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/rtl/streams.h"

// A read-only view of Source from its current position, refilled on demand. The source's size
// is taken once at creation; the source must not change while the buffer reads it.
class TIEBufferedReadStream : public TStream
{
public:
  TIEBufferedReadStream(TStream* Source, int32_t BufferSize);
  ~TIEBufferedReadStream() override = default;

  int64_t Read(void* Buffer, int64_t Count) override;
  // Raises Exception "TIEBufferedReadStream cannot write!".
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  int64_t Size() override { return FSize; }

  // Frees the old buffer, allocates Size bytes and refills it at the position.
  void AllocBufferSize(int32_t Size);
  // Refills the buffer from the source at the position.
  void LoadData();
  int32_t BufferSize() const { return static_cast<int32_t>(FBuffer.size()); }

private:
  TStream* FSource;
  std::vector<uint8_t> FBuffer;
  int32_t FLoaded = 0; // bytes the last refill really read (the source may have been shorter)
  int64_t FPosition = 0;
  int32_t FIndex = 0;
  int64_t FSize = 0;
};

class TIEBufferedWriteStream : public TStream
{
public:
  TIEBufferedWriteStream(TStream* Target, int32_t BufferSize);
  // Flushes what waits; a failure there cannot be raised from a destructor, so callers that
  // must know call FlushData first.
  ~TIEBufferedWriteStream() override;

  // Raises Exception "TIEBufferedWriteStream cannot read!".
  int64_t Read(void* Buffer, int64_t Count) override;
  int64_t Write(const void* Buffer, int64_t Count) override;
  int64_t Seek(int64_t Offset, uint16_t Origin) override;
  // Writes what waits to the target; raises EWriteError when the target takes less.
  void FlushData();

private:
  TStream* FTarget;
  std::vector<uint8_t> FBuffer;
  int32_t FWaiting = 0;
};
