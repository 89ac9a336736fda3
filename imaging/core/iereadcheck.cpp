/*
 * Moves little-endian 32-bit values and byte blocks through a TStream, raising EReadError on short
 * input. IEReadBlock checks a length against the caller's limit, then against IEKnownRemaining,
 * and lets IEReadUpTo fetch the bytes, judging success by the size of the buffer it leaves.
 */
#include "imaging/core/iereadcheck.h"

#include <algorithm>

#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

int64_t IEKnownRemaining(TStream* Stream)
{
  if (dynamic_cast<TCustomMemoryStream*>(Stream) || dynamic_cast<THandleStream*>(Stream)) {
    int64_t pos = Stream->Position();
    int64_t size = Stream->Size();
    // A position past the end gives 0, since a negative difference would read as "unknown": size
    // 10 at position 12 yields 0.
    if (pos >= 0 && size >= 0) return std::max<int64_t>(0, size - pos);
  }
  return -1;
}

int32_t IEReadInt32LE(TStream* Stream, const std::function<std::string()>& Message)
{
  uint8_t b[4];
  if (Stream->Read(b, 4) != 4) throw EReadError(Message());
  return IEGetInt32LE(b);
}

int32_t IEReadInt32LE(TStream* Stream, const char* What)
{
  return IEReadInt32LE(Stream,
                       [What] { return FormatMsg("%s: the stream ends before the 4-byte value", What); });
}

void IEWriteInt32LE(TStream* Stream, int32_t Value)
{
  uint8_t b[4];
  IEPutInt32LE(b, Value);
  Stream->WriteBuffer(b, 4);
}

void IEReadBlock(TStream* Stream, std::vector<uint8_t>& Out, int64_t Count, int64_t Limit, const char* What)
{
  if (Count < 0 || Count > Limit)
    throw EReadError(FormatMsg("%s: length %lld is outside 0 to %lld", What, static_cast<long long>(Count),
                               static_cast<long long>(Limit)));
  int64_t left = IEKnownRemaining(Stream);
  // An unknown remainder (-1) skips this test; the size check after the read then catches a short
  // stream.
  if (left >= 0 && Count > left)
    throw EReadError(FormatMsg("%s: length %lld exceeds the %lld bytes left in the stream", What,
                               static_cast<long long>(Count), static_cast<long long>(left)));
  IEReadUpTo(Stream, Out, Count);
  if (static_cast<int64_t>(Out.size()) < Count)
    throw EReadError(
        FormatMsg("%s: the stream ends before the %lld bytes of data", What, static_cast<long long>(Count)));
}

void IEReadUpTo(TStream* Stream, std::vector<uint8_t>& Out, int64_t Count)
{
  constexpr int64_t kChunk = 1 << 20;
  Out.clear();
  while (static_cast<int64_t>(Out.size()) < Count) {
    // A Count of 2,500,000 is read as 1,048,576, 1,048,576 and 402,848 bytes.
    const int64_t done = static_cast<int64_t>(Out.size()), n = std::min(kChunk, Count - done);
    Out.resize(static_cast<size_t>(done + n));
    // A negative result counts as nothing read, so the trim below cannot cut into earlier pieces.
    const int64_t got = std::max<int64_t>(0, Stream->Read(Out.data() + done, n));
    if (got < n) {
      // Drops the unfilled tail, so Out.size() is exactly what arrived.
      Out.resize(static_cast<size_t>(done + got));
      return;
    }
  }
}
