// Feeds arbitrary bytes to the DXF import as a file, twice: the second import must give what the
// first gave, on top of it. One view serves every run (fuzz/fuzzsharedview.h); each starts from
// its one box.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fuzz/fuzzfile.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzsharedview.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"
#include "platform/rtl/exceptions.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  const TFuzzSharedViewsRun run; // the views back as the run found them
  const TFuzzFile file("fuzz_dxf", data, size);
  if (!file.Path().empty()) {
    // The view's image by the input's length (no byte of the drawing is taken for it): a usual
    // one, none at all, a single pixel, and one of the widest rows.
    static const int kSides[4][2] = {{320, 200}, {0, 0}, {1, 1}, {65535, 1}};
    TVavevOdVect& v = FuzzSharedView().View;
    v.GetIEBitmap()->Allocate(kSides[size % 4][0], kSides[size % 4][1], ie24RGB);
    const std::string& path = file.Path();
    // A second import adds the same objects again on top of the first ones: the same places and
    // angles (a value read from nothing would differ), and angles the setters would take.
    const bool first = v.ImportDXF(path);
    const int32_t n = v.ObjectsCount() - 1; // past the start box
    if (v.ImportDXF(path) != first || v.ObjectsCount() != 1 + 2 * n) std::abort();
    for (int32_t i = 1; i <= n; i++) {
      const int32_t a = v.GetObjFromIndex(i), b = v.GetObjFromIndex(i + n);
      const TRect ra = v.GetObjRect(a), rb = v.GetObjRect(b);
      const double angles[4] = {v.GetObjArcStartingAngle(a), v.GetObjArcEndingAngle(a),
                                v.GetObjArcStartingAngle(b), v.GetObjArcEndingAngle(b)};
      for (double x : angles)
        if (!std::isfinite(x)) std::abort();
      if (ra.Left != rb.Left || ra.Top != rb.Top || ra.Right != rb.Right || ra.Bottom != rb.Bottom ||
          angles[0] != angles[2] || angles[1] != angles[3])
        std::abort();
    }
  }
  return 0;
}
