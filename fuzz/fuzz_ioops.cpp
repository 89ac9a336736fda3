// Plays a sequence of the I/O component's public calls, taken from the bytes, on two components
// and the images they attach to (two bare images, a platform bitmap, an image control, a view):
// loads and saves of small valid files of several formats and of the input itself, through
// streams, buffers and files in a scratch folder, in the foreground and in worker threads,
// waited for with and without cancelling; attachments changed, dropped and made again, and
// images and components freed between steps, while a worker runs, or from the progress and
// finish handlers; handlers that load or save again on the same component, change the parameter
// record to the ends of its ranges, set Aborting or throw; detection, parameters-only reads and
// the previews hook. Nothing may crash or touch freed memory, and after every step each
// component's image must be whole, a refused call must have left the image as it was, no handler
// may run for a component that is gone, a cancelled save must leave its target as it was and a
// save that reports success must leave a file that reads back. IOOPS_TRACE=1 prints each step.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "fuzz/fuzzthreads.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/ui/application.h"
#include "platform/ui/controls.h"
#include "platform/ui/extctrls.h"

extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {

#define Check(Condition)                                                                                     \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "I/O invariant broken at line %d: %s\n", __LINE__, #Condition);                   \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (false)

using TArgs = TFuzzScript;

// The formats of the sample files, with the extension a file of each is saved under.
struct TSampleFormat
{
  TIEFileFormat Format;
  const char* Ext;
};
const TSampleFormat kFormats[] = {{ioBMP, "bmp"},  {ioPNG, "png"},   {ioJPEG, "jpg"}, {ioGIF, "gif"},
                                  {ioTIFF, "tif"}, {ioPCX, "pcx"},   {ioTGA, "tga"},  {ioPXM, "ppm"},
                                  {ioICO, "ico"},  {ioWBMP, "wbmp"}, {ioDCX, "dcx"},  {ioJ2K, "j2k"},
                                  {ioPS, "ps"},    {ioPDF, "pdf"}};
constexpr int kFormatCount = int(std::size(kFormats));
// PostScript and PDF are written only.
bool Readable(TIEFileFormat F)
{
  return F != ioPS && F != ioPDF;
}

// The scratch folder (per process) and the samples: each format's encoding of a small picture.
struct TWorld
{
  std::string Dir;
  std::vector<std::string> Samples; // by kFormats index, empty when the writer refused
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

const TWorld& World()
{
  static const TWorld w = [] {
    TWorld r;
    // In memory where the system has a memory file system: the saves and loads of every run go
    // through these files, and on a disk each save's write and replace cost a journal commit.
    std::error_code shm;
    const std::filesystem::path base =
        std::filesystem::is_directory("/dev/shm", shm) ? "/dev/shm" : std::filesystem::temp_directory_path();
    r.Dir = (base / ("ioops-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(r.Dir);
    // Private, as a runtime folder must be; removed when the process ends.
    std::filesystem::permissions(r.Dir, std::filesystem::perms::owner_all);
    static const std::string dir = r.Dir;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(dir, ec);
    });
    // Nothing the component does may reach the real home or configuration folders.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      setenv(v, r.Dir.c_str(), 1);
    TIEBitmap b;
    Paint(b, 9, 7, ie24RGB, 40);
    TVavevOdIO io(nullptr);
    io.SetAttachedIEBitmap(&b);
    for (const TSampleFormat& f : kFormats) {
      TStringStream s;
      try {
        io.SaveToStream(&s, f.Format);
      } catch (const Exception&) {
      }
      r.Samples.push_back(io.Aborting ? std::string() : s.DataString());
    }
    for (size_t i = 0; i < r.Samples.size(); ++i) {
      const std::string p = r.Dir + "/s." + kFormats[i].Ext;
      std::ofstream(p, std::ios::binary).write(r.Samples[i].data(), std::streamsize(r.Samples[i].size()));
    }
    return r;
  }();
  return w;
}

std::vector<uint8_t> FileBytes(const std::string& Path)
{
  std::ifstream in(Path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void WriteFile(const std::string& Path, const void* Data, size_t Size)
{
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(Data), std::streamsize(Size));
}

// Every row of B read in full, its sizes sane.
void Touch(TIEBitmap* B)
{
  Check(B != nullptr);
  Check(B->GetWidth() >= 0 && B->GetHeight() >= 0);
  if (B->IsEmpty()) return;
  const int64_t need = (int64_t(B->GetWidth()) * B->GetBitCount() + 7) / 8;
  Check(B->GetRowLen() >= need);
  // Each row read whole by one copy, which the sanitizer checks as one range (a loop over the
  // bytes had its every comparison traced).
  std::vector<uint8_t> row(static_cast<size_t>(need));
  volatile uint8_t last = 0;
  for (int y = 0; y < B->GetHeight(); ++y) {
    const auto* r = static_cast<const uint8_t*>(B->GetScanLine(y));
    Check(r != nullptr);
    std::memcpy(row.data(), r, size_t(need));
    last = row[size_t(need) - 1];
  }
  (void)last;
  if (B->GetHasAlphaChannel()) {
    TIEBitmap* a = B->GetAlphaChannel();
    Check(a->GetWidth() == B->GetWidth() && a->GetHeight() == B->GetHeight());
    Touch(a);
  }
}

// What a handler does when its event comes.
enum THandlerAct : uint8_t
{
  actNone,
  actLoadAgain,   // a load on the same component: refused from a progress event
  actSaveAgain,   // likewise a save
  actParams,      // the record's fields set to the ends of their ranges
  actAbort,       // Aborting set
  actThrow,       // the handler raises
  actFreeImage,   // the bare image the component works on deleted
  actFreeSelf,    // the component deleted (foreground only)
  actAttachOther, // the component attached to the other bare image
  actDetach,      // the component given an own image
  actOtherLoad,   // the other component loads into its own image
  actWait,        // WaitThreads on the component
  actCount
};

struct TState;

struct TSlot
{
  TVavevOdIO* IO = nullptr;
  // Handlers capture the slot and its serial: a handler of a component that is gone must not run.
  std::atomic<int> Serial{0};
  THandlerAct OnProgressAct = actNone, OnFinishAct = actNone;
  int ProgressAt = 1; // the progress call (1-based) at which the act happens; 0: every call
  std::atomic<int> ProgressCalls{0};
  // What the handlers did during the current step.
  std::atomic<bool> SetAbort{false}, Threw{false}, FreedSelf{false}, Refused{false};
};

struct TState
{
  TArgs* A = nullptr;
  TSlot Slots[2];
  TIEBitmap* Images[2] = {nullptr, nullptr};
  TBitmap* Platform = nullptr;
  TImage* Control = nullptr;
  std::unique_ptr<TCustomControl> Form;
  TVavevOdView* View = nullptr;
  // Handlers are not re-entered beyond a few levels (a finish handler that loads again).
  std::atomic<int> Depth{0};
  bool Trace = false;
};

std::string Target(int Index, int Fmt)
{
  return World().Dir + "/t" + std::to_string(Index) + "." + kFormats[Fmt].Ext;
}

std::string SampleFile(int Fmt)
{
  return World().Dir + "/s." + kFormats[Fmt].Ext;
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
    P->JPEG_QUALITY = A.EdgeInt();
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
    P->COLORMAPCOUNT = A.EdgeInt();
    break;
  }
}

// A bare image's description, to tell that a refused call left it as it was.
struct TShape
{
  TIEBitmap* Image;
  int W, H;
  TIEPixelFormat F;
  const void* Row0;
  bool operator==(const TShape&) const = default;
};
TShape ShapeOf(TIEBitmap* B)
{
  if (B == nullptr) return {nullptr, 0, 0, ienull, nullptr};
  return {B, B->GetWidth(), B->GetHeight(), B->GetPixelFormat(),
          B->GetHeight() > 0 ? B->GetScanLine(0) : nullptr};
}

// Finish handlers that start no other work leave the outcome of the operation alone.
bool Quiet(THandlerAct A)
{
  return A == actNone || A == actAbort || A == actParams || A == actWait;
}

bool OnWorker(TVavevOdIO* IO)
{
  return IO->IsInsideAsyncThreads();
}

void Act(TState& S, int Slot, int Serial, THandlerAct What, bool Progress)
{
  TSlot& sl = S.Slots[Slot];
  TVavevOdIO* io = sl.IO;
  Check(io != nullptr && sl.Serial == Serial); // never after the component went
  if (S.Depth > 2) return;
  struct TDepth
  {
    std::atomic<int>& D;
    explicit TDepth(std::atomic<int>& d) : D(d) { ++D; }
    ~TDepth() { --D; }
  } depth(S.Depth);
  const bool worker = OnWorker(io);
  switch (What) {
  case actNone:
    break;
  case actLoadAgain:
  case actSaveAgain: {
    const TShape before = ShapeOf(io->IEBitmap());
    const int fmt = (Serial + Slot) % kFormatCount;
    try {
      if (What == actLoadAgain && Readable(kFormats[fmt].Format))
        io->LoadFromFile(SampleFile(fmt));
      else if (What == actSaveAgain)
        io->SaveToFile(Target(Slot, fmt));
    } catch (const EInvalidOperation&) {
      // Refused (from a progress event above all): the image is as it was.
      Check(ShapeOf(io->IEBitmap()) == before);
      sl.Refused = sl.Refused || Progress;
    } catch (const Exception&) {
    }
    break;
  }
  case actParams: {
    // The handler's own edges, not the script's (a worker must not read the script).
    TIOParamsVals* p = io->Params();
    p->WIDTH = INT32_MAX, p->HEIGHT = INT32_MIN, p->BITSPERSAMPLE = 0, p->SAMPLESPERPIXEL = INT32_MAX;
    p->IMAGEINDEX = INT32_MIN, p->GIF_IMAGEINDEX = INT32_MAX, p->TIFF_IMAGEINDEX = -1,
    p->JPEG_QUALITY = INT32_MIN;
    p->COLORMAPCOUNT = INT32_MAX;
    break;
  }
  case actAbort:
    io->Aborting = true;
    sl.SetAbort = true;
    break;
  case actThrow:
    sl.Threw = true;
    throw Exception("a handler failed");
  case actFreeImage:
    // The bare image the operation works on, let go of by every component that names it (as a
    // caller does before freeing what it lent) and deleted under the running codec.
    for (int i = 0; i < 2; ++i)
      if (S.Images[i] != nullptr && io->IEBitmap() == S.Images[i]) {
        bool viewed = false;
        for (TSlot& s : S.Slots)
          viewed = viewed || (s.IO != nullptr && s.IO->AttachedVavevOd() != nullptr);
        if (worker && viewed) break; // the view is the interface thread's
        for (TSlot& s : S.Slots)
          if (s.IO != nullptr && s.IO->IEBitmap() == S.Images[i]) s.IO->SetAttachedVavevOd(nullptr);
        delete std::exchange(S.Images[i], nullptr);
      }
    break;
  case actFreeSelf:
    if (worker) break;
    sl.FreedSelf = true;
    sl.Serial++;
    sl.IO = nullptr;
    delete io;
    break;
  case actAttachOther:
    if (worker && io->AttachedVavevOd() != nullptr) break; // the view is the interface thread's
    for (int i = 0; i < 2; ++i)
      if (S.Images[i] != nullptr && io->IEBitmap() != S.Images[i]) {
        // From a worker only an image no other component is attached to.
        const TVavevOdIO* other = S.Slots[1 - Slot].IO;
        if (worker && other != nullptr && other->IEBitmap() == S.Images[i]) continue;
        io->SetAttachedIEBitmap(S.Images[i]);
        break;
      }
    break;
  case actDetach:
    if (!worker || io->AttachedVavevOd() == nullptr) io->SetAttachedVavevOd(nullptr);
    break;
  case actOtherLoad: {
    if (worker) break;
    TVavevOdIO* other = S.Slots[1 - Slot].IO;
    if (other == nullptr || other->ThreadsCount() > 0) break;
    const TShape before = ShapeOf(other->IEBitmap());
    try {
      other->LoadFromFile(SampleFile(Serial % 4));
    } catch (const EInvalidOperation& e) {
      const TShape after = ShapeOf(other->IEBitmap());
      if (S.Trace)
        std::fprintf(stderr,
                     "  refused (%s): %p %d x %d format %d row %p, before %p %d x %d format %d row %p\n",
                     e.what(), static_cast<void*>(after.Image), after.W, after.H, int(after.F), after.Row0,
                     static_cast<void*>(before.Image), before.W, before.H, int(before.F), before.Row0);
      if (S.Trace)
        std::fprintf(stderr, "  other: view %p bitmap %p control %p; this: view %p bitmap %p image %p\n",
                     static_cast<void*>(other->AttachedVavevOd()),
                     static_cast<void*>(other->AttachedBitmap()), static_cast<void*>(other->AttachedTImage()),
                     static_cast<void*>(io->AttachedVavevOd()), static_cast<void*>(io->AttachedBitmap()),
                     static_cast<void*>(io->IEBitmap()));
      // (Unless the other component's own handlers went on to other work.)
      const TSlot& o = S.Slots[1 - Slot];
      if (o.OnProgressAct == actNone && o.OnFinishAct == actNone) Check(after == before);
    } catch (const Exception&) {
    }
    break;
  }
  case actWait:
    io->WaitThreads(Serial & 1);
    break;
  default:
    break;
  }
}

void SetHandlers(TState& S, int Slot)
{
  TSlot& sl = S.Slots[Slot];
  TVavevOdIO* io = sl.IO;
  if (io == nullptr) return;
  const int serial = sl.Serial;
  TState* st = &S;
  io->OnProgress = nullptr;
  io->OnFinishWork = nullptr;
  if (sl.OnProgressAct != actNone || S.A->Bool())
    io->OnProgress = [st, Slot, serial](TObject*, int) {
      TSlot& s = st->Slots[Slot];
      Check(s.IO != nullptr && s.Serial == serial);
      const int n = ++s.ProgressCalls;
      if (s.ProgressAt == 0 || n == s.ProgressAt) Act(*st, Slot, serial, s.OnProgressAct, true);
    };
  if (sl.OnFinishAct != actNone || S.A->Bool())
    io->OnFinishWork = [st, Slot, serial](TObject*) {
      TSlot& s = st->Slots[Slot];
      Check(s.IO != nullptr && s.Serial == serial);
      Act(*st, Slot, serial, s.OnFinishAct, false);
    };
}

void EnsureView(TState& S)
{
  if (S.View != nullptr) return;
  EnsureApplication();
  if (!S.Form) {
    S.Form = std::make_unique<TCustomControl>(nullptr);
    S.Form->SetBounds(0, 0, 200, 150);
  }
  S.View = new TVavevOdView(nullptr);
  if (S.A->Bool()) {
    // With a window, a worker's reports reach the view as posted messages.
    S.View->SetParent(S.Form.get());
    S.View->SetBounds(0, 0, 120, 90);
  }
  Paint(*S.View->GetIEBitmap(), 11, 6, ie24RGB, 3);
}

void EnsureControl(TState& S)
{
  if (S.Control != nullptr) return;
  EnsureApplication();
  S.Control = new TImage(nullptr);
  S.Control->Picture()->Bitmap()->Recreate(8, 5, pf24bit);
}

// Lets go of every reference the components hold to O (a bare image or the platform bitmap),
// as a caller must before freeing what it lent.
void DetachFrom(TState& S, const void* O, int FreedIndex)
{
  for (TSlot& sl : S.Slots) {
    TVavevOdIO* io = sl.IO;
    if (io == nullptr) continue;
    const bool names = io->IEBitmap() == O || io->AttachedBitmap() == O ||
                       (FreedIndex < 0 && io->IEBitmap() && io->IEBitmap()->Location() == ieTBitmap &&
                        io->IEBitmap()->GetVclBitmap() == O);
    if (names) io->SetAttachedVavevOd(nullptr);
  }
}

// After each step every component's image must be whole, and no worker may be left.
void Settle(TState& S)
{
  if (S.View != nullptr && S.View->Parent() != nullptr) Application->ProcessMessages();
  for (TSlot& sl : S.Slots)
    if (sl.IO != nullptr) {
      Check(sl.IO->ThreadsCount() == 0);
      Touch(sl.IO->IEBitmap());
    }
  for (TIEBitmap* b : S.Images)
    if (b != nullptr) Touch(b);
  if (S.View != nullptr) Touch(S.View->GetIEBitmap());
}

// A load: the source and the call drawn; Streams keeps the streams a worker reads until the
// step waits for it.
void Load(TState& S, TVavevOdIO* IO, int Slot, std::vector<std::unique_ptr<TStream>>& Streams,
          const uint8_t* Data, size_t Size)
{
  TArgs& a = *S.A;
  const int fmt = a.Pick(kFormatCount);
  const std::string& sample = World().Samples[fmt];
  const bool fuzz = a.U8() < 60;
  const std::string file =
      fuzz ? World().Dir + "/f" + std::to_string(Slot) + "." + kFormats[fmt].Ext : SampleFile(fmt);
  if (fuzz) WriteFile(file, Data, Size);
  auto stream = [&]() -> TStream* {
    Streams.push_back(fuzz ? std::unique_ptr<TStream>(new TReadOnlyMemoryStream(Data, int64_t(Size)))
                           : std::unique_ptr<TStream>(new TStringStream(sample)));
    return Streams.back().get();
  };
  switch (a.Pick(9)) {
  case 0:
    IO->LoadFromFile(file);
    break;
  case 1:
    IO->LoadFromFileAuto(file);
    break;
  case 2:
    IO->LoadFromFileFormat(file, a.U8() < 200 ? kFormats[fmt].Format : a.EdgeInt());
    break;
  case 3:
    IO->LoadFromStream(stream());
    break;
  case 4:
    IO->LoadFromStreamFormat(stream(), a.U8() < 200 ? kFormats[fmt].Format : a.EdgeInt());
    break;
  case 5:
    if (fuzz)
      IO->LoadFromBuffer(Data, int32_t(Size), a.Bool() ? 0 : kFormats[fmt].Format);
    else {
      // A size at the ends of the range, but never one past the block (that is the caller's lie).
      const int32_t n =
          a.U8() < 200 ? int32_t(sample.size()) : std::min<int32_t>(a.EdgeInt(), int32_t(sample.size()));
      IO->LoadFromBuffer(sample.data(), n, 0);
    }
    break;
  case 6:
    IO->LoadFromFileGIF(file);
    break;
  case 7:
    IO->LoadFromStreamTIFF(stream());
    break;
  default:
    IO->LoadFromFile(World().Dir + (a.Bool() ? "/missing.png" : "/noext"));
    break;
  }
}

// A save; returns the target file ("" for a stream) so that the caller can check it.
// The format a save writes: the icon writer quantizes every image at a fixed high cost, so icons
// are covered by the loads only.
int SaveFormat(TArgs& A)
{
  const int f = A.Pick(kFormatCount);
  return kFormats[f].Format == ioICO ? 0 : f;
}

std::string Save(TState& S, TVavevOdIO* IO, int Slot, std::vector<std::unique_ptr<TStream>>& Streams, int Fmt)
{
  TArgs& a = *S.A;
  const std::string target = Target(Slot, Fmt);
  switch (a.Pick(4)) {
  case 0:
    IO->SaveToFile(target);
    return target;
  case 1:
    IO->SaveToFileFormat(target, a.U8() < 220 ? kFormats[Fmt].Format : a.EdgeInt());
    return target;
  case 2:
    Streams.push_back(std::make_unique<TMemoryStream>());
    IO->SaveToStream(Streams.back().get(), a.U8() < 220 ? kFormats[Fmt].Format : a.EdgeInt());
    return {};
  default:
    Streams.push_back(std::make_unique<TMemoryStream>());
    IO->SaveToStreamPNG(Streams.back().get());
    return {};
  }
}

// A file a save left must read back (PostScript and PDF are only written).
void CheckReadsBack(const std::string& Target, int Fmt)
{
  if (!Readable(kFormats[Fmt].Format)) return;
  TIEBitmap back;
  TVavevOdIO reader(nullptr);
  reader.SetAttachedIEBitmap(&back);
  try {
    reader.LoadFromFileAuto(Target);
  } catch (const Exception&) {
    Check(false);
  }
  Check(!reader.Aborting);
}

void Step(TState& S, const uint8_t* Data, size_t Size)
{
  TArgs& a = *S.A;
  const int op = a.Pick(14);
  const int slot = a.Pick(2);
  TSlot& sl = S.Slots[slot];
  if (S.Trace) std::fprintf(stderr, "step %d on component %d (%p)\n", op, slot, static_cast<void*>(sl.IO));
  for (TSlot& s : S.Slots)
    s.SetAbort = s.Threw = s.FreedSelf = s.Refused = false, s.ProgressCalls = 0;
  std::vector<std::unique_ptr<TStream>> streams;
  switch (op) {
  case 0: { // make a component, or replace one
    delete sl.IO;
    sl.IO = new TVavevOdIO(nullptr);
    sl.Serial++;
    break;
  }
  case 1: { // attach
    if (sl.IO == nullptr) break;
    TVavevOdIO* io = sl.IO;
    switch (a.Pick(8)) {
    case 0:
      io->SetAttachedIEBitmap(S.Images[a.Pick(2)]);
      break;
    case 1:
      if (S.Images[0] != nullptr) io->SetIEBitmap(S.Images[0]);
      break;
    case 2:
      io->SetAttachedBitmap(a.Bool() ? S.Platform : nullptr);
      break;
    case 3:
      if (S.Platform != nullptr) io->SetBitmap(S.Platform);
      break;
    case 4:
      if (a.Bool()) EnsureControl(S);
      io->SetTImage(a.Bool() ? S.Control : nullptr);
      break;
    case 5:
      if (a.Bool()) EnsureView(S);
      io->SetAttachedVavevOd(a.Bool() ? S.View : nullptr);
      break;
    case 6:
      io->SetAttachedIEBitmap(nullptr);
      break;
    default:
      io->SetAttachedVavevOd(nullptr);
      break;
    }
    break;
  }
  case 2: { // make or remake the images
    switch (a.Pick(4)) {
    case 0:
    case 1: {
      const int i = a.Pick(2);
      if (S.Images[i] == nullptr) S.Images[i] = new TIEBitmap();
      static const TIEPixelFormat kFormatsOf[] = {ie24RGB, ie8g, ie8p, ie1g, ie16g, ie48RGB};
      try {
        const auto [w, h, f, seed] =
            std::tuple{1 + a.U8() % 24, 1 + a.U8() % 24, kFormatsOf[a.U8() % 6], a.U8()};
        Paint(*S.Images[i], w, h, f, seed);
      } catch (const Exception&) {
      }
      break;
    }
    case 2:
      if (S.Platform == nullptr) S.Platform = new TBitmap();
      IE_DRAWN_CALL(S.Platform->Recreate, 1 + a.U8() % 20, 1 + a.U8() % 20, a.Bool() ? pf24bit : pf8bit);
      break;
    default:
      EnsureView(S);
      break;
    }
    break;
  }
  case 3: { // free an image, or what holds one
    switch (a.Pick(4)) {
    case 0:
    case 1: {
      const int i = a.Pick(2);
      if (S.Images[i] == nullptr) break;
      DetachFrom(S, S.Images[i], i);
      delete std::exchange(S.Images[i], nullptr);
      break;
    }
    case 2:
      if (S.Platform == nullptr) break;
      DetachFrom(S, S.Platform, -1);
      delete std::exchange(S.Platform, nullptr);
      break;
    default:
      // The control and the view tell the components themselves.
      if (a.Bool())
        delete std::exchange(S.Control, nullptr);
      else
        delete std::exchange(S.View, nullptr);
      break;
    }
    break;
  }
  case 4: { // handlers
    sl.OnProgressAct = THandlerAct(a.U8() % actCount);
    sl.OnFinishAct = THandlerAct(a.U8() % actCount);
    sl.ProgressAt = a.U8() % 4;
    if (S.Trace)
      std::fprintf(stderr, "  progress act %d at call %d, finish act %d\n", int(sl.OnProgressAct),
                   sl.ProgressAt, int(sl.OnFinishAct));
    SetHandlers(S, slot);
    break;
  }
  case 5: { // parameters and settings
    if (sl.IO == nullptr) break;
    TVavevOdIO* io = sl.IO;
    switch (a.Pick(6)) {
    case 0:
    case 1:
      SetEdgeParams(io->Params(), a);
      break;
    case 2:
      io->AutoAdjustDPI = a.Bool(), io->FilteredAdjustDPI = a.Bool();
      break;
    case 3:
      io->StreamHeaders = a.Bool();
      break;
    case 4:
      io->SetNativePixelFormat(a.Bool());
      break;
    default:
      io->SetReBackground(TColor(a.U32()));
      io->SetDefaultDitherMethod(TIEDitherMethod(a.U8() % 2));
      break;
    }
    break;
  }
  case 6:
  case 7: { // a load in the foreground
    if (sl.IO == nullptr) break;
    TVavevOdIO* io = sl.IO;
    const int serial = sl.Serial;
    io->AsyncMode = false;
    // A mark the load replaces when it reads anything (loads of unknown content report nothing).
    constexpr int32_t kUnread = -7;
    io->Params()->WIDTH = kUnread;
    bool raised = false;
    try {
      Load(S, io, slot, streams, Data, Size);
    } catch (const Exception&) {
      raised = true;
    }
    const bool alive = sl.IO == io && sl.Serial == serial;
    // A load its progress handler cancelled reports it (unless the finish handler went on to
    // other work, which starts afresh).
    if (alive && sl.SetAbort && !raised && Quiet(sl.OnFinishAct)) Check(io->Aborting);
    // A load that succeeded undisturbed describes the image it made.
    if (alive && !raised && !io->Aborting && io->Params()->WIDTH != kUnread && !io->AutoAdjustDPI &&
        sl.OnProgressAct == actNone && sl.OnFinishAct == actNone) {
      TIEBitmap* b = io->IEBitmap();
      if (S.Trace)
        std::fprintf(stderr, "  loaded %d x %d, the record says %d x %d\n", b->GetWidth(), b->GetHeight(),
                     io->Params()->WIDTH, io->Params()->HEIGHT);
      Check(b->GetWidth() == io->Params()->WIDTH && b->GetHeight() == io->Params()->HEIGHT);
    }
    break;
  }
  case 8: { // a save in the foreground
    if (sl.IO == nullptr) break;
    TVavevOdIO* io = sl.IO;
    const int serial = sl.Serial;
    io->AsyncMode = false;
    const int fmt = SaveFormat(a);
    const std::vector<uint8_t> before = FileBytes(Target(slot, fmt));
    if (S.Trace)
      std::fprintf(stderr, "  saving %d x %d format %d, location %d\n", io->IEBitmap()->GetWidth(),
                   io->IEBitmap()->GetHeight(), int(io->IEBitmap()->GetPixelFormat()),
                   int(io->IEBitmap()->Location()));
    std::string target;
    bool raised = false;
    try {
      target = Save(S, io, slot, streams, fmt);
    } catch (const Exception&) {
      raised = true;
    }
    if (target.empty()) break;
    const bool alive = sl.IO == io && sl.Serial == serial;
    const bool quiet = Quiet(sl.OnFinishAct);
    if (alive && sl.SetAbort && !raised && quiet) Check(io->Aborting);
    // A finish handler that sets Aborting (itself or through WaitThreads) does so after the new
    // file took its name.
    const bool finishKeepsAborting = sl.OnFinishAct == actNone || sl.OnFinishAct == actParams;
    if (alive && !raised && finishKeepsAborting && io->Aborting) {
      Check(FileBytes(target) == before); // cancelled or failed: the old file stays
    } else if (alive && !raised && sl.OnProgressAct == actNone && sl.OnFinishAct == actNone) {
      CheckReadsBack(target, fmt); // done: the new file is whole
    } else if (FileBytes(target) != before) {
      CheckReadsBack(target, fmt); // interrupted: either the old file or a whole new one
    }
    break;
  }
  case 9:
  case 10: { // in worker threads, waited for or cancelled, maybe the component freed meanwhile
    const int n = op == 10 ? 2 : 1;
    TVavevOdIO* started[2] = {nullptr, nullptr};
    for (int k = 0; k < n; ++k) {
      const int s = n == 2 ? k : slot;
      TVavevOdIO* io = S.Slots[s].IO;
      if (io == nullptr) continue;
      // Two workers never share an image: the second one runs only on another.
      if (k == 1 && started[0] != nullptr && started[0]->IEBitmap() == io->IEBitmap()) continue;
      if (k == 1 && S.View != nullptr && io->AttachedVavevOd() == S.View && started[0] &&
          started[0]->AttachedVavevOd() == S.View)
        continue;
      io->AsyncMode = true;
      try {
        if (a.Bool()) {
          Load(S, io, s, streams, Data, Size);
        } else {
          Save(S, io, s, streams, SaveFormat(a));
        }
      } catch (const Exception&) {
      }
      // A call that ran in the foreground may have had its handler delete the component.
      if (S.Slots[s].IO == io) started[k] = io;
    }
    const int meanwhile = a.Pick(5);
    for (int k = 0; k < 2; ++k) {
      TVavevOdIO* io = started[k];
      if (io == nullptr) continue;
      const int s = n == 2 ? k : slot;
      switch (meanwhile) {
      case 0:
        io->WaitThreads(false);
        break;
      case 1:
        io->WaitThreads(true);
        Check(io->Aborting);
        break;
      case 2:
        io->Aborting = true;
        io->WaitThreads(false);
        break;
      case 3: // freed while its worker runs: the destructor waits for it, and its handlers may
              // run until then
        delete io;
        S.Slots[s].Serial++;
        S.Slots[s].IO = nullptr;
        break;
      default:
        (void)io->ThreadsCount();
        io->WaitThreads(a.Bool());
        break;
      }
      if (S.Slots[s].IO != nullptr) S.Slots[s].IO->AsyncMode = false;
    }
    break;
  }
  case 11: { // detection and parameters-only reads
    const int fmt = a.Pick(kFormatCount);
    const bool fuzz = a.Bool();
    const std::string file = fuzz ? World().Dir + "/p." + kFormats[fmt].Ext : SampleFile(fmt);
    if (fuzz) WriteFile(file, Data, Size);
    TReadOnlyMemoryStream m(fuzz ? static_cast<const void*>(Data) : World().Samples[fmt].data(),
                            fuzz ? int64_t(Size) : int64_t(World().Samples[fmt].size()));
    switch (a.Pick(6)) {
    case 0:
      (void)FindFileFormat(file, a.Bool());
      break;
    case 1: {
      const int64_t p = m.Position();
      (void)FindStreamFormat(&m);
      Check(m.Position() == p);
      break;
    }
    default: {
      if (sl.IO == nullptr) break;
      TVavevOdIO* io = sl.IO;
      const TShape before = ShapeOf(io->IEBitmap());
      try {
        switch (a.Pick(4)) {
        case 0:
          io->ParamsFromFile(file);
          break;
        case 1:
          io->ParamsFromFileFormat(file, a.U8() < 200 ? kFormats[fmt].Format : a.EdgeInt());
          break;
        case 2:
          io->ParamsFromStream(&m);
          break;
        default:
          io->ParamsFromStreamFormat(&m, a.U8() < 200 ? kFormats[fmt].Format : a.EdgeInt());
          break;
        }
      } catch (const Exception&) {
      }
      (void)before;
      break;
    }
    }
    break;
  }
  case 12: { // previews hook, consistency, update, parameter reads
    if (sl.IO == nullptr) break;
    TVavevOdIO* io = sl.IO;
    switch (a.Pick(5)) {
    case 0: {
      const bool handled = a.Bool();
      io->OnDoPreviews = [handled](TObject*, bool& Handled) { Handled = handled; };
      if (handled) (void)io->DoPreviews(TPreviewParams(a.U16()));
      io->OnDoPreviews = nullptr;
      break;
    }
    case 1:
      (void)io->MakeConsistentBitmap({});
      break;
    case 2:
      io->Update();
      break;
    case 3: {
      TVavevOdIO* other = S.Slots[1 - slot].IO;
      io->AssignParams(other != nullptr ? static_cast<TObject*>(other) : nullptr);
      break;
    }
    default: {
      (void)io->GetBitmap(), (void)io->GetReBackground(), (void)io->GetNativePixelFormat();
      int32_t w = 0, h = 0;
      if (io->GetAttachedBitmapSize(w, h)) Check(w >= 0 && h >= 0);
      break;
    }
    }
    break;
  }
  default: { // the component freed by the caller while attached to anything
    delete std::exchange(sl.IO, nullptr);
    sl.Serial++;
    break;
  }
  }
}

} // namespace

// libFuzzer's entropic schedule weighs every feature of every run; a run here reaches thousands
// (a sequence of calls), and the weighing took a fifth to two fifths of the time (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  FuzzSetBandThreads(size);
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  (void)World();
  static const bool trace = std::getenv("IOOPS_TRACE") != nullptr;
  TArgs a;
  a.P = data;
  a.N = size;
  a.Trace = trace;
  TState s;
  s.A = &a;
  s.Trace = trace;
  s.Images[0] = new TIEBitmap();
  const auto [w, h, seed] = std::tuple{1 + a.U8() % 16, 1 + a.U8() % 16, a.U8()};
  Paint(*s.Images[0], w, h, ie24RGB, seed);
  for (TSlot& sl : s.Slots) {
    sl.IO = new TVavevOdIO(nullptr);
    sl.IO->SetAttachedIEBitmap(s.Images[0]);
  }
  s.Slots[1].IO->SetAttachedVavevOd(nullptr);
  for (int i = 0; i < 40 && !a.Empty(); ++i) {
    try {
      Step(s, data, size);
    } catch (const Exception&) {
    }
    Settle(s);
  }
  for (TSlot& sl : s.Slots) {
    delete std::exchange(sl.IO, nullptr);
    sl.Serial++;
  }
  delete s.View;
  delete s.Control;
  delete s.Platform;
  for (TIEBitmap* b : s.Images)
    delete b;
  s.Form.reset();
  return 0;
}
