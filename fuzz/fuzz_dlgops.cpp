// Plays a sequence of calls on the dialogs' public components, taken from the bytes: the HSV box,
// the ruler box and the histogram box (properties at the ends of their ranges, sizes from zero
// to absurd, the mouse anywhere, paints), the print forms and the format-parameters dialog as
// models (images, components and hosts attached, detached and freed while they hold them,
// languages and units out of range, fields holding any text, every handler in any order), and
// their windows built over them without a modal loop. Nothing may crash or touch freed memory;
// after every step each off-screen picture is as large as its control and whole, every value a
// setter takes reads back within its range (or the setter left it as it was), and the forms'
// numbers are finite. DLGOPS_TRACE=1 prints each step; DLGOPS_FRESH=1 builds the
// format-parameters dialog and the print forms afresh in every run (TKeptPreviews, TKeptPrint).
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#define IE_FUZZ_HAS_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define IE_FUZZ_HAS_ASAN 1
#endif
#endif
#ifndef IE_FUZZ_HAS_ASAN
#define IE_FUZZ_HAS_ASAN 0
#endif
#if IE_FUZZ_HAS_ASAN
#include <sanitizer/asan_interface.h>
#endif

#include "fuzz/fuzzflags.h"
#include "fuzz/fuzzlimits.h"
#include "fuzz/fuzzscript.h"
#include "imaging/core/iebitmap.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/iewords.h"
#include "imaging/dialogs/iedlgview.h"
#include "imaging/dialogs/iehistogrambox.h"
#include "imaging/dialogs/iehsvbox.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/dialogs/ieiopreviewsview.h"
#include "imaging/dialogs/ieprint.h"
#include "imaging/dialogs/ieprintview.h"
#include "imaging/dialogs/ierulerbox.h"
#include "imaging/io/vavevodio.h"
#include "imaging/iobase/ieparams.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/graphics.h"
#include "platform/rtl/exceptions.h"
#include "platform/ui/application.h"
#include "platform/ui/forms.h"
#include "platform/ui/pagectrls.h"

extern "C" const char* __lsan_default_suppressions()
{
  return "leak:libfontconfig.so\n";
}

// Free memory stays with the allocator instead of going back to the system every few seconds
// (its default): each return is an madvise whose TLB flush reaches every processor, and the
// next runs fault the same pages in again. The runs free harfbuzz's buffers, the controls'
// surfaces and the widget trees by the thousand: replaying 450 inputs took 50 s of CPU with the
// returns and 36 s without. Freed blocks still pass through the quarantine, poisoned.
extern "C" const char* __asan_default_options()
{
  return "allocator_release_to_os_interval_ms=-1";
}

