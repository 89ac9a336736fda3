// ICC profiles from files (JPEG APP2, TIFF tag): opened, and when accepted, used to convert a
// few pixels of every layout to and from sRGB.
#include <cstdint>

#include "imaging/core/ieicc.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size > (1u << 22)) return 0;
  TIEICC p;
  if (!p.LoadFromBuffer(data, static_cast<int>(size))) return 0;
  TIEICC srgb;
  srgb.Assign_sRGBProfile();
  uint8_t px[8 * 6] = {0,   10,  20,  30,  40,  50,  60,  70,  80,  90,  100, 110, 120, 130, 140, 150,
                       160, 170, 180, 190, 200, 210, 220, 230, 240, 250, 255, 1,   2,   3,   4,   5};
  uint8_t out[8 * 6];
  for (int layout = iecmsRGB; layout <= iecmsYCBCR; ++layout) {
    p.Transform(&srgb, layout, iecmsBGR, 0, 0, px, out, 8);
    srgb.Transform(&p, iecmsBGR, layout, 0, 0, px, out, 8);
  }
  TMemoryStream m;
  p.SaveToStream(&m, false);
  m.SetPosition(0);
  try {
    TIEICC q;
    q.LoadFromStream(&m, false);
  } catch (const Exception&) {
  }
  return 0;
}
