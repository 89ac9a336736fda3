// Feeds arbitrary bytes to the stored form of the format graphic classes (an int32 length, then
// the saved file): the first byte picks the class, the rest is the stream ReadData reads.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/iegraphicclasses.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"

namespace {
std::unique_ptr<TIEGraphicBase> MakeGraphic(uint8_t Pick)
{
  switch (Pick % 12) {
  case 0:
    return std::make_unique<TIETIFFImage>();
  case 1:
    return std::make_unique<TIEGIFImage>();
  case 2:
    return std::make_unique<TIEJpegImage>();
  case 3:
    return std::make_unique<TIEPCXImage>();
  case 4:
    return std::make_unique<TIEBMPImage>();
  case 5:
    return std::make_unique<TIEICOImage>();
  case 6:
    return std::make_unique<TIEPNGImage>();
  case 7:
    return std::make_unique<TIETGAImage>();
  case 8:
    return std::make_unique<TIEPXMImage>();
  case 9:
    return std::make_unique<TIEJP2Image>();
  case 10:
    return std::make_unique<TIEJ2KImage>();
  default:
    return std::make_unique<TIEGraphicBase>();
  }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  std::unique_ptr<TIEGraphicBase> g = MakeGraphic(data[0]);
  try {
    TReadOnlyMemoryStream s(data + 1, static_cast<int64_t>(size - 1));
    g->ReadData(&s);
    // What was read can be stored again.
    if (!g->Bitmap()->IsEmpty()) {
      TMemoryStream again;
      g->WriteData(&again);
    }
  } catch (const Exception&) {
  }
  return 0;
}
