// Plays a sequence of the multi-image I/O component's public calls, taken from the bytes, on two
// components and what they attach to (two thumbnail views, windowed or not, and a single-image
// view that is no thumbnail view): loads of every frame of small GIF, TIFF, icon, DCX and AVI
// files made here and of the input itself, through files, streams and downloaded bodies; saves
// of all images as GIF, TIFF, DCX, PostScript, PDF and AVI files and streams; the parameter
// list read and edited at the ends of its ranges; acquisitions through a driver of the harness;
// the view's own list changed, its frames listed and loaded on demand (loader threads waited
// for or cancelled), and components and views freed between steps or from their handlers.
// The handlers (progress, finish, acquired page, and the view's list changes) load or save
// again, change the list, attach elsewhere, free the component or the view, set Aborted or
// throw. After every step: a component attached to a thumbnail view has one record per image,
// every image has pixels or is an empty entry the harness made (or one named for on-demand
// loading), a step that reads frames changed no image it did not add, a cancelled save left
// its target as it was and a save that changed its target left a file that reads back whole.
// MIOOPS_TRACE=1 prints each step.
#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"

extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {

#define Check(Condition)                                                                                     \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "multi-image I/O invariant broken at line %d: %s\n", __LINE__, #Condition);       \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (false)

using TArgs = TFuzzScript;

// The sample files: each multi-frame format with three frames (the icon with one), two
// one-image formats, and the documents that are only written.
enum TSample : uint8_t
{
  smGIF,
  smTIFF,
  smDCX,
  smICO,
  smAVI,
  smPNG,
  smBMP,
  smCount
};
const char* const kExt[] = {"gif", "tif", "dcx", "ico", "avi", "png", "bmp"};
// What the saves write: the multi-frame formats, the documents, and names the component refuses.
const char* const kSaveExt[] = {"gif", "tif", "dcx", "ps", "pdf", "avi", "tiff", "xif", "bmp", ""};
constexpr int kSaveExtCount = int(std::size(kSaveExt));

struct TWorld
{
  std::string Dir;
  std::string Samples[smCount];
  int Frames[smCount] = {};
};

void Paint(TIEBitmap& B, int W, int H, TIEPixelFormat F, uint8_t Seed)
{
  B.Allocate(W, H, F);
  const int len = B.GetRowLen();
  for (int y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(B.GetScanLine(y));
    for (int x = 0; x < len; ++x)
      r[x] = static_cast<uint8_t>(Seed + x * 13 + y * 7);
  }
}

std::string ReadAll(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& Path, const void* Data, size_t Size)
{
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(Data), std::streamsize(Size));
}

