// Acquired pages into the thumbnail view from a fake device, modal and modeless, and the
// dialog steps around hooks that answer OK or Cancel.
#include "../acquire/sane_fixture.h"
#include "../mview/mview_fixture.h"

#include "../acquire/chooser.h"
#include "imaging/acquire/ietwaindialog.h"
#include "imaging/acquire/ietwainparams.h"
#include "imaging/acquire/iewia.h"
#include "imaging/core/ieglobals.h"
#include "imaging/dialogs/iefiledialogs.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/dialogs/ieprint.h"
#include "imaging/mview/vavevodmio.h"
#include "platform/system/acquire/twain.h"
#include "platform/system/acquire/wia.h"
#include "platform/ui/stdctrls.h"
#include "platform/ui/timer.h"

namespace {

// A device that delivers pages of a known size and resolution (150 x 300 dpi).
struct FakeDevice
{
  int Pages = 2;
  int Delivered = 0;
  TIEMIOPageHandler Session;
  std::function<void()> Closed;
  bool Deliver(const TIEMIOPageHandler& Page)
  {
    for (int i = 0; i < Pages; ++i) {
      TIEBitmap page(40, 20, ie24RGB);
      page.Fill(200 + i);
      TIOParamsVals info(nullptr);
      info.WIDTH = 40;
      info.HEIGHT = 20;
      info.SetDpiX(150);
      info.SetDpiY(300);
      if (TIOParamsVals* record = Page(&page, &info)) record->FILENAME = "page" + std::to_string(i);
      ++Delivered;
    }
    return true;
  }
  void Install()
  {
    IEMIOAcquire().Acquire = [this](TIEAcquireApi, bool, const TIEMIOPageHandler& Page, TProgressRec&,
                                    std::string&) { return Deliver(Page); };
    IEMIOAcquire().Open = [this](bool, const TIEMIOPageHandler& Page, const std::function<void()>& OnClosed,
                                 std::string&) -> void* {
      Session = Page;
      Closed = OnClosed;
      return this;
    };
    IEMIOAcquire().Close = [this](void*) { Closed(); };
  }
  ~FakeDevice() { IEMIOAcquire() = {}; }
};

} // namespace

class MIOAcquire : public MViewTest
{
protected:
  TVavevOdMIO* mio() { return view->GetVavevOdMIO(); }
  ~MIOAcquire() override { IEMIODialogs() = {}; }
};

TEST_F(MIOAcquire, PagesGoBeforeTheSelectedImage)
{
  Fill(3);
  FakeDevice device;
  device.Install();
  view->SetSelectedItem(1);
  mio()->AutoAdjustDPI = true;
  ASSERT_TRUE(mio()->Acquire(ieaTWain));
  ASSERT_EQ(view->GetImageCount(), 5);
  EXPECT_EQ(Tag(0), 0);
  EXPECT_EQ(Tag(3), 1);
  EXPECT_EQ(Tag(4), 2);
  for (int i : {1, 2}) {
    EXPECT_EQ(view->GetImageDelayTime(i), 100);
    EXPECT_EQ(mio()->GetParams(i)->FILENAME, "page" + std::to_string(i - 1));
    // The page's own resolution (150 x 300 dpi) was made square, so the page changed its shape.
    EXPECT_NE(view->GetImageWidth(i) * 20, view->GetImageHeight(i) * 40);
    EXPECT_EQ(mio()->GetParams(i)->DPIX, mio()->GetParams(i)->DPIY);
  }
  // A device that describes each page into its record only after the handler (as TWAIN does):
  // the pages are made square once described.
  IEMIOAcquire().Acquire = [](TIEAcquireApi, bool, const TIEMIOPageHandler& Page, TProgressRec&,
                              std::string&) {
    for (int i = 0; i < 2; ++i) {
      TIEBitmap page(40, 20, ie24RGB);
      page.Fill(100);
      if (TIOParamsVals* record = Page(&page, nullptr)) {
        record->SetDpiX(150);
        record->SetDpiY(300);
      }
    }
    return true;
  };
  view->Deselect();
  ASSERT_TRUE(mio()->Acquire(ieaTWain));
  ASSERT_EQ(view->GetImageCount(), 7);
  for (int i : {5, 6}) {
    EXPECT_NE(view->GetImageWidth(i) * 20, view->GetImageHeight(i) * 40) << i;
    EXPECT_EQ(mio()->GetParams(i)->DPIX, mio()->GetParams(i)->DPIY) << i;
  }
  device.Install();
  // A handler that takes the pages keeps them out of the view and makes no record.
  mio()->OnAcquireBitmap = [](TObject*, TIEBitmap*, bool& Handled) { Handled = true; };
  ASSERT_TRUE(mio()->Acquire(ieaWIA));
  EXPECT_EQ(view->GetImageCount(), 7);
  EXPECT_EQ(mio()->GetParamsCount(), 7);
}

