// TVavevOdProc::DoPreviews: the processing-previews dialog on a copy of the selection.
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iemask.h"
#include "imaging/core/ieview.h"
#include "imaging/dialogs/iepreviews.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/dialogs.h"

bool TVavevOdProc::DoPreviews(TPreviewEffects Effects)
{
  // The attached view's canvas stays locked for the whole call; whatever happens it is
  // unlocked and the finish step runs.
  TCanvas* locked = FAttachedView ? FAttachedView->GetCanvas() : nullptr;
  if (locked) locked->Lock();
  // A progress handler of the dialog's run may free this component (and the view whose canvas
  // is locked): then nothing of either is touched again.
  struct TFinish
  {
    TVavevOdProc* Proc;
    TCanvas* Canvas;
    std::weak_ptr<bool> Life;
    ~TFinish()
    {
      if (Life.expired()) return;
      if (Canvas) Canvas->Unlock();
      Proc->DoFinishWork();
    }
  } finish{this, locked, FLife};

  if (!MakeConsistentBitmap({}) || !FIEBitmap) return false;
  if (FIEBitmap->GetWidth() < 2 && FIEBitmap->GetHeight() < 2) return false;
  int x1, y1, x2, y2, polyCount;
  TPoint* poly;
  TIEMask* mask;
  GetReSel(x1, y1, x2, y2, poly, polyCount, mask);
  const int w = x2 - x1, h = y2 - y1;
  if (w < 1 || h < 1) return false;

  auto dlg = std::make_unique<TfPreviews>(nullptr);
  dlg->DefaultLockPreview = (FPreviewsParams >> prppDefaultLockPreview) & 1u;
  dlg->SetLanguage(FMsgLanguage);
  dlg->Font()->Assign(FPreviewFont.get());
  dlg->ProgressInfo.fOnProgress = OnProgress;
  dlg->ProgressInfo.Sender = this;
  dlg->VavevOd1->SetBackGround(Background());
  dlg->VavevOd2->SetBackGround(Background());
  dlg->OpenDialog1->SetInitialDir(FilterDir);
  dlg->SaveDialog1->SetInitialDir(FilterDir);
  dlg->PreviewEffects = Effects;
  dlg->ParamRecord = &FIPDialogParams;

  // The region, in the image's format, then made 24-bit as every page works on.
  TIEBitmap copy(w, h, FIEBitmap->GetPixelFormat());
  FIEBitmap->CopyRectTo(&copy, x1, y1, 0, 0, w, h);
  if (FIEBitmap->GetHasAlphaChannel()) {
    TIEBitmap* alpha = FIEBitmap->GetAlphaChannel();
    TIEBitmap* copyAlpha = copy.GetAlphaChannel();
    alpha->CopyRectTo(copyAlpha, x1, y1, 0, 0, w, h);
    copyAlpha->SetFull(alpha->Full());
  }
  if (copy.GetPixelFormat() != ie24RGB) copy.ConvertToPixelFormat(ie24RGB);
  dlg->VavevOd1->GetIEBitmap()->Assign(&copy);
  dlg->VavevOd1->Update();
  dlg->VavevOd2->Update();

  if (auto keep = OnPreview) {
    keep(this, dlg.get());
    if (finish.Life.expired()) return false;
  }
  // The dialog writes the record back on OK, from inside the run that reports progress: it
  // writes into a copy, which becomes the record only while this component is still there.
  TIPDialogParams record;
  record = FIPDialogParams;
  dlg->ParamRecord = &record;
  const TModalResult answer = ExecutePreviewsDialog(dlg.get());
  if (finish.Life.expired() || answer != mrOk) return false;
  FIPDialogParams = record;

  if (dlg->DefaultLockPreview)
    FPreviewsParams = static_cast<TPRPreviewsParams>(FPreviewsParams | (1u << prppDefaultLockPreview));
  else
    FPreviewsParams = static_cast<TPRPreviewsParams>(FPreviewsParams & ~(1u << prppDefaultLockPreview));
  if (FAutoUndo) SaveUndoCaptioned(dlg->UndoCaption, ieuImage);
  CheckFormat({ie24RGB});
  TIEBitmap* result = dlg->VavevOd1->GetIEBitmap();
  const int W = FIEBitmap->GetWidth(), H = FIEBitmap->GetHeight();
  const bool whole = x1 <= 0 && y1 <= 0 && x2 >= W && y2 >= H;
  if (!mask || mask->IsEmpty() || (x1 < 1 && y1 < 1 && x2 > W && y2 > H)) {
    // The whole image takes the result's size (a rotation may have changed it); a part
    // without a mask takes the result in its place.
    if (whole) FIEBitmap->Allocate(result->GetWidth(), result->GetHeight(), FIEBitmap->GetPixelFormat());
    result->CopyRectTo(FIEBitmap, 0, 0, whole ? 0 : x1, whole ? 0 : y1, result->GetWidth(),
                       result->GetHeight());
    if (result->GetHasAlphaChannel()) {
      TIEBitmap* alpha = FIEBitmap->GetAlphaChannel();
      result->GetAlphaChannel()->CopyRectTo(alpha, 0, 0, whole ? 0 : x1, whole ? 0 : y1, result->GetWidth(),
                                            result->GetHeight());
      alpha->SyncFull();
    }
  } else {
    mask->CopyIEBitmap(FIEBitmap, result, false, true, result->GetHasAlphaChannel());
  }
  Update();
  return true;
}
