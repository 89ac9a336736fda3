// Feeds arbitrary bytes to the multi-image I/O component's frame loops: the first byte picks
// GIF, TIFF, icon or DCX, where the frames go in a view of three images and (bit 4) whether
// pages are squared by their resolutions (AutoAdjustDPI); the rest is the file. Whatever the file holds (hostile counts, frame rectangles far outside the screen, cut
// data), the view keeps its three images in order, every image added has pixels, and there is
// one record per image.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/fuzzlimits.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"

#define Check(Condition)                                                                                     \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #Condition);                           \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (false)

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  if (size < 1) return 0;
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  EnsureApplication();
  TCustomControl form(nullptr);
  form.SetBounds(0, 0, 200, 120);
  auto* view = new TVavevOdMView(&form);
  view->SetParent(&form);
  view->SetBounds(0, 0, 200, 120);
  view->ThreadPoolSize = 0;
  for (int i = 0; i < 3; ++i) {
    TIEBitmap b(3, 2, ie24RGB);
    b.Fill(100 + i);
    view->SetIEBitmap(view->AppendImage(), &b);
  }
  const int selected = (data[0] >> 2) % 4 - 1;
  if (selected >= 0)
    view->SetSelectedItem(selected);
  else
    view->Deselect();
  TVavevOdMIO* mio = view->GetVavevOdMIO();
  mio->AutoAdjustDPI = (data[0] & 0x10) != 0;
  TReadOnlyMemoryStream stream(data + 1, static_cast<int64_t>(size - 1));
  try {
    switch (data[0] & 3) {
    case 0:
      mio->LoadFromStreamGIF(&stream);
      break;
    case 1:
      mio->LoadFromStreamTIFF(&stream);
      break;
    case 2:
      mio->LoadFromStreamICO(&stream);
      break;
    default:
      mio->LoadFromStreamDCX(&stream);
      break;
    }
  } catch (const Exception&) {
    // A clear error; the list must still be whole.
  }
  const int count = view->GetImageCount();
  Check(count >= 3);
  Check(mio->GetParamsCount() == count);
  const int at = selected >= 0 ? selected : 3;
  const int added = count - 3;
  for (int i = 0; i < count; ++i) {
    TIEBitmap b;
    view->CopyToIEBitmap(i, &b);
    Check(b.GetWidth() > 0 && b.GetHeight() > 0);
    if (i < at || i >= at + added) {
      const int tag = i < at ? i : i - added;
      Check(b.GetWidth() == 3 && b.GetPixels_ie24RGB(0, 0).r == 100 + tag);
    }
  }
  return 0;
}
