// Feeds arbitrary bytes to the vector view's IEV stream reader; a failed read must leave the
// view as it was, so the view is checked against a stream saved before. What loads is painted
// into small targets.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzvectpaint.h"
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
  TStringStream before;
  v.SaveToStreamIEV(&before);
  try {
    TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
    if (v.LoadFromStreamIEV(&s)) {
      // What was read can be written again.
      TStringStream again;
      v.SaveToStreamIEV(&again);
      FuzzPaintObjects(v);
    }
  } catch (const EReadError&) {
    TStringStream after;
    v.SaveToStreamIEV(&after);
    if (after.DataString() != before.DataString()) std::abort();
  }
  return 0;
}
