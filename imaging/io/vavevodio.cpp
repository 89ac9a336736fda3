// TVavevOdIO: attachment, progress and finish, the load and save dispatch, parameters-only
// reads and the worker threads.
#include "imaging/io/vavevodio.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iekeep.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/ieview.h"
#include "imaging/core/iewindowed.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/ieiohelpers.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/controls.h"
#include "platform/ui/extctrls.h"

TVavevOdIO::TVavevOdIO(TComponent* AOwner) : TComponent(AOwner)
{
  IEEnsureInitialized();
  FIEBitmap = new TIEBitmap();
  FIEBitmapCreated = true;
  FProgressFunc = [this](TObject* Sender, int32_t Percent) { DoIntProgress(Sender, Percent); };
  FParams = std::make_unique<TIOParamsVals>(this);
  FPreviewFont = std::make_unique<TFont>();
}

TVavevOdIO::~TVavevOdIO()
{
  LetCallingWorkerRunOut();
  WaitThreads(false);
  CloseMediaFile();
  AcquireClose();
  CloseDocumentsQuietly();
  try {
    CloseAVIFile();
  } catch (...) {
  }
  DestroyDShow();
  DetachView();
  if (FIEBitmapCreated) {
    delete FIEBitmap;
  }
}

// ---- Deletion from inside an operation ----

using TIOKeeps = TIEThreadKeeps<TVavevOdIO>;

void TVavevOdIO::operator delete(TVavevOdIO* IO, std::destroying_delete_t)
{
  TIOKeeps::Delete(IO, [IO] { IO->Retire(); });
}

// The running operation still uses the component's own images, its open files and sessions, so
// those stay until it is destroyed; the owner, the view and the images they lent may go as soon
// as the handler returns, so the component lets go of them now.
void TVavevOdIO::Retire()
{
  FGone = true;
  Aborting = true;
  if (Owner() != nullptr) {
    Owner()->RemoveComponent(this);
  }
  DetachView();
  if (FAttachedVavevOd != nullptr) {
    FAttachedVavevOd->RemoveFreeNotification(this);
  }
  FAttachedVavevOd = nullptr;
  ForgetTImage();
  FBitmap = nullptr;
  if (FIEBitmapCreated) {
    FRetired.emplace_back(FIEBitmap);
  }
  FIEBitmap = new TIEBitmap();
  FIEBitmapCreated = true;
}

// ---- Attachment ----

void TVavevOdIO::DetachView()
{
  ForgetDShowWindow();
  if (FAttachedVavevOd != nullptr && FBitmapChangeHandle != -1) {
    FAttachedVavevOd->RemoveBitmapChangeEvent(FBitmapChangeHandle);
  }
  FBitmapChangeHandle = -1;
}

namespace {
// The components whose codec progress event this thread is running, innermost last.
thread_local std::vector<const TVavevOdIO*> tInProgressOf;
} // namespace

bool TVavevOdIO::InOwnProgressEvent() const
{
  return std::find(tInProgressOf.begin(), tInProgressOf.end(), this) != tInProgressOf.end();
}

void TVavevOdIO::LeaveRunningImage()
{
  if (FIEBitmapCreated && InOwnProgressEvent()) {
    FRetired.emplace_back(FIEBitmap);
    FIEBitmap = new TIEBitmap();
  }
}

void TVavevOdIO::UseOwnImage()
{
  if (!FIEBitmapCreated) {
    FIEBitmap = new TIEBitmap();
    FIEBitmapCreated = true;
  }
}

void TVavevOdIO::SetAttachedVavevOd(TIEView* View)
{
  LeaveRunningImage();
  DetachView();
  if (FAttachedVavevOd != nullptr) {
    FAttachedVavevOd->RemoveFreeNotification(this);
  }
  FAttachedVavevOd = View;
  if (View == nullptr) {
    if (FIEBitmapCreated) {
      delete FIEBitmap;
    }
    FIEBitmap = new TIEBitmap();
    FIEBitmapCreated = true;
    FBitmap = nullptr;
    return;
  }
  if (FIEBitmapCreated) {
    delete FIEBitmap;
    FIEBitmapCreated = false;
  }
  FBitmap = View->GetFBitmap();
  FIEBitmap = View->GetIEBitmap();
  if (FIEBitmap != nullptr) {
    FBitmap = nullptr;
  } else {
    FIEBitmap = new TIEBitmap();
    FIEBitmapCreated = true;
    FIEBitmap->EncapsulateTBitmap(FBitmap, true);
  }
  View->FreeNotification(this);
  ForgetTImage();
  FBitmapChangeHandle = View->RegisterBitmapChangeEvent(
      [this](TObject* Sender, bool Destroying) { OnBitmapChange(Sender, Destroying); });
  RecreatedTVavevOdViewHandle(); // the capture object now notifies this view
}

