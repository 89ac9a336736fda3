// Feeds arbitrary bytes to the vector view's IEV stream reader; a failed read must leave the
// view as it was, so the view is checked against a stream saved before. What loads is painted
// into small targets. One view serves every run (fuzz/fuzzsharedview.h).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzsharedview.h"
#include "fuzz/fuzzvectpaint.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  const TFuzzSharedViewsRun run; // the views back as the run found them
  FuzzKeepImagesInMemory();
  TFuzzSharedView& shared = FuzzSharedView();
  TVavevOdVect& v = shared.View;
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
    if (after.DataString() != shared.Before()) std::abort();
  }
  return 0;
}