TEST_F(MIOAcquire, AModelessSessionDeliversUntilItCloses)
{
  Fill(2);
  FakeDevice device;
  device.Install();
  ASSERT_TRUE(mio()->AcquireOpen());
  EXPECT_FALSE(mio()->AcquireOpen());
  EXPECT_TRUE(mio()->Acquire(ieaTWain)); // the session delivers; nothing is scanned here
  EXPECT_EQ(device.Delivered, 0);
  device.Deliver(device.Session);
  EXPECT_EQ(view->GetImageCount(), 4);
  EXPECT_EQ(Tag(0), 0);
  EXPECT_EQ(Tag(1), 1);
  // The application deletes images between pages: the next page still lands inside the list.
  view->Clear();
  device.Pages = 1;
  device.Deliver(device.Session);
  EXPECT_EQ(view->GetImageCount(), 1);
  mio()->AcquireClose();
  EXPECT_FALSE(mio()->AcquireIsOpen());
  // The device ends a session by itself.
  ASSERT_TRUE(mio()->AcquireOpen());
  device.Closed();
  EXPECT_FALSE(mio()->AcquireIsOpen());
}

// Every acquisition entry point that answers no sets Aborted and says why, whether the device
// gave a reason or not; a second modeless session is refused without closing the first.
TEST_F(MIOAcquire, EveryRefusalSetsAbortedAndSaysWhy)
{
  Fill(1);
  auto refused = [&](bool Answer, const char* What) {
    SCOPED_TRACE(What);
    EXPECT_FALSE(Answer);
    EXPECT_TRUE(mio()->Aborted);
    EXPECT_NE(mio()->LastErrorText(), "");
    mio()->Aborted = false;
  };
  // A device that fails without a word.
  IEMIOAcquire().SelectSource = [](TIEAcquireApi, std::string&) { return false; };
  IEMIOAcquire().Acquire = [](TIEAcquireApi, bool, const TIEMIOPageHandler&, TProgressRec&, std::string&) {
    return false;
  };
  IEMIOAcquire().Open = [](bool, const TIEMIOPageHandler&, const std::function<void()>&,
                           std::string&) -> void* { return nullptr; };
  refused(mio()->SelectAcquireSource(ieaTWain), "source not chosen");
  refused(mio()->Acquire(ieaWIA), "modal acquisition failed");
  refused(mio()->AcquireOpen(), "modeless session not opened");
  // A device's own reason is kept.
  IEMIOAcquire().Open = [](bool, const TIEMIOPageHandler&, const std::function<void()>&,
                           std::string& Error) -> void* {
    Error = "the lid is open";
    return nullptr;
  };
  refused(mio()->AcquireOpen(), "modeless session refused by the device");
  EXPECT_EQ(mio()->LastErrorText(), "the lid is open");
  {
    FakeDevice device;
    device.Install();
    ASSERT_TRUE(mio()->AcquireOpen());
    EXPECT_FALSE(mio()->Aborted);
    refused(mio()->AcquireOpen(), "second session");
    EXPECT_TRUE(mio()->AcquireIsOpen());
    mio()->AcquireClose();
  }
  // No replacement driver, and neither a TWAIN source manager nor a device manager.
  IEMIOAcquire() = {};
  IEDSMReplace(true, nullptr);
  IEAcqReplaceDeviceManager(true, nullptr);
  refused(mio()->SelectAcquireSource(ieaTWain), "no TWAIN source to choose");
  refused(mio()->SelectAcquireSource(ieaWIA), "no WIA device to choose");
  EXPECT_FALSE(mio()->Acquire(ieaTWain)); // the TWAIN layer's own text, empty for a cancel
  EXPECT_TRUE(mio()->Aborted);
  mio()->Aborted = false;
  refused(mio()->AcquireOpen(), "no TWAIN source to open");
  IEDSMReplace(false, nullptr);
  IEAcqReplaceDeviceManager(false, nullptr);
  // Without a view the pages have nowhere to go.
  TVavevOdMIO alone(nullptr);
  EXPECT_FALSE(alone.AcquireOpen());
  EXPECT_TRUE(alone.Aborted);
  EXPECT_NE(alone.LastErrorText(), "");
}