void TVavevOdIO::ForgetTImage()
{
  if (FTImage != nullptr) {
    FTImage->RemoveFreeNotification(this);
  }
  FTImage = nullptr;
}

void TVavevOdIO::SetTImage(TImage* Image)
{
  if (Image == FTImage) {
    return;
  }
  SetAttachedVavevOd(nullptr); // drops the view's callback and gives an own working image
  ForgetTImage();
  FTImage = Image;
  if (Image == nullptr) {
    FBitmap = nullptr;
    FIEBitmap->FreeImage(true);
    return;
  }
  FBitmap = Image->Picture()->Bitmap();
  FIEBitmap->EncapsulateTBitmap(FBitmap, true);
  Image->FreeNotification(this);
}

void TVavevOdIO::SetAttachedBitmap(TBitmap* Bitmap)
{
  if (Bitmap == nullptr && (FAttachedVavevOd != nullptr || FTImage != nullptr)) {
    return; // keeps the view (with its callback) or the image control attached
  }
  SetAttachedVavevOd(nullptr);
  ForgetTImage();
  FBitmap = Bitmap;
  if (Bitmap != nullptr) {
    FIEBitmap->EncapsulateTBitmap(Bitmap, true);
  }
}

void TVavevOdIO::SetBitmap(TBitmap* Bitmap)
{
  LeaveRunningImage();
  FBitmap = Bitmap;
  if (Bitmap != nullptr) {
    if (!FIEBitmapCreated) {
      UseOwnImage(); // never wrap a borrowed image around another bitmap
    }
    FIEBitmap->EncapsulateTBitmap(Bitmap, true);
  }
}

TBitmap* TVavevOdIO::GetBitmap()
{
  if (FIEBitmap != nullptr && FIEBitmap->Location() == ieTBitmap) {
    return FIEBitmap->GetVclBitmap();
  }
  return FBitmap;
}

void TVavevOdIO::SetAttachedIEBitmap(TIEBitmap* Bitmap)
{
  if (Bitmap == nullptr && (FAttachedVavevOd != nullptr || FTImage != nullptr)) {
    return;
  }
  SetAttachedVavevOd(nullptr);
  ForgetTImage();
  if (Bitmap != nullptr) {
    SetIEBitmap(Bitmap);
  }
}

// ---- Settings ----

TColor TVavevOdIO::GetReBackground() const
{
  return FAttachedVavevOd != nullptr ? FAttachedVavevOd->Background() : FBackground;
}

void TVavevOdIO::SetReBackground(TColor Value)
{
  if (FAttachedVavevOd == nullptr) {
    FBackground = Value;
  }
}

bool TVavevOdIO::GetNativePixelFormat() const
{
  return FParams != nullptr && FParams->ISNATIVEPIXELFORMAT;
}

void TVavevOdIO::SetNativePixelFormat(bool Value)
{
  if (FParams != nullptr) {
    FParams->ISNATIVEPIXELFORMAT = Value;
  }
}

void TVavevOdIO::SetDefaultDitherMethod(TIEDitherMethod Method)
{
  FDefaultDitherMethod = Method;
  if (FIEBitmap != nullptr) {
    FIEBitmap->SetDitherMethod(Method);
  }
}

void TVavevOdIO::SetPreviewFont(TFont* Font)
{
  if (Font != nullptr) {
    FPreviewFont->Assign(Font);
  }
}

void TVavevOdIO::AssignParams(TObject* Source)
{
  if (auto* io = dynamic_cast<TVavevOdIO*>(Source)) {
    FParams->Assign(io->Params());
  } else if (auto* p = dynamic_cast<TIOParamsVals*>(Source)) {
    FParams->Assign(p);
  }
}

