// Acquired pages into the view (modal and modeless TWAIN sessions and WIA transfers of the
// acquisition layer, or a replacement driver), and the dialogs the component opens for the
// view: each through its hook.
#include <memory>

#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/iewia.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iewindows.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/graphics/graphic.h"

TIEMIODialogHooks& IEMIODialogs()
{
  static TIEMIODialogHooks hooks = IEMIODefaultDialogHooks();
  return hooks;
}

TIEMIOAcquireDriver& IEMIOAcquire()
{
  static TIEMIOAcquireDriver driver;
  return driver;
}

namespace {

void AcquirePositionFrom(TVavevOdMView* View, int& Pos)
{
  Pos = !View ? 0 : View->SelectedItem() >= 0 ? View->SelectedItem() : View->GetImageCount();
}

uintptr_t WindowOf(TIEView* View)
{
  return View != nullptr && View->HandleAllocated() ? View->Handle() : 0;
}

} // namespace

TIEWia* TVavevOdMIO::GetWIAParams()
{
  if (!FWia) {
    FWia = std::make_unique<TIEWia>(this);
    FWia->ProgressHandler = [this](int32_t Percent) {
      Progress(Percent);
      return !Aborted;
    };
  }
  return FWia.get();
}

bool TVavevOdMIO::RefuseAcquisition(const std::string& Why)
{
  if (FLastErrorText.empty()) FLastErrorText = Why;
  // A component a handler freed meanwhile is retired: Aborted is already set.
  if (!FGone) Aborted = true;
  return false;
}

bool TVavevOdMIO::SelectAcquireSource(TIEAcquireApi Api)
{
  const TKeep keepMe(this);
  FLastErrorText.clear();
  Aborted = false;
  if (IEMIOAcquire().SelectSource)
    return IEMIOAcquire().SelectSource(Api, FLastErrorText) ||
           RefuseAcquisition("No acquisition source was chosen");
  if (Api == ieaWIA) {
    TIEWia* wia = GetWIAParams();
    if (wia->ConnectToUsingDialog()) return true;
    return RefuseAcquisition(!wia->LastErrorText.empty() ? wia->LastErrorText
                             : wia->Available() && wia->GetDevicesInfoCount() > 0
                                 ? "No WIA device was chosen"
                                 : "No WIA device is available");
  }
  if (Api != ieaTWain) return RefuseAcquisition("No acquisition interface " + std::to_string(int(Api)));
  std::string name;
  const bool chosen = IETW_SelectImageSource(name, FTWainParams->Shared(), WindowOf(FView));
  // A cancelled choice keeps the selection (an empty name would select the first source).
  if (chosen) FTWainParams->SelectSourceByName(name);
  return chosen ||
         RefuseAcquisition("No TWAIN source was chosen: none is available, or the choice was cancelled");
}

void TVavevOdMIO::TWMultiCallBack(TIEBitmap* Bitmap, TIOParamsVals*& Params)
{
  const TKeep keepMe(this);
  const TIOParamsVals* page = Params;
  Params = nullptr;
  bool handled = false;
  if (auto keep = OnAcquireBitmap) keep(this, Bitmap, handled);
  if (FGone) return; // the handler freed the component
  TVavevOdMView* view = MView();
  if (handled || !view || !Bitmap) return;
  FAcquirePos = std::clamp(FAcquirePos, 0, view->GetImageCount());
  const int pos = FAcquirePos;
  TIOParamsVals* record = InsertFrame(view, pos);
  if (!record) return;
  record->WIDTH = page ? page->WIDTH : Bitmap->GetWidth();
  record->HEIGHT = page ? page->HEIGHT : Bitmap->GetHeight();
  std::unique_ptr<TIEBitmap> adjusted;
  if (page) {
    // The page's own description first, so the resolution adjustment sees the page's resolution.
    record->SetDpiX(page->DPIX);
    record->SetDpiY(page->DPIY);
    record->BITSPERSAMPLE = page->BITSPERSAMPLE;
    record->SAMPLESPERPIXEL = page->SAMPLESPERPIXEL;
    CheckDPI(*record);
    if (AutoAdjustDPI) {
      TIEBitmap* b = IEAdjustDPI(Bitmap, *record, FilteredAdjustDPI);
      if (b && b != Bitmap) adjusted.reset(b);
    }
  } else if (AutoAdjustDPI) {
    // The device describes the page into the record after this returns.
    FPendingDPI.push_back(record);
  }
  view->SetIEBitmapEx(pos, adjusted ? adjusted.get() : Bitmap);
  view->SetImageDelayTime(pos, 100);
  ++FAcquirePos;
  Params = record;
}

void TVavevOdMIO::LayerPage(TIEBitmap* Bitmap, TIOParamsVals*& Params)
{
  AdjustPendingPages(); // the page before is described by now
  Params = nullptr;
  TWMultiCallBack(Bitmap, Params);
}

