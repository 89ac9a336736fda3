// Acquired pages into the view (modal and modeless sessions of the acquisition driver), and
// the dialogs the component opens for the view: each through its hook.
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iewindows.h"
#include "imaging/io/ieiohelpers.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/graphics/graphic.h"

TIEMIODialogHooks& IEMIODialogs()
{
  static TIEMIODialogHooks hooks;
  return hooks;
}

TIEMIOAcquireDriver& IEMIOAcquire()
{
  static TIEMIOAcquireDriver driver;
  return driver;
}

namespace {
const char* const kNoDriver = "No acquisition source is available";

void AcquirePositionFrom(TVavevOdMView* View, int& Pos)
{
  Pos = !View ? 0 : View->SelectedItem() >= 0 ? View->SelectedItem() : View->GetImageCount();
}
} // namespace

bool TVavevOdMIO::SelectAcquireSource(TIEAcquireApi Api)
{
  FLastErrorText.clear();
  if (!IEMIOAcquire().SelectSource) {
    FLastErrorText = kNoDriver;
    return false;
  }
  return IEMIOAcquire().SelectSource(Api, FLastErrorText);
}

void TVavevOdMIO::TWMultiCallBack(TIEBitmap* Bitmap, TIOParamsVals*& Params)
{
  const TIOParamsVals* page = Params;
  Params = nullptr;
  bool handled = false;
  if (OnAcquireBitmap) OnAcquireBitmap(this, Bitmap, handled);
  TVavevOdMView* view = MView();
  if (handled || !view || !Bitmap) return;
  FAcquirePos = std::clamp(FAcquirePos, 0, view->GetImageCount());
  const int pos = FAcquirePos;
  TIOParamsVals* record = InsertFrame(view, pos);
  if (!record) return;
  // The page's own description first, so the resolution adjustment sees the page's resolution.
  if (record) {
    if (page) {
      record->WIDTH = page->WIDTH;
      record->HEIGHT = page->HEIGHT;
      record->SetDpiX(page->DPIX);
      record->SetDpiY(page->DPIY);
      record->BITSPERSAMPLE = page->BITSPERSAMPLE;
      record->SAMPLESPERPIXEL = page->SAMPLESPERPIXEL;
    } else {
      record->WIDTH = Bitmap->GetWidth();
      record->HEIGHT = Bitmap->GetHeight();
    }
    CheckDPI(*record);
  }
  std::unique_ptr<TIEBitmap> adjusted;
  if (AutoAdjustDPI && record) {
    TIEBitmap* b = IEAdjustDPI(Bitmap, *record, FilteredAdjustDPI);
    if (b && b != Bitmap) adjusted.reset(b);
  }
  view->SetIEBitmapEx(pos, adjusted ? adjusted.get() : Bitmap);
  view->SetImageDelayTime(pos, 100);
  ++FAcquirePos;
  Params = record;
}

void TVavevOdMIO::TWCloseCallBack()
{
  FSession = nullptr;
}

bool TVavevOdMIO::Acquire(TIEAcquireApi Api)
{
  if (FSession) return true; // the open session delivers the pages
  FLastErrorText.clear();
  bool result = false;
  try {
    Aborted = false;
    TVavevOdMView* view = FView ? MView() : nullptr;
    AcquirePositionFrom(view, FAcquirePos);
    if (!IEMIOAcquire().Acquire) {
      FLastErrorText = kNoDriver;
    } else if (Api == ieaTWain || Api == ieaWIA) {
      TProgressRec progress;
      progress.fOnProgress = OnProgress;
      progress.Sender = this;
      progress.Aborting = &Aborted;
      auto page = [this](TIEBitmap* Bitmap, const TIOParamsVals* Info) {
        TIOParamsVals* params = const_cast<TIOParamsVals*>(Info);
        TWMultiCallBack(Bitmap, params);
        return params;
      };
      result = IEMIOAcquire().Acquire(Api, NativePixelFormat, page, progress, FLastErrorText);
    }
    Update();
  } catch (const std::exception& e) {
    FLastErrorText = e.what();
    result = false;
  } catch (...) {
    result = false;
  }
  return result;
}

bool TVavevOdMIO::AcquireOpen()
{
  FLastErrorText.clear();
  if (FSession || !FView) return false;
  AcquirePositionFrom(MView(), FAcquirePos);
  Aborted = false;
  if (!IEMIOAcquire().Open) {
    FLastErrorText = kNoDriver;
    return false;
  }
  // The session names no record of its own: each page's record comes from the page handler.
  auto page = [this](TIEBitmap* Bitmap, const TIOParamsVals* Info) {
    TIOParamsVals* params = const_cast<TIOParamsVals*>(Info);
    TWMultiCallBack(Bitmap, params);
    return params;
  };
  FSession = IEMIOAcquire().Open(
      NativePixelFormat, page, [this] { TWCloseCallBack(); }, FLastErrorText);
  return FSession != nullptr;
}

void TVavevOdMIO::AcquireClose()
{
  if (!FSession) return;
  void* session = std::exchange(FSession, nullptr);
  if (IEMIOAcquire().Close) IEMIOAcquire().Close(session);
}

// ---- dialogs ----

std::string TVavevOdMIO::ExecuteOpenDialog(const std::string& InitialDir, const std::string& InitialFileName,
                                           bool AlwaysAnimate, int32_t FilterIndex,
                                           const std::string& ExtendedFilters)
{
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
  FLastErrorText.clear();
  if (OnDoPreviews) {
    bool handled = false;
    OnDoPreviews(this, handled);
    if (handled) return true;
  }
  TVavevOdMView* view = MView();
  if (!view) return false;
  if (view->GetImageCount() > 0 && view->SelectedItem() < 0) view->SetSelectedItem(0);
  TBitmap* preview = view->GetFBitmap();
  // The record edited must exist: an index past the images edits nothing.
  TIOParamsVals* record = GetParams(std::max(Index, 0));
  if (!preview || !record) return false;
  if (!IEMIODialogs().Previews) {
    FLastErrorText = "No parameters dialog is available";
    return false;
  }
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
  FLastErrorText.clear();
  MView(); // the dialog prints the attached thumbnail view
  if (AutoResetPrinter) IEResetPrinter();
  if (!IEMIODialogs().PrintPreview) {
    FLastErrorText = "No print dialog is available";
    return false;
  }
  return IEMIODialogs().PrintPreview(*this, TaskName, PrintAnnotations, Caption);
}
