// Feeds arbitrary bytes to the multi-image I/O component's frame loops: the first byte picks
// GIF, TIFF, icon or DCX, where the frames go in a view of three images and (bit 4) whether
// pages are squared by their resolutions (AutoAdjustDPI); the rest is the file. Whatever the
// file holds (hostile counts, frame rectangles far outside the screen, cut data), the view
// keeps its three images in order, every image added has pixels, and there is one record per
// image. With bit 5 the file is written out and its frames listed in the view to be loaded on
// demand, as the open dialog's preview does; each of the first kOnDemandFrames is loaded as its
// cell would load it, and every one gets pixels (its frame or the question mark).
//
// Runs with -entropic=0 unless the command line says otherwise (fuzz/fuzzflags.h): each run
// reaches some 60 000 features, and the default schedule spent half the time weighing them.
//
// One view (and its form) serves every run of the process, cleared after each. A run
// loads at most kFramesARun frames: the progress handler sets Aborted after that many, which
// every frame loop honours after the frame in hand (the way an application stops a long load),
// so a file of thousands of tiny frames costs a run what its first frames cost.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzthreads.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"

#include <unistd.h>

#define Check(Condition)                                                                                     \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "check failed at line %d: %s\n", __LINE__, #Condition);                           \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (false)

namespace {
constexpr int kFramesARun = 6;
constexpr int kOnDemandFrames = 6;

// The process's one view: made at the first run, kept to the end (the form owns it).
TVavevOdMView* SharedView()
{
  static TCustomControl* form = [] {
    auto* f = new TCustomControl(nullptr);
    f->SetBounds(0, 0, 200, 120);
    return f;
  }();
  static TVavevOdMView* view = [] {
    auto* v = new TVavevOdMView(form);
    v->SetParent(form);
    v->SetBounds(0, 0, 200, 120);
    v->ThreadPoolSize = 0;
    return v;
  }();
  return view;
}

void LoadOnDemand(TVavevOdMView* view, const uint8_t* data, size_t size)
{
  static const char* const kExtensions[] = {".gif", ".tif", ".ico", ".dcx"};
  // The file is named (the list's entries load from it by name, the extension telling its
  // format): in memory where the system has a memory file system, not on the disk every run.
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    return std::filesystem::is_directory("/dev/shm", ec) ? std::filesystem::path("/dev/shm")
                                                         : std::filesystem::temp_directory_path();
  }();
  const std::string path =
      (dir / ("fuzz-mio-" + std::to_string(::getpid()) + kExtensions[data[0] & 3])).string();
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data + 1), std::streamsize(size - 1));
  try {
    view->LoadFromFileOnDemand(path);
  } catch (const Exception&) {
    // Refused whole, with the reason: the list is what it was.
  }
  const int count = std::min(view->GetImageCount(), kOnDemandFrames);
  for (int i = 0; i < count; ++i) {
    TIEBitmap b;
    view->CopyToIEBitmap(i, &b);
    Check(b.GetWidth() > 0 && b.GetHeight() > 0);
  }
  view->Clear(); // the frames' I/O components let go of the file before it goes
  std::filesystem::remove(path);
}

// Whether the file's first frame stays within what the harness lets a reader make (as its
// header claims it; FuzzWorthLoading).
bool FirstFrameWorthLoading(const uint8_t* data, size_t size)
{
  static const int32_t kFormats[] = {ioGIF, ioTIFF, ioICO, ioDCX};
  static TVavevOdIO* const io = new TVavevOdIO(nullptr);
  TReadOnlyMemoryStream s(data + 1, static_cast<int64_t>(size - 1));
  io->Params()->SetDefaultParams();
  io->ParamsFromStreamFormat(&s, kFormats[data[0] & 3]);
  return io->Aborting || FuzzWorthLoading(io->Params()->WIDTH, io->Params()->HEIGHT);
}
} // namespace

IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzSetBandThreads(size);
  if (size < 1) return 0;
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  EnsureApplication();
  if (!FirstFrameWorthLoading(data, size)) return 0;
  TVavevOdMView* view = SharedView();
  if (data[0] & 0x20) {
    LoadOnDemand(view, data, size);
    return 0;
  }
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
  int frames = 0;
  mio->OnProgress = [&](TObject*, int32_t) {
    if (++frames >= kFramesARun) mio->Aborted = true;
  };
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
  mio->OnProgress = nullptr;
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
  // A run leaves nothing of its own behind (else libFuzzer takes every run for a leak and
  // checks the whole heap after it).
  view->Clear();
  return 0;
}