void TVavevOdIO::SetIEBitmap(TIEBitmap* Bitmap)
{
  LeaveRunningImage();
  FBitmap = nullptr;
  if (FIEBitmapCreated) {
    delete FIEBitmap;
  }
  FIEBitmap = Bitmap;
  FIEBitmapCreated = false;
}

bool TVavevOdIO::GetAttachedBitmapSize(int32_t& Width, int32_t& Height) const
{
  if (FBitmap == nullptr) {
    return false;
  }
  Width = FBitmap->Width();
  Height = FBitmap->Height();
  return true;
}

void TVavevOdIO::Notification(TComponent* AComponent, TOperation Operation)
{
  TComponent::Notification(AComponent, Operation);
  if (Operation == opRemove && AComponent == FAttachedVavevOd) {
    DetachView();
    FAttachedVavevOd = nullptr;
    // The view's image dies with it: work on a fresh own image from now on. An own image made
    // while attached (the wrap of the view's platform bitmap, or one for a platform bitmap given
    // meanwhile) goes too; a codec running under this event keeps it until it ends.
    FBitmap = nullptr;
    if (FIEBitmapCreated) {
      LeaveRunningImage();
      delete FIEBitmap;
    }
    FIEBitmapCreated = false;
    FIEBitmap = nullptr;
    UseOwnImage();
  }
  if (Operation == opRemove && AComponent == FTImage) {
    // The control's bitmap dies with it. A codec still writing it (the bitmap stays while the
    // codec holds its progress record) stops at its next check: the operation ends as an abort.
    FTImage = nullptr;
    FBitmap = nullptr;
    if (InOwnProgressEvent()) {
      Aborting = true;
    }
    LeaveRunningImage();
    UseOwnImage();
    // The object stays (the operation running may still hold it); only its wrap of the
    // control's bitmap goes.
    FIEBitmap->FreeImage(true);
  }
}

void TVavevOdIO::OnBitmapChange(TObject*, bool Destroying)
{
  if (Destroying) {
    FBitmapChangeHandle = -1; // the view drops the callback itself
    return;                   // the free notification that follows takes the view away
  }
  if (FAttachedVavevOd == nullptr) {
    return;
  }
  FBitmap = FAttachedVavevOd->GetFBitmap();
  LeaveRunningImage();
  if (FIEBitmapCreated) {
    FIEBitmap->EncapsulateTBitmap(FBitmap, true);
  } else {
    FIEBitmap = FAttachedVavevOd->GetIEBitmap();
    if (FIEBitmap != nullptr) {
      FBitmap = nullptr;
    }
  }
  FParams->SetDpiX(FAttachedVavevOd->DPIX());
  FParams->SetDpiY(FAttachedVavevOd->DPIY());
}

bool TVavevOdIO::MakeConsistentBitmap(const TIEPixelFormatSet& Allowed)
{
  RefuseFromOwnProgressEvent();
  if (FGone) {
    Aborting = true; // a step after the component was deleted does nothing
    return false;
  }
  if (FIEBitmap == nullptr) {
    return false;
  }
  if (FBitmap != nullptr) {
    FIEBitmap->EncapsulateTBitmap(FBitmap, false);
  }
  return Allowed.Empty() || Allowed.Contains(FIEBitmap->GetPixelFormat());
}

bool TVavevOdIO::ViewHasWindow() const
{
  return FAttachedVavevOd != nullptr && FAttachedVavevOd->Parent() != nullptr &&
         FAttachedVavevOd->HandleAllocated();
}

void TVavevOdIO::Update()
{
  if (FBitmap != nullptr) {
    FIEBitmap->RemoveAlphaChannel();
  }
  if (FAttachedVavevOd == nullptr) {
    if (FBitmap != nullptr && !IsInsideAsyncThreads()) {
      FBitmap->Modified(); // its users repaint; never from a worker
    }
    return;
  }
  // A worker thread only posts; the view calls its own ImageChange when it handles 8024.
  if (IsInsideAsyncThreads()) {
    if (ViewHasWindow()) {
      IEPostToWindow(FAttachedVavevOd->Handle(), IEM_UPDATE, 0, 0);
    }
    return;
  }
  // The view's own Update lays the new image out and repaints; a bare repaint would keep the old
  // image's size until something else updated the view.
  FAttachedVavevOd->Update();
  FAttachedVavevOd->ImageChange();
}

