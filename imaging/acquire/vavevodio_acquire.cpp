// TVavevOdIO: acquisition from scanners and cameras. These members live beside the sessions they
// drive, so the I/O component's own folder never includes the acquisition folder above it.
#include "imaging/acquire/iepagedeliver.h"
#include "imaging/acquire/ietwain.h"
#include "imaging/acquire/ietwainparams.h"
#include "imaging/acquire/iewia.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/ieprogress.h"
#include "imaging/core/ieview.h"
#include "imaging/io/vavevodio.h"

namespace {

// The window the TWAIN layer takes as the caller's: the attached view's when it has one.
uintptr_t CallerWindow(TIEView* View)
{
  return View != nullptr && View->HandleAllocated() ? View->Handle() : 0;
}

} // namespace

bool TVavevOdIO::Acquire(TIEAcquireApi Api)
{
  const TKeep op(this);
  if (FTWainSession != nullptr) return true;
  // A session that shows the source's dialog belongs to the interface thread; one without runs
  // in a worker like any load.
  const bool dialog = Api == ieaTWain && TWainParams()->ShowSourceDialog;
  if (!dialog && RunAsync(ieAcquire, [this, Api]() { Acquire(Api); })) return true;
  Aborting = false;
  bool result = false;
  TProgressRec progress = MakeProgress();
  Finished([&] {
    if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
    if (Api == ieaTWain) {
      TWainParams()->LastError = 0;
      TWainParams()->LastErrorText.clear();
      result = IETW_Acquire(FIEBitmap, false, nullptr, TWainParams(), FParams.get(), &progress,
                            TWainParams()->Shared(), CallerWindow(FAttachedVavevOd), GetNativePixelFormat());
      FLastError = TWainParams()->LastError;
      FLastErrorText = TWainParams()->LastErrorText;
      if (result) {
        if (AutoAdjustDPI) AdjustDPI();
        if (FAttachedVavevOd != nullptr) {
          FAttachedVavevOd->SetDPIX(FParams->DPIX);
          FAttachedVavevOd->SetDPIY(FParams->DPIY);
        }
      }
    } else if (Api == ieaWIA) {
      TIEWia* wia = GetWIAParams();
      // The page arrives into a bitmap of its own and becomes the image only when the whole
      // transfer succeeded: a device that fails or a cancel after the page leaves the image.
      TIEBitmap page;
      wia->TargetBitmap = &page;
      FLastError = 0;
      FLastErrorText.clear();
      result = wia->Transfer(nullptr, false);
      if (wia == FWia.get() && wia->TargetBitmap == &page) wia->TargetBitmap = nullptr;
      if (result && !FGone) IEAcqDeliverPage(&page, FIEBitmap);
      if (!result) {
        FLastError = -1;
        // The device's or the transfer's own reason (the object may have gone with the handler).
        if (!FGone && wia == FWia.get() && !wia->LastErrorText.empty())
          FLastErrorText = wia->LastErrorText;
        else
          FLastErrorText = "The WIA transfer did not complete";
      }
    }
    // A failure or a cancel sets Aborting and says why; the progress stops where the transfer
    // stopped (no 100 % for a page that never came).
    if (result) {
      Update();
    } else if (!FGone) {
      Aborting = true;
      FFinishWithoutFullProgress = true;
    }
  });
  return result;
}

TIETWainParams* TVavevOdIO::TWainParams()
{
  std::call_once(FTWainParamsMade, [this] {
    FTWainParams = {new TIETWainParams(this), [](TIETWainParams* P) { delete P; }};
  });
  return FTWainParams.get();
}

TIEWia* TVavevOdIO::GetWIAParams()
{
  if (!FWia) {
    FWia = {new TIEWia(this), [](TIEWia* Wia) { delete Wia; }};
    FWia->ProgressHandler = [this](int32_t Percent) {
      DoIntProgress(this, Percent);
      return !Aborting.load();
    };
  }
  return FWia.get();
}

bool TVavevOdIO::SelectAcquireSource(TIEAcquireApi Api)
{
  const TKeep op(this);
  Aborting = false;
  FLastError = 0;
  FLastErrorText.clear();
  // A refusal sets Aborting and keeps the device's own reason when it gave one.
  auto refuse = [this](const std::string& Why) {
    Aborting = true;
    NoteFailure(Why, {});
    return false;
  };
  if (Api == ieaWIA) {
    TIEWia* wia = GetWIAParams();
    if (wia->ConnectToUsingDialog()) return true;
    FLastErrorText = wia->LastErrorText;
    return refuse(wia->Available() && wia->GetDevicesInfoCount() > 0 ? "No WIA device was chosen"
                                                                     : "No WIA device is available");
  }
  if (Api != ieaTWain) return refuse("No acquisition interface " + std::to_string(int(Api)));
  std::string name;
  const bool chosen = IETW_SelectImageSource(name, TWainParams()->Shared(), CallerWindow(FAttachedVavevOd));
  // A cancelled choice keeps the selection (an empty name would select the first source).
  if (chosen) TWainParams()->SelectSourceByName(name);
  return chosen || refuse("No TWAIN source was chosen: none is available, or the choice was cancelled");
}

bool TVavevOdIO::AcquireOpen()
{
  FLastError = 0;
  FLastErrorText.clear();
  // A refusal sets Aborting and keeps the device's own reason when it gave one.
  auto refuse = [this](const std::string& Why) {
    Aborting = true;
    NoteFailure(Why, {});
    return false;
  };
  // The open session goes on untouched: only this request is refused.
  if (FTWainSession != nullptr)
    return refuse("A modeless acquisition is already open: close it before opening another");
  if (FAttachedVavevOd == nullptr) return refuse("No view is attached to receive the acquired pages");
  Aborting = false;
  TWainParams()->FreeResources();
  TWainParams()->LastError = 0;
  TWainParams()->LastErrorText.clear();
  void* session = IETWAINAcquireOpen(
      [this] { TWCloseCallBack(); },
      [this](TIEBitmap* Bitmap, TIOParamsVals*& IOParams) { TWMultiCallBack(Bitmap, IOParams); },
      TWainParams(), TWainParams()->Shared(), FParams.get(), FAttachedVavevOd, GetNativePixelFormat());
  FLastError = TWainParams()->LastError;
  FLastErrorText = TWainParams()->LastErrorText;
  FTWainSession = session;
  return session != nullptr ||
         refuse("No TWAIN session opened: no source is available, or the source refused to start");
}
