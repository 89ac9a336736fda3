// The raster codecs' shared reading and writing helpers (see iecodecio.h).
#include "imaging/formats/iecodecio.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <immintrin.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieconversions.h"
#include "imaging/core/iedefs.h"

// Messages longer than 511 characters are cut to fit the buffer. The thrown TIECodecFail ends up
// in IERunCodec, so codecs must run inside it or catch the type themselves.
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
  // A limit can only shorten the range: at position 100 of a 120-byte stream, a limit of 50 still
  // leaves FEnd at 120.
  if (Limit >= 0 && FStreamPos + Limit < size) FEnd = FStreamPos + Limit;
}

TIEByteReader::~TIEByteReader()
{
  // The buffer may have read ahead of what was handed out, so the stream is moved back. This also
  // runs while a TIECodecFail unwinds, when a second exception escaping would end the program.
  try {
    FStream->SetPosition(Position());
  } catch (...) { // a stream that cannot seek back has nothing more to lose
  }
}

int64_t TIEByteReader::Remaining() const
{
  // The clamp matters when the stream already stood past its end at construction.
  return std::max<int64_t>(0, FEnd - Position());
}

bool TIEByteReader::TryRefill()
{
  if (FIndex < FFill) return true;
  const int64_t left = FEnd - FStreamPos;
  if (left <= 0) return false;
  const int64_t want = std::min<int64_t>(left, int64_t(FBuffer.size()));
  // Seeking before each read means the reader does not depend on where other users of the stream
  // left it.
  FStream->SetPosition(FStreamPos);
  const int64_t got = FStream->Read(FBuffer.data(), want);
  if (got <= 0) {
    FEnd = FStreamPos; // the stream ended before its size said
    return false;
  }
  // Reached only with the buffer used up, so setting these three together leaves Position()
  // unchanged.
  FIndex = 0;
  FFill = size_t(got);
  FStreamPos += got;
  return true;
}

void TIEByteReader::Refill(size_t, const char* What)
{
  // One byte is enough for success, which is all Byte needs; the requested size is ignored.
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
  // Whatever was buffered has been copied by now, so the buffer is empty here. With 1000 bytes
  // buffered and 10000 wanted, 9000 go directly to Out.
  if (rest >= int64_t(FBuffer.size()) || (FIndex == FFill && rest >= 4096)) {
    // Large blocks skip the buffer.
    const int64_t want = std::min(rest, FEnd - FStreamPos);
    if (want <= 0) return done;
    FStream->SetPosition(FStreamPos);
    const int64_t got = std::max<int64_t>(0, FStream->Read(o + done, want));
    FStreamPos += got;
    // A short read counts as the end of the data, so later calls stop here too.
    if (got < want) FEnd = FStreamPos;
    return done + got;
  }
  // Small requests go through the buffer, refilling as often as a stream that delivers in pieces
  // requires.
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
  // Checked before any state changes, so a refused skip leaves the position where it was.
  if (rest > FEnd - FStreamPos) IECodecFail("%s: the data ends early", What);
  // Emptying the buffer makes Position() equal FStreamPos. With 10 bytes buffered, skipping 25
  // moves FStreamPos by 15; the seek itself waits for the next read.
  FIndex = FFill = 0;
  FStreamPos += rest;
}

// Ratio must be above zero. For 1000 bytes needed at ratio 64, (1000 + 63) / 64 gives 16, so 15
// available bytes are refused and 16 pass.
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
  std::atomic<bool> failed{false};
  SafeStreamWrite(Stream, failed, Buffer, Count);
  if (failed) {
    IECodecFail("%s: the stream took fewer bytes than written", What);
  }
}

std::unique_ptr<TIEBitmap> IEOneBitCopy(TIEBitmap* Bitmap, TRGB& Color0, TRGB& Color1)
{
  std::unique_ptr<TIEBitmap> out(IEOneBitOfFewColours(Bitmap, Color0, Color1));
  if (!out) {
    // The threshold copy has fixed colours, so both outputs are overwritten here.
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

// Sixteen pixels (48 bytes) a step: three loads, then three stores, each output vector put
// together from byte shuffles of the inputs it draws on. A step reads nothing a previous step
// stored, so the exchange may work in place without stalling on store forwarding.
struct TSwapMasks
{
  alignas(16) uint8_t M[3][3][16]; // [output vector][input vector][byte]
};
constexpr TSwapMasks MakeSwapMasks()
{
  TSwapMasks t{};
  for (int o = 0; o < 3; o++)
    for (int b = 0; b < 16; b++) {
      const int at = 16 * o + b, pixel = at / 3, channel = at % 3;
      // Mirrors the channel within its pixel: output byte 0 comes from input byte 2, and output
      // byte 16 (pixel 5, middle channel) from input byte 16.
      const int src = 3 * pixel + (2 - channel);
      for (int i = 0; i < 3; i++)
        t.M[o][i][b] = uint8_t(src / 16 == i ? src % 16 : 0x80);
    }
  return t;
}
constexpr TSwapMasks kSwapMasks = MakeSwapMasks();

// Returns the pixels done, a multiple of 16, and leaves the rest to the caller, who must have
// checked HaveSsse3 first.
__attribute__((target("ssse3"))) int SwapRB24Ssse3(const uint8_t* In, uint8_t* Out, int Count)
{
  __m128i m[3][3];
  for (int o = 0; o < 3; o++)
    for (int i = 0; i < 3; i++)
      m[o][i] = _mm_load_si128(reinterpret_cast<const __m128i*>(kSwapMasks.M[o][i]));
  int i = 0;
  for (; i + 16 <= Count; i += 16) {
    const __m128i v0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + 3 * i));
    const __m128i v1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + 3 * i + 16));
    const __m128i v2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(In + 3 * i + 32));
    // Output bytes 0 to 15 draw on input bytes 0 to 17 only, so v2 is not needed; likewise the
    // last vector starts at input byte 30 and skips v0.
    const __m128i o0 = _mm_or_si128(_mm_shuffle_epi8(v0, m[0][0]), _mm_shuffle_epi8(v1, m[0][1]));
    const __m128i o1 =
        _mm_or_si128(_mm_or_si128(_mm_shuffle_epi8(v0, m[1][0]), _mm_shuffle_epi8(v1, m[1][1])),
                     _mm_shuffle_epi8(v2, m[1][2]));
    const __m128i o2 = _mm_or_si128(_mm_shuffle_epi8(v1, m[2][1]), _mm_shuffle_epi8(v2, m[2][2]));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 3 * i), o0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 3 * i + 16), o1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(Out + 3 * i + 32), o2);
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

} // namespace

void IESwapRB24(const uint8_t* In, uint8_t* Out, int Count)
{
  // The scalar loop finishes what the vector loop left: of 37 pixels, 32 go by vector and 5 here,
  // or all 37 without SSSE3.
  int i = HaveSsse3() ? SwapRB24Ssse3(In, Out, Count) : 0;
  for (; i < Count; i++) {
    // All three bytes are read before any is written, which keeps the exchange correct in place.
    const uint8_t a = In[3 * i], b = In[3 * i + 1], c = In[3 * i + 2];
    Out[3 * i] = c, Out[3 * i + 1] = b, Out[3 * i + 2] = a;
  }
}