// ---- Progress ----

void TVavevOdIO::DoIntProgress(TObject* Sender, int32_t Percent)
{
  if (!OnProgress || FGone) {
    return;
  }
  if (IsInsideAsyncThreads() && ViewHasWindow()) {
    IEPostToWindow(FAttachedVavevOd->Handle(), IEM_PROGRESS, Percent, 0);
  } else {
    const TKeep op(this);
    // Through a copy: the handler may assign the event or delete the component.
    const TIEProgressEvent keep = OnProgress;
    keep(Sender, Percent);
  }
}

namespace {
// The component whose finish step waits on this thread for a new file to take its name, and
// whether a finish came meanwhile.
thread_local const TVavevOdIO* tFinishHeldFor = nullptr;
thread_local bool tFinishHeld = false;
} // namespace

void TVavevOdIO::DoFinishWork()
{
  if (FGone) {
    return;
  }
  if (tFinishHeldFor == this) {
    tFinishHeld = true;
    return;
  }
  const TKeep op(this);
  if (!std::exchange(FFinishWithoutFullProgress, false)) FProgressFunc(this, 100);
  if (!OnFinishWork || FGone) {
    return;
  }
  if (IsInsideAsyncThreads() && ViewHasWindow()) {
    IEPostToWindow(FAttachedVavevOd->Handle(), IEM_FINISHWORK, 0, 0);
  } else {
    const TNotifyEvent keep = OnFinishWork;
    keep(this);
  }
}

TProgressRec TVavevOdIO::MakeProgress()
{
  TProgressRec p;
  // A handler that frees the view (with the image it lent) or the bare image it lent leaves the
  // image in memory until the codec, which stops at its next check, lets go of the record. On a
  // worker thread too: its handlers run there, beside the codec.
  std::shared_ptr<TIEBitmapLife> life;
  if (!FIEBitmapCreated && FIEBitmap != nullptr) {
    life = std::make_shared<TIEBitmapLife>(FIEBitmap);
  }
  // Likewise the picture (with the bitmap the codec writes) of an image control a handler frees.
  std::shared_ptr<TPicture> picture = FTImage != nullptr ? FTImage->SharedPicture() : nullptr;
  // The codec holds the image's rows across its progress reports: while a handler runs, a change
  // of the image's size or storage (another component loading into it, above all) is refused
  // and leaves it as it was.
  TIEBitmap* image = FIEBitmap;
  p.fOnProgress = [this, life, picture, image](TObject* Sender, int32_t Percent) {
    tInProgressOf.push_back(this);
    struct TPop
    {
      ~TPop() { tInProgressOf.pop_back(); }
    } pop;
    std::optional<TIEBitmapHold> hold;
    if (image != nullptr && (!life || life->Alive())) {
      hold.emplace(image);
    }
    FProgressFunc(Sender, Percent);
  };
  p.Sender = this;
  p.Aborting = &Aborting;
  p.Error = &FCodecError;
  return p;
}

// ---- Previews ----

bool TVavevOdIO::DoPreviews(TPreviewParams Pages)
{
  const TKeep op(this);
  bool handled = false;
  if (auto keep = OnDoPreviews) {
    keep(this, handled);
    if (handled) {
      return true;
    }
    if (FGone) {
      return false; // the handler freed the component
    }
  }
  const TIEWindowedParts* windowed = IEWindowedParts();
  if (windowed == nullptr) {
    Aborting = true;
    FLastError = -1;
    FLastErrorText = std::string("No previews dialog: ") + IEWindowedPartsMissing;
    return false;
  }
  return windowed->IOPreviews(*this, Pages);
}

// ---- Worker threads ----

bool TVavevOdIO::IsInsideAsyncThreads() const
{
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(FThreadCS);
  for (const auto& w : FThreadList) {
    if (w->Id == me) {
      return true;
    }
  }
  return false;
}