TEST_F(MIOAcquire, TheHooksStartWithTheLibrarysOwnForms)
{
  const TIEMIODialogHooks d = IEMIODefaultDialogHooks();
  EXPECT_TRUE(d.OpenDialog && d.SaveDialog && d.Previews && d.PrintPreview && d.SelectCodec);
  IEMIODialogs() = d; // as a process starts (the fixture clears them after each test)
  // Without a window to show them in, the parameters and print forms answer as cancelled.
  Fill(2);
  TIOParamsVals* record = mio()->GetParams(0);
  record->TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
  auto previewsHost = IEIOPreviewsHostFactory;
  auto printHost = IEPrintFormHostFactory;
  IEIOPreviewsHostFactory = nullptr;
  IEPrintFormHostFactory = nullptr;
  EXPECT_FALSE(mio()->DoPreviews(0, 0));
  EXPECT_FALSE(mio()->DoPrintPreviewDialog("job", false, "Print"));
  IEIOPreviewsHostFactory = previewsHost;
  IEPrintFormHostFactory = printHost;
  EXPECT_EQ(record->TIFF_COMPRESSION, ioTIFF_UNCOMPRESSED);
  // The open dialog runs through the file-dialog host: a scripted one picks a name.
  struct THost : TIEFileDialogHost
  {
    bool Run(TOpenVavevOdDialog&, const TIEFileDialogRequest&, TIEFileDialogAnswer& Answer) override
    {
      Answer.Names = "/pictures/chosen.tif";
      return true;
    }
    std::string CurrentPath() override { return "/pictures/chosen.tif"; }
    std::string NameBoxText() override { return "chosen.tif"; }
    void SetNameBoxText(const std::string&) override {}
    void SetDefaultSuffix(const std::string&) override {}
  };
  auto fileHost = IEFileDialogHostFactory;
  IEFileDialogHostFactory = [] { return std::make_unique<THost>(); };
  EXPECT_EQ(mio()->ExecuteOpenDialog("/pictures/", "", false, 1, ""), "/pictures/chosen.tif");
  IEFileDialogHostFactory = fileHost;
}

