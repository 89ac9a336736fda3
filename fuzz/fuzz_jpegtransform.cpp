// Feeds arbitrary bytes to the lossless JPEG transformation: the first byte picks the
// transformation, the segments copied (none, comments, all) and gray output, the rest is the
// stream. A refusal says why and writes nothing; frames claiming more than their stream can fill
// are refused before libjpeg keeps their coefficients.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "imaging/core/iestartup.h"
#include "imaging/formats/jpegcodec.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  IEEnsureInitialized();
  if (Size < 1) return 0;
  const auto transform = TIEJpegTransform(Data[0] % 9);
  const auto copy = TIEJpegCopyMarkers((Data[0] >> 4) % 3);
  const bool gray = (Data[0] & 0x40) != 0;
  TReadOnlyMemoryStream in(Data + 1, int64_t(Size - 1));
  TMemoryStream out;
  std::atomic<bool> aborting{false};
  std::string error;
  const TRect cut{3, 5, 40, 30};
  const bool done = IEJpegLosslessTransformEx(&in, &out, &aborting, transform, gray, copy, cut, error);
  if (done == (aborting || !error.empty()) || (!done && out.Size() != 0)) std::abort();
  return 0;
}
