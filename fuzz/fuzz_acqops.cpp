// Plays a sequence of acquisition calls, taken from the bytes, against the scripted TWAIN source
// manager and a scripted WIA device (never a real scanner, camera or video device): two I/O
// components and a multi-image one acquire into bare images, a view and a thumbnail view,
// modally, in a worker and through modeless sessions the source may close itself; a WIA object
// of its own transfers, reads and writes properties and walks its item tree. The source's pages,
// failures and capabilities change between steps, settings are set to the ends of their ranges,
// and the handlers of pages, progress and finish free the target image, the component or the
// view, acquire again, close the session, cancel or throw. Nothing may crash or touch freed
// memory, and after every step each image must be whole, a setting must read back as set (or be
// refused leaving the old value), and an acquisition that failed undisturbed must have left its
// image as it was. ACQOPS_TRACE=1 prints each step.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <unistd.h>

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "imaging/acquire/iedshow.h"
#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwainparams.h"
#include "imaging/acquire/iewia.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "imaging/view/vavevodview.h"
#include "platform/rtl/exceptions.h"
#include "platform/system/acquire/wia.h"
#include "platform/ui/application.h"
#include "tests/acquire/fake_dsm.h"
#include "tests/dshow/dshow_fakes.h"

extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

namespace {

#define Check(Condition)                                                                                     \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "acquisition invariant broken at line %d: %s\n", __LINE__, #Condition);           \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (false)

using TArgs = TFuzzScript;

// ---- a scripted WIA device: a root folder with image items whose transfers give memory bitmaps

struct TScriptItem : IAcqItem
{
  uint32_t Type = WiaItemTypeImage;
  std::vector<std::shared_ptr<IAcqItem>> Kids;
  std::map<uint32_t, TAcqValue> Props;
  std::vector<std::vector<uint8_t>> Pages;
  int32_t Result = ACQ_S_OK;
  bool Fails = false; // property and command calls fail

