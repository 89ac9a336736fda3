// The RIFF/WAVE reader. Layout: "RIFF", u32 size, "WAVE", then chunks of a four-character id,
// a u32 little-endian size and the body, padded to an even length. "fmt " (16 bytes or more:
// format tag, channels, sample rate, byte rate, block align, bits per sample; the extensible
// form, tag 0xFFFE, carries the real tag in the first two bytes of its sub-format GUID) must
// come before "data"; the chunks before it are stepped over by their headers, whatever their
// size. Pitfalls: sizes that run past the end of the file (cut to what is there), a data size of 0xFFFFFFFF
// written by streaming tools, odd chunk sizes with their pad byte, and block aligns that disagree with
// channels x bits.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "platform/rtl/byteorder.h"
#include "platform/system/sound.h"

namespace {
[[noreturn]] void Bad(const std::string& what)
{
  throw ESoundError(sndErrInvalidFile, "WAVE file: " + what);
}

void ParseFmt(const uint8_t* p, uint32_t size, TWaveHeader& h)
{
  if (size < 16) Bad("fmt chunk of " + std::to_string(size) + " bytes is shorter than 16");
  h.FormatTag = LoadLE16(p);
  h.Channels = LoadLE16(p + 2);
  h.SampleRate = LoadLE32(p + 4);
  h.BlockAlign = LoadLE16(p + 12);
  h.BitsPerSample = LoadLE16(p + 14);
  if (h.FormatTag == 0xFFFE) {
    if (size < 40) Bad("extensible fmt chunk of " + std::to_string(size) + " bytes is shorter than 40");
    h.FormatTag = LoadLE16(p + 24);
  }
  if (h.FormatTag != 1 && h.FormatTag != 3)
    Bad("format tag " + std::to_string(h.FormatTag) + " is not PCM (1) or IEEE float (3)");
  if (h.Channels < 1 || h.Channels > 8) Bad("channel count " + std::to_string(h.Channels) + " is not 1 to 8");
  if (h.SampleRate < 1000 || h.SampleRate > 768000)
    Bad("sample rate " + std::to_string(h.SampleRate) + " is not 1000 to 768000");
  bool ok = h.FormatTag == 1 ? (h.BitsPerSample == 8 || h.BitsPerSample == 16 || h.BitsPerSample == 24 ||
                                h.BitsPerSample == 32)
                             : (h.BitsPerSample == 32 || h.BitsPerSample == 64);
  if (!ok)
    Bad("bits per sample " + std::to_string(h.BitsPerSample) + " is not supported for format tag " +
        std::to_string(h.FormatTag));
  if (h.BlockAlign != h.Channels * (h.BitsPerSample / 8))
    Bad("block align " + std::to_string(h.BlockAlign) + " is not channels x bytes per sample");
}
} // namespace

TWaveHeader ParseWaveHeader(const TWaveBytes& Read, uint64_t FileSize)
{
  uint8_t head[12];
  if (Read(0, head, 12) != 12 || std::memcmp(head, "RIFF", 4) != 0 || std::memcmp(head + 8, "WAVE", 4) != 0)
    Bad("no RIFF/WAVE signature");
  TWaveHeader h;
  bool haveFmt = false;
  std::vector<uint8_t> fmt;
  uint64_t pos = 12;
  // Chunks are walked by their headers alone, so metadata of any size may come before "data";
  // the count is bounded so that a file of empty chunks cannot keep the walk going for long.
  for (int chunks = 0; chunks < 65536; ++chunks) {
    uint8_t ch[8];
    if (Read(pos, ch, 8) != 8) break;
    uint32_t csize = LoadLE32(ch + 4);
    uint64_t body = pos + 8;
    if (std::memcmp(ch, "data", 4) == 0) {
      if (!haveFmt) Bad("data chunk before the fmt chunk");
      uint64_t avail = FileSize > body ? FileSize - body : 0;
      uint64_t n = csize == 0xFFFFFFFFu ? avail : std::min<uint64_t>(csize, avail);
      h.DataOffset = body;
      h.DataSize = n - n % h.BlockAlign;
      return h;
    }
    if (std::memcmp(ch, "fmt ", 4) == 0) {
      if (body + csize > FileSize)
        Bad("fmt chunk of " + std::to_string(csize) + " bytes runs past the end of the file");
      if (csize > 65536) Bad("fmt chunk of " + std::to_string(csize) + " bytes is longer than 65536");
      fmt.resize(csize);
      if (Read(body, fmt.data(), csize) != csize)
        Bad("fmt chunk of " + std::to_string(csize) + " bytes cannot be read whole");
      ParseFmt(fmt.data(), csize, h);
      haveFmt = true;
    }
    pos = body + csize + (csize & 1);
  }
  Bad(haveFmt ? "no data chunk" : "no fmt chunk");
}