TEST_F(MIOAcquire, DialogStepsAroundHooksThatAnswerOKOrCancel)
{
  IEMIODialogs() = {};
  EXPECT_EQ(mio()->ExecuteOpenDialog("/", "a.gif", true, 1, ""), ""); // no dialog: as cancelled
  std::string seen;
  IEMIODialogs().OpenDialog = [&](TVavevOdMIO&, const std::string& Dir, const std::string& Name, bool,
                                  int32_t, const std::string&) {
    seen = Dir + Name;
    return std::string("/chosen.gif");
  };
  IEMIODialogs().SaveDialog = [](TVavevOdMIO&, const std::string&, const std::string&, bool, int32_t,
                                 const std::string&) { return std::string(); };
  EXPECT_EQ(mio()->ExecuteOpenDialog("/start/", "a.gif", true, 1, ""), "/chosen.gif");
  EXPECT_EQ(seen, "/start/a.gif");
  EXPECT_EQ(mio()->ExecuteSaveDialog("/start/", "a.gif", true, 1, ""), "");

  Fill(3);
  for (int i = 0; i < 3; ++i)
    mio()->GetParams(i)->TIFF_COMPRESSION = ioTIFF_UNCOMPRESSED;
  bool answer = false;
  TIOParamsVals* edited = nullptr;
  IEMIODialogs().Previews = [&](TVavevOdMIO&, TIOParamsVals& Params, TBitmap* Preview, TPreviewParams) {
    edited = &Params;
    EXPECT_NE(Preview, nullptr);
    Params.TIFF_COMPRESSION = ioTIFF_LZW;
    return answer;
  };
  // Cancel with index -1: record 0 was edited by the dialog, the others stay as they were.
  EXPECT_FALSE(mio()->DoPreviews(-1, 0));
  EXPECT_EQ(edited, mio()->GetParams(0));
  EXPECT_EQ(view->SelectedItem(), 0); // no selection: image 0 became selected
  EXPECT_EQ(mio()->GetParams(2)->TIFF_COMPRESSION, ioTIFF_UNCOMPRESSED);
  answer = true;
  EXPECT_TRUE(mio()->DoPreviews(-1, 0));
  EXPECT_EQ(mio()->GetParams(1)->TIFF_COMPRESSION, ioTIFF_LZW);
  EXPECT_EQ(mio()->GetParams(2)->TIFF_COMPRESSION, ioTIFF_LZW);
  EXPECT_FALSE(mio()->Aborted);
  // An index past the records edits nothing and opens no dialog; it says why.
  edited = nullptr;
  EXPECT_FALSE(mio()->DoPreviews(7, 0));
  EXPECT_EQ(edited, nullptr);
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_NE(mio()->LastErrorText().find("7"), std::string::npos) << mio()->LastErrorText();
  // A handler that takes over counts as OK, and the refusal before it no longer stands.
  mio()->OnDoPreviews = [](TObject*, bool& Handled) { Handled = true; };
  EXPECT_TRUE(mio()->DoPreviews(7, 0));
  EXPECT_FALSE(mio()->Aborted);
  EXPECT_EQ(mio()->LastErrorText(), "");

  EXPECT_FALSE(mio()->DoPrintPreviewDialog("job", false, "Print"));
  IEMIODialogs().PrintPreview = [](TVavevOdMIO& M, const std::string& Task, bool, const std::string&,
                                   std::string&) { return Task == "job" && M.AttachedMView() != nullptr; };
  EXPECT_TRUE(mio()->DoPrintPreviewDialog("job", false, "Print"));
  // A print the dialog refused is the component's failure, with the dialog's reason.
  IEMIODialogs().PrintPreview = [](TVavevOdMIO&, const std::string&, bool, const std::string&,
                                   std::string& Failure) {
    Failure = "no printer";
    return false;
  };
  EXPECT_FALSE(mio()->DoPrintPreviewDialog("job", false, "Print"));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_EQ(mio()->LastErrorText(), "no printer");
}

// The library's own forms are handed the component's dither method, measure unit and print filter.
TEST_F(MIOAcquire, TheLibrarysFormsGetTheComponentsSettings)
{
  IEMIODialogs() = IEMIODefaultDialogHooks();
  Fill(2);
  mio()->GetParams(0)->FILETYPE = ioTIFF;
  mio()->DefaultDitherMethod = ieOrdered;
  mio()->DialogsMeasureUnit = ieduCm;
  mio()->PrintFilter = rfBicubic;
  struct TPreviewsHost : TIEIOPreviewsHost
  {
    TIEDitherMethod* Seen;
    explicit TPreviewsHost(TIEDitherMethod* S) : Seen(S) {}
    TModalResult ShowModal(TfIOPreviews& Form) override
    {
      *Seen = Form.DitherMethod;
      return mrCancel;
    }
    bool PickFromPalette(const std::vector<TRGB>&, int, const std::string&, TRGB&) override { return false; }
    bool PickColor(TColor&) override { return false; }
  };
  struct TPrintHost : TIEPrintFormHost
  {
    TIEDialogsMeasureUnit* Unit;
    TResampleFilter* Filter;
    TPrintHost(TIEDialogsMeasureUnit* U, TResampleFilter* F) : Unit(U), Filter(F) {}
    TModalResult ShowModal(TIEPrintFormBase& Form) override
    {
      *Unit = Form.MeasureUnit;
      if (auto* form3 = dynamic_cast<TfiePrnForm3*>(&Form)) *Filter = form3->PrintFilter;
      return mrCancel;
    }
    bool PrinterSetup(TIEPrintFormBase&) override { return false; }
  };
  TIEDitherMethod dither = ieThreshold;
  TIEDialogsMeasureUnit unit = ieduInches;
  TResampleFilter filter = rfNone;
  auto previewsHost = IEIOPreviewsHostFactory;
  auto printHost = IEPrintFormHostFactory;
  IEIOPreviewsHostFactory = [&] { return std::make_unique<TPreviewsHost>(&dither); };
  IEPrintFormHostFactory = [&](TIEPrintFormBase&) { return std::make_unique<TPrintHost>(&unit, &filter); };
  const bool previewed = mio()->DoPreviews(0, PreviewSet(ppAUTO));
  const bool printed = mio()->DoPrintPreviewDialog("job", false, "Print");
  IEIOPreviewsHostFactory = previewsHost;
  IEPrintFormHostFactory = printHost;
  EXPECT_FALSE(previewed);
  EXPECT_FALSE(printed);
  EXPECT_EQ(int(dither), int(ieOrdered));
  EXPECT_EQ(int(unit), int(ieduCm));
  EXPECT_EQ(int(filter), int(rfBicubic));
}