int32_t TVavevOdIO::ThreadsCount() const
{
  std::lock_guard<std::mutex> lock(FThreadCS);
  int32_t n = 0;
  for (const auto& w : FThreadList) {
    n += w->Done ? 0 : 1;
  }
  return n;
}

// Runs Work in a worker thread when the call should be asynchronous; true when it was handed
// over. The worker is listed and its id known before Work starts.
bool TVavevOdIO::RunAsync(TIEIOMethodTypes Shape, std::function<void()> Work)
{
  if (!AsyncMode || FIEBitmapCreated || IsInsideAsyncThreads()) {
    return false;
  }
  ReapWorkers();
  std::lock_guard<std::mutex> lock(FThreadCS);
  auto worker = std::make_unique<TWorker>();
  TWorker* w = worker.get();
  w->Shape = Shape;
  w->Thread = std::thread([this, w, Work = std::move(Work)]() {
    { // the id is stored and the worker listed (under the lock) before any work
      std::lock_guard<std::mutex> listed(FThreadCS);
    }
    // A handler on this thread that deletes the component has it destroyed here, last.
    const TKeep op(this);
    try {
      Work();
    } catch (const std::exception& e) {
      Aborting = true; // the only report a worker gives
      std::fprintf(stderr, "Exception in TIEIOThread.Execute: %s\n", e.what());
    }
    w->Done = true;
  });
  w->Id = w->Thread.get_id();
  FThreadList.push_back(std::move(worker));
  return true;
}

void TVavevOdIO::ReapWorkers()
{
  std::vector<std::unique_ptr<TWorker>> ended;
  {
    std::lock_guard<std::mutex> lock(FThreadCS);
    for (auto& w : FThreadList) {
      if (w->Done) {
        ended.push_back(std::move(w));
      }
    }
    std::erase(FThreadList, nullptr);
  }
  for (auto& w : ended) {
    if (w->Thread.joinable()) {
      w->Thread.join(); // Done is its last step: this returns at once
    }
  }
}

void TVavevOdIO::LetCallingWorkerRunOut()
{
  const std::thread::id me = std::this_thread::get_id();
  std::lock_guard<std::mutex> lock(FThreadCS);
  for (auto it = FThreadList.begin(); it != FThreadList.end(); ++it) {
    if ((*it)->Id == me) {
      (*it)->Thread.detach(); // it returns right after destroying the component
      FThreadList.erase(it);
      return;
    }
  }
}

