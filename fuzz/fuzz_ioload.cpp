// Feeds arbitrary bytes to the I/O component's own reading entry points, the way an application
// opens a file it did not make: the parameters, then the whole load with detection by content.
// Every reader must keep its memory and time within a small multiple of its input (or its
// compressor's best ratio), so a header that states a size its bytes cannot fill is a finding
// under -rss_limit_mb / -malloc_limit_mb. The whole load runs for small pictures and for claims
// past every reader's floor (FuzzWorthLoading); a failed load must say why.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  TIEBitmap image;
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&image);
  TReadOnlyMemoryStream s(data, static_cast<int64_t>(size));
  // A parameters-only read turns every failure into file type 0.
  io.ParamsFromStream(&s);
  if (io.Params()->FILETYPE != 0 && !FuzzWorthLoading(io.Params()->WIDTH, io.Params()->HEIGHT)) return 0;
  s.SetPosition(0);
  try {
    io.LoadFromStream(&s);
  } catch (const Exception&) {
    // A codec's clear error reaches the caller of a load in the foreground.
  }
  if (io.Aborting && (io.LastError() == 0 || io.LastErrorText().empty())) std::abort();
  return 0;
}