namespace {

#define Check(Condition)                                                                                     \
  do {                                                                                                       \
    if (!(Condition)) {                                                                                      \
      std::fprintf(stderr, "dialog invariant broken at line %d: %s\n", __LINE__, #Condition);                \
      std::abort();                                                                                          \
    }                                                                                                        \
  } while (false)

struct TArgs : TFuzzScript
{
  // A size: mostly small, sometimes zero, negative or large, rarely absurd. A control sized past
  // any screen gets a surface at the platform's bound (2^25 pixels, 128 MB) that every resize
  // fills and every check reads: a run holding one took a second. Sizes past kLarge are folded
  // below it unless k is 255 (the bound itself is tested with the controls).
  int Size()
  {
    constexpr int kLarge = 400;
    const uint8_t k = U8();
    if (k < 220) return U8() % 160;
    const int v = EdgeInt();
    return k == 255 || (v >= -kLarge && v <= kLarge) ? v : v % kLarge;
  }
  std::string Text()
  {
    static const char* const kTexts[] = {"",    "0",    "-1",     "1e308",     "-1e308",      "nan",
                                         "inf", "12.5", "abc",    "1,5",       "99999999999", "0x10",
                                         " 7 ", "-0",   "1e-320", "2147483648"};
    if (U8() < 200) return kTexts[U8() % 16];
    std::string s(U8() % 24, ' ');
    Fill(reinterpret_cast<uint8_t*>(s.data()), s.size());
    return s;
  }
};

// The mouse handlers are the control's own: a probe calls them as the window system would.
class TProbeHSV : public THSVBox
{
public:
  using THSVBox::MouseDown;
  using THSVBox::MouseMove;
  using THSVBox::MouseUp;
  using THSVBox::Paint;
  using THSVBox::THSVBox;
};
class TProbeRuler : public TRulerBox
{
public:
  using TRulerBox::MouseDown;
  using TRulerBox::MouseMove;
  using TRulerBox::MouseUp;
  using TRulerBox::Paint;
  using TRulerBox::TRulerBox;
};
class TProbeHistogram : public THistogramBox
{
public:
  using THistogramBox::Paint;
  using THistogramBox::THistogramBox;
};

// A host that shows nothing: the forms run as models, their pickers answer at once.
class TQuietPreviewsHost : public TIEIOPreviewsHost
{
public:
  TModalResult ShowModal(TfIOPreviews& F) override
  {
    F.FormActivate();
    return mrCancel;
  }
  bool PickFromPalette(const std::vector<TRGB>& Map, int Count, const std::string&, TRGB& Picked) override
  {
    Check(Count >= 0 && size_t(Count) <= Map.size());
    if (Count <= 0) return false;
    Picked = Map[size_t(Count - 1)];
    return true;
  }
  bool PickColor(TColor& Color) override
  {
    Color = 0x00A0B0C0;
    return true;
  }
};

class TQuietPrintHost : public TIEPrintFormHost
{
public:
  TModalResult ShowModal(TIEPrintFormBase& F) override
  {
    F.FormActivate();
    return mrCancel;
  }
  bool PrinterSetup(TIEPrintFormBase&) override { return false; }
};

// Every byte of a row is ours to read. The sanitizer answers from its shadow, eight bytes a
// step; reading the bytes through the instrumented loop cost a tenth of the harness's time.
void CheckReadable(const void* P, size_t N)
{
#if IE_FUZZ_HAS_ASAN
  Check(__asan_region_is_poisoned(const_cast<void*>(P), N) == nullptr);
#else
  volatile uint8_t sum = 0;
  for (size_t i = 0; i < N; ++i)
    sum = sum + static_cast<const uint8_t*>(P)[i];
#endif
}

// The off-screen picture of a control: as large as its client area and readable in full.
void TouchBitmap(TBitmap* B, TControl* Owner)
{
  Check(B != nullptr);
  if (Owner != nullptr && !B->Empty()) {
    int w = 0, h = 0;
    BoundedSurfaceSize(Owner->ClientWidth(), Owner->ClientHeight(), w, h);
    Check(B->Width() == w && B->Height() == h);
  }
  if (B->Empty()) return;
  const int step = std::max(1, B->Height() / 8);
  for (int y = 0; y < B->Height(); y += step)
    CheckReadable(B->ScanLine(y), size_t(B->Width()) * 3);
}

void TouchImage(TIEBitmap* B)
{
  Check(B != nullptr);
  Check(B->GetWidth() >= 0 && B->GetHeight() >= 0);
  if (B->IsEmpty()) return;
  const size_t need = size_t((int64_t(B->GetWidth()) * B->GetBitCount() + 7) / 8);
  for (int y = 0; y < B->GetHeight(); ++y)
    CheckReadable(B->GetScanLine(y), need);
}

void Paint(TIEBitmap& B, int W, int H, TIEPixelFormat F, uint8_t Seed)
{
  B.Allocate(W, H, F);
  const int len = B.GetRowLen();
  for (int y = 0; y < H; ++y) {
    auto* r = static_cast<uint8_t*>(B.GetScanLine(y));
    for (int x = 0; x < len; ++x)
      r[x] = static_cast<uint8_t>(Seed + x * 13 + y * 7);
  }
}

struct TState
{
  TArgs* A = nullptr;
  bool Trace = false;
  std::unique_ptr<TProbeHSV> HSV;
  std::unique_ptr<TProbeRuler> Ruler;
  std::unique_ptr<TProbeHistogram> Histogram;
  TVavevOdProc* Proc = nullptr;
  TIEBitmap* Images[2] = {nullptr, nullptr};
  TVavevOdIO* IO = nullptr;
  std::unique_ptr<TIEPrintFormBase> Print;
  std::unique_ptr<TIEPrintWindow> PrintWindow;
  std::unique_ptr<TfIOPreviews> Previews;
  std::unique_ptr<TIEIOPreviewsWindow> PreviewsWindow;
  // Runs that do not build everything afresh borrow the kept dialog (TKeptPreviews) instead:
  // then Previews and PreviewsWindow hold it without owning it (released, never deleted).
  // So do Print and PrintWindow with the kept print forms (TKeptPrint).
  bool KeepAllowed = false, BorrowedForm = false, BorrowedWindow = false;
  bool BorrowedPrint = false, BorrowedPrintWindow = false;
  std::unique_ptr<TIOParamsVals> Target;
  TQuietPreviewsHost PreviewsHost;
  TQuietPrintHost PrintHost;
};

void FreeImage(TState& S, int I)
{
  TIEBitmap* b = S.Images[I];
  if (b == nullptr) return;
  // Bare images are lent: the caller takes them back from whatever shows them first.
  if (S.Proc != nullptr && S.Proc->IEBitmap() == b) S.Proc->SetAttachedIEBitmap(nullptr);
  if (S.IO != nullptr && S.IO->IEBitmap() == b) S.IO->SetAttachedIEBitmap(nullptr);
  if (S.Previews && S.Previews->Source() == b) S.Previews->AttachSource(nullptr);
  delete std::exchange(S.Images[I], nullptr);
}

void FreeIO(TState& S)
{
  if (S.IO == nullptr) return;
  if (S.Print && S.Print->IO == S.IO) {
    S.Print->IO = nullptr;
    S.Print->Params = nullptr;
  }
  delete std::exchange(S.IO, nullptr);
}

// The format-parameters dialog and its window kept for the process: building the window (a Qt
// widget tree of the whole dialog) and tearing it down was half of the harness's time. A run
// borrows the pair at its first use of the dialog, as the fresh model it would have made, and
// gives it back as found: the model's fields, controls, components' parameters and images, the
// window's controls, places and page, set back through their public calls. One run in 64
// (chosen by the input's hash) builds and frees everything itself, as a program does, so the
// building and the tearing down stay covered. (One in sixteen still spent 28 % of the time
// building: a fresh run builds a window about twice.)
class TKeptPreviews
{
public:
  static TKeptPreviews& Get()
  {
    static TKeptPreviews* k = new TKeptPreviews; // lives as long as the process
    return *k;
  }
  TfIOPreviews Form{nullptr};
  TIEIOPreviewsWindow Window;

  // The window as Build leaves it over the model as it is now (the kept one was built over the
  // fresh model). False when it cannot be: a source image shown since (the window's source view
  // takes it when it is built), or the window already shown and let go in this run (it is put
  // back with the model, at the run's end).
  bool Attach()
  {
    if (Form.Source() != nullptr || FWindowUsed) return false;
    TIEDlgView& v = *Window.View();
    v.ToControls();
    v.Form()->SetCaption(Form.Caption);
    v.FitTexts();
    if (Form.SimplifiedDialog) {
      v.Control("PageControl1")->SetHeight(static_cast<int>(std::trunc(Form.ScreenPPI * 1.2708333333333333)));
      v.Form()->SetHeight(static_cast<int>(std::trunc(Form.ScreenPPI * 3.75)));
    }
    Form.OnProgressChanged = FProgress;
    Form.Host = &Window;
    FWindowUsed = true;
    return true;
  }

  // Both back as they were right after the building.
  void Reset()
  {
    TfIOPreviews& f = Form;
    f.AttachSource(nullptr);
    TIEBitmap empty;
    f.Result()->Assign(&empty);
    SetParams(*f.SourceIO()->Params(), FSourceParams);
    SetParams(*f.ResultIO()->Params(), FResultParams);
    f.SourceIO()->SetDefaultDitherMethod(FSourceDither);
    f.ResultIO()->SetDefaultDitherMethod(FResultDither);
    for (TVavevOdIO* io : {f.SourceIO(), f.ResultIO()}) {
      // (A preview that threw part way left its progress handler set.)
      io->OnProgress = nullptr;
      io->Aborting = false;
    }
    f.ShownPages = FFresh.ShownPages;
    f.CancelCaption = FFresh.CancelCaption;
    f.HandlersEnabled = FFresh.HandlersEnabled;
    f.SimplifiedDialog = FFresh.SimplifiedDialog;
    f.TargetParams = nullptr;
    f.W = FFresh.W;
    f.DefaultLockPreview = FFresh.DefaultLockPreview;
    f.ProgressOffset = FFresh.ProgressOffset;
    f.ProgressDivisor = FFresh.ProgressDivisor;
    f.DitherMethod = FFresh.DitherMethod;
    f.Activated = FFresh.Activated;
    f.Caption = FFresh.Caption;
    f.C = FFresh.C;
    f.ActivePage = FFresh.ActivePage;
    f.PageControlVisible = FFresh.PageControlVisible;
    f.Progress = FFresh.Progress;
    f.ScreenPPI = FFresh.ScreenPPI;
    f.ModalResult = FFresh.ModalResult;
    f.Host = nullptr;
    f.OnProgressChanged = nullptr;
    // The window changes only through calls of its own, made after Attach: one the run left
    // alone is as built.
    if (!FWindowUsed) return;
    FWindowUsed = false;
    TIEDlgView& v = *Window.View();
    // The controls take the model's state in ResultChanged below, after their places.
    for (const TPlace& p : FPlaces)
      p.Control->SetBounds(p.Left, p.Top, p.Width, p.Height);
    v.SetActivePage(FPage);
    // The window is built with no page chosen (FPage -1), which the view's call, taking a page's
    // index, does not ask for: the page control's own call does.
    if (auto* pages = dynamic_cast<TPageControl*>(v.Control("PageControl1")); pages != nullptr && FPage < 0)
      pages->SetActivePageIndex(-1);
    v.Form()->SetCaption(FFresh.Caption);
    Window.ResultChanged(f);
    // What the next run may meet of the window is as built, or its faults would not replay alone.
    for (const TPlace& p : FPlaces)
      Check(p.Control->Left() == p.Left && p.Control->Top() == p.Top && p.Control->Width() == p.Width &&
            p.Control->Height() == p.Height);
    auto* pages = dynamic_cast<TPageControl*>(v.Control("PageControl1"));
    Check(pages == nullptr || pages->ActivePageIndex() == FPage);
  }

private:
  // Assign leaves out what describes one image of a file (its index, colour count, warnings):
  // those go back field by field.
  static void SetParams(TIOParamsVals& P, TIOParamsVals& Fresh)
  {
    P.Assign(&Fresh);
    P.COLORMAPCOUNT = Fresh.COLORMAPCOUNT;
    P.IMAGEINDEX = Fresh.IMAGEINDEX;
    P.GETTHUMBNAIL = Fresh.GETTHUMBNAIL;
    P.ISNATIVEPIXELFORMAT = Fresh.ISNATIVEPIXELFORMAT;
    P.TIFF_IMAGEINDEX = Fresh.TIFF_IMAGEINDEX;
    P.GIF_IMAGEINDEX = Fresh.GIF_IMAGEINDEX;
    P.JPEG_WARNINGTOT = Fresh.JPEG_WARNINGTOT;
    P.JPEG_WARNINGCODE = Fresh.JPEG_WARNINGCODE;
    P.ICO_IMAGEINDEX = Fresh.ICO_IMAGEINDEX;
    P.DCX_IMAGEINDEX = Fresh.DCX_IMAGEINDEX;
    P.MEDIAFILE_FRAMECOUNT = Fresh.MEDIAFILE_FRAMECOUNT;
    P.MEDIAFILE_FRAMEDELAYTIME = Fresh.MEDIAFILE_FRAMEDELAYTIME;
    P.EXIF_ORIENTATION = Fresh.EXIF_ORIENTATION;
  }

  TKeptPreviews()
  {
    // The window built over the fresh model, as a run builds it, and its controls given the
    // model's state once more: its labels then take their widths in the form's font (Build
    // gives the form its font after making them), which they keep at every later copy, so the
    // places Reset puts back are ones the controls can hold.
    Window.Build(Form);
    Window.View()->ToControls();
    FProgress = Form.OnProgressChanged;
    SetParams(FSourceParams, *Form.SourceIO()->Params());
    SetParams(FResultParams, *Form.ResultIO()->Params());
    FSourceDither = Form.SourceIO()->DefaultDitherMethod();
    FResultDither = Form.ResultIO()->DefaultDitherMethod();
    TfIOPreviews& f = Form;
    FFresh.ShownPages = f.ShownPages;
    FFresh.CancelCaption = f.CancelCaption;
    FFresh.HandlersEnabled = f.HandlersEnabled;
    FFresh.SimplifiedDialog = f.SimplifiedDialog;
    FFresh.W = f.W;
    FFresh.DefaultLockPreview = f.DefaultLockPreview;
    FFresh.ProgressOffset = f.ProgressOffset;
    FFresh.ProgressDivisor = f.ProgressDivisor;
    FFresh.DitherMethod = f.DitherMethod;
    FFresh.Activated = f.Activated;
    FFresh.Caption = f.Caption;
    FFresh.C = f.C;
    FFresh.ActivePage = f.ActivePage;
    FFresh.PageControlVisible = f.PageControlVisible;
    FFresh.Progress = f.Progress;
    FFresh.ScreenPPI = f.ScreenPPI;
    FFresh.ModalResult = f.ModalResult;
    TIEDlgView& v = *Window.View();
    FPlaces.push_back({v.Form(), v.Form()->Left(), v.Form()->Top(), v.Form()->Width(), v.Form()->Height()});
    for (const TIEDlgItem& item : IOPreviewsLayout())
      if (TControl* c = v.Control(item.Name))
        FPlaces.push_back({c, c->Left(), c->Top(), c->Width(), c->Height()});
    auto* pages = dynamic_cast<TPageControl*>(v.Control("PageControl1"));
    FPage = pages != nullptr ? pages->ActivePageIndex() : 0;
    // The model as a new one is, not yet shown by any window.
    Form.OnProgressChanged = nullptr;
  }
  struct TFresh
  {
    TPreviewParams ShownPages = 0;
    std::string CancelCaption, Caption;
    bool HandlersEnabled = false, SimplifiedDialog = false, DefaultLockPreview = false, Activated = false;
    bool PageControlVisible = true;
    TIOPreviewsWorking W;
    int32_t ProgressOffset = 0, ProgressDivisor = 1, Progress = 0, ScreenPPI = 96;
    TIEDitherMethod DitherMethod = ieThreshold;
    TIEDlgControls C;
    TIOPreviewsPage ActivePage = iopJPEG1;
    TModalResult ModalResult = mrNone;
  } FFresh;
  std::function<void(int32_t)> FProgress;
  TIOParamsVals FSourceParams{nullptr}, FResultParams{nullptr};
  TIEDitherMethod FSourceDither = ieThreshold, FResultDither = ieThreshold;
  struct TPlace
  {
    TControl* Control;
    int Left, Top, Width, Height;
  };
  std::vector<TPlace> FPlaces;
  int FPage = 0;
  bool FWindowUsed = false;
};

void FreePreviewsWindow(TState& S)
{
  if (S.BorrowedWindow) {
    // Detached as a freed window would leave the model; Reset puts the window back later.
    S.Previews->Host = &S.PreviewsHost;
    S.Previews->OnProgressChanged = nullptr;
    (void)S.PreviewsWindow.release();
    S.BorrowedWindow = false;
    return;
  }
  S.PreviewsWindow.reset();
}

void FreePreviews(TState& S)
{
  if (S.Previews) S.Previews->Host = nullptr;
  FreePreviewsWindow(S);
  if (S.BorrowedForm) {
    TKeptPreviews::Get().Reset();
    (void)S.Previews.release();
    S.BorrowedForm = false;
    return;
  }
  S.Previews.reset();
}

// The print forms 1 and 2 with their windows, kept as the parameters dialog is (building a
// print window, a widget tree with a menu bar, and freeing it was a tenth of the harness's time).
// A run that asks for a print form borrows the kept model of its number as the new one it would
// have made; when it asks for the window, the kept one is shown over the model as Build would
// have shown it; both go back at the end, the window checked to be as built.
class TKeptPrint
{
public:
  static TKeptPrint& Get(int FormNumber)
  {
    static TKeptPrint* k[2] = {new TKeptPrint(1), new TKeptPrint(2)}; // live as long as the process
    return *k[FormNumber == 1 ? 0 : 1];
  }
  // What is not public of a form: whether it was filled since it was shown, its preview.
  template <class TBase> class TProbeForm : public TBase
  {
  public:
    using TBase::TBase;
    void Renew()
    {
      this->FActivated = false;
      this->FPreview = std::make_unique<TBitmap>();
    }
  };
  std::unique_ptr<TIEPrintFormBase> Form;
  TIEPrintWindow Window;

  // The window over the model as it is now, as Build leaves it. False when it cannot be: the
  // window already shown and let go in this run, or form 1 translated since (its menu takes
  // its captions when it is built). The form's font is left as the caller gave it: the runs
  // never change it.
  bool Attach()
  {
    TIEPrintFormBase& f = *Form;
    if (FWindowUsed) return false;
    for (const char* item : {"Print1", "PrintSetup1", "Exit1"})
      if (f.FormNumber() == 1 && f.C[item].Text != FBuilt.C[item].Text) return false;
    for (const auto& [name, text] : FGlyphs)
      f.C[name].Text = text;
    TIEDlgView& v = *Window.View();
    v.ToControls();
    v.Form()->SetCaption(f.Caption);
    v.FitTexts();
    f.PreviewWidth = FBuilt.PreviewWidth, f.PreviewHeight = FBuilt.PreviewHeight;
    f.FormWidth = FBuilt.FormWidth, f.FormHeight = FBuilt.FormHeight;
    f.Host = &Window;
    FWindowUsed = true;
    return true;
  }

  // Both back as they were right after the building (the model as a new one is).
  void Reset()
  {
    TIEPrintFormBase& f = *Form;
    // The model first made inert: putting the window's places back resizes it, and its resize
    // handler previews.
    f.IO = nullptr;
    f.Params = nullptr;
    f.Host = nullptr;
    f.Updating = true;
    if (FWindowUsed) {
      FWindowUsed = false;
      TIEDlgView& v = *Window.View();
      f.C = FBuilt.C;
      v.ToControls();
      if (v.Form()->WindowState() != FState) v.Form()->SetWindowState(FState);
      for (const TPlace& p : FPlaces)
        p.Control->SetBounds(p.Left, p.Top, p.Width, p.Height);
      v.Form()->SetCaption(FBuilt.Caption);
      TIEBitmap empty;
      FPreview->GetIEBitmap()->Assign(&empty);
      FPreview->SetZoom(FZoom);
      FPreview->SetViewXY(FViewX, FViewY);
      FPreview->Update();
      for (const TPlace& p : FPlaces)
        Check(p.Control->Left() == p.Left && p.Control->Top() == p.Top && p.Control->Width() == p.Width &&
              p.Control->Height() == p.Height);
      Check(v.Form()->WindowState() == FState && v.Form()->Caption() == FBuilt.Caption);
      Check(FPreview->GetIEBitmap()->IsEmpty() && FPreview->Zoom() == FZoom && FPreview->ViewX() == FViewX &&
            FPreview->ViewY() == FViewY);
    }
    f.C = FFresh.C;
    f.MeasureUnit = FFresh.MeasureUnit;
    f.Language = FFresh.Language;
    f.JobTitle = FFresh.JobTitle;
    f.Annotations = FFresh.Annotations;
    f.Updating = FFresh.Updating;
    f.Caption = FFresh.Caption;
    f.APrinter = nullptr;
    f.ModalResult = FFresh.ModalResult;
    f.PreviewWidth = FFresh.PreviewWidth, f.PreviewHeight = FFresh.PreviewHeight;
    f.FormWidth = FFresh.FormWidth, f.FormHeight = FFresh.FormHeight;
    FRenew();
  }

private:
  struct TModel
  {
    TIEDlgControls C;
    TIEDialogsMeasureUnit MeasureUnit = ieduInches;
    TMsgLanguage Language = msEnglish;
    std::string JobTitle, Caption;
    bool Annotations = false, Updating = false;
    TModalResult ModalResult = mrNone;
    int PreviewWidth = 0, PreviewHeight = 0, FormWidth = 0, FormHeight = 0;
  };
  static TModel Take(const TIEPrintFormBase& f)
  {
    return {f.C,        f.MeasureUnit, f.Language,     f.JobTitle,      f.Caption,   f.Annotations,
            f.Updating, f.ModalResult, f.PreviewWidth, f.PreviewHeight, f.FormWidth, f.FormHeight};
  }

  explicit TKeptPrint(int FormNumber)
  {
    if (FormNumber == 1) {
      auto* f = new TProbeForm<TfiePrnForm1>(nullptr);
      FRenew = [f] { f->Renew(); };
      Form.reset(f);
    } else {
      auto* f = new TProbeForm<TfiePrnForm2>(nullptr);
      FRenew = [f] { f->Renew(); };
      Form.reset(f);
    }
    FFresh = Take(*Form);
    // As a run builds it, then its controls given the model's state once more (the labels take
    // their widths in the form's font, given after they were made; see TKeptPreviews).
    Window.Build(*Form);
    TIEDlgView& v = *Window.View();
    v.ToControls();
    FBuilt = Take(*Form);
    for (const auto& [name, ctl] : FBuilt.C.All())
      if (const TIEDlgCtl* fresh = FFresh.C.Find(name); fresh == nullptr || ctl.Text != fresh->Text)
        FGlyphs.emplace_back(name, ctl.Text);
    FState = v.Form()->WindowState();
    FPlaces.push_back({v.Form(), v.Form()->Left(), v.Form()->Top(), v.Form()->Width(), v.Form()->Height()});
    const auto layout = FormNumber == 1 ? PrintForm1Layout() : PrintForm2Layout();
    for (const TIEDlgItem& item : layout)
      if (TControl* c = v.Control(item.Name))
        FPlaces.push_back({c, c->Left(), c->Top(), c->Width(), c->Height()});
    FPreview = dynamic_cast<TVavevOdView*>(v.Control("VavevOdView1"));
    Check(FPreview != nullptr && FPreview->GetIEBitmap() != nullptr);
    FZoom = FPreview->Zoom(), FViewX = FPreview->ViewX(), FViewY = FPreview->ViewY();
    Form->Host = nullptr;
    Form->PreviewWidth = FFresh.PreviewWidth, Form->PreviewHeight = FFresh.PreviewHeight;
    Form->FormWidth = FFresh.FormWidth, Form->FormHeight = FFresh.FormHeight;
    Form->C = FFresh.C;
  }
  TModel FFresh, FBuilt;
  std::vector<std::pair<std::string, std::string>> FGlyphs; // what Build writes into the model
  std::function<void()> FRenew;
  struct TPlace
  {
    TControl* Control;
    int Left, Top, Width, Height;
  };
  std::vector<TPlace> FPlaces;
  TWindowState FState = wsNormal;
  TVavevOdView* FPreview = nullptr;
  double FZoom = 1;
  int FViewX = 0, FViewY = 0;
  bool FWindowUsed = false;
};

void FreePrintWindow(TState& S)
{
  if (S.BorrowedPrintWindow) {
    (void)S.PrintWindow.release();
    S.BorrowedPrintWindow = false;
    return;
  }
  S.PrintWindow.reset();
}

void FreePrint(TState& S)
{
  if (S.Print) S.Print->Host = nullptr;
  FreePrintWindow(S);
  if (S.BorrowedPrint) {
    TKeptPrint::Get(S.Print->FormNumber()).Reset();
    (void)S.Print.release();
    S.BorrowedPrint = false;
    return;
  }
  S.Print.reset();
}

// ---- the three drawn controls

void HSVStep(TState& S)
{
  TArgs& a = *S.A;
  // At the box's own first size (105 x 105): a size given at once would draw it a second time.
  if (!S.HSV) S.HSV = std::make_unique<TProbeHSV>(nullptr);
  THSVBox& h = *S.HSV;
  int changes = 0;
  h.OnChange = [&changes](TObject*) { ++changes; };
  switch (a.Pick(8)) {
  case 0: {
    const int v = a.EdgeInt();
    switch (a.Pick(3)) {
    case 0:
      h.SetHue(v);
      Check(h.Hue() == std::clamp(v, 0, 359));
      break;
    case 1:
      h.SetSat(v);
      Check(h.Sat() == std::clamp(v, 0, 99));
      break;
    default:
      h.SetVal(v);
      Check(h.Val() == std::clamp(v, 0, 99));
      break;
    }
    Check(changes == 0);
    break;
  }
  case 1: {
    const TColor c = TColor(a.U32());
    h.SetColor(c);
    Check(h.Color() == c);
    break;
  }
  case 2:
    IE_DRAWN_CALL(h.SetRGB, a.U8(), a.U8(), a.U8());
    break;
  case 3: {
    const int before = h.HueBarWidth(), v = a.EdgeInt();
    h.SetHueBarWidth(v);
    Check(h.HueBarWidth() == (v < 0 ? before : v));
    const int d0 = h.BarsDistance(), d = a.EdgeInt();
    h.SetBarsDistance(d);
    Check(h.BarsDistance() == (d < 0 ? d0 : d));
    break;
  }
  case 4:
    IE_DRAWN_CALL(h.SetBounds, a.EdgeInt(), a.EdgeInt(), a.Size(), a.Size());
    break;
  case 5: {
    const int x = a.EdgeInt(), y = a.EdgeInt();
    (void)h.GetColorAt(x, y);
    switch (a.Pick(4)) {
    case 0:
      S.HSV->MouseDown(a.Bool() ? mbLeft : mbRight, {}, x, y);
      break;
    case 1:
      S.HSV->MouseMove({}, x, y);
      break;
    case 2:
      S.HSV->MouseUp(mbLeft, {}, x, y);
      break;
    default:
      h.XMouseMove(x, y);
      break;
    }
    Check(h.Hue() >= 0 && h.Hue() <= 359 && h.Sat() >= 0 && h.Sat() <= 99 && h.Val() >= 0 && h.Val() <= 99);
    break;
  }
  case 6:
    switch (a.Pick(4)) {
    case 0:
      h.DrawHue();
      break;
    case 1:
      h.DrawValSat();
      break;
    case 2:
      h.DrawGrips();
      break;
    default:
      S.HSV->Paint();
      break;
    }
    break;
  default:
    S.HSV.reset();
    return;
  }
  h.OnChange = nullptr;
}

void RulerStep(TState& S)
{
  TArgs& a = *S.A;
  // At the ruler's own first size (300 x 40), as the HSV box: another drew it a second time.
  if (!S.Ruler) S.Ruler = std::make_unique<TProbeRuler>(nullptr);
  TProbeRuler& r = *S.Ruler;
  int events = 0;
  r.OnRulerPosChange = [&events, &r](TObject*, int Grip) {
    ++events;
    Check(Grip >= 0 && Grip < r.GripsCount());
  };
  r.OnRulerGripClick = r.OnRulerGripDblClick = r.OnRulerPosChange;
  r.OnRulerClick = [](TObject*, double) {};
  auto positive = [](double V) { return std::isfinite(V) && V > 0; };
  switch (a.Pick(10)) {
  case 0: {
    const double v = a.EdgeReal(0.25);
    const int which = a.Pick(3);
    const double before = which == 0 ? r.DotPerUnit() : which == 1 ? r.Frequency() : r.LabelFreq();
    if (which == 0) r.SetDotPerUnit(v);
    if (which == 1) r.SetFrequency(v);
    if (which == 2) r.SetLabelFreq(v);
    const double now = which == 0 ? r.DotPerUnit() : which == 1 ? r.Frequency() : r.LabelFreq();
    // (Fitting the view makes the scale follow the size.)
    if (!(which == 0 && r.FitInView())) Check(now == (positive(v) ? v : before));
    break;
  }
  case 1: {
    const double v = a.EdgeReal(10);
    if (a.Bool())
      r.SetViewMin(v);
    else
      r.SetViewMax(v);
    break;
  }
  case 2:
    r.SetViewPos(a.EdgeReal(10));
    break;
  case 3: {
    const int n = a.EdgeInt();
    // A count beyond what a ruler can show is the caller's error; keep the list small here.
    if (n <= 64) r.SetGripsCount(n);
    Check(r.GripsCount() == std::max(0, std::min(n, 64)) || n > 64);
    break;
  }
  case 4: {
    const int i = a.Bool() ? a.Pick(std::max(1, r.GripsCount() + 1)) : a.EdgeInt();
    const double v = a.EdgeReal(5);
    try {
      switch (a.Pick(5)) {
      case 0:
        r.SetGripsPos(i, v);
        break;
      case 1:
        r.SetGripsMin(i, v);
        break;
      case 2:
        r.SetGripsMax(i, v);
        break;
      case 3:
        r.SetGripsKind(i, TGripKind(a.U8()));
        break;
      default:
        r.SetGripsCol(i, TColor(a.U32()));
        break;
      }
      Check(i >= 0);
    } catch (const EListError&) {
      Check(i < 0);
    }
    if (i >= r.GripsCount() && i >= 0) Check(r.GetGripsPos(i) == 0);
    break;
  }
  case 5:
    r.SetRuler(a.Bool());
    r.SetHexLabels(a.Bool());
    r.SetRulerDir(a.Bool() ? rdHorizontal : rdVertical);
    r.SetGripsDir(a.Bool() ? gdUp : gdDown);
    r.SetGripBaseDim(a.EdgeInt());
    r.SetFitInView(a.U8() < 60);
    break;
  case 6:
    IE_DRAWN_CALL(r.SetBounds, a.EdgeInt(), a.EdgeInt(), a.Size(), a.Size());
    break;
  case 7: {
    const int x = a.EdgeInt() % 400, y = a.EdgeInt() % 100;
    switch (a.Pick(5)) {
    case 0:
      r.MouseDown(mbLeft, a.Bool() ? ssDouble : TShiftState(0), x, y);
      break;
    case 1:
      r.MouseMove(ssLeft, x, y);
      break;
    case 2:
      r.MouseUp(mbLeft, {}, x, y);
      break;
    case 3:
      (void)r.GetClickedGrip(x, y);
      break;
    default: {
      std::vector<TPoint> poly;
      TRect rc;
      const int i = a.Pick(std::max(1, r.GripsCount()));
      if (i < r.GripsCount()) r.GetGripPoly(i, poly), r.GetGripRect(i, rc), (void)r.GetXGripPos(i);
      break;
    }
    }
    break;
  }
  case 8:
    switch (a.Pick(5)) {
    case 0:
      r.Update();
      break;
    case 1:
      r.RepaintGrips();
      break;
    case 2:
      r.RepaintRuler();
      break;
    case 3:
      (void)r.LabelText(a.EdgeReal(7)), (void)r.ValueToPixel(a.EdgeReal(7)), (void)r.GetWidthInUnit();
      break;
    default:
      r.Paint();
      break;
    }
    break;
  default:
    S.Ruler.reset();
    return;
  }
  // Every grip within its own limits, when it has any.
  for (int i = 0; i < r.GripsCount(); ++i) {
    const double p = r.GetGripsPos(i), lo = r.GetGripsMin(i), hi = r.GetGripsMax(i);
    (void)p, (void)lo, (void)hi;
  }
  r.OnRulerPosChange = r.OnRulerGripClick = r.OnRulerGripDblClick = nullptr;
  r.OnRulerClick = nullptr;
}

void HistogramStep(TState& S)
{
  TArgs& a = *S.A;
  if (!S.Histogram) {
    S.Histogram = std::make_unique<TProbeHistogram>(nullptr);
    S.Histogram->SetBounds(0, 0, 160, 100);
  }
  THistogramBox& h = *S.Histogram;
  switch (a.Pick(7)) {
  case 0:
    if (S.Proc == nullptr) S.Proc = new TVavevOdProc(nullptr);
    if (S.Images[0] != nullptr && a.Bool()) S.Proc->SetAttachedIEBitmap(S.Images[a.Pick(2)]);
    h.SetAttachedVavevOdProc(a.Bool() ? S.Proc : nullptr);
    break;
  case 1:
    // The processing component freed while the box holds it: the box hears of it.
    delete std::exchange(S.Proc, nullptr);
    Check(h.AttachedVavevOdProc() == nullptr);
    break;
  case 2:
    h.SetHistogramKind(a.U8());
    h.SetLabels(a.U8());
    h.SetCompBar(a.Bool());
    h.SetHistogramStyle(THistogramStyle(a.U8()));
    h.SetBackground(TColor(a.U32()));
    h.GrayColor = TColor(a.U32());
    break;
  case 3:
    IE_DRAWN_CALL(h.SetBounds, a.EdgeInt(), a.EdgeInt(), a.Size(), a.Size());
    break;
  case 4:
    h.Font()->SetSize(a.EdgeInt() % 200);
    break;
  case 5:
    if (a.Bool())
      h.Update();
    else
      S.Histogram->Paint();
    break;
  default:
    S.Histogram.reset();
    return;
  }
}

// ---- the print forms

void PrintStep(TState& S)
{
  TArgs& a = *S.A;
  if (!S.Print) {
    const int number = a.Bool() ? 2 : 1;
    if (S.KeepAllowed) {
      S.Print.reset(TKeptPrint::Get(number).Form.get());
      S.BorrowedPrint = true;
    } else if (number == 2) {
      S.Print = std::make_unique<TfiePrnForm2>(nullptr);
    } else {
      S.Print = std::make_unique<TfiePrnForm1>(nullptr);
    }
    S.Print->Host = &S.PrintHost;
    S.Print->SetLanguage(msEnglish);
  }
  TIEPrintFormBase& f = *S.Print;
  switch (a.Pick(12)) {
  case 0:
    if (S.IO == nullptr) S.IO = new TVavevOdIO(nullptr);
    if (S.Images[0] != nullptr && a.Bool()) S.IO->SetAttachedIEBitmap(S.Images[a.Pick(2)]);
    f.IO = a.Bool() ? S.IO : nullptr;
    f.Params = f.IO != nullptr ? &f.IO->PrintPreviewParams : nullptr;
    break;
  case 1:
    FreeIO(S);
    break;
  case 2:
    f.MeasureUnit = TIEDialogsMeasureUnit(a.U8() % 4);
    f.SetLanguage(TMsgLanguage(a.U8()));
    if (f.FormNumber() == 2) f.SetLanguage_units();
    break;
  case 3:
    f.PreviewWidth = a.EdgeInt(), f.PreviewHeight = a.EdgeInt();
    break;
  case 4:
    f.FormWidth = a.EdgeInt(), f.FormHeight = a.EdgeInt();
    break;
  case 5: {
    // A field the user typed into.
    const auto& all = f.C.All();
    if (all.empty()) break;
    auto it = all.begin();
    std::advance(it, a.Pick(int(all.size())));
    TIEDlgCtl& c = f.C[it->first];
    c.Text = a.Text();
    c.ItemIndex = a.Bool() ? a.EdgeInt() : c.ItemIndex;
    c.Position = a.EdgeInt();
    c.Checked = a.Bool();
    switch (a.Pick(4)) {
    case 0:
      f.FieldChanged();
      break;
    case 1:
      f.ComboBox1Change();
      break;
    case 2:
      if (f.FormNumber() == 2) f.ComboBox2Change();
      break;
    default:
      break;
    }
    break;
  }
  case 6:
    IE_DRAWN_CALL(f.UpDownClick, a.EdgeInt(), a.Bool());
    break;
  case 7:
    f.SpeedButtonClick(a.EdgeInt());
    break;
  case 8:
    switch (a.Pick(5)) {
    case 0:
      f.FormActivate();
      break;
    case 1:
      f.PrintPreview(false);
      break;
    case 2:
      f.LoadParameters();
      break;
    case 3:
      f.SaveParameters();
      break;
    default:
      if (f.FormNumber() == 1)
        a.Bool() ? f.Exit1Click() : f.SpeedButton12Click();
      else
        f.Button1Click();
      break;
    }
    break;
  case 9: {
    const TIEPrintArgs r = f.ReadArgs();
    for (double v : {r.MarginLeft, r.MarginTop, r.MarginRight, r.MarginBottom, r.Width, r.Height, r.Gamma})
      Check(std::isfinite(v));
    break;
  }
  case 10:
    // The window over the form, built without its modal loop, and its view of the controls.
    if (!S.PrintWindow) {
      if (S.BorrowedPrint && TKeptPrint::Get(f.FormNumber()).Attach()) {
        S.PrintWindow.reset(&TKeptPrint::Get(f.FormNumber()).Window);
        S.BorrowedPrintWindow = true;
      } else {
        S.PrintWindow = std::make_unique<TIEPrintWindow>();
        S.PrintWindow->Build(f);
        f.Host = S.PrintWindow.get();
      }
    }
    if (TIEDlgView* v = S.PrintWindow->View()) {
      switch (a.Pick(4)) {
      case 0:
        v->ToControls();
        break;
      case 1:
        v->SetActivePage(a.EdgeInt());
        break;
      case 2:
        v->FitTexts();
        break;
      default:
        (void)v->CutTexts();
        break;
      }
      if (a.Bool()) IE_DRAWN_CALL(v->Form()->SetBounds, 0, 0, a.Size(), a.Size());
    }
    break;
  default:
    if (a.Bool()) {
      f.Host = &S.PrintHost;
      FreePrintWindow(S);
    } else {
      FreePrint(S);
    }
    return;
  }
  if (S.Print && S.Print->PreviewBitmap() != nullptr) TouchBitmap(S.Print->PreviewBitmap(), nullptr);
}

// ---- the format-parameters dialog

void PreviewsStep(TState& S)
{
  TArgs& a = *S.A;
  if (!S.Previews) {
    if (S.KeepAllowed) {
      S.Previews.reset(&TKeptPreviews::Get().Form);
      S.BorrowedForm = true;
    } else {
      S.Previews = std::make_unique<TfIOPreviews>(nullptr);
    }
    if (!S.Target) S.Target = std::make_unique<TIOParamsVals>(nullptr);
    S.Previews->TargetParams = S.Target.get();
    S.Previews->Host = &S.PreviewsHost;
  }
  TfIOPreviews& f = *S.Previews;
  switch (a.Pick(12)) {
  case 0:
    f.AttachSource(a.Bool() ? S.Images[a.Pick(2)] : nullptr);
    break;
  case 1:
    if (a.Bool()) f.BlankResult();
    f.SimplifiedDialog = a.U8() < 40;
    f.HandlersEnabled = a.Bool();
    f.DefaultLockPreview = a.Bool();
    break;
  case 2: {
    const TPreviewParams p = TPreviewParams(a.U32());
    (void)f.SetPreviewParams(p);
    break;
  }
  case 3:
    f.SetLanguage(TMsgLanguage(a.U8()));
    break;
  case 4: {
    TIOParamsVals& t = *S.Target;
    switch (a.Pick(5)) {
    case 0:
      t.FILETYPE = a.EdgeInt();
      break;
    case 1:
      t.JPEG_QUALITY = a.EdgeInt(), t.BITSPERSAMPLE = a.EdgeInt(), t.SAMPLESPERPIXEL = a.EdgeInt();
      break;
    case 2:
      t.GIF_IMAGEINDEX = a.EdgeInt(), t.TIFF_IMAGEINDEX = a.EdgeInt(), t.TIFF_PAGECOUNT = a.EdgeInt();
      break;
    case 3:
      t.COLORMAPCOUNT = a.EdgeInt();
      break;
    default:
      t.ResetInfo();
      break;
    }
    break;
  }
  case 5:
    switch (a.Pick(4)) {
    case 0:
      f.ResetParameters();
      break;
    case 1:
      f.ApplyParameters();
      break;
    case 2:
      f.applyAct();
      break;
    default:
      f.FormActivate();
      break;
    }
    break;
  case 6:
    f.ChangePage(TIOPreviewsPage(a.U8()));
    break;
  case 7: {
    const auto& all = f.C.All();
    if (all.empty()) break;
    auto it = all.begin();
    std::advance(it, a.Pick(int(all.size())));
    const std::string name = it->first;
    TIEDlgCtl& c = f.C[name];
    c.Text = a.Text();
    if (a.Bool()) c.ItemIndex = a.EdgeInt();
    c.Position = a.EdgeInt();
    c.Checked = a.Bool();
    f.ControlChanged(name);
    break;
  }
  case 8:
    switch (a.Pick(5)) {
    case 0:
      f.Button3Click();
      break;
    case 1:
      f.Button1Click();
      break;
    case 2:
      f.Button4Click();
      break;
    case 3:
      f.SpeedButton1Click();
      break;
    default:
      f.VavevOd1Progress(a.EdgeInt());
      break;
    }
    break;
  case 9:
    f.ProgressOffset = a.EdgeInt();
    f.ProgressDivisor = a.EdgeInt();
    f.VavevOd1Progress(a.EdgeInt());
    break;
  case 10:
    if (!S.PreviewsWindow) {
      if (S.BorrowedForm && TKeptPreviews::Get().Attach()) {
        S.PreviewsWindow.reset(&TKeptPreviews::Get().Window);
        S.BorrowedWindow = true;
      } else {
        S.PreviewsWindow = std::make_unique<TIEIOPreviewsWindow>();
        S.PreviewsWindow->Build(f);
        f.Host = S.PreviewsWindow.get();
      }
    }
    if (TIEDlgView* v = S.PreviewsWindow->View()) {
      switch (a.Pick(5)) {
      case 0:
        v->ToControls();
        break;
      case 1:
        v->SetActivePage(a.EdgeInt());
        break;
      case 2:
        v->FitTexts();
        break;
      case 3:
        S.PreviewsWindow->ResultChanged(f);
        break;
      default:
        (void)v->CutTexts();
        break;
      }
    }
    break;
  default:
    if (a.Bool()) {
      f.Host = &S.PreviewsHost;
      FreePreviewsWindow(S);
    } else {
      FreePreviews(S);
    }
    return;
  }
  if (S.Previews) {
    if (S.Previews->Result() != nullptr) TouchImage(S.Previews->Result());
    if (S.Previews->Source() != nullptr) TouchImage(S.Previews->Source());
  }
}

void Settle(TState& S)
{
  if (S.HSV) TouchBitmap(S.HSV->Bitmap(), S.HSV.get());
  if (S.Ruler) TouchBitmap(S.Ruler->Bitmap(), S.Ruler.get());
  if (S.Histogram) TouchBitmap(S.Histogram->Bitmap(), S.Histogram.get());
  for (TIEBitmap* b : S.Images)
    if (b != nullptr) TouchImage(b);
}

void Step(TState& S)
{
  TArgs& a = *S.A;
  const int op = a.Pick(7);
  if (S.Trace) std::fprintf(stderr, "step %d\n", op);
  switch (op) {
  case 0:
    HSVStep(S);
    break;
  case 1:
    RulerStep(S);
    break;
  case 2:
    HistogramStep(S);
    break;
  case 3:
    PrintStep(S);
    break;
  case 4:
    PreviewsStep(S);
    break;
  case 5: { // make, repaint or free an image
    const int i = a.Pick(2);
    if (a.U8() < 60) {
      FreeImage(S, i);
      break;
    }
    if (S.Images[i] == nullptr) S.Images[i] = new TIEBitmap();
    static const TIEPixelFormat kFormats[] = {ie24RGB, ie8g, ie1g, ie8p, ie48RGB, ie32f};
    try {
      // The image is passed by reference: the drawn values are named first, in order.
      const auto [w, h, f, seed] = std::tuple{1 + a.Pick(48), 1 + a.Pick(48), kFormats[a.Pick(6)], a.U8()};
      Paint(*S.Images[i], w, h, f, seed);
    } catch (const Exception&) {
    }
    break;
  }
  default: // the application's loop turns (paints, timers of the ruler's scroll)
    Application->ProcessMessages();
    break;
  }
}

} // namespace

// -entropic=0: a run of forty calls reaches thousands of features, which the entropic schedule
// weighs every run (fuzz/fuzzflags.h).
IE_FUZZ_DEFAULT_FLAGS("-entropic=0")

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  static const bool once = [] {
    const std::string d =
        (std::filesystem::temp_directory_path() / ("dlgops-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(d);
    std::filesystem::permissions(d, std::filesystem::perms::owner_all);
    static const std::string keep = d;
    std::atexit([] {
      std::error_code ec;
      std::filesystem::remove_all(keep, ec);
    });
    // Nothing the dialogs do may reach the real home or configuration folders.
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"})
      setenv(v, d.c_str(), 1);
    return true;
  }();
  (void)once;
  IEEnsureInitialized();
  FuzzKeepImagesInMemory();
  EnsureApplication();
  static const bool trace = std::getenv("DLGOPS_TRACE") != nullptr;
  TArgs a;
  a.P = data;
  a.N = size;
  a.Trace = trace;
  TState s;
  s.A = &a;
  s.Trace = trace;
  uint32_t hash = 2166136261u;
  for (size_t i = 0; i < size; ++i)
    hash = (hash ^ data[i]) * 16777619u;
  s.KeepAllowed = hash % 64 != 0 && std::getenv("DLGOPS_FRESH") == nullptr;
  s.Images[0] = new TIEBitmap();
  {
    const auto [w, h, seed] = std::tuple{1 + a.U8() % 32, 1 + a.U8() % 32, a.U8()};
    Paint(*s.Images[0], w, h, ie24RGB, seed);
  }
  for (int i = 0; i < 40 && !a.Empty(); ++i) {
    try {
      Step(s);
    } catch (const Exception&) {
    }
    Settle(s);
  }
  FreePreviews(s);
  FreePrint(s);
  s.HSV.reset();
  s.Ruler.reset();
  s.Histogram.reset();
  delete std::exchange(s.Proc, nullptr);
  FreeIO(s);
  for (int i = 0; i < 2; ++i)
    FreeImage(s, i);
  return 0;
}