void TVavevOdMIO::AdjustPendingPages()
{
  std::vector<TIOParamsVals*> pending;
  pending.swap(FPendingDPI);
  TVavevOdMView* view = FView ? MView() : nullptr;
  for (TIOParamsVals* record : pending) {
    int idx = -1;
    for (int i = 0; i < GetParamsCount() && idx < 0; ++i)
      if (FParams[static_cast<size_t>(i)].get() == record) idx = i;
    if (!view || idx < 0 || idx >= view->GetImageCount()) continue;
    CheckDPI(*record);
    if (record->DPIX == record->DPIY) continue;
    TIEBitmap stored;
    view->CopyToIEBitmap(idx, &stored);
    std::unique_ptr<TIEBitmap> adjusted(IEAdjustDPI(&stored, *record, FilteredAdjustDPI));
    if (adjusted.get() == &stored) {
      (void)adjusted.release();
      continue;
    }
    if (adjusted) view->SetIEBitmapEx(idx, adjusted.get());
  }
}

void TVavevOdMIO::TWCloseCallBack()
{
  const TKeep keepMe(this);
  FSession = nullptr;
  AdjustPendingPages();
}

bool TVavevOdMIO::Acquire(TIEAcquireApi Api)
{
  const TKeep keepMe(this);
  if (FSession) return true; // the open session delivers the pages
  FLastErrorText.clear();
  bool result = false;
  try {
    Aborted = false;
    TVavevOdMView* view = FView ? MView() : nullptr;
    AcquirePositionFrom(view, FAcquirePos);
    TProgressRec progress;
    progress.fOnProgress = OnProgress;
    progress.Sender = this;
    progress.Aborting = &Aborted;
    if (Api != ieaTWain && Api != ieaWIA) {
      FLastErrorText = "No acquisition interface " + std::to_string(int(Api));
    } else if (IEMIOAcquire().Acquire) {
      auto page = [this](TIEBitmap* Bitmap, const TIOParamsVals* Info) {
        TIOParamsVals* params = const_cast<TIOParamsVals*>(Info);
        TWMultiCallBack(Bitmap, params);
        return params;
      };
      result = IEMIOAcquire().Acquire(Api, NativePixelFormat, page, progress, FLastErrorText);
    } else if (Api == ieaTWain) {
      FTWainParams->LastError = 0;
      FTWainParams->LastErrorText.clear();
      result = IETW_Acquire(
          nullptr, true, [this](TIEBitmap* Bitmap, TIOParamsVals*& Params) { LayerPage(Bitmap, Params); },
          FTWainParams.get(), nullptr, &progress, FTWainParams->Shared(), WindowOf(FView), NativePixelFormat);
      FLastErrorText = FTWainParams->LastErrorText;
      if (FView && FView->HandleAllocated()) FView->SetFocus();
    } else {
      // A bitmap of this call only: the WIA object keeps neither it nor the handler afterwards.
      TIEWia* wia = GetWIAParams();
      TIEBitmap target;
      wia->TargetBitmap = &target;
      wia->PageHandler = [this](TIEBitmap* Bitmap, TIOParamsVals*& Params) { LayerPage(Bitmap, Params); };
      wia->SetDeviceProperty(3088, 1); // the document feeder
      wia->SetDeviceProperty(3096, 0); // all its pages
      result = wia->Transfer(nullptr, true);
      wia->TargetBitmap = nullptr;
      wia->PageHandler = nullptr;
      // The device's own reason (a page too large, a jam, a cancel) before a general one.
      if (!result)
        FLastErrorText = !wia->LastErrorText.empty() ? wia->LastErrorText
                         : wia->Available() && wia->GetDevicesInfoCount() > 0
                             ? "The WIA transfer did not complete"
                             : "No WIA device is available";
    }
    AdjustPendingPages();
    Update();
  } catch (const std::exception& e) {
    FPendingDPI.clear();
    FLastErrorText = e.what();
    result = false;
  } catch (...) {
    FPendingDPI.clear();
    FLastErrorText = "The acquisition failed";
    result = false;
  }
  // A TWAIN session's own text stands, empty when the user cancelled; a replacement driver or a
  // WIA transfer that failed without a word gets a general reason.
  if (!result && (Api != ieaTWain || IEMIOAcquire().Acquire))
    RefuseAcquisition("The acquisition did not complete");
  else if (!result && !FGone)
    Aborted = true;
  return result;
}