TWaveHeader ParseWaveHeader(const uint8_t* Data, size_t Size, uint64_t FileSize)
{
  return ParseWaveHeader(
      [Data, Size](uint64_t At, uint8_t* Out, size_t N) -> size_t {
        if (At >= Size) return 0;
        size_t n = static_cast<size_t>(std::min<uint64_t>(N, Size - At));
        if (n) // an empty chunk's buffer may have no storage at all
          std::memcpy(Out, Data + At, n);
        return n;
      },
      FileSize);
}

namespace {
class TWaveDecoder : public TSoundDecoder
{
public:
  TWaveDecoder(FILE* f, const TWaveHeader& h) : FFile(f), FHeader(h)
  {
    FFormat = {static_cast<int32_t>(h.SampleRate), h.Channels};
    FLength = static_cast<int64_t>(h.DataSize / h.BlockAlign);
    SeekFrame(0);
  }
  ~TWaveDecoder() override { std::fclose(FFile); }

  size_t Read(int16_t* Buffer, size_t MaxFrames) override
  {
    uint64_t left = static_cast<uint64_t>(FLength - FFrame);
    size_t frames = static_cast<size_t>(std::min<uint64_t>(MaxFrames, left));
    FRaw.resize(frames * FHeader.BlockAlign);
    size_t got = std::fread(FRaw.data(), 1, FRaw.size(), FFile) / FHeader.BlockAlign;
    size_t samples = got * FHeader.Channels;
    const uint8_t* p = FRaw.data();
    for (size_t i = 0; i < samples; ++i)
      Buffer[i] = Convert(p + i * (FHeader.BitsPerSample / 8));
    FFrame += static_cast<int64_t>(got);
    return got;
  }

  void SeekFrame(int64_t Frame) override
  {
    FFrame = std::clamp<int64_t>(Frame, 0, FLength);
    std::fseek(FFile,
               static_cast<long>(FHeader.DataOffset + static_cast<uint64_t>(FFrame) * FHeader.BlockAlign),
               SEEK_SET);
  }

private:
  int16_t Convert(const uint8_t* p) const
  {
    if (FHeader.FormatTag == 3) {
      double v;
      if (FHeader.BitsPerSample == 32) {
        float f;
        std::memcpy(&f, p, 4);
        v = f;
      } else {
        std::memcpy(&v, p, 8);
      }
      if (!(v == v)) v = 0;
      return static_cast<int16_t>(std::clamp(v, -1.0, 1.0) * 32767.0);
    }
    switch (FHeader.BitsPerSample) {
    case 8:
      return static_cast<int16_t>((p[0] - 128) * 256);
    case 16:
      return static_cast<int16_t>(LoadLE16(p));
    case 24:
      return static_cast<int16_t>(LoadLE16(p + 1));
    default:
      return static_cast<int16_t>(LoadLE16(p + 2));
    }
  }

  FILE* FFile;
  TWaveHeader FHeader;
  int64_t FFrame = 0;
  std::vector<uint8_t> FRaw;
};
} // namespace

std::unique_ptr<TSoundDecoder> OpenWaveDecoder(const std::string& FileName)
{
  FILE* f = std::fopen(FileName.c_str(), "rb");
  if (!f) throw ESoundError(sndErrFileNotFound, SoundErrorText(sndErrFileNotFound) + ": " + FileName);
  struct stat st
  {
  };
  if (fstat(fileno(f), &st) != 0) {
    std::fclose(f);
    throw ESoundError(sndErrFileRead, SoundErrorText(sndErrFileRead) + ": " + FileName);
  }
  try {
    TWaveHeader h = ParseWaveHeader(
        [f](uint64_t At, uint8_t* Out, size_t N) -> size_t {
          return pread(fileno(f), Out, N, static_cast<off_t>(At)) == static_cast<ssize_t>(N) ? N : 0;
        },
        static_cast<uint64_t>(st.st_size));
    return std::make_unique<TWaveDecoder>(f, h);
  } catch (...) {
    std::fclose(f);
    throw;
  }
}
