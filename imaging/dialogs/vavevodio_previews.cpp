// The format-parameters dialog opened on the working image; it lives with the dialogs it opens,
// so the I/O component's folder never includes them.
#include <cmath>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/io/vavevodio.h"
#include "platform/ui/screen.h"

// After DoPreviews' handler declined (vavevodio.cpp).
bool TVavevOdIO::ShowPreviewsDialog(TPreviewParams Pages)
{
  if (!MakeConsistentBitmap({})) {
    return false;
  }
  // The dialog previews a 24-bit (or 1-bit) picture; the working image itself stays as it is.
  std::unique_ptr<TIEBitmap> copy;
  TIEBitmap* shown = SaveImage(prepTo24, copy);
  if (!IEIOPreviewsHostFactory) {
    return false; // no window to show the dialog in
  }
  TfIOPreviews form(nullptr);
  form.DefaultLockPreview = (PreviewsParams & (1u << ioppDefaultLockPreview)) != 0;
  form.C["Button4"].Visible = (PreviewsParams & (1u << ioppApplyButton)) != 0;
  form.TargetParams = FParams.get();
  form.SimplifiedDialog = SimplifiedParamsDialogs;
  form.ScreenPPI = GetScreenMetrics().PixelsPerInchY;
  form.DitherMethod = FDefaultDitherMethod;
  form.SetLanguage(MsgLanguage);
  form.Font.Assign(FPreviewFont.get());
  form.AttachSource(shown);
  form.BlankResult();
  bool ok = false;
  if (form.SetPreviewParams(Pages)) {
    std::unique_ptr<TIEIOPreviewsHost> host = IEIOPreviewsHostFactory();
    if (host) {
      form.Host = host.get();
      if (auto keep = OnIOPreview) {
        keep(this, &form);
      }
      // A handler that freed the component gets no dialog.
      ok = !FGone && host->ShowModal(form) == mrOk;
      form.Host = nullptr;
    }
  }
  form.AttachSource(nullptr);
  Update();
  return ok;
}
