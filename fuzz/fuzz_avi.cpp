// Feeds arbitrary bytes to the AVI reader (FFmpeg's AVI demuxer and whatever decoder the file
// names): opens them, reads the first frames in order, then one out of order.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "platform/system/media.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  std::string why;
  auto reader = TAVIReader::OpenBuffer(data, size, why);
  if (!reader || FuzzTooLarge(reader->Width(), reader->Height())) {
    return 0;
  }
  const int64_t stride = int64_t(reader->Width()) * 3;
  std::vector<uint8_t> frame(static_cast<size_t>(stride * reader->Height()));
  const int64_t n = std::min<int64_t>(reader->FrameCount(), 4);
  for (int64_t k = 0; k < n; ++k) {
    reader->ReadFrame(k, frame.data(), stride, why);
  }
  if (reader->FrameCount() > 1) {
    reader->ReadFrame(size % reader->FrameCount(), frame.data(), stride, why);
    reader->ReadFrame(0, frame.data(), stride, why);
  }
  return 0;
}
