// Feeds arbitrary bytes to the PNG picture class's decoder; what loads is saved and loaded again
// and drawn onto a small canvas.
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iestartup.h"
#include "imaging/formats/pngimage.h"
#include "platform/graphics/canvas.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  TPNGObject p;
  try {
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    p.LoadFromStream(&s);
  } catch (const Exception&) {
    return 0;
  }
  if (FuzzTooLarge(p.GetWidth(), p.GetHeight())) return 0;
  TMemoryStream m;
  p.SaveToStream(&m);
  m.SetPosition(0);
  TPNGObject q;
  q.LoadFromStream(&m); // what we wrote must read back
  TBitmap b;
  b.SetPixelFormat(pf24bit);
  b.SetSize(16, 16);
  q.Draw(b.Canvas(), TRect{0, 0, 16, 16});
  return 0;
}
