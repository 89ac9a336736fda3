// The raster codecs' shared reading and writing helpers (see iecodecio.h).
#include "imaging/formats/iecodecio.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <immintrin.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iedefs.h"
#include "imaging/proc/ieconversions.h"

void IECodecFail(const char* Format, ...)
{
  char buf[512];
  va_list ap;
  va_start(ap, Format);
  vsnprintf(buf, sizeof buf, Format, ap);
  va_end(ap);
  throw TIECodecFail{buf};
}

TIEByteReader::TIEByteReader(TStream* Stream, int64_t Limit, size_t BufferSize)
    : FStream(Stream), FBuffer(BufferSize)
{
  FStreamPos = Stream->Position();
  const int64_t size = Stream->Size();
  FEnd = size;
  if (Limit >= 0 && FStreamPos + Limit < size) FEnd = FStreamPos + Limit;
}

TIEByteReader::~TIEByteReader()
{
  try {
    FStream->SetPosition(Position());
  } catch (...) {  // a stream that cannot seek back has nothing more to lose
  }
}

int64_t TIEByteReader::Remaining() const { return std::max<int64_t>(0, FEnd - Position()); }

bool TIEByteReader::TryRefill()
{
  if (FIndex < FFill) return true;
  const int64_t left = FEnd - FStreamPos;
  if (left <= 0) return false;
  const int64_t want = std::min<int64_t>(left, int64_t(FBuffer.size()));
  FStream->SetPosition(FStreamPos);
  const int64_t got = FStream->Read(FBuffer.data(), want);
  if (got <= 0) {
    FEnd = FStreamPos;  // the stream ended before its size said
    return false;
  }
  FIndex = 0;
  FFill = size_t(got);
  FStreamPos += got;
  return true;
}

void TIEByteReader::Refill(size_t, const char* What)
{
  if (!TryRefill()) IECodecFail("%s: the data ends early", What);
}

int64_t TIEByteReader::ReadSome(void* Out, int64_t Count)
{
  auto* o = static_cast<uint8_t*>(Out);
  int64_t done = 0;
  const int64_t buffered = std::min<int64_t>(Count, int64_t(FFill - FIndex));
  if (buffered > 0) {
    std::memcpy(o, FBuffer.data() + FIndex, size_t(buffered));
    FIndex += size_t(buffered);
    done = buffered;
  }
  if (done == Count) return done;
  const int64_t rest = Count - done;
  if (rest >= int64_t(FBuffer.size()) || (FIndex == FFill && rest >= 4096)) {
    // Large blocks skip the buffer.
    const int64_t want = std::min(rest, FEnd - FStreamPos);
    if (want <= 0) return done;
    FStream->SetPosition(FStreamPos);
    const int64_t got = std::max<int64_t>(0, FStream->Read(o + done, want));
    FStreamPos += got;
    if (got < want) FEnd = FStreamPos;
    return done + got;
  }
  while (done < Count && TryRefill()) {
    const int64_t n = std::min<int64_t>(Count - done, int64_t(FFill - FIndex));
    std::memcpy(o + done, FBuffer.data() + FIndex, size_t(n));
    FIndex += size_t(n);
    done += n;
  }
  return done;
}

void TIEByteReader::Read(void* Out, int64_t Count, const char* What)
{
  if (Count <= 0) return;
  if (ReadSome(Out, Count) != Count) IECodecFail("%s: the data ends early", What);
}

void TIEByteReader::Skip(int64_t Count, const char* What)
{
  if (Count <= 0) return;
  const int64_t buffered = int64_t(FFill - FIndex);
  if (Count <= buffered) {
    FIndex += size_t(Count);
    return;
  }
  const int64_t rest = Count - buffered;
  if (rest > FEnd - FStreamPos) IECodecFail("%s: the data ends early", What);
  FIndex = FFill = 0;
  FStreamPos += rest;
}

void IECheckDataFits(int64_t Needed, int64_t Available, int64_t Ratio, const char* What)
{
  if (Available < 0) return;
  // Needed / Ratio rounded up, so no multiplication can overflow.
  if ((Needed + Ratio - 1) / Ratio > Available)
    IECodecFail("%s: %lld bytes of data cannot hold the %lld bytes of pixels the header announces", What,
                (long long)Available, (long long)Needed);
}

void IEWriteAll(TStream* Stream, const void* Buffer, int64_t Count, const char* What)
{
  bool failed = false;
  SafeStreamWrite(Stream, failed, Buffer, Count);
  if (failed) {
    IECodecFail("%s: the stream took fewer bytes than written", What);
  }
}

std::unique_ptr<TIEBitmap> IEOneBitCopy(TIEBitmap* Bitmap, TRGB& Color0, TRGB& Color1)
{
  std::unique_ptr<TIEBitmap> out(_ConvertTo1bitEx(Bitmap, Color0, Color1));
  if (!out) {
    Color0 = CreateRGB(0, 0, 0), Color1 = CreateRGB(255, 255, 255);
    out = std::make_unique<TIEBitmap>();
    out->Assign(Bitmap);
    out->SetPixelFormat(ie1g);
  }
  return out;
}

std::unique_ptr<TIEBitmap> IE24BitCopy(TIEBitmap* Bitmap)
{
  auto out = std::make_unique<TIEBitmap>();
  out->Assign(Bitmap);
  out->SetPixelFormat(ie24RGB);
  return out;
}

namespace {

// Five pixels (15 bytes) a step through one byte shuffle; the 16th byte stored is the input's own,
// so the step may work in place.
__attribute__((target("ssse3"))) int SwapRB24Ssse3(const uint8_t* In, uint8_t* Out, int Count)
{
  const __m128i order = _mm_setr_epi8(2, 1, 0, 5, 4, 3, 8, 7, 6, 11, 10, 9, 14, 13, 12, 15);
  int i = 0;
  for (; i + 6 <= Count; i += 5) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + 3 * i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 3 * i), _mm_shuffle_epi8(v, order));
  }
  return i;
}

bool HaveSsse3()
{
  static const bool have = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("ssse3") != 0;
  }();
  return have;
}

}  // namespace

void IESwapRB24(const uint8_t* In, uint8_t* Out, int Count)
{
  int i = HaveSsse3() ? SwapRB24Ssse3(In, Out, Count) : 0;
  for (; i < Count; i++) {
    const uint8_t a = In[3 * i], b = In[3 * i + 1], c = In[3 * i + 2];
    Out[3 * i] = c, Out[3 * i + 1] = b, Out[3 * i + 2] = a;
  }
}
