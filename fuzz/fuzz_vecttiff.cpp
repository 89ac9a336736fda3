// Feeds arbitrary bytes as a TIFF file to the vector view's objects load from a TIFF page (the
// page's objects tag read as one IEV stream): the page chosen by the first byte. A failed load
// leaves the view as it was; what loads can be written again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzfile.h"
#include "fuzz/fuzzlimits.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* Data, size_t Size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  if (Size < 1) return 0;
  const int32_t page = int32_t(Data[0] % 4) - 1;  // -1 to 2: a page before the first too
  const TFuzzFile file("vecttiff.tif", Data + 1, Size - 1);
  if (file.Path().empty()) return 0;
  TVavevOdVect v(nullptr);
  const int32_t h = v.AddNewObject();
  v.SetObjKind(h, iekBOX);
  TStringStream before;
  v.SaveToStreamIEV(&before);
  try {
    v.LoadObjectsFromTIFF(file.Path(), page);
    TStringStream again;
    v.SaveToStreamIEV(&again);
  } catch (const EReadError&) {
    TStringStream after;
    v.SaveToStreamIEV(&after);
    if (after.DataString() != before.DataString()) std::abort();
  }
  return 0;
}
