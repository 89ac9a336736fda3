// Screen capture into the working image: the whole screen, the active window with its frame,
// or its client area, optionally with the pointer. The format-parameter and file dialogs that
// belong beside it come with the dialogs.
#include <cstring>

#include "imaging/core/iebitmap.h"
#include "imaging/core/ieglobals.h"
#include "imaging/io/vavevodio.h"
#include "platform/system/screencapture.h"

void TVavevOdIO::CaptureFromScreen(TIECSSource Source, int32_t MouseCursor)
{
  const TKeep op(this);
  if (RunAsync(ieCaptureFromScreen,
               [this, Source, MouseCursor]() { CaptureFromScreen(Source, MouseCursor); })) {
    return;
  }
  if (!MakeConsistentBitmap({})) {
    return;
  }
  Aborting = false;
  Finished([&] {
    static const TScreenCaptureSource sources[] = {scsScreen, scsActiveWindow, scsActiveWindowClient};
    TScreenCapture shot;
    std::string why;
    if (Source > iecsForegroundWindowClient ||
        !IECaptureScreen(sources[Source], MouseCursor != -1, shot, why)) {
      Aborting = true;
      FLastError = -1;
      FLastErrorText = why.empty() ? "There is no active window to capture" : "Screen capture: " + why;
      return;
    }
    FIEBitmap->Allocate(shot.Width, shot.Height, ie24RGB);
    for (int32_t y = 0; y < shot.Height; ++y) {
      std::memcpy(FIEBitmap->GetScanLine(y), &shot.Rows[size_t(y) * shot.Width * 3], size_t(shot.Width) * 3);
    }
    FParams->SetDpiX(gSystemDPIX);
    FParams->SetDpiY(gSystemDPIY);
    Update();
  });
}
