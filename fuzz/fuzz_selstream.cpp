// Feeds arbitrary bytes to the selection stream reader; a record it accepts is then used the way
// a view uses one: its outline filled into its mask, the mask moved and copied.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iestartup.h"
#include "imaging/view/ieselection.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  try {
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    TIESelectionRecord r;
    IEReadSelection(&s, r);
    if (!r.Points.empty())
      r.Mask.DrawPolygon(1, r.Points.data(), static_cast<int>(r.Points.size()));
    int dx = 3, dy = -2;
    r.Mask.TranslateBitmap(dx, dy, true);
    TIEMask copy;
    copy.Assign(&r.Mask);
    copy.Negative(1);
  } catch (const Exception&) {
  }
  return 0;
}
