// TVavevOdIO: what its table of virtual operations and its destructor need of acquisition. Kept
// apart from the sessions (vavevodio_acquire.cpp), which reach the source dialogs, so a program
// that only reads and writes images links none of those.
#include "imaging/acquire/ietwainparams.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iewindowed.h"
#include "imaging/io/vavevodio.h"

void TVavevOdIO::AcquireClose()
{
  if (FTWainSession == nullptr) return;
  void* session = FTWainSession;
  FTWainSession = nullptr;
  // Only the windowed parts open a session, so their table is there to close it.
  if (const TIEWindowedParts* windowed = IEWindowedParts()) windowed->AcquireClose(session);
}

void TVavevOdIO::TWMultiCallBack(TIEBitmap* Bitmap, TIOParamsVals*& IOParams)
{
  const TKeep op(this);
  if (!MakeConsistentBitmap(TIEPixelFormatSet{})) return;
  bool handled = false;
  DoAcquireBitmap(Bitmap, handled);
  if (handled || FGone) return; // kept by the handler, or the handler freed the component
  IOParams = FParams.get();
  FIEBitmap->Assign(Bitmap);
  if (AutoAdjustDPI) AdjustDPI();
  Update();
}

void TVavevOdIO::TWCloseCallBack()
{
  FTWainSession = nullptr;
  if (FTWainParams) {
    FLastError = FTWainParams->LastError;
    FLastErrorText = FTWainParams->LastErrorText;
  }
}

void TVavevOdIO::DoAcquireBitmap(TIEBitmap* Bitmap, bool& Handled)
{
  const TKeep op(this);
  if (auto keep = OnAcquireBitmap; keep && !FGone) keep(this, Bitmap, Handled);
}