const TWorld& World()
{
  static const TWorld w = [] {
    TWorld r;
    r.Dir = (std::filesystem::temp_directory_path() / ("mioops-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(r.Dir);
    std::filesystem::permissions(r.Dir, std::filesystem::perms::owner_all);
    static const std::string dir = r.Dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    // Nothing the components do may reach the real home or configuration folders.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      setenv(v, r.Dir.c_str(), 1);
    EnsureApplication();
    // No dialog may open: without hooks each answers as cancelled, and AVI frames go uncompressed.
    IEMIODialogs() = TIEMIODialogHooks{};
    TVavevOdMView view(nullptr);
    for (int i = 0; i < 3; ++i) {
      TIEBitmap b;
      Paint(b, 9, 7, ie24RGB, uint8_t(40 + 60 * i));
      view.SetIEBitmap(view.AppendImage(), &b);
    }
    TVavevOdMIO* mio = view.GetVavevOdMIO();
    for (int s = 0; s < smCount; ++s) {
      const std::string p = r.Dir + "/s." + kExt[s];
      try {
        if (s == smAVI)
          mio->SaveToFileAVI(p, "");
        else if (s <= smDCX)
          mio->SaveToFile(p);
      } catch (const Exception&) {
      }
      if (s >= smICO && s != smAVI) {
        TIEBitmap b;
        Paint(b, 8, 8, ie24RGB, 90);
        TVavevOdIO io(nullptr);
        io.SetAttachedIEBitmap(&b);
        io.SaveToFile(p);
      }
      r.Samples[s] = ReadAll(p);
      r.Frames[s] = s <= smDCX || s == smAVI ? 3 : 1;
    }
    return r;
  }();
  return w;
}

std::string SampleFile(int S)
{
  return World().Dir + "/s." + kExt[S];
}

// What a handler does when its event comes.
enum THandlerAct : uint8_t
{
  actNone,
  actAbort,       // Aborted set
  actThrow,       // the handler raises
  actFreeSelf,    // the component deleted
  actFreeView,    // the view the component is attached to deleted
  actDetach,      // the component detached from its view
  actAttachOther, // the component attached to the other thumbnail view
  actInsert,      // an empty image inserted at the start of the view
  actDelete,      // the view's first image deleted
  actMove,        // the view's last image moved to the start
  actClear,       // the view emptied
  actLoadAgain,   // a load on the same component
  actSaveAgain,   // a save on the same component
  actOtherLoad,   // the other component loads
  actParams,      // every record's fields set to the ends of their ranges
  actCount
};

struct TSlot
{
  TVavevOdMIO* MIO = nullptr;
  // Handlers capture the slot and its serial: a handler of a component that is gone must not run.
  int Serial = 0;
  // The thumbnail view that owns the component (its own component), -1 for none.
  int OwnedBy = -1;
  THandlerAct OnProgressAct = actNone, OnFinishAct = actNone, OnAcquireAct = actNone;
  int ProgressAt = 1; // the progress call (1-based) at which the act happens; 0: every call
  int ProgressCalls = 0;
  bool SetAbort = false, Busy = false;
  // The harness edited the record list itself: it need not match the view until attached again.
  bool Desynced = false;
};

struct TViewSlot
{
  TVavevOdMView* View = nullptr;
  int Serial = 0;
  THandlerAct OnChangeAct = actNone;
  int ChangeAt = 1;
  int ChangeCalls = 0;
  // Entries the harness inserted without pixels.
  std::set<uint64_t> Placeholders;
  // Entries named for on-demand loading that were given another file's pixels: when the store
  // drops those, the entry loads its own file again.
  std::set<uint64_t> Rewritten;
};

struct TState
{
  TArgs* A = nullptr;
  TSlot Slots[2];
  TViewSlot Views[2];
  TVavevOdView* Single = nullptr; // a view that is no thumbnail view
  std::unique_ptr<TCustomControl> Form;
  int Depth = 0;
  bool Trace = false;
  // The harness's own handlers ran (any act) during the step.
  bool Disturbed = false;
};

TState* gState = nullptr;

bool IsThumbView(TState& S, TIEView* V)
{
  return V != nullptr && (V == S.Views[0].View || V == S.Views[1].View);
}

int ViewIndex(TState& S, TIEView* V)
{
  for (int i = 0; i < 2; ++i)
    if (V != nullptr && S.Views[i].View == V) return i;
  return -1;
}

uint64_t MaxSerial(TVavevOdMView* V)
{
  uint64_t m = 0;
  for (int i = 0; i < V->GetImageCount(); ++i)
    m = std::max(m, V->ImageInfo(i)->Serial);
  return m;
}

// An empty entry inserted by the harness at Idx, remembered as one.
void InsertPlaceholder(TState& S, int V, int Idx)
{
  TVavevOdMView* view = S.Views[V].View;
  const uint64_t before = MaxSerial(view);
  const int serial = S.Views[V].Serial;
  auto remember = [&] {
    if (S.Views[V].View != view || S.Views[V].Serial != serial) return;
    for (int i = 0; i < view->GetImageCount(); ++i)
      if (view->ImageInfo(i)->Serial > before) S.Views[V].Placeholders.insert(view->ImageInfo(i)->Serial);
  };
  try {
    view->InsertImageEx(Idx);
  } catch (...) {
    remember(); // a handler raised after the entry was made
    throw;
  }
  remember();
}

void FreeComponent(TState& S, int Slot)
{
  TSlot& sl = S.Slots[Slot];
  TVavevOdMIO* mio = std::exchange(sl.MIO, nullptr);
  sl.Serial++;
  sl.OwnedBy = -1;
  delete mio;
}

// Deletes thumbnail view V; its own component goes with it.
void FreeView(TState& S, int V)
{
  TVavevOdMView* view = std::exchange(S.Views[V].View, nullptr);
  if (view == nullptr) return;
  S.Views[V].Serial++;
  S.Views[V].Placeholders.clear();
  S.Views[V].Rewritten.clear();
  for (TSlot& sl : S.Slots)
    if (sl.OwnedBy == V) {
      sl.MIO = nullptr;
      sl.Serial++;
      sl.OwnedBy = -1;
    }
  delete view;
}

void SetEdgeParams(TIOParamsVals* P, TArgs& A)
{
  switch (A.Pick(8)) {
  case 0:
    P->WIDTH = A.EdgeInt(), P->HEIGHT = A.EdgeInt();
    break;
  case 1:
    P->BITSPERSAMPLE = A.EdgeInt(), P->SAMPLESPERPIXEL = A.EdgeInt();
    break;
  case 2:
    P->IMAGEINDEX = A.EdgeInt(), P->GIF_IMAGEINDEX = A.EdgeInt(), P->TIFF_IMAGEINDEX = A.EdgeInt();
    break;
  case 3:
    P->GIF_XPOS = A.EdgeInt(), P->GIF_YPOS = A.EdgeInt(), P->GIF_DELAYTIME = A.EdgeInt();
    break;
  case 4:
    P->SetDpiX(A.EdgeInt()), P->SetDpiY(A.EdgeInt());
    break;
  case 5:
    P->FILETYPE = A.EdgeInt();
    break;
  case 6:
    P->ResetInfo();
    break;
  default:
    P->TIFF_COMPRESSION = TIOTIFFCompression(A.U8() % 12), P->JPEG_QUALITY = A.EdgeInt();
    break;
  }
}

std::string Target(int Slot, int Ext)
{
  return World().Dir + "/t" + std::to_string(Slot) + "." + kSaveExt[Ext];
}

void SetHandlers(TState& S, int Slot);
void Act(TState& S, int Slot, THandlerAct What);

// A view's list-change handler: its act runs on the view and the components attached to it.
void ViewAct(TState& S, int V, THandlerAct What)
{
  if (S.Depth > 2) return;
  TVavevOdMView* view = S.Views[V].View;
  Check(view != nullptr);
  // The act of a component: the first one attached to this view.
  for (int k = 0; k < 2; ++k)
    if (S.Slots[k].MIO != nullptr && S.Slots[k].MIO->AttachedMView() == view) {
      if (What == actFreeSelf || What == actAbort || What == actDetach || What == actAttachOther ||
          What == actThrow || What == actParams) {
        Act(S, k, What);
        return;
      }
      break;
    }
  ++S.Depth;
  S.Disturbed = true;
  if (S.Trace && What != actNone) std::fprintf(stderr, "  view %d acts %d\n", V, int(What));
  try {
    switch (What) {
    case actFreeView:
      FreeView(S, V);
      break;
    case actInsert:
      InsertPlaceholder(S, V, 0);
      break;
    case actDelete:
      if (view->GetImageCount() > 0) view->DeleteImage(0);
      break;
    case actMove:
      view->MoveImage(view->GetImageCount() - 1, 0);
      break;
    case actClear:
      view->Clear();
      break;
    default:
      break;
    }
  } catch (...) {
    --S.Depth;
    throw;
  }
  --S.Depth;
}

void Act(TState& S, int Slot, THandlerAct What)
{
  TSlot& sl = S.Slots[Slot];
  TVavevOdMIO* mio = sl.MIO;
  Check(mio != nullptr);
  if (S.Depth > 2 || What == actNone) return;
  S.Disturbed = true;
  if (S.Trace) std::fprintf(stderr, "  component %d acts %d\n", Slot, int(What));
  struct TDepth
  {
    int& D;
    explicit TDepth(int& d) : D(d) { ++D; }
    ~TDepth() { --D; }
  } depth(S.Depth);
  TArgs& a = *S.A;
  const int v = ViewIndex(S, mio->AttachedMView());
  switch (What) {
  case actAbort:
    mio->Aborted = true;
    sl.SetAbort = true;
    break;
  case actThrow:
    throw Exception("a handler failed");
  case actFreeSelf:
    FreeComponent(S, Slot);
    break;
  case actFreeView:
    if (v >= 0) FreeView(S, v);
    break;
  case actDetach:
    mio->SetAttachedMView(nullptr), sl.Desynced = false;
    break;
  case actAttachOther:
    if (S.Views[1 - std::max(v, 0)].View != nullptr) {
      mio->SetAttachedMView(S.Views[1 - std::max(v, 0)].View);
      sl.Desynced = false;
    }
    break;
  case actInsert:
  case actDelete:
  case actMove:
  case actClear:
    if (v >= 0) ViewAct(S, v, What);
    break;
  case actLoadAgain:
    try {
      mio->LoadFromFile(SampleFile(a.Pick(3)));
    } catch (const Exception&) {
    }
    break;
  case actSaveAgain:
    try {
      mio->SaveToFile(Target(Slot, a.Pick(3)));
    } catch (const Exception&) {
    }
    break;
  case actOtherLoad:
    if (TVavevOdMIO* other = S.Slots[1 - Slot].MIO) try {
        other->LoadFromFile(SampleFile(a.Pick(smCount - 1)));
      } catch (const Exception&) {
      }
    break;
  case actParams:
    for (int i = 0; i < mio->GetParamsCount(); ++i) {
      TIOParamsVals* p = mio->GetParams(i);
      p->WIDTH = INT32_MAX, p->HEIGHT = INT32_MIN, p->BITSPERSAMPLE = 0, p->SAMPLESPERPIXEL = INT32_MAX;
      p->GIF_IMAGEINDEX = INT32_MIN, p->GIF_XPOS = INT32_MAX, p->GIF_YPOS = INT32_MIN, p->SetDpiX(0);
    }
    break;
  default:
    break;
  }
}

void SetHandlers(TState& S, int Slot)
{
  TSlot& sl = S.Slots[Slot];
  TVavevOdMIO* mio = sl.MIO;
  if (mio == nullptr) return;
  const int serial = sl.Serial;
  TState* st = &S;
  mio->OnProgress = nullptr;
  mio->OnFinishWork = nullptr;
  mio->OnAcquireBitmap = nullptr;
  if (sl.OnProgressAct != actNone || S.A->Bool())
    mio->OnProgress = [st, Slot, serial](TObject* Sender, int) {
      TSlot& s = st->Slots[Slot];
      Check(s.MIO != nullptr && s.Serial == serial && Sender == s.MIO);
      const int n = ++s.ProgressCalls;
      if (s.ProgressAt == 0 || n == s.ProgressAt) Act(*st, Slot, s.OnProgressAct);
    };
  if (sl.OnFinishAct != actNone || S.A->Bool())
    mio->OnFinishWork = [st, Slot, serial](TObject* Sender) {
      TSlot& s = st->Slots[Slot];
      Check(s.MIO != nullptr && s.Serial == serial && Sender == s.MIO);
      Act(*st, Slot, s.OnFinishAct);
    };
  if (sl.OnAcquireAct != actNone)
    mio->OnAcquireBitmap = [st, Slot, serial](TObject*, TIEBitmap* Bitmap, bool& Handled) {
      TSlot& s = st->Slots[Slot];
      Check(s.MIO != nullptr && s.Serial == serial && Bitmap != nullptr);
      Handled = s.ProgressCalls++ % 3 == 2;
      Act(*st, Slot, s.OnAcquireAct);
    };
}

void EnsureForm(TState& S)
{
  if (S.Form) return;
  S.Form = std::make_unique<TCustomControl>(nullptr);
  S.Form->SetBounds(0, 0, 240, 160);
}

void EnsureView(TState& S, int V)
{
  TViewSlot& vs = S.Views[V];
  if (vs.View != nullptr) return;
  EnsureForm(S);
  vs.View = new TVavevOdMView(nullptr);
  vs.Serial++;
  vs.ChangeCalls = 0;
  if (S.A->Bool()) {
    // With a window, the loader threads' results come back as posted messages.
    vs.View->SetParent(S.Form.get());
    vs.View->SetBounds(0, 0, 200, 120);
  }
  vs.View->ThreadPoolSize = S.A->Pick(3);
  // A few images of its own, of several pixel formats.
  const int n = S.A->Pick(4);
  static const TIEPixelFormat kFormatsOf[] = {ie24RGB, ie8g, ie8p, ie1g};
  for (int i = 0; i < n; ++i) {
    TIEBitmap b;
    const auto [w, h, f, seed] =
        std::tuple{1 + S.A->U8() % 12, 1 + S.A->U8() % 12, kFormatsOf[S.A->U8() % 4], S.A->U8()};
    Paint(b, w, h, f, seed);
    vs.View->SetIEBitmap(vs.View->AppendImage(), &b);
  }
  TState* st = &S;
  const int serial = vs.Serial;
  vs.View->RegisterBitmapChangeEvent([st, V, serial](TObject*, bool Destroying) {
    TViewSlot& s = st->Views[V];
    if (Destroying || s.View == nullptr || s.Serial != serial || s.View->GetLastOp() == ieloNone) return;
    const int n = ++s.ChangeCalls;
    if (s.ChangeAt == 0 || n == s.ChangeAt) ViewAct(*st, V, s.OnChangeAct);
  });
}

// The pixels of each stored image by the entry's serial (the first 64 entries).
std::map<uint64_t, uint64_t> Snapshot(TVavevOdMView* V)
{
  std::map<uint64_t, uint64_t> r;
  if (V == nullptr) return r;
  for (int i = 0; i < std::min(V->GetImageCount(), 64); ++i) {
    const TIEImageInfo* info = V->ImageInfo(i);
    if (info->StoreImage == nullptr) continue;
    TIEBitmap b;
    V->CopyToIEBitmap(i, &b);
    uint64_t h = 1469598103934665603ull ^ uint64_t(b.GetWidth()) << 32 ^ uint64_t(b.GetHeight());
    for (int y = 0; y < b.GetHeight(); ++y) {
      const auto* row = static_cast<const uint8_t*>(b.GetScanLine(y));
      for (int x = 0; x < b.GetRowLen(); ++x)
        h = (h ^ row[x]) * 1099511628211ull;
    }
    r[info->Serial] = h;
  }
  return r;
}

// After each step: no loader left running, records in step with the views, every image with
// pixels or an entry that may be empty.
void Settle(TState& S)
{
  for (TViewSlot& vs : S.Views) {
    if (vs.View == nullptr) continue;
    const int serial = vs.Serial;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (vs.View != nullptr && vs.Serial == serial &&
           (vs.View->GetJobsRunning() > 0 || vs.View->GetJobsWaiting() > 0)) {
      if (std::chrono::steady_clock::now() > until) {
        vs.View->ClearThreadsAndRequests();
        break;
      }
      Application->ProcessMessages();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (vs.View != nullptr && vs.Serial == serial) Application->ProcessMessages();
  }
  for (TSlot& sl : S.Slots) {
    if (sl.MIO == nullptr) continue;
    auto* view = dynamic_cast<TVavevOdMView*>(sl.MIO->AttachedMView());
    if (view != nullptr) Check(IsThumbView(S, view));
    if (view == nullptr || sl.Desynced) continue;
    if (S.Trace && sl.MIO->GetParamsCount() != view->GetImageCount())
      std::fprintf(stderr, "  component %p has %d records, its view %d images\n", static_cast<void*>(sl.MIO),
                   sl.MIO->GetParamsCount(), view->GetImageCount());
    Check(sl.MIO->GetParamsCount() == view->GetImageCount());
    for (int i = 0; i < view->GetImageCount(); ++i)
      Check(sl.MIO->GetParams(i) != nullptr);
  }
  for (TViewSlot& vs : S.Views) {
    if (vs.View == nullptr) continue;
    if (S.Trace) {
      std::fprintf(stderr, "  view %p:", static_cast<void*>(vs.View));
      for (int i = 0; i < vs.View->GetImageCount(); ++i) {
        const TIEImageInfo* info = vs.View->ImageInfo(i);
        std::fprintf(stderr, " %llu%s%s", static_cast<unsigned long long>(info->Serial),
                     info->StoreImage ? "" : "-", info->FileName.empty() ? "" : "f");
      }
      std::fprintf(stderr, "\n");
    }
    for (int i = 0; i < vs.View->GetImageCount(); ++i) {
      const TIEImageInfo* info = vs.View->ImageInfo(i);
      Check(info != nullptr);
      if (info->StoreImage != nullptr) {
        Check(vs.View->GetImageWidth(i) > 0 && vs.View->GetImageHeight(i) > 0);
      } else if (info->FileName.empty() && info->ID < 0) {
        if (S.Trace && !vs.Placeholders.count(info->Serial))
          std::fprintf(stderr, "  image %d (serial %llu) is empty\n", i,
                       static_cast<unsigned long long>(info->Serial));
        Check(vs.Placeholders.count(info->Serial) == 1);
      }
    }
  }
}

// A file a save left must read back with every image the view had.
void CheckReadsBack(const std::string& File, int Ext, int Images)
{
  const std::string ext = kSaveExt[Ext];
  if (ext == "ps") {
    Check(ReadAll(File).rfind("%!", 0) == 0);
    return;
  }
  if (ext == "pdf") {
    const std::string s = ReadAll(File);
    Check(s.rfind("%PDF", 0) == 0 && s.find("%%EOF") != std::string::npos);
    return;
  }
  TVavevOdMView view(nullptr);
  view.ThreadPoolSize = 0;
  TVavevOdMIO* mio = view.GetVavevOdMIO();
  try {
    mio->LoadFromFile(File);
  } catch (const Exception&) {
    Check(false);
  }
  if (gState->Trace)
    std::fprintf(stderr, "  %s reads back %d images (%s), %d saved\n", File.c_str(), view.GetImageCount(),
                 mio->LastErrorText().c_str(), Images);
  Check(!mio->Aborted);
  if (Images >= 0) Check(view.GetImageCount() == Images);
}

// The largest image of V's first 64, to keep saves of whatever the input decoded to cheap.
bool SmallImages(TVavevOdMView* V)
{
  for (int i = 0; i < std::min(V->GetImageCount(), 64); ++i)
    if (int64_t(V->GetImageWidth(i)) * V->GetImageHeight(i) > 128 * 128) return false;
  return V->GetImageCount() <= 64;
}

// The input's bytes would go to the media engine (unknown content, or an AVI its reader
// refuses), whose probing is slow: those loads are left out.
bool ReachesMediaEngine(const uint8_t* Data, size_t Size)
{
  TReadOnlyMemoryStream m(Data, int64_t(Size));
  const int32_t f = FindStreamFormat(&m);
  return f == ioUnknown || f == ioAVI;
}

// A load; Frames receives the frames a whole load adds (-1 when not known).
void Load(TState& S, TVavevOdMIO* MIO, int Slot, const uint8_t* Data, size_t Size, int& Frames)
{
  TArgs& a = *S.A;
  const int s = a.Pick(smCount);
  const bool fuzz = s != smAVI && a.U8() < 70 && !ReachesMediaEngine(Data, Size);
  const std::string file = fuzz ? World().Dir + "/f" + std::to_string(Slot) + "." + kExt[s] : SampleFile(s);
  if (fuzz) WriteFile(file, Data, Size);
  const std::string& sample = World().Samples[s];
  Frames = -1;
  auto stream = [&]() -> std::unique_ptr<TStream> {
    if (fuzz) return std::make_unique<TReadOnlyMemoryStream>(Data, int64_t(Size));
    return std::make_unique<TStringStream>(sample);
  };
  switch (a.Pick(8)) {
  case 0:
    MIO->LoadFromFile(file);
    if (!fuzz) Frames = World().Frames[s];
    break;
  case 1:
    MIO->LoadFromFileAuto(file);
    break;
  case 2: {
    int32_t f = a.U8() < 200 ? FindFileFormat(file, false) : a.EdgeInt();
    if (fuzz && f == ioAVI) f = ioGIF;
    MIO->LoadFromFileFormat(file, f);
    break;
  }
  case 3: {
    std::unique_ptr<TStream> st = stream();
    if (a.Bool()) st->SetPosition(a.U8() % 8);
    switch (a.Pick(4)) {
    case 0:
      MIO->LoadFromStreamGIF(st.get());
      break;
    case 1:
      MIO->LoadFromStreamTIFF(st.get());
      break;
    case 2:
      MIO->LoadFromStreamICO(st.get());
      break;
    default:
      MIO->LoadFromStreamDCX(st.get());
      break;
    }
    break;
  }
  case 4:
    switch (a.Pick(4)) {
    case 0:
      MIO->LoadFromFileGIF(file);
      break;
    case 1:
      MIO->LoadFromFileTIFF(file);
      break;
    case 2:
      MIO->LoadFromFileICO(file);
      break;
    default:
      MIO->LoadFromFileDCX(file);
      break;
    }
    break;
  case 5: {
    // A downloaded body; content that only the media engine might read is not handed over.
    TMemoryStream body;
    if (fuzz)
      body.Write(Data, int64_t(Size));
    else
      body.Write(sample.data(), int64_t(sample.size()));
    body.SetPosition(0);
    if (s == smAVI) break;
    static const char* const kTypes[] = {"image/gif", "image/tiff", "application/octet-stream", "",
                                         "text/html"};
    MIO->LoadDownloaded(body, kTypes[a.U8() % 5]);
    break;
  }
  case 6:
    MIO->LoadFromFileAVI(SampleFile(smAVI));
    break;
  default: {
    // Names that load nothing: blanks, a missing file, an address that is no http one, and an
    // http one on this machine where nothing listens.
    static const char* const kNames[] = {
        "", "   ", "/missing.gif", "/missing.tif", "ftp://x/y.gif", "http://127.0.0.1:1/x.gif"};
    const int n = a.Pick(6);
    const std::string name = n == 2 || n == 3 ? World().Dir + kNames[n] : kNames[n];
    if (a.Bool() && n >= 4)
      MIO->LoadFromURL(name);
    else
      MIO->LoadFromFile(name);
    break;
  }
  }
}

// A save; returns the target file ("" for a stream or a refused name) so that the caller can
// check it.
std::string Save(TState& S, TVavevOdMIO* MIO, int Slot, int Ext)
{
  TArgs& a = *S.A;
  const std::string target = Target(Slot, Ext);
  const std::string ext = kSaveExt[Ext];
  switch (a.Pick(4)) {
  case 0:
    MIO->SaveToFile(target);
    return target;
  case 1:
    if (ext == "gif")
      MIO->SaveToFileGIF(target);
    else if (ext == "tif" || ext == "tiff")
      MIO->SaveToFileTIFF(target);
    else if (ext == "dcx")
      MIO->SaveToFileDCX(target);
    else if (ext == "ps")
      MIO->SaveToFilePS(target);
    else if (ext == "pdf")
      MIO->SaveToFilePDF(target);
    else if (ext == "avi")
      MIO->SaveToFileAVI(target, a.Bool() ? "" : "DIB ");
    else
      MIO->SaveToFile(a.Bool() ? target : "  ");
    return target;
  case 2: {
    TMemoryStream m;
    if (a.Bool()) m.Write("junk", 4);
    switch (a.Pick(5)) {
    case 0:
      MIO->SaveToStreamGIF(&m);
      break;
    case 1:
      MIO->SaveToStreamTIFF(&m);
      break;
    case 2:
      MIO->SaveToStreamDCX(&m);
      break;
    case 3:
      MIO->SaveToStreamPS(&m);
      break;
    default:
      MIO->SaveToStreamPDF(&m);
      break;
    }
    return {};
  }
  default:
    // An AVI with a compressor no one knows: refused before anything is written.
    if (ext == "avi") {
      MIO->SaveToFileAVI(target, "zz\x01z");
      return target;
    }
    MIO->SaveToFile(target);
    return target;
  }
}

// The acquisition driver of the harness: a few small pages, described before or after their
// handler ran, at the ends of the ranges of their resolutions.
struct TFakeDevice
{
  static bool Acquire(TIEAcquireApi, bool, const TIEMIOPageHandler& Page, TProgressRec& Progress,
                      std::string& Error)
  {
    TState& S = *gState;
    TArgs& a = *S.A;
    const int pages = a.Pick(4);
    for (int i = 0; i < pages; ++i) {
      TIEBitmap b;
      const auto [w, h, f, seed] =
          std::tuple{1 + a.U8() % 12, 1 + a.U8() % 12, a.Bool() ? ie24RGB : ie1g, a.U8()};
      Paint(b, w, h, f, seed);
      TIOParamsVals info(nullptr);
      const bool described = a.Bool();
      info.WIDTH = b.GetWidth(), info.HEIGHT = b.GetHeight();
      info.SetDpiX(a.U8() < 200 ? 1 + a.U8() % 4 : a.EdgeInt());
      info.SetDpiY(a.U8() < 200 ? 1 + a.U8() % 4 : a.EdgeInt());
      info.BITSPERSAMPLE = b.GetBitCount() == 1 ? 1 : 8, info.SAMPLESPERPIXEL = b.GetBitCount() == 1 ? 1 : 3;
      TIOParamsVals* record = Page(&b, described ? &info : nullptr);
      if (record != nullptr && !described) {
        record->SetDpiX(info.DPIX);
        record->SetDpiY(info.DPIY);
      }
      if (Progress.Aborting != nullptr && *Progress.Aborting) {
        Error = "stopped";
        return false;
      }
    }
    return true;
  }
};

void Step(TState& S, const uint8_t* Data, size_t Size)
{
  TArgs& a = *S.A;
  const int op = a.Pick(14);
  const int slot = a.Pick(2);
  TSlot& sl = S.Slots[slot];
  if (S.Trace) std::fprintf(stderr, "step %d on component %d (%p)\n", op, slot, static_cast<void*>(sl.MIO));
  for (TSlot& s : S.Slots)
    s.SetAbort = false, s.ProgressCalls = 0;
  for (TViewSlot& v : S.Views)
    v.ChangeCalls = 0;
  S.Disturbed = false;
  switch (op) {
  case 0: { // make a component, take a view's own, or replace one
    const int how = a.Pick(3);
    if (how == 2) {
      const int v = a.Pick(2);
      if (S.Views[v].View == nullptr) break;
      TVavevOdMIO* own = S.Views[v].View->GetVavevOdMIO();
      if (own == S.Slots[1 - slot].MIO || own == sl.MIO) break;
      if (sl.OwnedBy < 0) FreeComponent(S, slot);
      sl.MIO = own;
      sl.Serial++;
      sl.OwnedBy = v;
      // Its records may have been edited by hand while it was in no slot: checked again once
      // attached anew.
      sl.Desynced = true;
      SetHandlers(S, slot);
      break;
    } else {
      if (sl.OwnedBy < 0) delete sl.MIO;
      EnsureForm(S);
      sl.MIO = new TVavevOdMIO(how == 1 ? S.Form.get() : nullptr);
      sl.Serial++;
      sl.OwnedBy = -1;
    }
    sl.Desynced = false;
    SetHandlers(S, slot);
    break;
  }
  case 1: { // attach
    if (sl.MIO == nullptr) break;
    switch (a.Pick(4)) {
    case 0:
    case 1:
      sl.MIO->SetAttachedMView(S.Views[a.Pick(2)].View);
      break;
    case 2:
      if (S.Single == nullptr) {
        EnsureForm(S);
        S.Single = new TVavevOdView(nullptr);
      }
      sl.MIO->SetAttachedMView(S.Single);
      break;
    default:
      sl.MIO->SetAttachedMView(nullptr);
      break;
    }
    sl.Desynced = false;
    break;
  }
  case 2: { // views made, freed, emptied
    const int v = a.Pick(2);
    switch (a.Pick(5)) {
    case 0:
    case 1:
      EnsureView(S, v);
      break;
    case 2:
      FreeView(S, v);
      break;
    case 3:
      if (S.Views[v].View != nullptr) S.Views[v].View->Clear();
      break;
    default:
      // The other kind of view goes: the components attached to it hear of it.
      delete std::exchange(S.Single, nullptr);
      break;
    }
    break;
  }
  case 3: { // the view's own list changed by the caller
    const int v = a.Pick(2);
    TVavevOdMView* view = S.Views[v].View;
    if (view == nullptr) break;
    const int n = view->GetImageCount();
    auto index = [&] { return a.U8() < 200 ? (n > 0 ? int(a.U8() % (n + 1)) : 0) : a.EdgeInt(); };
    switch (a.Pick(8)) {
    case 0:
      InsertPlaceholder(S, v, index());
      break;
    case 1: {
      // Appended, then given pixels (an empty entry until then: a handler of the append may
      // move it or add others).
      TIEBitmap b;
      const auto [w, h, f, seed] =
          std::tuple{1 + a.U8() % 12, 1 + a.U8() % 12, a.Bool() ? ie24RGB : ie8g, a.U8()};
      Paint(b, w, h, f, seed);
      const uint64_t serial = view->LastSerial() + 1;
      InsertPlaceholder(S, v, n);
      if (S.Views[v].View == view)
        for (int i = 0; i < view->GetImageCount(); ++i)
          if (view->ImageInfo(i)->Serial == serial) view->SetIEBitmap(i, &b);
      break;
    }
    case 2:
      view->DeleteImage(index());
      break;
    case 3:
      IE_DRAWN_CALL(view->MoveImage, index(), index());
      break;
    case 4:
      IE_DRAWN_CALL(view->SwapImages, index(), index());
      break;
    case 5:
      view->Sort([](int x, int y) { return (x * 7 % 5) - (y * 7 % 5); });
      break;
    case 6:
      view->SetSelectedItem(index());
      break;
    default:
      view->SelectAll();
      view->DeleteSelectedImages();
      break;
    }
    break;
  }
  case 4: { // handlers
    sl.OnProgressAct = THandlerAct(a.U8() % actCount);
    sl.OnFinishAct = THandlerAct(a.U8() % actCount);
    sl.OnAcquireAct = THandlerAct(a.U8() % actCount);
    sl.ProgressAt = a.U8() % 4;
    const int v = a.Pick(2);
    S.Views[v].OnChangeAct = THandlerAct(a.U8() % actCount);
    S.Views[v].ChangeAt = a.U8() % 4;
    if (S.Trace)
      std::fprintf(stderr,
                   "  progress act %d at call %d, finish act %d, acquire act %d; view %d change act %d\n",
                   int(sl.OnProgressAct), sl.ProgressAt, int(sl.OnFinishAct), int(sl.OnAcquireAct), v,
                   int(S.Views[v].OnChangeAct));
    SetHandlers(S, slot);
    break;
  }
  case 5: { // the record list and settings
    if (sl.MIO == nullptr) break;
    TVavevOdMIO* mio = sl.MIO;
    const int n = mio->GetParamsCount();
    auto index = [&] { return a.U8() < 200 ? (n > 0 ? int(a.U8() % (n + 1)) : 0) : a.EdgeInt(); };
    switch (a.Pick(9)) {
    case 0:
    case 1:
      if (TIOParamsVals* p = mio->GetParams(index())) SetEdgeParams(p, a);
      break;
    case 2:
      mio->InsertIOParam(index()), sl.Desynced = true;
      break;
    case 3:
      mio->RemoveIOParam(index()); // raises for an index outside the list
      sl.Desynced = true;
      break;
    case 4:
      IE_DRAWN_CALL(mio->MoveIOParams, index(), index());
      break;
    case 5:
      IE_DRAWN_CALL(mio->SwapIOParams, index(), index());
      break;
    case 6:
      mio->DuplicateCompressionInfo();
      break;
    case 7:
      mio->AutoAdjustDPI = a.Bool(), mio->FilteredAdjustDPI = a.Bool();
      mio->DefaultDitherMethod = TIEDitherMethod(a.U8() % 2);
      break;
    default: {
      const bool handled = a.Bool();
      mio->OnDoPreviews = [handled](TObject*, bool& Handled) { Handled = handled; };
      (void)IE_DRAWN_CALL(mio->DoPreviews, index(), TPreviewParams(a.U16()));
      if (S.Slots[slot].MIO == mio) mio->OnDoPreviews = nullptr;
      break;
    }
    }
    break;
  }
  case 6:
  case 7: { // a load
    if (sl.MIO == nullptr) break;
    TVavevOdMIO* mio = sl.MIO;
    const int serial = sl.Serial;
    auto* view = dynamic_cast<TVavevOdMView*>(mio->AttachedMView());
    const int viewSerial = view ? S.Views[ViewIndex(S, view)].Serial : 0;
    const int before = view ? view->GetImageCount() : 0;
    const auto pixels = Snapshot(view);
    int frames = -1;
    bool raised = false;
    try {
      Load(S, mio, slot, Data, Size, frames);
    } catch (const Exception& e) {
      raised = true;
      if (S.Trace) std::fprintf(stderr, "  raised: %s\n", e.what());
    }
    const bool alive = sl.MIO == mio && sl.Serial == serial;
    if (S.Trace && alive)
      std::fprintf(stderr, "  aborted %d, \"%s\"\n", int(mio->Aborted), mio->LastErrorText().c_str());
    // A load its progress handler cancelled reports it.
    // (Only its own cancel: a nested load of the same component clears the flag again.)
    if (alive && sl.SetAbort && !raised && sl.OnProgressAct == actAbort &&
        (sl.OnFinishAct == actNone || sl.OnFinishAct == actAbort))
      Check(mio->Aborted);
    // An undisturbed load says why it failed, adds its frames and changes no image it did not add.
    const int vi = ViewIndex(S, view);
    const bool viewAlive = vi >= 0 && S.Views[vi].Serial == viewSerial;
    if (alive && !raised && !S.Disturbed) {
      // (A stream load without a view returns at once, leaving the flag of before.)
      if (mio->Aborted && view != nullptr) Check(!mio->LastErrorText().empty());
      if (viewAlive && !mio->Aborted && frames >= 0 && mio->AttachedMView() == view)
        Check(view->GetImageCount() == before + frames);
    }
    if (viewAlive && !S.Disturbed) {
      for (const auto& [serial2, hash] : Snapshot(view))
        if (pixels.count(serial2)) Check(pixels.at(serial2) == hash);
    }
    break;
  }
  case 8: { // a save
    if (sl.MIO == nullptr) break;
    TVavevOdMIO* mio = sl.MIO;
    const int serial = sl.Serial;
    auto* view = dynamic_cast<TVavevOdMView*>(mio->AttachedMView());
    if (view != nullptr && !SmallImages(view)) break;
    const int images = view ? view->GetImageCount() : 0;
    const int ext = a.Pick(kSaveExtCount);
    const std::string target = Target(slot, ext);
    const bool existed = std::filesystem::exists(target);
    const std::string before = ReadAll(target);
    bool raised = false;
    try {
      (void)Save(S, mio, slot, ext);
    } catch (const Exception& e) {
      raised = true;
      if (S.Trace) std::fprintf(stderr, "  raised: %s\n", e.what());
    }
    const bool alive = sl.MIO == mio && sl.Serial == serial;
    if (S.Trace && alive)
      std::fprintf(stderr, "  aborted %d, \"%s\"\n", int(mio->Aborted), mio->LastErrorText().c_str());
    const bool changed = std::filesystem::exists(target) != existed || ReadAll(target) != before;
    if (alive && !S.Disturbed && (mio->Aborted || raised)) {
      Check(!changed); // cancelled or failed: the old file stays
    } else if (changed) {
      // Done, or interrupted: either the old file or a whole new one.
      CheckReadsBack(target, ext, alive && !S.Disturbed ? images : -1);
    }
    break;
  }
  case 9: { // the view's frames listed and loaded on demand, in the foreground and in threads
    const int v = a.Pick(2);
    TVavevOdMView* view = S.Views[v].View;
    if (view == nullptr) break;
    const int viewSerial = S.Views[v].Serial;
    const auto pixels = Snapshot(view);
    const int n = view->GetImageCount();
    auto index = [&] { return a.U8() < 200 ? (n > 0 ? int(a.U8() % (n + 1)) : 0) : a.EdgeInt(); };
    uint64_t written = 0; // the entry a load writes into
    switch (a.Pick(7)) {
    case 0: {
      const int s = a.Pick(smCount);
      if (s == smAVI) break; // its frames are counted by the media engine
      view->LoadFromFileOnDemand(SampleFile(s));
      break;
    }
    case 1:
      for (int k = 0, m = a.Pick(4); k <= m && S.Views[v].View == view; ++k)
        (void)view->ObtainImageNow(index());
      break;
    case 2:
      for (int k = 0, m = a.Pick(6); k <= m && S.Views[v].View == view; ++k) {
        const int i = index();
        if (i >= 0 && i < view->GetImageCount() && !view->ObtainImageThreaded(i))
          (void)view->ObtainImageNow(i);
      }
      if (S.Views[v].View == view && a.Bool()) view->ClearThreadsAndRequests(); // cancelled
      break;
    case 3: {
      const int i = index();
      if (const TIEImageInfo* info = view->ImageInfo(i)) {
        written = info->Serial;
        S.Views[v].Rewritten.insert(written);
      }
      (void)view->SetImageFromFile(i, SampleFile(a.Pick(smCount)));
      break;
    }
    case 4: {
      const int i = index();
      if (const TIEImageInfo* info = view->ImageInfo(i)) written = info->Serial;
      view->ReloadImage(i);
      break;
    }
    case 5: {
      const int s = a.Pick(smCount);
      if (s == smAVI) break;
      // The frames of a file listed as the open dialog lists them, after the view's own images.
      // (Each entry is named by its serial: a handler of the append may move it or add others.)
      for (int f = 0; f < World().Frames[s]; ++f) {
        const uint64_t serial = view->LastSerial() + 1;
        InsertPlaceholder(S, v, view->GetImageCount());
        if (S.Views[v].View != view) break;
        for (int i = 0; i < view->GetImageCount(); ++i)
          if (view->ImageInfo(i)->Serial == serial)
            view->SetImageFileName(i, SampleFile(s) + "::" + std::to_string(f));
      }
      break;
    }
    default:
      if (S.Views[v].View != nullptr) view->ClearThreadsAndRequests();
      break;
    }
    if (S.Views[v].View == view && S.Views[v].Serial == viewSerial && !S.Disturbed) {
      Settle(S); // the loads done
      if (S.Views[v].View == view)
        for (const auto& [serial2, hash] : Snapshot(view))
          if (pixels.count(serial2) && serial2 != written && !S.Views[v].Rewritten.count(serial2))
            Check(pixels.at(serial2) == hash);
    }
    break;
  }
  case 10: { // acquisition through the harness's driver
    if (sl.MIO == nullptr) break;
    TVavevOdMIO* mio = sl.MIO;
    switch (a.Pick(3)) {
    case 0:
      (void)mio->SelectAcquireSource(TIEAcquireApi(a.Pick(3)));
      break;
    case 1:
      (void)mio->AcquireOpen();
      break;
    default:
      (void)mio->Acquire(TIEAcquireApi(a.Pick(3)));
      break;
    }
    break;
  }
  case 11: { // reads and the update
    if (sl.MIO == nullptr) break;
    TVavevOdMIO* mio = sl.MIO;
    switch (a.Pick(3)) {
    case 0:
      mio->Update();
      break;
    case 1:
      Check(mio->GetParams(a.EdgeInt() | int(0x80000000u)) == nullptr);
      break;
    default:
      (void)mio->DoPrintPreviewDialog("mioops", a.Bool(), "");
      break;
    }
    break;
  }
  case 12: // the component freed by the caller while attached to anything
    if (sl.OwnedBy < 0)
      FreeComponent(S, slot);
    else {
      // A view's own component freed by the caller: the view makes another on request.
      delete sl.MIO;
      sl.MIO = nullptr;
      sl.Serial++;
      sl.OwnedBy = -1;
    }
    break;
  default: // a view freed while components are attached to it
    FreeView(S, a.Pick(2));
    break;
  }
}

} // namespace

// libFuzzer's entropic schedule weighs every feature of every run; a run here reaches thousands
// (a sequence of calls), and the weighing took a fifth to two fifths of the time (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  (void)World();
  static const bool trace = std::getenv("MIOOPS_TRACE") != nullptr;
  // No real scanner or camera is ever asked.
  IEMIOAcquire().SelectSource = [](TIEAcquireApi, std::string& Error) {
    Error = "no source here";
    return false;
  };
  IEMIOAcquire().Acquire = TFakeDevice::Acquire;
  IEMIOAcquire().Open = [](bool, const TIEMIOPageHandler&, const std::function<void()>&,
                           std::string& Error) -> void* {
    Error = "no session here";
    return nullptr;
  };
  IEMIOAcquire().Close = [](void*) {};
  TArgs a;
  a.P = data;
  a.N = size;
  a.Trace = trace;
  TState s;
  s.A = &a;
  s.Trace = trace;
  gState = &s;
  EnsureView(s, 0);
  s.Slots[0].MIO = new TVavevOdMIO(nullptr);
  s.Slots[0].MIO->SetAttachedMView(s.Views[0].View);
  for (int i = 0; i < 40 && !a.Empty(); ++i) {
    try {
      Step(s, data, size);
    } catch (const Exception& e) {
      if (trace) std::fprintf(stderr, "  step raised: %s\n", e.what());
    }
    Settle(s);
  }
  for (int k = 0; k < 2; ++k)
    if (s.Slots[k].OwnedBy < 0) FreeComponent(s, k);
  for (int v = 0; v < 2; ++v)
    FreeView(s, v);
  delete s.Single;
  s.Form.reset();
  gState = nullptr;
  return 0;
}
