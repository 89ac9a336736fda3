// Fuzzes the sound decoders past their headers: the same bytes as an MP3 file (libmpg123's
// frame parser and synthesis behind our read loop) and as a WAVE file (our sample conversion),
// read to the end, sought back and read again. A failure must be ESoundError; a decoder must
// never give more frames than it announced, nor a format no sink could take.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/system/sound.h"

namespace {
// A fuzzed stream is short; this only keeps a pathological one from running for minutes.
constexpr int64_t kMaxFrames = int64_t(1) << 22;

void Decode(const std::string& Path, bool ExactLength)
{
  try {
    std::unique_ptr<TSoundDecoder> d = OpenSoundDecoder(Path);
    const TSoundFormat f = d->Format();
    if (f.SampleRate <= 0 || f.Channels < 1 || f.Channels > 8 || d->LengthFrames() < 0) __builtin_trap();
    std::vector<int16_t> buffer(1024 * static_cast<size_t>(f.Channels));
    int64_t total = 0;
    while (total < kMaxFrames) {
      size_t n = d->Read(buffer.data(), 1024);
      if (n > 1024) __builtin_trap();
      if (n == 0) break;
      total += static_cast<int64_t>(n);
    }
    if (ExactLength && total > d->LengthFrames()) __builtin_trap();
    d->SeekFrame(d->LengthFrames() / 2);
    d->Read(buffer.data(), 1024);
    d->SeekFrame(0);
    d->Read(buffer.data(), 1024);
  } catch (const ESoundError&) {
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  static const std::string base = "/tmp/fuzz-sounddecode-" + std::to_string(getpid());
  for (const char* ext : {".mp3", ".wav"}) {
    const std::string path = base + ext;
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return 0;
    std::fwrite(Data, 1, Size, f);
    std::fclose(f);
    Decode(path, ext[1] == 'w');
    std::remove(path.c_str());
  }
  return 0;
}
