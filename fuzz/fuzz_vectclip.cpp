// Feeds arbitrary bytes to the vector view as a clipboard block of objects; a block that cannot
// be read whole must leave the view as it was.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TVavevOdVect v(nullptr);
  const int32_t h = v.AddNewObject();
  v.SetObjKind(h, iekBOX);
  v.AddSelObjectNS(h);
  TStringStream before;
  v.SaveToStreamIEV(&before);
  try {
    v.PasteObjectsBlock(std::vector<uint8_t>(data, data + size), 3, -7);
  } catch (const EReadError&) {
    TStringStream after;
    v.SaveToStreamIEV(&after);
    if (after.DataString() != before.DataString()) std::abort();
  }
  return 0;
}
