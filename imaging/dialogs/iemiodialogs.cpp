// The multi-image I/O component's forms: its dialog hooks start with the library's own open and
// save dialogs, the parameters dialog, the multi-image print form and the video compression
// dialog. An application (or a
// test) may put others in their place, or clear them.
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/iefiledialogs.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/dialogs/ieprint.h"
#include "imaging/mview/vavevodmio.h"
#include "platform/graphics/graphics.h"
#include "platform/system/media.h"
#include "platform/ui/avidialog.h"
#include "platform/ui/screen.h"

namespace {

template <class Dialog>
std::string RunFileDialog(Dialog& D, TVavevOdMIO& MIO, const std::string& InitialDir,
                          const std::string& FileName, bool AlwaysAnimate, int32_t FilterIndex,
                          const std::string& ExtraFilters)
{
  D.SetInitialDir(InitialDir);
  D.SetFileName(FileName);
  D.SetAlwaysAnimate(AlwaysAnimate);
  D.Options |= Dialog::OpenOptionSet(Dialog::ofEnableSizing);
  D.SetPreviewBorderStyle(iepsCropShadow);
  D.FilterIndex = FilterIndex;
  D.AutoAdjustDPI = MIO.AutoAdjustDPI;
  D.FilteredAdjustDPI = MIO.FilteredAdjustDPI;
  D.ExtraFilters = ExtraFilters;
  D.MsgLanguage = MIO.MsgLanguage;
  return D.Execute() ? D.GetFileName() : std::string();
}

} // namespace

TIEMIODialogHooks IEMIODefaultDialogHooks()
{
  TIEMIODialogHooks h;
  h.OpenDialog = [](TVavevOdMIO& MIO, const std::string& Dir, const std::string& Name, bool Animate,
                    int32_t Filter, const std::string& Extra) {
    TOpenVavevOdDialog d(nullptr);
    return RunFileDialog(d, MIO, Dir, Name, Animate, Filter, Extra);
  };
  h.SaveDialog = [](TVavevOdMIO& MIO, const std::string& Dir, const std::string& Name, bool Animate,
                    int32_t Filter, const std::string& Extra) {
    TSaveVavevOdDialog d(nullptr);
    // Attached, so that its advanced button edits the component's records.
    d.SetAttachedVavevOdIO(&MIO);
    return RunFileDialog(d, MIO, Dir, Name, Animate, Filter, Extra);
  };
  h.Previews = [](TVavevOdMIO& MIO, TIOParamsVals& Params, TBitmap* Preview, TPreviewParams Pages) {
    if (!IEIOPreviewsHostFactory || !Preview) return false; // no window to show the dialog in
    // The selected image as the dialog's source, a copy so the view's picture stays as it is.
    TIEBitmap source;
    source.CopyFromTBitmap(Preview);
    if (source.GetPixelFormat() != ie24RGB && source.GetPixelFormat() != ie1g) source.SetPixelFormat(ie24RGB);
    TfIOPreviews form(nullptr);
    form.DefaultLockPreview = (MIO.PreviewsParams & (1u << ioppDefaultLockPreview)) != 0;
    form.C["Button4"].Visible = (MIO.PreviewsParams & (1u << ioppApplyButton)) != 0;
    form.TargetParams = &Params;
    form.SimplifiedDialog = MIO.SimplifiedParamsDialogs;
    form.ScreenPPI = GetScreenMetrics().PixelsPerInchY;
    form.DitherMethod = MIO.DefaultDitherMethod;
    form.SetLanguage(MIO.MsgLanguage);
    form.Font.Assign(MIO.PreviewFont());
    form.AttachSource(&source);
    form.BlankResult();
    bool ok = false;
    if (form.SetPreviewParams(Pages)) {
      if (std::unique_ptr<TIEIOPreviewsHost> host = IEIOPreviewsHostFactory()) {
        form.Host = host.get();
        ok = host->ShowModal(form) == mrOk;
        form.Host = nullptr;
      }
    }
    form.AttachSource(nullptr);
    return ok;
  };
  h.PrintPreview = [](TVavevOdMIO& MIO, const std::string& Task, bool Annotations, const std::string& Caption,
                      std::string& Failure) {
    if (!IEPrintFormHostFactory) return false; // no window to show the form in
    TfiePrnForm3 form(nullptr);
    form.Component = &MIO;
    // The form's own words: the print-all and print-selected choices too.
    form.SetLanguage3(MIO.MsgLanguage);
    form.MeasureUnit = MIO.DialogsMeasureUnit;
    form.PrintFilter = MIO.PrintFilter;
    form.Font.Assign(MIO.PreviewFont());
    form.JobTitle = Task;
    form.Annotations = Annotations;
    form.Caption = Caption;
    std::unique_ptr<TIEPrintFormHost> host = IEPrintFormHostFactory(form);
    if (!host) return false;
    form.Host = host.get();
    const bool ok = host->ShowModal(form) == mrOk;
    form.Host = nullptr;
    Failure = form.PrintFailure;
    return ok;
  };
  // The compressor of an AVI save named by no codec: the video compression dialog.
  h.SelectCodec = [](TVavevOdMIO&, std::string& FourCC) {
    return IEShowAVICompressorDialog(IEAVICompressors(), FourCC);
  };
  return h;
}
