// TVavevOdIO: attachment, progress and finish, the load and save dispatch, parameters-only
// reads and the worker threads.
#include "imaging/io/vavevodio.h"

#include <unistd.h>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/ieview.h"
#include "imaging/io/ieformats.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/rtl/streams.h"
#include "platform/rtl/sysutils.h"
#include "platform/ui/controls.h"

TVavevOdIO::TVavevOdIO(TComponent* AOwner) : TComponent(AOwner)
{
  IEEnsureInitialized();
  FIEBitmap = new TIEBitmap();
  FIEBitmapCreated = true;
  FProgressFunc = [this](TObject* Sender, int32_t Percent) { DoIntProgress(Sender, Percent); };
  FParams = std::make_unique<TIOParamsVals>(this);
}

TVavevOdIO::~TVavevOdIO()
{
  WaitThreads(false);
  DetachView();
  if (FIEBitmapCreated) {
    delete FIEBitmap;
  }
}

// ---- Attachment ----

void TVavevOdIO::DetachView()
{
  if (FAttachedVavevOd != nullptr && FBitmapChangeHandle != -1) {
    FAttachedVavevOd->RemoveBitmapChangeEvent(FBitmapChangeHandle);
  }
  FBitmapChangeHandle = -1;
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
  FBitmapChangeHandle =
      View->RegisterBitmapChangeEvent([this](TObject* Sender, bool Destroying) { OnBitmapChange(Sender, Destroying); });
}

void TVavevOdIO::SetAttachedBitmap(TBitmap* Bitmap)
{
  if (Bitmap == nullptr && FAttachedVavevOd != nullptr) {
    return; // keeps the view attached with its callback
  }
  SetAttachedVavevOd(nullptr);
  FBitmap = Bitmap;
  if (Bitmap != nullptr) {
    FIEBitmap->EncapsulateTBitmap(Bitmap, true);
  }
}

void TVavevOdIO::SetAttachedIEBitmap(TIEBitmap* Bitmap)
{
  if (Bitmap == nullptr && FAttachedVavevOd != nullptr) {
    return;
  }
  SetAttachedVavevOd(nullptr);
  if (Bitmap != nullptr) {
    SetIEBitmap(Bitmap);
  }
}

void TVavevOdIO::SetIEBitmap(TIEBitmap* Bitmap)
{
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
    // The view's image dies with it: work on a fresh own image from now on.
    FIEBitmapCreated = false;
    FIEBitmap = nullptr;
    FBitmap = nullptr;
    UseOwnImage();
  }
}

void TVavevOdIO::OnBitmapChange(TObject*, bool Destroying)
{
  if (Destroying || FAttachedVavevOd == nullptr) {
    return; // the free notification that follows takes the view away
  }
  FBitmap = FAttachedVavevOd->GetFBitmap();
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
  return FAttachedVavevOd != nullptr && FAttachedVavevOd->Parent() != nullptr && FAttachedVavevOd->HandleAllocated();
}

void TVavevOdIO::Update()
{
  if (FBitmap != nullptr) {
    FIEBitmap->RemoveAlphaChannel();
  }
  if (FAttachedVavevOd == nullptr) {
    return;
  }
  // A worker thread only posts; the view calls its own ImageChange when it handles 8024.
  if (IsInsideAsyncThreads()) {
    if (ViewHasWindow()) {
      PostMessage(FAttachedVavevOd->Handle(), IEM_UPDATE, 0, 0);
    }
    return;
  }
  FAttachedVavevOd->Invalidate();
  FAttachedVavevOd->ImageChange();
}

// ---- Progress ----

void TVavevOdIO::DoIntProgress(TObject* Sender, int32_t Percent)
{
  if (!OnProgress) {
    return;
  }
  if (IsInsideAsyncThreads() && ViewHasWindow()) {
    PostMessage(FAttachedVavevOd->Handle(), IEM_PROGRESS, Percent, 0);
  } else {
    OnProgress(Sender, Percent);
  }
}

void TVavevOdIO::DoFinishWork()
{
  FProgressFunc(this, 100);
  if (!OnFinishWork) {
    return;
  }
  if (IsInsideAsyncThreads() && ViewHasWindow()) {
    PostMessage(FAttachedVavevOd->Handle(), IEM_FINISHWORK, 0, 0);
  } else {
    OnFinishWork(this);
  }
}