  uint32_t ItemType() override { return Type; }
  std::vector<std::shared_ptr<IAcqItem>> Children() override { return Kids; }
  bool ReadProperty(uint32_t Id, TAcqValue& V) override
  {
    auto it = Props.find(Id);
    if (Fails || it == Props.end()) return false;
    V = it->second;
    return true;
  }
  bool WriteProperty(uint32_t Id, const TAcqValue& V) override
  {
    if (Fails) return false;
    Props[Id] = V;
    return true;
  }
  bool PropertyAttributes(uint32_t, uint32_t& Flags, TAcqValue& V) override
  {
    Flags = 0x1 | 0x2 | 0x10;
    V = TAcqValue::OfInt(3);
    return !Fails;
  }
  bool DeviceCommand(const TAcqGUID&, std::shared_ptr<IAcqItem>&) override { return !Fails; }
  bool DeleteItem() override { return !Fails; }
  int32_t GetBandedData(IAcqDataCallback* C) override
  {
    for (size_t p = 0; p < Pages.size(); ++p) {
      uint8_t h[28] = {28};
      std::memcpy(h + 4, &WiaImgFmt_MEMORYBMP, 16);
      if (C->BandedDataCallback(IT_MSG_DATA_HEADER, 0, 0, 0, 28, h) != ACQ_S_OK) return ACQ_S_FALSE;
      for (size_t at = 0; at < Pages[p].size(); at += 11)
        if (C->BandedDataCallback(IT_MSG_DATA, 0, int32_t(at * 100 / Pages[p].size()), 0,
                                  int32_t(std::min<size_t>(11, Pages[p].size() - at)),
                                  Pages[p].data() + at) != ACQ_S_OK)
          return ACQ_S_FALSE;
      if (p + 1 < Pages.size()) C->BandedDataCallback(IT_MSG_NEW_PAGE, 0, 100, 0, 0, nullptr);
    }
    C->BandedDataCallback(IT_MSG_TERMINATION, 0, 100, 0, 0, nullptr);
    return Result;
  }
};

struct TScriptManager : IAcqDeviceManager
{
  std::vector<TAcqDeviceEntry> Devices;
  std::shared_ptr<TScriptItem> Root = std::make_shared<TScriptItem>();
  std::vector<TAcqDeviceEntry> EnumDevices() override { return Devices; }
  std::shared_ptr<IAcqItem> CreateDevice(const std::string&) override
  {
    return Devices.empty() ? nullptr : Root;
  }
  void SetEventSink(std::function<void(const TAcqGUID&)>) override {}
};

// A bottom-up 24-bit memory bitmap of W x H (the header may claim other sizes).
std::vector<uint8_t> Dib(int32_t W, int32_t H, int32_t ClaimW, int32_t ClaimH, uint16_t Bits)
{
  const size_t stride = (size_t(std::max(W, 0)) * 3 + 3) / 4 * 4;
  std::vector<uint8_t> d(40 + stride * size_t(std::max(H, 0)), 0x5A);
  const int32_t h[3] = {40, ClaimW, ClaimH};
  std::memcpy(d.data(), h, 12);
  d[12] = 1;
  std::memcpy(&d[14], &Bits, 2);
  std::memset(&d[16], 0, 24);
  return d;
}

// ---- the harness's world

// Every row of B read in full, its sizes sane.
void Touch(TIEBitmap* B)
{
  Check(B != nullptr);
  Check(B->GetWidth() >= 0 && B->GetHeight() >= 0);
  if (B->IsEmpty()) return;
  const int64_t need = (int64_t(B->GetWidth()) * B->GetBitCount() + 7) / 8;
  Check(B->GetRowLen() >= need);
  volatile uint8_t sum = 0;
  for (int y = 0; y < B->GetHeight(); ++y) {
    const auto* r = static_cast<const uint8_t*>(B->GetScanLine(y));
    Check(r != nullptr);
    for (int64_t x = 0; x < need; ++x)
      sum = sum + r[x];
  }
}

struct TShape
{
  TIEBitmap* Image;
  int W, H;
  TIEPixelFormat F;
  uint32_t Sum;
  bool operator==(const TShape&) const = default;
};
TShape ShapeOf(TIEBitmap* B)
{
  if (B == nullptr) return {nullptr, 0, 0, ienull, 0};
  uint32_t sum = 0;
  const int64_t need = (int64_t(B->GetWidth()) * B->GetBitCount() + 7) / 8;
  for (int y = 0; y < B->GetHeight(); ++y) {
    const auto* r = static_cast<const uint8_t*>(B->GetScanLine(y));
    for (int64_t x = 0; x < need; ++x)
      sum = sum * 31 + r[x];
  }
  return {B, B->GetWidth(), B->GetHeight(), B->GetPixelFormat(), sum};
}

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

// What a handler does when its event comes.
enum TAct : uint8_t
{
  actNone,
  actHandled,   // a page handler keeps the page (sets Handled)
  actAbort,     // Aborting set / the progress answers stop
  actThrow,     // the handler raises
  actFreeImage, // the bare image the component works on deleted
  actFreeSelf,  // the component deleted
  actAcquire,   // an acquisition again on the same component
  actClose,     // the modeless session closed
  actFreeView,  // the view deleted
  actCount
};

struct TSlot
{
  TVavevOdIO* IO = nullptr;
  int Serial = 0;
  TAct OnPage = actNone, OnProgress = actNone, OnFinish = actNone;
  bool Acted = false; // a handler did something during the step
};

struct TState
{
  TArgs* A = nullptr;
  bool Trace = false;
  TFakeDSM* Dsm = nullptr;
  std::shared_ptr<TScriptManager> Wia;
  TSlot Slots[2];
  TIEBitmap* Images[2] = {nullptr, nullptr};
  TVavevOdView* View = nullptr;
  TVavevOdMView* MView = nullptr;
  TVavevOdMIO* MIO = nullptr;
  int MIOSerial = 0;
  TAct MIOOnPage = actNone;
  TIEWia* Own = nullptr; // a WIA object of its own
  int OwnSerial = 0;
  TAct OwnOnPage = actNone, OwnOnProgress = actNone;
  // A media graph over a file, on the scripted engine (no device is listed or opened).
  std::unique_ptr<TIEDirectShow> Show;
  TFakeGraphLog ShowLog;
  TFakeGraph* ShowGraph = nullptr;
  int Depth = 0;
  // Acquisitions started from handlers during the step: a few, or nested transfers multiply.
  int Nested = 0;
};

// A camera without events is polled for seconds; the scripted one is polled briefly.
void ShortPolls(TIEWia* W)
{
  W->PollCount = 3;
  W->PollMs = 1;
}

void EnsureView(TState& S)
{
  if (S.View != nullptr) return;
  EnsureApplication();
  S.View = new TVavevOdView(nullptr);
  Paint(*S.View->GetIEBitmap(), 7, 5, ie24RGB, 9);
}

void EnsureMView(TState& S)
{
  if (S.MView != nullptr) return;
  EnsureApplication();
  S.MView = new TVavevOdMView(nullptr);
}

// Lets go of every reference the components hold to the bare image I, then frees it.
void FreeImage(TState& S, int I)
{
  if (S.Images[I] == nullptr) return;
  for (TSlot& sl : S.Slots)
    if (sl.IO != nullptr && sl.IO->IEBitmap() == S.Images[I]) sl.IO->SetAttachedVavevOd(nullptr);
  if (S.Own != nullptr && S.Own->TargetBitmap == S.Images[I]) S.Own->TargetBitmap = nullptr;
  delete std::exchange(S.Images[I], nullptr);
}

// The caller frees a component: its destructor waits for a worker still running, whose
// handlers may run until then.
void FreeSlot(TState& S, int I)
{
  TSlot& sl = S.Slots[I];
  if (sl.IO == nullptr) return;
  delete sl.IO;
  sl.Serial++;
  sl.IO = nullptr;
}

// A handler frees its own component (on the interface thread): no handler of it runs after.
void FreeSlotFromHandler(TState& S, int I)
{
  TSlot& sl = S.Slots[I];
  sl.Serial++;
  delete std::exchange(sl.IO, nullptr);
}

void FreeView(TState& S)
{
  if (S.View == nullptr) return;
  delete std::exchange(S.View, nullptr); // the components hear of it themselves
}

// A handler's act on slot I (the I/O components); Worker: it runs in a worker thread, where only
// what concerns the component's own image is done.
void Act(TState& S, int I, int Serial, TAct What, bool Worker, bool* Handled, bool& Stop)
{
  TSlot& sl = S.Slots[I];
  Check(sl.IO != nullptr && sl.Serial == Serial); // never after the component went
  if (S.Depth > 2 || What == actNone) return;
  ++S.Depth;
  struct TDepth
  {
    int& D;
    ~TDepth() { --D; }
  } depth{S.Depth};
  sl.Acted = true;
  TVavevOdIO* io = sl.IO;
  switch (What) {
  case actHandled:
    if (Handled != nullptr) *Handled = true;
    break;
  case actAbort:
    io->Aborting = true;
    Stop = true;
    break;
  case actThrow:
    throw Exception("a handler failed");
  case actFreeImage:
    if (Worker) break;
    for (int k = 0; k < 2; ++k)
      if (S.Images[k] != nullptr && io->IEBitmap() == S.Images[k]) FreeImage(S, k);
    break;
  case actFreeSelf:
    if (Worker) break;
    FreeSlotFromHandler(S, I);
    break;
  case actAcquire:
    if (Worker || ++S.Nested > 2) break;
    io->AsyncMode = false;
    (void)io->Acquire(ieaTWain);
    break;
  case actClose:
    if (!Worker) io->AcquireClose();
    break;
  case actFreeView:
    if (!Worker) FreeView(S);
    break;
  default:
    break;
  }
}

void SetHandlers(TState& S, int I)
{
  TSlot& sl = S.Slots[I];
  TVavevOdIO* io = sl.IO;
  if (io == nullptr) return;
  const int serial = sl.Serial;
  TState* st = &S;
  io->OnAcquireBitmap = nullptr;
  io->OnProgress = nullptr;
  io->OnFinishWork = nullptr;
  if (sl.OnPage != actNone)
    io->OnAcquireBitmap = [st, I, serial](TObject*, TIEBitmap* Page, bool& Handled) {
      TSlot& s = st->Slots[I];
      Check(s.IO != nullptr && s.Serial == serial);
      Touch(Page);
      bool stop = false;
      Act(*st, I, serial, s.OnPage, false, &Handled, stop);
    };
  if (sl.OnProgress != actNone)
    io->OnProgress = [st, I, serial](TObject*, int) {
      TSlot& s = st->Slots[I];
      Check(s.IO != nullptr && s.Serial == serial);
      bool stop = false;
      Act(*st, I, serial, s.OnProgress, s.IO->IsInsideAsyncThreads(), nullptr, stop);
    };
  if (sl.OnFinish != actNone)
    io->OnFinishWork = [st, I, serial](TObject*) {
      TSlot& s = st->Slots[I];
      Check(s.IO != nullptr && s.Serial == serial);
      bool stop = false;
      Act(*st, I, serial, s.OnFinish, s.IO->IsInsideAsyncThreads(), nullptr, stop);
    };
}

// The multi-image component's page handler.
void SetMIOHandlers(TState& S)
{
  if (S.MIO == nullptr) return;
  TState* st = &S;
  const int serial = S.MIOSerial;
  S.MIO->OnAcquireBitmap = nullptr;
  if (S.MIOOnPage == actNone) return;
  S.MIO->OnAcquireBitmap = [st, serial](TObject*, TIEBitmap* Page, bool& Handled) {
    Check(st->MIO != nullptr && st->MIOSerial == serial);
    if (Page != nullptr) Touch(Page);
    if (st->Depth > 2) return;
    ++st->Depth;
    struct TDepth
    {
      int& D;
      ~TDepth() { --D; }
    } depth{st->Depth};
    switch (st->MIOOnPage) {
    case actHandled:
      Handled = true;
      break;
    case actAbort:
      st->MIO->Aborted = true;
      break;
    case actThrow:
      throw Exception("a handler failed");
    case actFreeSelf:
      st->MIOSerial++;
      delete std::exchange(st->MIO, nullptr);
      break;
    case actAcquire:
      if (++st->Nested <= 2) (void)st->MIO->Acquire(ieaTWain);
      break;
    case actClose:
      st->MIO->AcquireClose();
      break;
    case actFreeView:
      if (st->MView != nullptr) {
        st->MIO->SetAttachedMView(nullptr);
        delete std::exchange(st->MView, nullptr);
      }
      break;
    default:
      break;
    }
  };
}

// The own WIA object's handlers.
void SetOwnHandlers(TState& S)
{
  if (S.Own == nullptr) return;
  TState* st = &S;
  const int serial = S.OwnSerial;
  S.Own->PageHandler = nullptr;
  S.Own->ProgressHandler = nullptr;
  auto act = [st, serial](TAct What) -> bool {
    Check(st->Own != nullptr && st->OwnSerial == serial);
    if (st->Depth > 2) return true;
    ++st->Depth;
    struct TDepth
    {
      int& D;
      ~TDepth() { --D; }
    } depth{st->Depth};
    switch (What) {
    case actAbort:
      return false;
    case actThrow:
      throw Exception("a handler failed");
    case actFreeImage:
      for (int k = 0; k < 2; ++k)
        if (st->Images[k] != nullptr && st->Own->TargetBitmap == st->Images[k]) FreeImage(*st, k);
      break;
    case actFreeSelf:
      st->OwnSerial++;
      delete std::exchange(st->Own, nullptr);
      return false;
    case actAcquire:
      if (++st->Nested <= 2) (void)st->Own->Transfer(nullptr, false);
      break;
    default:
      break;
    }
    return true;
  };
  if (S.OwnOnPage != actNone)
    S.Own->PageHandler = [st, act](TIEBitmap* Page, TIOParamsVals*&) {
      if (Page != nullptr) Touch(Page);
      (void)act(st->OwnOnPage);
    };
  if (S.OwnOnProgress != actNone)
    S.Own->ProgressHandler = [st, act](int32_t) { return act(st->OwnOnProgress); };
}

// The scripted source's pages and behaviour, from the script.
void ScriptSource(TState& S)
{
  TArgs& a = *S.A;
  TFakeSource& src = S.Dsm->Source;
  switch (a.Pick(6)) {
  case 0:
  case 1: {
    src.Pages.clear();
    const int n = a.Pick(4);
    static const int32_t kBits[] = {24, 8, 1, 24};
    for (int k = 0; k < n; ++k)
      src.Pages.push_back(IE_DRAWN_CALL(CountingPage, a.Pick(40), a.Pick(30), kBits[a.Pick(4)]));
    src.Page = 0, src.Row = 0, src.Strip = 0;
    break;
  }
  case 2:
    src.RowsPerStrip = std::clamp(a.EdgeInt(), 1, 64);
    src.UndefinedLength = a.Bool();
    src.YBase = a.Bool() ? 0 : a.U32();
    break;
  case 3:
    src.FailMemXferAt = a.Bool() ? 0xFFFF : a.U8() % 4;
    src.Compression = a.Bool() ? 0 : a.U16();
    src.Planar = a.Bool();
    break;
  case 4: {
    // A capability that takes a value and keeps another, or refuses, or lies in its container.
    static const TW_UINT16 kCaps[] = {ICAP_XRESOLUTION, ICAP_PIXELTYPE, ICAP_BITDEPTH,
                                      ICAP_XFERMECH,    ICAP_UNITS,     ICAP_CONTRAST};
    TFakeSource::TCap& c = src.Caps[kCaps[a.Pick(6)]];
    switch (a.Pick(3)) {
    case 0:
      c.Settable = a.Bool();
      break;
    case 1: {
      const double v = a.EdgeReal(1);
      c.ReadBack = [v](double) { return v; };
      break;
    }
    default:
      c.Raw.resize(a.Pick(40));
      a.Fill(c.Raw.data(), c.Raw.size());
      c.RawConType = static_cast<TW_UINT16>(TWON_ARRAY + a.Pick(4));
      break;
    }
    break;
  }
  default:
    src.Caps.clear();
    if (a.Bool()) src.AllCaps();
    break;
  }
}

void ScriptWia(TState& S)
{
  TArgs& a = *S.A;
  TScriptManager& m = *S.Wia;
  switch (a.Pick(4)) {
  case 0: {
    m.Devices.clear();
    const int n = a.Pick(3);
    for (int k = 0; k < n; ++k) {
      TAcqDeviceEntry e;
      e.Id = "script:" + std::to_string(k);
      e.Type = a.Bool() ? 1 << 16 : 2 << 16;
      m.Devices.push_back(e);
    }
    break;
  }
  case 1: {
    m.Root->Type = WiaItemTypeRoot | WiaItemTypeFolder;
    m.Root->Kids.clear();
    const int n = a.Pick(3);
    for (int k = 0; k < n; ++k) {
      auto item = std::make_shared<TScriptItem>();
      item->Type = a.Bool() ? WiaItemTypeImage : a.U32();
      m.Root->Kids.push_back(item);
    }
    break;
  }
  case 2:
    for (auto& k : m.Root->Kids) {
      auto* item = static_cast<TScriptItem*>(k.get());
      item->Pages.clear();
      const int n = a.Pick(3);
      for (int p = 0; p < n; ++p) {
        const int w = a.Pick(12), h = a.Pick(12);
        const bool lie = a.U8() < 40;
        item->Pages.push_back(
            IE_DRAWN_CALL(Dib, w, h, lie ? a.EdgeInt() : w, lie ? a.EdgeInt() : h, lie ? a.U16() : 24));
      }
      item->Result = a.Bool() ? ACQ_S_OK : ACQ_S_FALSE;
    }
    break;
  default:
    for (auto& k : m.Root->Kids)
      static_cast<TScriptItem*>(k.get())->Fails = a.Bool();
    m.Root->Fails = a.Bool();
    break;
  }
}

// Settings at the ends of their ranges: each reads back as set, or (out of range) is ignored.
void Settings(TState& S, TIETWainParams* P)
{
  TArgs& a = *S.A;
  switch (a.Pick(7)) {
  case 0: {
    const int side = a.EdgeInt();
    const double v = a.EdgeReal(0.5);
    const double before[4] = {P->Capabilities().AcquireFrame[0], P->Capabilities().AcquireFrame[1],
                              P->Capabilities().AcquireFrame[2], P->Capabilities().AcquireFrame[3]};
    P->SetAcquireFrame(side, v);
    for (int k = 0; k < 4; ++k) {
      const double now = P->Capabilities().AcquireFrame[k];
      const double want = k == side ? v : before[k];
      Check(now == want || (std::isnan(now) && std::isnan(want)));
    }
    (void)P->GetAcquireFrame(a.EdgeInt());
    break;
  }
  case 1: {
    const int i = a.EdgeInt();
    P->SetSelectedSource(i);
    Check(P->SelectedSource() == i);
    (void)P->GetSourceName(a.EdgeInt());
    (void)P->GetSourceCount();
    break;
  }
  case 2: {
    std::string name(a.Pick(40), 'x');
    a.Fill(reinterpret_cast<uint8_t*>(name.data()), name.size());
    const int before = P->SelectedSource();
    if (!P->SelectSourceByName(name)) Check(P->SelectedSource() == before);
    P->SetAppProductName(name);
    Check(P->AppProductName() == name.substr(0, 32));
    break;
  }
  case 3: {
    TIEDoubleList* lists[] = {&P->Capabilities().XResolution, &P->Capabilities().YResolution,
                              &P->Capabilities().Contrast, &P->Capabilities().Brightness,
                              &P->Capabilities().XScaling};
    TIEDoubleList& l = *lists[a.Pick(5)];
    const double v = a.EdgeReal(25);
    switch (a.Pick(3)) {
    case 0:
      l.SetCurrentValue(v);
      Check(l.CurrentValue() == v || (std::isnan(v) && std::isnan(l.CurrentValue())));
      break;
    case 1:
      l.SetRangeMin(v), l.SetRangeMax(a.EdgeReal(25)), l.SetRangeStep(a.EdgeReal(1));
      break;
    default:
      if (l.Count() < 8) l.Add(v);
      break;
    }
    break;
  }
  case 4: {
    TIEIntegerList* lists[] = {&P->Capabilities().PixelType, &P->Capabilities().BitDepth,
                               &P->Capabilities().Orientation, &P->Capabilities().StandardSize};
    TIEIntegerList& l = *lists[a.Pick(4)];
    const int v = a.EdgeInt();
    if (a.Bool()) {
      l.SetCurrentValue(v);
      Check(l.CurrentValue() == v);
    } else if (l.Count() < 8) {
      l.Add(v);
    }
    break;
  }
  case 5:
    P->SetFilter(TIETWFilter(a.U8() % 12));
    P->SetBufferedTransfer(a.Bool()), P->SetUseMemoryHandle(a.Bool()), P->SetFileTransfer(a.Bool());
    P->SetFeederEnabled(a.Bool()), P->SetDuplexEnabled(a.Bool()), P->SetAcquireFrameEnabled(a.Bool());
    P->SetUndefinedImageSize(a.Bool());
    P->SimpleTransferMode = a.U8() < 30;
    break;
  default:
    switch (a.Pick(5)) {
    case 0:
      (void)P->Update();
      break;
    case 1:
      (void)P->GetFromScanner();
      break;
    case 2:
      P->FreeResources();
      break;
    case 3:
      P->SetDefaultParams();
      break;
    default: {
      TIETWainParams other(nullptr);
      other.Assign(P);
      P->Assign(&other);
      break;
    }
    }
    break;
  }
}

void Settle(TState& S)
{
  if (S.View != nullptr || S.MView != nullptr) Application->ProcessMessages();
  for (TSlot& sl : S.Slots)
    if (sl.IO != nullptr) {
      Check(sl.IO->ThreadsCount() == 0);
      Touch(sl.IO->IEBitmap());
    }
  for (TIEBitmap* b : S.Images)
    if (b != nullptr) Touch(b);
  if (S.View != nullptr) Touch(S.View->GetIEBitmap());
  if (S.MView != nullptr)
    for (int k = 0; k < S.MView->GetImageCount(); ++k)
      (void)S.MView->GetImageWidth(k);
}

// The application's loop for a while, as a user's desktop runs it during a modeless session.
void Pump(int Rounds)
{
  for (int k = 0; k < Rounds; ++k)
    Application->ProcessMessages();
}

// The media graph: a file played through the scripted engine, its frames grabbed into the
// images, its controls driven with values at the ends of their ranges.
void ShowStep(TState& S)
{
  TArgs& a = *S.A;
  if (!S.Show) {
    S.Show = std::make_unique<TIEDirectShow>();
    TState* st = &S;
    S.Show->GraphFactory = [st] {
      auto g = std::make_unique<TFakeGraph>(st->ShowLog);
      st->ShowGraph = g.get();
      return g;
    };
    S.Show->DeviceFactory = [](const std::string&) -> std::unique_ptr<TV4L2Device> { return nullptr; };
    S.ShowGraph = nullptr;
  }
  TIEDirectShow& d = *S.Show;
  switch (a.Pick(10)) {
  case 0:
    d.SourceFileName = a.Bool() ? "/nonexistent/in.avi" : "";
    d.GrabFrames = a.Bool();
    d.OutputFileName = a.Bool() ? "" : (std::filesystem::temp_directory_path() / "acqops-never.avi").string();
    d.Connect();
    if (!d.GetGraphCreated()) S.ShowGraph = nullptr;
    break;
  case 1:
    d.Disconnect();
    S.ShowGraph = nullptr;
    break;
  case 2:
    switch (a.Pick(4)) {
    case 0:
      d.Run();
      break;
    case 1:
      d.Pause();
      break;
    case 2:
      d.Stop();
      break;
    default:
      (void)d.State();
      break;
    }
    break;
  case 3: {
    const double r = a.EdgeReal(0.5);
    const double before = d.GetRate();
    d.SetRate(r);
    // A rate the graph refuses (none, negative, not finite) leaves the one it had.
    if (!(std::isfinite(r) && r > 0) && S.ShowGraph != nullptr) Check(d.GetRate() == before);
    break;
  }
  case 4: {
    d.SetXTimeFormat(TIETimeFormat(a.U8()));
    (void)d.GetXTimeFormat();
    (void)IE_DRAWN_CALL(d.ConvertTimeFormat, a.EdgeInt(), TIETimeFormat(a.U8() % 4),
                        TIETimeFormat(a.U8() % 4));
    const int64_t position = a.EdgeInt(); // drawn before the unit: * leaves the order open
    (void)d.SetPosition(position * (a.Bool() ? 1 : 1000000));
    (void)d.Step(a.EdgeInt());
    (void)d.GetDuration(), (void)d.GetPosition(), (void)d.GetEndOfStream();
    break;
  }
  case 5: {
    // The engine's next frame, of a format at the ends of its range.
    if (S.ShowGraph == nullptr) break;
    const int w = a.Pick(12), h = a.Pick(12) * (a.Bool() ? 1 : -1);
    const bool lie = a.U8() < 50;
    S.ShowGraph->Format = TMediaVideoFormat{lie ? a.EdgeInt() : w, lie ? a.EdgeInt() : h, 400000};
    S.ShowGraph->HasFormat = a.U8() < 230;
    const size_t stride = (size_t(w) * 3 + 3) / 4 * 4;
    S.ShowGraph->Frame.assign(stride * size_t(std::abs(h)) + (a.Bool() ? 0 : a.Pick(3)), 0x6B);
    S.ShowGraph->Events.push_back(a.EdgeInt());
    break;
  }
  case 6:
  case 7: {
    // A frame into an image: a whole new one, or the image as it was.
    const int i = a.Pick(2);
    TIEBitmap* b = S.Images[i];
    const TShape before = ShapeOf(b);
    if (a.Bool()) {
      d.GetSample(b);
    } else {
      std::vector<uint8_t> buf(a.Pick(200));
      a.Fill(buf.data(), buf.size());
      d.BufferToTIEBitmap(
          buf.data(), a.Bool() ? int64_t(buf.size()) : std::min<int64_t>(a.EdgeInt(), int64_t(buf.size())),
          b);
    }
    if (b != nullptr && ShapeOf(b) != before) Check(b->GetPixelFormat() == ie24RGB);
    break;
  }
  case 8: {
    int32_t code = 0;
    for (int k = 0; k < 4 && d.GetEventCode(code); ++k) {
    }
    d.SetVideoCodecQuality(a.EdgeReal(0.1));
    (void)d.GetVideoCodecQuality();
    (void)d.GetVideoFormats(a.EdgeInt());
    if (a.Bool())
      (void)d.SaveGraph(
          (std::filesystem::temp_directory_path() / ("acqops-" + std::to_string(getpid()) + "/graph.txt"))
              .string());
    break;
  }
  default:
    S.Show.reset();
    S.ShowGraph = nullptr;
    break;
  }
}

void Step(TState& S)
{
  TArgs& a = *S.A;
  const int op = a.Pick(17);
  const int slot = a.Pick(2);
  TSlot& sl = S.Slots[slot];
  if (S.Trace) std::fprintf(stderr, "step %d on component %d (%p)\n", op, slot, static_cast<void*>(sl.IO));
  for (TSlot& s : S.Slots)
    s.Acted = false;
  S.Nested = 0;
  switch (op) {
  case 0: // make or replace a component
    FreeSlot(S, slot);
    sl.IO = new TVavevOdIO(nullptr);
    sl.IO->TWainParams()->ShowSourceDialog = a.Bool();
    ShortPolls(sl.IO->GetWIAParams());
    SetHandlers(S, slot);
    break;
  case 1: { // attach
    if (sl.IO == nullptr) break;
    switch (a.Pick(4)) {
    case 0:
      sl.IO->SetAttachedIEBitmap(S.Images[a.Pick(2)]);
      break;
    case 1:
      EnsureView(S);
      sl.IO->SetAttachedVavevOd(S.View);
      break;
    case 2:
      sl.IO->SetAttachedVavevOd(nullptr);
      break;
    default:
      sl.IO->SetAttachedIEBitmap(nullptr);
      break;
    }
    break;
  }
  case 2: { // make, repaint or free the images and views
    switch (a.Pick(6)) {
    case 0:
    case 1: {
      const int i = a.Pick(2);
      if (S.Images[i] == nullptr) S.Images[i] = new TIEBitmap();
      static const TIEPixelFormat kFormats[] = {ie24RGB, ie8g, ie1g, ie8p};
      const auto [w, h, f, seed] = std::tuple{a.Pick(20), a.Pick(20), kFormats[a.Pick(4)], a.U8()};
      Paint(*S.Images[i], w, h, f, seed);
      break;
    }
    case 2:
      FreeImage(S, a.Pick(2));
      break;
    case 3:
      if (S.View == nullptr)
        EnsureView(S);
      else
        FreeView(S);
      break;
    case 4:
      if (S.MView == nullptr) {
        EnsureMView(S);
      } else {
        if (S.MIO != nullptr && S.MIO->AttachedMView() == S.MView) S.MIO->SetAttachedMView(nullptr);
        delete std::exchange(S.MView, nullptr);
      }
      break;
    default:
      if (S.MIO == nullptr) {
        S.MIO = new TVavevOdMIO(nullptr);
        S.MIO->TWainParams()->ShowSourceDialog = false;
        ShortPolls(S.MIO->GetWIAParams());
        S.MIOSerial++;
        SetMIOHandlers(S);
      } else {
        S.MIOSerial++;
        delete std::exchange(S.MIO, nullptr);
      }
      break;
    }
    break;
  }
  case 3: // handlers
    sl.OnPage = TAct(a.U8() % actCount);
    sl.OnProgress = TAct(a.U8() % actCount);
    sl.OnFinish = TAct(a.U8() % actCount);
    if (S.Trace)
      std::fprintf(stderr, "  page %d progress %d finish %d\n", sl.OnPage, sl.OnProgress, sl.OnFinish);
    SetHandlers(S, slot);
    break;
  case 4:
    ScriptSource(S);
    break;
  case 5:
    ScriptWia(S);
    break;
  case 6: // settings
    if (sl.IO != nullptr) Settings(S, sl.IO->TWainParams());
    break;
  case 7:
  case 8: { // a modal acquisition in the foreground
    if (sl.IO == nullptr) break;
    TVavevOdIO* io = sl.IO;
    const int serial = sl.Serial;
    io->AsyncMode = false;
    const TIEAcquireApi api = a.U8() < 240 ? (a.Bool() ? ieaTWain : ieaWIA) : TIEAcquireApi(a.U8());
    S.Dsm->Source.Page = 0, S.Dsm->Source.Row = 0, S.Dsm->Source.Strip = 0;
    const bool open = io->IsAcquireOpen();
    const TShape before = ShapeOf(io->IEBitmap());
    bool raised = false, ok = false;
    try {
      ok = io->Acquire(api);
    } catch (const Exception&) {
      raised = true;
    }
    const bool alive = sl.IO == io && sl.Serial == serial;
    if (S.Trace) std::fprintf(stderr, "  acquired: %d raised %d alive %d\n", ok, raised, alive);
    // Failed undisturbed: the image is as it was.
    if (alive && !ok && !raised && !open && !sl.Acted) Check(ShapeOf(io->IEBitmap()) == before);
    // A TWAIN scan of the one page the source held is the image now.
    if (alive && ok && !open && !sl.Acted && api == ieaTWain && S.Dsm->Source.Pages.size() == 1 &&
        S.Dsm->Source.Caps.empty()) {
      const TFakePage& p = S.Dsm->Source.Pages[0];
      if (p.Width > 0 && p.Height > 0) Check(io->IEBitmap()->GetWidth() == p.Width);
    }
    break;
  }
  case 9: { // in a worker, waited for, cancelled, or the component freed meanwhile
    if (sl.IO == nullptr) break;
    TVavevOdIO* io = sl.IO;
    io->AsyncMode = true;
    S.Dsm->Source.Page = 0, S.Dsm->Source.Row = 0, S.Dsm->Source.Strip = 0;
    try {
      (void)io->Acquire(a.Bool() ? ieaTWain : ieaWIA);
    } catch (const Exception&) {
    }
    if (sl.IO != io) break;
    switch (a.Pick(3)) {
    case 0:
      io->WaitThreads(false);
      break;
    case 1:
      io->WaitThreads(true);
      break;
    default:
      FreeSlot(S, slot);
      break;
    }
    if (sl.IO != nullptr) sl.IO->AsyncMode = false;
    break;
  }
  case 10: { // a modeless session: opened, run for a while, maybe closed by the source
    if (sl.IO == nullptr) break;
    TVavevOdIO* io = sl.IO;
    S.Dsm->Source.Page = 0, S.Dsm->Source.Row = 0, S.Dsm->Source.Strip = 0;
    switch (a.Pick(4)) {
    case 0:
    case 1:
      (void)io->AcquireOpen();
      break;
    case 2:
      // The source asks to be closed (its own window's close button).
      if (S.Dsm->Source.Parent != 0) IETWPost(S.Dsm->Source.Parent, IEM_TWAINSOURCE, MSG_CLOSEDSREQ, 0);
      break;
    default:
      io->AcquireClose();
      break;
    }
    Pump(1 + a.Pick(4));
    break;
  }
  case 11: { // the multi-image component
    if (S.MIO == nullptr) break;
    switch (a.Pick(7)) {
    case 0:
      EnsureMView(S);
      S.MIO->SetAttachedMView(S.MView);
      break;
    case 1:
      S.MIO->SetAttachedMView(nullptr);
      break;
    case 2:
    case 3: {
      S.Dsm->Source.Page = 0, S.Dsm->Source.Row = 0, S.Dsm->Source.Strip = 0;
      const int before = S.MIO->GetParamsCount();
      const TAct act = S.MIOOnPage;
      TVavevOdMIO* mio = S.MIO;
      const bool ok = mio->Acquire(a.Bool() ? ieaTWain : ieaWIA);
      if (S.MIO == mio && !ok && act == actNone) Check(mio->GetParamsCount() == before);
      break;
    }
    case 4:
      (void)S.MIO->AcquireOpen();
      Pump(1 + a.Pick(3));
      break;
    case 5:
      S.MIO->AcquireClose();
      break;
    default:
      S.MIOOnPage = TAct(a.U8() % actCount);
      SetMIOHandlers(S);
      break;
    }
    break;
  }
  case 12: { // the WIA object of its own: devices, connection, tree and properties
    if (S.Own == nullptr) {
      S.Own = new TIEWia(nullptr);
      ShortPolls(S.Own);
      S.OwnSerial++;
      SetOwnHandlers(S);
    }
    TIEWia* w = S.Own;
    switch (a.Pick(10)) {
    case 0:
      w->FillDevices();
      break;
    case 1: {
      const int i = a.EdgeInt();
      const bool ok = w->ConnectTo(i);
      if (ok) Check(i >= 0 && i < w->GetDevicesInfoCount() && w->IsConnected());
      break;
    }
    case 2: {
      const int i = a.EdgeInt();
      TIEWiaDeviceInfo* d = w->GetDevicesInfo(i);
      Check(d == nullptr || (i >= 0 && i < w->GetDevicesInfoCount()));
      break;
    }
    case 3:
      (void)w->ConnectToDefault();
      break;
    case 4:
      w->UpdateItems();
      break;
    case 5: {
      TIEWiaItem* item = nullptr;
      if (w->GetDefaultItem(item, a.Bool())) Check(item != nullptr);
      if (item != nullptr) (void)w->ItemCaption(item, a.Bool());
      w->FillItemChildren(a.Bool() ? item : nullptr);
      break;
    }
    case 6: {
      const uint32_t id = a.Bool() ? WIA_IPS_XRES : a.U32();
      const int v = a.EdgeInt();
      TIEWiaItem* item = nullptr;
      if (a.Bool()) w->GetDefaultItem(item, false);
      if (w->SetItemProperty(id, v, item)) {
        const TIEWiaVariant back = w->GetItemProperty(id, item);
        (void)back;
      }
      TIEWiaAttrib at = 0;
      Check(w->GetItemPropertyAttrib(id, item, at) != nullptr);
      (void)IE_DRAWN_CALL(w->SetDeviceProperty, a.U32(), a.EdgeInt());
      (void)w->GetDeviceProperty(a.U32());
      break;
    }
    case 7: {
      TIEWiaItem* item = nullptr;
      w->GetDefaultItem(item, a.Bool());
      const int i = a.Pick(2);
      if (S.Images[i] != nullptr) {
        const TShape before = ShapeOf(S.Images[i]);
        if (!w->GetItemThumbnail(item, S.Images[i])) Check(ShapeOf(S.Images[i]) == before);
      }
      break;
    }
    case 8:
    case 9: {
      w->TargetBitmap = S.Images[a.Pick(2)];
      w->OutputFormat = TIETransferFormat(a.Pick(3));
      w->SnapBeforeTransfer = a.Bool();
      TIEBitmap* target = w->TargetBitmap;
      const TShape before = ShapeOf(target);
      const bool quiet = S.OwnOnPage == actNone && S.OwnOnProgress == actNone;
      bool ok = false;
      try {
        ok = w->Transfer(nullptr, a.Bool());
      } catch (const Exception&) {
        ok = true;
      }
      // The object itself hands over each page whole as it arrives (a batch that fails later
      // keeps its earlier pages): the target is as it was or holds a page.
      if (S.Own == w && !ok && quiet && target != nullptr && ShapeOf(target) != before) Touch(target);
      break;
    }
    }
    break;
  }
  case 13: // the own WIA object's handlers, or freeing it
    if (a.Bool()) {
      S.OwnOnPage = TAct(a.U8() % actCount);
      S.OwnOnProgress = TAct(a.U8() % actCount);
      SetOwnHandlers(S);
    } else {
      S.OwnSerial++;
      delete std::exchange(S.Own, nullptr);
    }
    break;
  case 14: { // the exported TWAIN calls on the component's resources
    if (sl.IO == nullptr) break;
    TIETWainParams* p = sl.IO->TWainParams();
    switch (a.Pick(4)) {
    case 0: {
      std::vector<TW_IDENTITY> list;
      IETW_GetSourceList(list, p->Shared(), 0);
      break;
    }
    case 1:
      (void)IETW_GetDefaultSource(p->Shared(), 0);
      break;
    case 2: {
      TIETWSourceCaps caps;
      (void)IETW_GetCapabilities(p, caps, a.Bool(), 0, p->Shared());
      break;
    }
    default: {
      // A direct acquisition into a bare image, its page callback acting.
      const int i = a.Pick(2);
      TIEBitmap* target = S.Images[i];
      const TShape before = ShapeOf(target);
      S.Dsm->Source.Page = 0, S.Dsm->Source.Row = 0, S.Dsm->Source.Strip = 0;
      const bool multi = a.Bool();
      const int pageAct = a.Pick(3);
      TIOParamsVals rec(nullptr);
      TIETWPageCallback cb;
      if (multi)
        cb = [&, pageAct](TIEBitmap* B, TIOParamsVals*& IOParams) {
          Touch(B);
          if (pageAct == 1) IOParams = &rec;
          if (pageAct == 2) throw Exception("a page handler failed");
        };
      bool ok = false;
      try {
        ok = IETW_Acquire(target, multi, cb, p, nullptr, nullptr, p->Shared(), 0, a.Bool());
      } catch (const Exception&) {
        ok = true;
      }
      if (!ok && target != nullptr) Check(ShapeOf(target) == before);
      break;
    }
    }
    break;
  }
  case 15:
    ShowStep(S);
    break;
  default: // the caller frees the component while it is attached to anything
    FreeSlot(S, slot);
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
  static const std::string dir = [] {
    const std::string d =
        (std::filesystem::temp_directory_path() / ("acqops-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(d);
    std::filesystem::permissions(d, std::filesystem::perms::owner_all);
    static const std::string keep = d;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    // Nothing the components do may reach the real home or configuration folders.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      setenv(v, d.c_str(), 1);
    return d;
  }();
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  EnsureApplication();
  static const bool trace = std::getenv("ACQOPS_TRACE") != nullptr;
  TArgs a;
  a.P = data;
  a.N = size;
  a.Trace = trace;
  TState s;
  s.A = &a;
  s.Trace = trace;
  // Only the scripted devices: never a real scanner, camera or capture device.
  TFakeDSM dsm;
  s.Dsm = &dsm;
  dsm.Source.AllCaps();
  dsm.Source.Pages = {CountingPage(5, 4, 24)};
  s.Wia = std::make_shared<TScriptManager>();
  {
    TAcqDeviceEntry e;
    e.Id = "script:0";
    e.Type = 1 << 16;
    s.Wia->Devices = {e};
    s.Wia->Root->Type = WiaItemTypeRoot | WiaItemTypeFolder;
    auto item = std::make_shared<TScriptItem>();
    item->Pages = {Dib(3, 2, 3, 2, 24)};
    s.Wia->Root->Kids = {item};
  }
  auto wia = s.Wia;
  IEAcqReplaceDeviceManager(true, [wia] { return wia; });

  s.Images[0] = new TIEBitmap();
  const auto [w, h, seed] = std::tuple{1 + a.U8() % 16, 1 + a.U8() % 16, a.U8()};
  Paint(*s.Images[0], w, h, ie24RGB, seed);
  for (int i = 0; i < 2; ++i) {
    s.Slots[i].IO = new TVavevOdIO(nullptr);
    s.Slots[i].IO->SetAttachedIEBitmap(s.Images[0]);
    s.Slots[i].IO->TWainParams()->ShowSourceDialog = false;
    ShortPolls(s.Slots[i].IO->GetWIAParams());
  }
  s.Slots[1].IO->SetAttachedVavevOd(nullptr);
  for (int i = 0; i < 40 && !a.Empty(); ++i) {
    try {
      Step(s);
    } catch (const Exception&) {
    }
    Settle(s);
  }
  for (int i = 0; i < 2; ++i)
    FreeSlot(s, i);
  s.OwnSerial++;
  delete std::exchange(s.Own, nullptr);
  s.Show.reset();
  delete std::exchange(s.MIO, nullptr);
  delete s.MView;
  delete s.View;
  for (TIEBitmap* b : s.Images)
    delete b;
  // The modeless sessions' messages still queued are dropped with their sessions.
  Application->ProcessMessages();
  IEAcqReplaceDeviceManager(false, nullptr);
  return 0;
}
