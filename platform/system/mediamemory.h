// A block of memory as FFmpeg's input (AVIOContext callbacks): the AVI reader's and the media
// engine's in-memory sources (fuzzing, tests, files read whole). Private to platform/system.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

struct TMediaMemory
{
  const uint8_t* Data = nullptr;
  size_t Size = 0;
  size_t Pos = 0;
  // Reads end here (a reader that bounds how far a scan may go); seeks still reach all of Size.
  size_t ReadLimit = SIZE_MAX;
};

inline int MediaMemoryRead(void* Opaque, uint8_t* Buf, int Size)
{
  auto* m = static_cast<TMediaMemory*>(Opaque);
  const size_t end = std::min(m->Size, m->ReadLimit);
  const size_t n = m->Pos < end ? std::min(static_cast<size_t>(Size), end - m->Pos) : 0;
  if (n == 0) return AVERROR_EOF;
  std::memcpy(Buf, m->Data + m->Pos, n);
  m->Pos += n;
  return static_cast<int>(n);
}

inline int64_t MediaMemorySeek(void* Opaque, int64_t Offset, int Whence)
{
  auto* m = static_cast<TMediaMemory*>(Opaque);
  if (Whence == AVSEEK_SIZE) return static_cast<int64_t>(m->Size);
  const int w = Whence & ~AVSEEK_FORCE;
  const int64_t base = w == SEEK_CUR ? int64_t(m->Pos) : w == SEEK_END ? int64_t(m->Size) : 0;
  // A seek past the int64 range is refused like one past the block.
  if (Offset > INT64_MAX - base) return -1;
  const int64_t p = base + Offset;
  if (p < 0 || p > int64_t(m->Size)) return -1;
  m->Pos = size_t(p);
  return p;
}