TProgressRec TVavevOdIO::MakeProgress()
{
  TProgressRec p;
  p.fOnProgress = FProgressFunc;
  p.Sender = this;
  p.Aborting = &Aborting;
  return p;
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
bool TVavevOdIO::RunAsync(std::function<void()> Work)
{
  if (!AsyncMode || FIEBitmapCreated || IsInsideAsyncThreads()) {
    return false;
  }
  std::lock_guard<std::mutex> lock(FThreadCS);
  auto worker = std::make_unique<TWorker>();
  TWorker* w = worker.get();
  w->Thread = std::thread([this, w, Work = std::move(Work)]() {
    { // the id is stored and the worker listed (under the lock) before any work
      std::lock_guard<std::mutex> listed(FThreadCS);
    }
    try {
      Work();
    } catch (const std::exception&) {
      Aborting = true; // the only report a worker gives
    }
    w->Done = true;
  });
  w->Id = w->Thread.get_id();
  FThreadList.push_back(std::move(worker));
  return true;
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

// ---- Load dispatch ----

void TVavevOdIO::ReadWith(TStream* Stream, int32_t FileFormat, bool Preview)
{
  TProgressRec progress = MakeProgress();
  Aborting = false;
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(FileFormat);
  if (info == nullptr || info->ReadFunction == nullptr) {
    Aborting = true;
    return;
  }
  FParams->FILETYPE = FileFormat;
  info->ReadFunction(Stream, FIEBitmap, *FParams, progress, Preview);
}

void TVavevOdIO::LoadFromStreamFormat(TStream* Stream, int32_t FileFormat)
{
  if (RunAsync([this, Stream, FileFormat]() { LoadFromStreamFormat(Stream, FileFormat); })) {
    return;
  }
  if (!MakeConsistentBitmap({})) {
    Aborting = true;
    DoFinishWork();
    return;
  }
  FParams->ResetInfo();
  try {
    ReadWith(Stream, FileFormat, false);
  } catch (...) {
    Aborting = true;
    FParams->FILETYPE = 0;
    DoFinishWork();
    throw;
  }
  if (Aborting) {
    FParams->FILETYPE = 0;
  } else {
    Update();
  }
  DoFinishWork();
}

void TVavevOdIO::LoadFromStream(TStream* Stream)
{
  if (RunAsync([this, Stream]() { LoadFromStream(Stream); })) {
    return;
  }
  const int32_t id = FindStreamFormat(Stream);
  if (id == ioUnknown) {
    Aborting = true;
    DoFinishWork();
    return;
  }
  LoadFromStreamFormat(Stream, id);
}

void TVavevOdIO::LoadFromFileFormat(const std::string& FileName, int32_t FileFormat)
{
  if (RunAsync([this, FileName, FileFormat]() { LoadFromFileFormat(FileName, FileFormat); })) {
    return;
  }
  TFileStream f(FileName, fmOpenRead);
  LoadFromStreamFormat(&f, FileFormat);
  FParams->FILENAME = FileName;
}

void TVavevOdIO::LoadFromFile(const std::string& FileName)
{
  const int32_t id = IEExtToFileFormat(IEExtractFileExtLower(FileName));
  if (id == ioUnknown) {
    Aborting = true;
    DoFinishWork();
    throw EIEFormatNotAvailable(FormatMsg("Cannot load %s: its extension names no known format", FileName.c_str()));
  }
  LoadFromFileFormat(FileName, id);
}

// ---- Parameters only ----

void TVavevOdIO::ParamsFromStreamFormat(TStream* Stream, int32_t FileFormat)
{
  FParams->ResetInfo();
  try {
    ReadWith(Stream, FileFormat, true);
  } catch (...) {
    FParams->FILETYPE = 0;
    Aborting = true;
    DoFinishWork();
    throw;
  }
  if (Aborting) {
    FParams->FILETYPE = 0;
  }
  DoFinishWork();
}

void TVavevOdIO::ParamsFromStream(TStream* Stream)
{
  const int32_t id = FindStreamFormat(Stream);
  if (id == ioUnknown) {
    FParams->FILETYPE = 0;
    Aborting = true;
    DoFinishWork();
    return;
  }
  ParamsFromStreamFormat(Stream, id);
}

void TVavevOdIO::ParamsFromFile(const std::string& FileName)
{
  TFileStream f(FileName, fmOpenRead);
  ParamsFromStream(&f);
  FParams->FILENAME = FileName;
}

// ---- Save dispatch ----

void TVavevOdIO::SaveToStream(TStream* Stream, int32_t FileFormat)
{
  if (RunAsync([this, Stream, FileFormat]() { SaveToStream(Stream, FileFormat); })) {
    return;
  }
  TProgressRec progress = MakeProgress();
  Aborting = false;
  const TIEFileFormatInfo* info = IEFileFormatGetInfo(FileFormat);
  if (!MakeConsistentBitmap({}) || info == nullptr || info->WriteFunction == nullptr) {
    Aborting = true;
    DoFinishWork();
    return;
  }
  const int32_t saved = FParams->FILETYPE;
  FParams->FILETYPE = FileFormat;
  try {
    info->WriteFunction(Stream, FIEBitmap, *FParams, progress);
  } catch (...) {
    FParams->FILETYPE = saved;
    Aborting = true;
    DoFinishWork();
    throw;
  }
  DoFinishWork();
}

void TVavevOdIO::SaveToFileFormat(const std::string& FileName, int32_t FileFormat)
{
  if (RunAsync([this, FileName, FileFormat]() { SaveToFileFormat(FileName, FileFormat); })) {
    return;
  }
  // The codec writes to a new file beside the target, renamed over it only on success.
  std::string temp;
  std::unique_ptr<TFileStream> f;
  for (int i = 0; f == nullptr; i++) {
    temp = FileName + ".part" + std::to_string(getpid()) + "-" + std::to_string(i);
    try {
      f = std::make_unique<TFileStream>(temp, fmCreateNew);
    } catch (const EFCreateError&) {
      if (i >= 100) {
        throw;
      }
    }
  }
  try {
    SaveToStream(f.get(), FileFormat);
  } catch (...) {
    f.reset();
    DeleteFile(temp);
    throw;
  }
  f.reset();
  if (Aborting || !RenameFile(temp, FileName)) {
    DeleteFile(temp);
    Aborting = true;
    return;
  }
  FParams->FILENAME = FileName;
}

void TVavevOdIO::SaveToFile(const std::string& FileName)
{
  const int32_t id = IEExtToFileFormat(IEExtractFileExtLower(FileName));
  if (id == ioUnknown) {
    Aborting = true;
    DoFinishWork();
    throw EIEFormatNotAvailable(FormatMsg("Cannot save %s: its extension names no known format", FileName.c_str()));
  }
  SaveToFileFormat(FileName, id);
}
