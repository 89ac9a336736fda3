// The table through which the floors without windows reach the windowed ones
// (imaging/core/iewindowed.h). The library's link interface names the table
// (--undefined=tivorra_windowed_parts), so every program links this file, and with it the dialogs,
// acquisition and screen code, unless it says it needs none of them (cmake: the IE_WITHOUT_WINDOWED_PARTS
// target property).
#include "imaging/acquire/ietwain.h"
#include "imaging/core/iewindowed.h"
#include "imaging/io/vavevodio.h"
#include "platform/ui/application.h"
#include "platform/ui/avidialog.h"
#include "platform/ui/controls.h"
#include "platform/ui/screen.h"

struct TIEWindowedLinks
{
  static bool ReadScreen(TScreenMetrics& Metrics)
  {
    if (!IsGuiApplicationRunning()) return false;
    Metrics = GetScreenMetrics();
    return true;
  }
  static bool Post(uintptr_t Window, uint32_t Msg, intptr_t WParam, intptr_t LParam)
  {
    return PostMessage(Window, Msg, WParam, LParam);
  }
  static bool IOPreviews(TVavevOdIO& IO, TPreviewParams Pages) { return IO.ShowPreviewsDialog(Pages); }
};

extern "C" {
extern const TIEWindowedParts tivorra_windowed_parts = {
    &TIEWindowedLinks::ReadScreen, &TIEWindowedLinks::Post,    &TIEWindowedLinks::IOPreviews,
    &IETWAINAcquireClose,          &IEShowAVICompressorDialog,
};
}