// The source manager's choice selects the chosen source; a cancelled one keeps the selection.
TEST_F(MIOAcquire, ACancelledSourceChoiceKeepsTheSelectedSource)
{
  TSaneConfig config;
  config.Options({"mode Gray", "depth 8"});
  for (int answer : {1, -1}) {
    TTimer press(nullptr);
    IETWSourceChooserShown = [&](TIETWSourceChooserForm* D) { AnswerSourceChooser(press, D, answer); };
    EXPECT_EQ(mio()->SelectAcquireSource(ieaTWain), answer >= 0);
    IETWSourceChooserShown = nullptr;
    EXPECT_EQ(mio()->TWainParams()->SelectedSource(), 1) << answer;
  }
}

TEST_F(MIOAcquire, TheFeederOfASaneTestScannerThroughTWAIN)
{
  TSaneConfig config;
  config.Options(
      {"mode Color", "depth 8", "resolution 25", "br_x 10.0", "br_y 8.0", "test-picture \"Color pattern\""});
  const std::vector<TPnm> want = ScanimagePages(config, "--batch --source \"Automatic Document Feeder\"");
  ASSERT_EQ(want.size(), 10u);
  Fill(3);
  view->SetSelectedItem(1);
  mio()->TWainParams()->ShowSourceDialog = false;
  mio()->AutoAdjustDPI = true; // equal resolutions: the pages stay as scanned
  ASSERT_TRUE(mio()->Acquire(ieaTWain)) << mio()->LastErrorText();
  ASSERT_EQ(view->GetImageCount(), 13);
  EXPECT_EQ(Tag(0), 0);
  EXPECT_EQ(Tag(11), 1);
  EXPECT_EQ(Tag(12), 2);
  for (int i = 1; i <= 10; ++i) {
    TIEBitmap b;
    view->CopyToIEBitmap(i, &b);
    const TPnm& p = want[size_t(i - 1)];
    ASSERT_EQ(b.GetWidth(), p.Width);
    ASSERT_EQ(b.GetHeight(), p.Height);
    int differ = 0;
    for (int y = 0; y < p.Height; ++y)
      for (int x = 0; x < p.Width; ++x) {
        const TRGB c = b.GetPixels(x, y);
        const uint16_t* s = &p.Samples[(size_t(y) * p.Width + x) * 3];
        differ += c.r != s[0] || c.g != s[1] || c.b != s[2];
      }
    EXPECT_EQ(differ, 0) << "page " << i;
    EXPECT_EQ(mio()->GetParams(i)->WIDTH, want[0].Width); // described by the session
    EXPECT_EQ(mio()->GetParams(i)->DPIX, 25);
    EXPECT_EQ(view->GetImageDelayTime(i), 100);
  }
}

// A WIA acquisition that fails says why as the device said it, and sets Aborted: a page larger
// than one scan may hold, from a SANE test scanner (narrow, so the backend's thread soon waits
// on its pipe before the page is stopped).
TEST_F(MIOAcquire, AFailedWIAAcquisitionSaysWhyAsTheDeviceDid)
{
  TSaneConfig config;
  config.Options({"mode Color", "depth 8", "geometry_max 20000.0", "br_x 20.0", "br_y 20000.0"});
  Fill(2);
  TIEWia* wia = mio()->GetWIAParams();
  ASSERT_TRUE(wia->ConnectTo(0));
  ASSERT_TRUE(wia->SetItemProperty(WIA_IPS_XRES, 1200, nullptr));
  EXPECT_FALSE(mio()->Acquire(ieaWIA));
  EXPECT_TRUE(mio()->Aborted);
  EXPECT_FALSE(wia->LastErrorText.empty());
  EXPECT_EQ(mio()->LastErrorText(), wia->LastErrorText);
  EXPECT_NE(mio()->LastErrorText().find("lower the resolution or the scan area"), std::string::npos)
      << mio()->LastErrorText();
  EXPECT_EQ(view->GetImageCount(), 2);
  EXPECT_EQ(mio()->GetParamsCount(), 2);
}