void TVavevOdIO::WaitThreads(bool Abort)
{
  if (Abort) {
    Aborting = true;
  }
  std::vector<std::unique_ptr<TWorker>> list;
  {
    std::lock_guard<std::mutex> lock(FThreadCS);
    for (auto& w : FThreadList) {
      if (w->Id == std::this_thread::get_id()) {
        return; // a worker never waits for itself
      }
    }
  }
  // A cancel is asked again until every worker has ended: an operation clears Aborting when it
  // starts, so a single request made before a worker got that far would be lost and the work
  // would run on.
  // The flag is stored after the workers are seen ended, so the last word is the cancel's, not
  // that of an operation a worker's handler started and finished in between.
  while (Abort) {
    bool running = false;
    {
      std::lock_guard<std::mutex> lock(FThreadCS);
      for (const auto& w : FThreadList)
        running = running || !w->Done;
    }
    Aborting = true;
    if (!running) {
      break;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  for (;;) {
    std::thread t;
    {
      std::lock_guard<std::mutex> lock(FThreadCS);
      for (auto& w : FThreadList) {
        if (w->Thread.joinable()) {
          t = std::move(w->Thread);
          break;
        }
      }
    }
    if (!t.joinable()) {
      break;
    }
    t.join();
  }
  std::lock_guard<std::mutex> lock(FThreadCS);
  FThreadList.clear();
}

// ---- Shared steps ----

// Loads and saves come through Finished and MakeConsistentBitmap. From the progress event of a
// running one the codec still reads or writes the image (on several threads) and watches
// Aborting: another operation under it is refused before it touches either.
void TVavevOdIO::RefuseFromOwnProgressEvent() const
{
  if (InOwnProgressEvent())
    throw EInvalidOperation(
        "Image I/O: the image cannot be loaded or saved from the progress event of a running "
        "load or save; wait for it to finish");
}

std::string TVavevOdIO::FailureText(int32_t FileType, bool Save)
{
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(FileType);
  const char* name = info != nullptr ? info->FullName.c_str() : "image";
  return Save ? FormatMsg("The image could not be written as %s", name)
              : FormatMsg("The %s data could not be read", name);
}

void TVavevOdIO::NoteFailure(const std::string& Why, const std::string& Failed)
{
  if (!FLastErrorText.empty()) {
    if (FLastError == 0) FLastError = -1;
    return;
  }
  FLastError = -1;
  FLastErrorText = !Why.empty() ? Why : !FCodecError.empty() ? FCodecError : Failed;
}

void TVavevOdIO::ClearFailure()
{
  FLastError = 0;
  FLastErrorText.clear();
  FCodecError.clear();
}

void TVavevOdIO::Finished(const std::function<void()>& Body, const std::string& Failed)
{
  RefuseFromOwnProgressEvent();
  const bool explain = !Failed.empty();
  if (explain) ClearFailure();
  if (FGone) {
    Aborting = true; // a step after the component was deleted does nothing
    return;
  }
  try {
    Body();
  } catch (const std::exception& e) {
    if (explain) {
      Aborting = true; // a run that raises failed, whatever it set before
      NoteFailure(e.what(), Failed);
    }
    DoFinishWork();
    throw;
  } catch (...) {
    if (explain) {
      Aborting = true;
      NoteFailure({}, Failed);
    }
    DoFinishWork();
    throw;
  }
  if (explain && Aborting) NoteFailure({}, Failed);
  DoFinishWork();
}

void TVavevOdIO::WriteFileSafely(const std::string& FileName, const std::function<void(TStream*)>& Write,
                                 bool Named)
{
  // Refused before the temporary file beside FileName exists.
  RefuseFromOwnProgressEvent();
  if (FGone) {
    Aborting = true;
    return;
  }
  // The stream writer's finish step is held until the new file has replaced the old one, so a
  // handler of OnFinishWork finds the file it was told about.
  const TVavevOdIO* outer = tFinishHeldFor;
  const bool outerHeld = tFinishHeld;
  tFinishHeldFor = this;
  tFinishHeld = false;
  auto release = [&] {
    const bool held = tFinishHeld;
    tFinishHeldFor = outer;
    tFinishHeld = outerHeld;
    if (held) {
      DoFinishWork();
    }
  };
  try {
    TReplacingFileStream f(FileName);
    Write(&f);
    if (!Aborting) {
      try {
        f.Commit();
        if (Named) FParams->FILENAME = FileName;
      } catch (const EFCreateError& e) {
        Aborting = true;
        NoteFailure(e.what(), {});
      }
    }
  } catch (...) {
    release();
    throw;
  }
  release();
}

// ---- Load dispatch ----

void TVavevOdIO::ReadWith(TStream* Stream, int32_t FileFormat, bool Preview)
{
  TProgressRec progress = MakeProgress();
  Aborting = false;
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(FileFormat);
  if (info == nullptr || info->ReadFunction == nullptr) {
    // A load without a reader fails; a parameters-only read just reads nothing (the record
    // keeps the id it was asked for).
    Aborting = !Preview;
    return;
  }
  FParams->FILETYPE = FileFormat;
  info->ReadFunction(Stream, FIEBitmap, *FParams, progress, Preview);
}

void TVavevOdIO::LoadFromStreamFormat(TStream* Stream, int32_t FileFormat)
{
  const TKeep op(this);
  if (LoadBuiltinStream(FileFormat, Stream)) {
    return;
  }
  if (RunAsync(ieLoadSaveStreamFormat,
               [this, Stream, FileFormat]() { LoadFromStreamFormat(Stream, FileFormat); })) {
    return;
  }
  ClearFailure();
  const std::string failed = FailureText(FileFormat, false);
  if (!MakeConsistentBitmap({})) {
    Aborting = true;
    NoteFailure({}, failed);
    DoFinishWork();
    return;
  }
  FParams->ResetInfo();
  FParams->FILENAME.clear();
  try {
    ReadWith(Stream, FileFormat, false);
  } catch (const std::exception& e) {
    Aborting = true;
    FParams->FILETYPE = 0;
    NoteFailure(e.what(), failed);
    DoFinishWork();
    throw;
  } catch (...) {
    Aborting = true;
    FParams->FILETYPE = 0;
    NoteFailure({}, failed);
    DoFinishWork();
    throw;
  }
  if (Aborting) {
    FParams->FILETYPE = 0;
    NoteFailure({}, failed);
  } else {
    ReadDone(true);
  }
  DoFinishWork();
}

void TVavevOdIO::LoadFromStream(TStream* Stream)
{
  const TKeep op(this);
  if (RunAsync(ieLoadSaveStream, [this, Stream]() { LoadFromStream(Stream); })) {
    return;
  }
  const int64_t p = Stream->Position();
  const int32_t id = FindStreamFormat(Stream);
  Stream->SetPosition(p);
  // Content nobody recognises, or a built-in format without a stream form (the metafiles,
  // AVI), loads nothing and reports nothing.
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(id);
  if (info == nullptr || (info->InternalFormat && !LoadsByContent(id))) {
    return;
  }
  LoadFromStreamFormat(Stream, id);
}

void TVavevOdIO::LoadFromBuffer(const void* Buffer, int32_t BufferSize, int32_t Format)
{
  const TKeep op(this);
  TReadOnlyMemoryStream m(Buffer, BufferSize > 0 ? BufferSize : 0);
  if (Format == ioUnknown) {
    LoadFromStream(&m);
  } else {
    LoadFromStreamFormat(&m, Format);
  }
  WaitThreads(false); // a worker must not outlive the wrapper it reads
}

void TVavevOdIO::LoadFromFileFormat(const std::string& FileName, int32_t FileFormat)
{
  const TKeep op(this);
  if (LoadBuiltinFile(FileFormat, FileName)) {
    return;
  }
  if (RunAsync(ieLoadSaveFileFormat,
               [this, FileName, FileFormat]() { LoadFromFileFormat(FileName, FileFormat); })) {
    return;
  }
  TFileStream f(FileName, fmOpenRead);
  LoadFromStreamFormat(&f, FileFormat);
  FParams->FILENAME = FileName;
}

void TVavevOdIO::LoadFromFile(const std::string& FileName)
{
  const TKeep op(this);
  if (FIEBitmap == nullptr) {
    return;
  }
  if (FileName.empty()) {
    Aborting = true;
    DoFinishWork();
    return;
  }
  if (IEIsURL(FileName)) {
    LoadFromURL(FileName);
    return;
  }
  if (ExtractFileExtLower(FileName) == ".avi") {
    LoadFromFileAVI(FileName);
    return;
  }
  const int32_t id = IEExtToFileFormat(ExtractFileExtLower(FileName));
  if (id == ioUnknown) {
    Aborting = true;
    ClearFailure();
    NoteFailure(FormatMsg("Cannot load %s: its extension names no known format", FileName.c_str()), {});
    throw EIEFormatNotAvailable(FLastErrorText);
  }
  if (LoadBuiltinFile(id, FileName)) {
    return;
  }
  if (RunAsync(ieLoadSaveFile, [this, FileName]() { LoadFromFile(FileName); })) {
    return;
  }
  // A registered reader that raises only sets Aborting here; the file's own errors (it cannot
  // be opened) still reach the caller.
  TFileStream f(FileName, fmOpenRead);
  try {
    LoadFromStreamFormat(&f, id);
  } catch (const std::exception&) {
    Aborting = true;
  }
  FParams->FILENAME = FileName;
}

void TVavevOdIO::LoadFromFileAuto(const std::string& FileName)
{
  const TKeep op(this);
  const int32_t id = FindFileFormat(FileName, false);
  if (id == ioUnknown) {
    LoadFromFile(FileName);
  } else {
    LoadFromFileFormat(FileName, id);
  }
}

// ---- Parameters only ----

void TVavevOdIO::ParamsFromStreamFormat(TStream* Stream, int32_t FileFormat)
{
  const TKeep op(this);
  FParams->FILETYPE = FileFormat;
  ClearFailure();
  std::string why;
  try {
    FParams->ResetInfo();
    ReadWith(Stream, FileFormat, true);
  } catch (const std::exception& e) {
    FParams->FILETYPE = 0;
    Aborting = true;
    why = e.what();
  } catch (...) {
    FParams->FILETYPE = 0;
    Aborting = true;
  }
  if (Aborting) {
    FParams->FILETYPE = 0;
    NoteFailure(why, FailureText(FileFormat, false));
  }
  DoFinishWork();
}

void TVavevOdIO::ParamsFromStream(TStream* Stream)
{
  const TKeep op(this);
  try {
    ParamsFromStreamFormat(Stream, FindStreamFormat(Stream));
  } catch (...) {
    FParams->FILETYPE = 0;
  }
}

void TVavevOdIO::ParamsFromFileFormat(const std::string& FileName, int32_t FileFormat)
{
  const TKeep op(this);
  FParams->FILETYPE = FileFormat;
  ClearFailure();
  std::string why;
  try {
    FParams->ResetInfo();
    Aborting = true;
    TFileStream f(FileName, fmOpenRead);
    Aborting = false;
    ReadWith(&f, FileFormat, true);
  } catch (const std::exception& e) {
    FParams->FILETYPE = 0;
    Aborting = true;
    why = e.what();
  } catch (...) {
    FParams->FILETYPE = 0;
    Aborting = true;
  }
  if (Aborting) {
    FParams->FILETYPE = 0;
    NoteFailure(why, FailureText(FileFormat, false));
  }
  FParams->FILENAME = FileName;
  DoFinishWork();
}

void TVavevOdIO::ParamsFromFile(const std::string& FileName)
{
  const TKeep op(this);
  try {
    ParamsFromFileFormat(FileName, FindFileFormat(FileName, true));
  } catch (...) {
    FParams->FILETYPE = 0;
  }
}

// ---- Save dispatch ----

void TVavevOdIO::SaveToStream(TStream* Stream, int32_t FileFormat)
{
  const TKeep op(this);
  if (SaveBuiltinStream(FileFormat, Stream)) {
    return;
  }
  if (RunAsync(ieLoadSaveStreamFormat, [this, Stream, FileFormat]() { SaveToStream(Stream, FileFormat); })) {
    return;
  }
  RefuseFromOwnProgressEvent();
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(FileFormat);
  if (info == nullptr || info->WriteFunction == nullptr) {
    Aborting = true;
    return;
  }
  ImageStreamSave(Stream, prepTo24, [&](TStream* s, TIEBitmap* image, TProgressRec& progress) {
    const int32_t saved = FParams->FILETYPE;
    FParams->FILETYPE = FileFormat;
    try {
      info->WriteFunction(s, image, *FParams, progress);
    } catch (...) {
      FParams->FILETYPE = saved;
      Aborting = true;
      throw;
    }
  });
}

void TVavevOdIO::SaveToFileFormat(const std::string& FileName, int32_t FileFormat)
{
  const TKeep op(this);
  if (SaveBuiltinFile(FileFormat, FileName)) {
    return;
  }
  if (RunAsync(ieLoadSaveFileFormat,
               [this, FileName, FileFormat]() { SaveToFileFormat(FileName, FileFormat); })) {
    return;
  }
  RefuseFromOwnProgressEvent();
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(FileFormat);
  if (info == nullptr || info->WriteFunction == nullptr) {
    Aborting = true;
    return;
  }
  WriteFileSafely(
      FileName, [&](TStream* f) { SaveToStream(f, FileFormat); }, true);
}

void TVavevOdIO::SaveToFile(const std::string& FileName)
{
  const TKeep op(this);
  if (FileName.empty()) {
    return;
  }
  // A refusal from a running operation's progress event leaves its Aborting alone.
  RefuseFromOwnProgressEvent();
  const std::string ext = ExtractFileExtLower(FileName);
  // The built-in formats by their own extensions first; the others through the registry.
  int32_t id = SaveTypeOfExt(ext);
  if (id == ioUnknown) {
    const TIEFileFormatInfo* info = IEFileFormatGetInfo2(ext);
    if (info == nullptr || info->WriteFunction == nullptr) {
      Aborting = true;
      throw EIEFormatNotAvailable(
          FormatMsg("Cannot save %s: its extension names no writable format", FileName.c_str()));
    }
    id = info->FileType;
  }
  SaveToFileFormat(FileName, id);
}
