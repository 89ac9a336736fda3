// Checked reads for the stream forms of the metadata containers: every count and length read
// from a stream is checked against what the stream still holds before memory is taken for it,
// and a block is read in bounded chunks so that even a stream that cannot tell its size (a
// decompression filter) never makes us allocate more than it actually delivers.
#pragma once

#include <cstdint>
#include <vector>

class TStream;

// Bytes left in a stream whose size is known without consuming it (memory and file streams);
// -1 for any other stream.
int64_t IEKnownRemaining(TStream* Stream);

// Little-endian int32 in four bytes, and to and from streams (writing raises EWriteError).
inline int32_t IEGetInt32LE(const uint8_t* b)
{
  return static_cast<int32_t>(uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24);
}
inline void IEPutInt32LE(uint8_t* b, int32_t v)
{
  uint32_t u = static_cast<uint32_t>(v);
  b[0] = uint8_t(u);
  b[1] = uint8_t(u >> 8);
  b[2] = uint8_t(u >> 16);
  b[3] = uint8_t(u >> 24);
}
void IEWriteInt32LE(TStream* Stream, int32_t Value);

// Reads a little-endian int32; raises EReadError naming What when the stream ends first.
int32_t IEReadInt32LE(TStream* Stream, const char* What);

// Reads Count bytes into Out (replacing its contents). Raises EReadError naming What and the
// value when Count is negative, above Limit, beyond what the stream holds, or when the stream
// ends early.
void IEReadBlock(TStream* Stream, std::vector<uint8_t>& Out, int64_t Count, int64_t Limit, const char* What);

// Reads up to Count bytes into Out (replacing its contents), in pieces, so the buffer grows with
// what the stream delivers and never with what a header claims; stops at the stream's end.
void IEReadUpTo(TStream* Stream, std::vector<uint8_t>& Out, int64_t Count);
