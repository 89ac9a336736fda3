// Feeds arbitrary bytes to the imaging-annotation reader and writes what it read again: the
// block written must read back to the same block, a copy must write the same, and the marks go
// through a vector layer (to it and back) and are drawn onto a small bitmap.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieimagingannot.h"
#include "imaging/core/iestartup.h"
#include "imaging/vect/vavevodvect.h"

// fontconfig keeps its configuration cache for the life of the process once text is drawn;
// that is not a leak of ours.
extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {
struct TBlock
{
  void* Data = nullptr;
  int32_t Length = 0;
  ~TBlock() { std::free(Data); }
};

bool Same(const TBlock& A, const TBlock& B)
{
  return A.Length == B.Length && (A.Length == 0 || std::memcmp(A.Data, B.Data, size_t(A.Length)) == 0);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TIEImagingAnnot a;
  a.LoadFromStandardBuffer(data, static_cast<int32_t>(size));
  TBlock first;
  a.SaveToStandardBuffer(first.Data, first.Length);
  TIEImagingAnnot b;
  b.LoadFromStandardBuffer(first.Data, first.Length);
  TBlock second;
  b.SaveToStandardBuffer(second.Data, second.Length);
  if (!Same(first, second)) std::abort();
  TIEImagingAnnot c;
  c.Assign(&a);
  TBlock copied;
  c.SaveToStandardBuffer(copied.Data, copied.Length);
  if (!Same(first, copied)) std::abort();

  // Through a vector layer and back, and drawn.
  TVavevOdVect layer(nullptr);
  a.CopyToTVavevOdVect(&layer);
  TIEImagingAnnot back;
  back.CopyFromTVavevOdVect(&layer);
  TBlock fromLayer;
  back.SaveToStandardBuffer(fromLayer.Data, fromLayer.Length);
  TIEBitmap bitmap;
  bitmap.Allocate(64, 48, ie24RGB);
  a.DrawToBitmap(&bitmap, (size & 1) != 0);
  return 0;
}
