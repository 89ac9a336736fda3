// Feeds arbitrary bytes to the selection stream reader; a record it accepts must write back
// (outline, box, flag, mask) into a record that reads again the same, and is then used the way
// a view uses one: its outline filled into its mask, the mask moved and copied.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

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
    TIEAnimatedPolygon outline;
    outline.Points = r.Points;
    outline.X1 = r.X1, outline.Y1 = r.Y1, outline.X2 = r.X2, outline.Y2 = r.Y2;
    TMemoryStream written;
    IEWriteSelection(&written, outline, r.Exists, &r.Mask);
    written.SetPosition(0);
    TIESelectionRecord again;
    IEReadSelection(&written, again);
    if (again.Points != r.Points || again.X1 != r.X1 || again.Y1 != r.Y1 || again.X2 != r.X2 ||
        again.Y2 != r.Y2 || again.Exists != r.Exists || again.Mask.Width() != r.Mask.Width() ||
        again.Mask.Height() != r.Mask.Height() || again.Mask.BitsPerPixel() != r.Mask.BitsPerPixel() ||
        written.Remaining() != 0)
      std::abort();
    for (int y = 0; y < r.Mask.Height(); ++y)
      if (std::memcmp(again.Mask.GetScanLine(y), r.Mask.GetScanLine(y), size_t(r.Mask.RowLen())) != 0)
        std::abort();
    if (!r.Points.empty()) r.Mask.DrawPolygon(1, r.Points.data(), static_cast<int>(r.Points.size()));
    int dx = 3, dy = -2;
    r.Mask.TranslateBitmap(dx, dy, true);
    TIEMask copy;
    copy.Assign(&r.Mask);
    copy.Negative(1);
  } catch (const Exception&) {
  }
  return 0;
}