bool TVavevOdMIO::AcquireOpen()
{
  const TKeep keepMe(this);
  FLastErrorText.clear();
  // The open session goes on untouched: only this request is refused.
  if (FSession)
    return RefuseAcquisition("A modeless acquisition is already open: close it before opening another");
  Aborted = false;
  if (!FView) return RefuseAcquisition("No view is attached to receive the acquired pages");
  AcquirePositionFrom(MView(), FAcquirePos);
  if (IEMIOAcquire().Open) {
    auto page = [this](TIEBitmap* Bitmap, const TIOParamsVals* Info) {
      TIOParamsVals* params = const_cast<TIOParamsVals*>(Info);
      AdjustPendingPages();
      TWMultiCallBack(Bitmap, params);
      return params;
    };
    FSession = IEMIOAcquire().Open(
        NativePixelFormat, page, [this] { TWCloseCallBack(); }, FLastErrorText);
    return FSession != nullptr || RefuseAcquisition("The acquisition device did not open a session");
  }
  FTWainParams->FreeResources();
  FTWainParams->LastError = 0;
  FTWainParams->LastErrorText.clear();
  // The session is lent no record: each page's record comes from the page handler.
  FSession =
      IETWAINAcquireOpen([this] { TWCloseCallBack(); },
                         [this](TIEBitmap* Bitmap, TIOParamsVals*& Params) { LayerPage(Bitmap, Params); },
                         FTWainParams.get(), FTWainParams->Shared(), nullptr, FView, NativePixelFormat);
  FLastErrorText = FTWainParams->LastErrorText;
  return FSession != nullptr ||
         RefuseAcquisition("No TWAIN session opened: no source is available, or the source refused to start");
}

void TVavevOdMIO::AcquireClose()
{
  if (!FSession) return;
  void* session = std::exchange(FSession, nullptr);
  if (IEMIOAcquire().Close)
    IEMIOAcquire().Close(session);
  else
    IETWAINAcquireClose(session);
  AdjustPendingPages();
}

// ---- dialogs ----

std::string TVavevOdMIO::ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                           bool AlwaysAnimate, int32_t FilterIndex,
                                           const std::string& ExtendedFilters)
{
  const TKeep keepMe(this);
  FLastErrorText.clear();
  if (!IEMIODialogs().OpenDialog) {
    FLastErrorText = "No open dialog is available";
    return {};
  }
  return IEMIODialogs().OpenDialog(*this, InitialDir, InitialFileName, AlwaysAnimate, FilterIndex,
                                   ExtendedFilters);
}

std::string TVavevOdMIO::ExecuteSaveDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                           bool AlwaysAnimate, int32_t FilterIndex,
                                           const std::string& ExtendedFilters)
{
  const TKeep keepMe(this);
  FLastErrorText.clear();
  if (!IEMIODialogs().SaveDialog) {
    FLastErrorText = "No save dialog is available";
    return {};
  }
  return IEMIODialogs().SaveDialog(*this, InitialDir, InitialFileName, AlwaysAnimate, FilterIndex,
                                   ExtendedFilters);
}

bool TVavevOdMIO::DoPreviews(int32_t Index, TPreviewParams Params)
{
  const TKeep keepMe(this);
  // A new request: the flag and the reason of an earlier one go (a cleared reason beside a
  // standing flag told of a failure without one).
  Aborted = false;
  FLastErrorText.clear();
  if (auto keep = OnDoPreviews) {
    bool handled = false;
    keep(this, handled);
    if (handled) return true;
  }
  auto refuse = [this](std::string Why) {
    Aborted = true;
    FLastErrorText = std::move(Why);
    return false;
  };
  TVavevOdMView* view = MView();
  if (!view) return refuse("No thumbnail view is attached");
  if (view->GetImageCount() > 0 && view->SelectedItem() < 0) view->SetSelectedItem(0);
  TBitmap* preview = view->GetFBitmap();
  // The record edited must exist: an index past the images edits nothing.
  TIOParamsVals* record = GetParams(std::max(Index, 0));
  if (!preview) return refuse("The thumbnail view has no image to preview");
  if (!record) return refuse("No image " + std::to_string(Index) + " to edit the parameters of");
  if (!IEMIODialogs().Previews) return refuse("No parameters dialog is available");
  const bool ok = IEMIODialogs().Previews(*this, *record, preview, Params);
  // Cancel leaves every record as it was.
  if (ok && Index < 0) DuplicateCompressionInfo();
  Update();
  return ok;
}

void TVavevOdMIO::DuplicateCompressionInfo()
{
  if (FParams.empty()) return;
  TIOParamsVals first(nullptr);
  first.AssignCompressionInfo(FParams[0].get());
  for (size_t i = 1; i < FParams.size(); ++i)
    FParams[i]->AssignCompressionInfo(&first);
}

bool TVavevOdMIO::DoPrintPreviewDialog(const std::string& TaskName, bool PrintAnnotations,
                                       const std::string& Caption)
{
  const TKeep keepMe(this);
  Aborted = false;
  FLastErrorText.clear();
  MView(); // the dialog prints the attached thumbnail view
  if (AutoResetPrinter) IEResetPrinter();
  if (!IEMIODialogs().PrintPreview) {
    Aborted = true;
    FLastErrorText = "No print dialog is available";
    return false;
  }
  std::string failure;
  const bool ok = IEMIODialogs().PrintPreview(*this, TaskName, PrintAnnotations, Caption, failure);
  if (!failure.empty() && !FGone) Fail(failure);
  return ok;
}
