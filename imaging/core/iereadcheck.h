// Checked reads for the stream forms of the metadata containers: every count and length read
// from a stream is checked against what the stream still holds before memory is taken for it,
// and a block is read in bounded chunks so that even a stream that cannot tell its size (a
// decompression filter) never makes us allocate more than it actually delivers.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "imaging/core/iebytes.h"

class TStream;

// Bytes left in a stream whose size is known without consuming it (memory and file streams);
// -1 for any other stream.
int64_t IEKnownRemaining(TStream* Stream);

// Little-endian int32 to and from streams (writing raises EWriteError).
void IEWriteInt32LE(TStream* Stream, int32_t Value);

// Reads a little-endian int32; raises EReadError naming What when the stream ends first.
int32_t IEReadInt32LE(TStream* Stream, const char* What);
// The same in a stream form's own words: Message, called only when the stream ends first, gives
// the error's text.
int32_t IEReadInt32LE(TStream* Stream, const std::function<std::string()>& Message);

// Reads Count bytes into Out (replacing its contents). Raises EReadError naming What and the
// value when Count is negative, above Limit, beyond what the stream holds, or when the stream
// ends early.
void IEReadBlock(TStream* Stream, std::vector<uint8_t>& Out, int64_t Count, int64_t Limit, const char* What);

// Reads up to Count bytes into Out (replacing its contents), in pieces, so the buffer grows with
// what the stream delivers and never with what a header claims; stops at the stream's end.
void IEReadUpTo(TStream* Stream, std::vector<uint8_t>& Out, int64_t Count);
