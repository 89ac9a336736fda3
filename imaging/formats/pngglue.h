// What the PNG reader and writer share of their libpng binding: the plain-data state block the
// callbacks report into, and the one guarded call through which every failing libpng call runs.
#pragma once

#include <png.h>

#include <atomic>
#include <cstdint>

class TStream;

enum TPngFailure : int
{
  PngOk,
  PngStreamFailure,
  PngLibraryFailure
};

// Lives across libpng's longjmp, so it holds plain data only.
struct TPngState
{
  TStream* Stream;
  std::atomic<bool>* Aborting; // the writer's short writes set it
  int Failure;
  char Message[200];
  // The reader's walk over the chunk headers as libpng reads them: the bytes the stream held at
  // the start (-1 when unknown), the bytes delivered, where the next header starts and the
  // header gathered so far.
  int64_t Avail = -1;
  int64_t Delivered = 0;
  int64_t NextChunk = 8;
  uint8_t Header[8] = {};
  int HeaderGot = 0;
  // Where the data of the first IDAT chunk starts and its length, once libpng read its header.
  int64_t IdatStart = -1;
  uint32_t IdatLength = 0;
  // When the reader inflated the image data itself, libpng is given a stand-in for the data and
  // CRC of the first IDAT chunk (an empty zlib stream, zeros after it) so that it goes on to the
  // chunks after the image data, then the header the reader read past.
  uint32_t StandInLeft = 0;
  uint32_t StandInGiven = 0;
  uint32_t StandInCrc = 0;
  uint8_t Pushback[8] = {};
  int PushbackLeft = 0;
  int PushbackGiven = 0;
};

// A step that may end in libpng's error callback. It must create no object with a destructor.
using TPngStep = void (*)(png_structp Png, png_infop Info, void* Arg);

// Runs Step under setjmp; false when libpng's error callback jumped out of it.
bool PngGuard(png_structp Png, png_infop Info, TPngStep Step, void* Arg);

// Keeps the first failure and its message.
void PngRecordFailure(TPngState* State, int Failure, const char* Message);
