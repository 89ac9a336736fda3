// The format-parameters dialog without its window: load rules, page choice, handlers, the preview
// run and the write-back, driven the way the window drives them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "imaging/core/iebitmap.h"
#include "imaging/dialogs/ieiopreviews.h"
#include "imaging/io/ieformats.h"
#include "imaging/io/vavevodio.h"
#include "imaging/mview/vavevodmio.h"
#include "imaging/mview/vavevodmview.h"
#include "platform/rtl/exceptions.h"

namespace {

// A window that answers with a scripted run.
class TScriptHost : public TIEIOPreviewsHost
{
public:
  std::function<TModalResult(TfIOPreviews&)> Script;
  int PaletteCount = -1;
  TModalResult ShowModal(TfIOPreviews& F) override
  {
    F.FormActivate();
    return Script ? Script(F) : mrCancel;
  }
  bool PickFromPalette(const std::vector<TRGB>& Map, int Count, const std::string&, TRGB& Picked) override
  {
    PaletteCount = Count;
    // Reading every entry offered shows an overrun to AddressSanitizer.
    unsigned sum = 0;
    for (int i = 0; i < Count; ++i)
      sum += Map[size_t(i)].r;
    Picked = Map[size_t(Count - 1)];
    const volatile unsigned kept = sum; // the reads stay in the program
    (void)kept;
    return true;
  }
  bool PickColor(TColor& Color) override
  {
    Color = 0x123456;
    return true;
  }
};

std::unique_ptr<TIEBitmap> Gradient(int W, int H)
{
  auto b = std::make_unique<TIEBitmap>(W, H, ie24RGB);
  for (int y = 0; y < H; ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    for (int x = 0; x < W; ++x) {
      row[x * 3] = uint8_t(x * 255 / std::max(1, W - 1));
      row[x * 3 + 1] = uint8_t(y * 255 / std::max(1, H - 1));
      row[x * 3 + 2] = uint8_t((x + y) & 0xFF);
    }
  }
  return b;
}

struct Fixture
{
  std::unique_ptr<TIEBitmap> Image = Gradient(200, 100);
  TIOParamsVals Params{nullptr};
  TfIOPreviews Form{nullptr};
  TScriptHost Host;
  explicit Fixture(int FileType = 3, bool Simplified = false)
  {
    Params.FILETYPE = FileType;
    Form.TargetParams = &Params;
    Form.SimplifiedDialog = Simplified;
    Form.AttachSource(Image.get());
    Form.BlankResult();
    Form.Host = &Host;
  }
  void Show(TPreviewParams Pages = PreviewSet(ppALL))
  {
    ASSERT_TRUE(Form.SetPreviewParams(Pages));
    Form.FormActivate();
  }
};

} // namespace

TEST(IOPreviews, HookHandledAnswersTrueWithoutTouchingTheImage)
{
  TIEBitmap img(4, 4, ie8g);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&img);
  io.OnDoPreviews = [](TObject*, bool& Handled) { Handled = true; };
  EXPECT_TRUE(io.DoPreviews(PreviewSet(ppALL)));
  EXPECT_EQ(img.GetPixelFormat(), ie8g);
}

TEST(IOPreviews, PagesShownAndActive)
{
  {
    Fixture f(ioWMF);
    EXPECT_FALSE(f.Form.SetPreviewParams(PreviewSet(ppAUTO))); // nothing to show
    EXPECT_TRUE(f.Form.SetPreviewParams(0));
  }
  {
    Fixture f(ioTIFF, true);
    f.Show();
    std::vector<TIOPreviewsPage> shown;
    for (int p = 0; p < iopPageCount; ++p)
      if (f.Form.PageTab(TIOPreviewsPage(p)).Visible) shown.push_back(TIOPreviewsPage(p));
    EXPECT_EQ(shown, (std::vector<TIOPreviewsPage>{iopJPEG2, iopTIFF2, iopGIF2, iopBMP1, iopPCX1, iopPNG1,
                                                   iopTGA1, iopJ20001}));
    EXPECT_EQ(f.Form.ActivePage, iopTIFF2);
    // 3.1458333333333333 x 96 is 302 in double arithmetic.
    EXPECT_EQ(f.Form.C["chkLockPreview"].Top, 302);
  }
  {
    Fixture f(ioPNG);
    f.Show(PreviewSet(ppAUTO));
    EXPECT_EQ(f.Form.ActivePage, iopPNG1);
    EXPECT_FALSE(f.Form.PageTab(iopJPEG1).Visible);
  }
}

TEST(IOPreviews, SizesShownOnActivation)
{
  Fixture f(ioBMP);
  f.Show();
  EXPECT_EQ(f.Form.C["Label40"].Text, "60000 bytes");
  EXPECT_NE(f.Form.C["Label42"].Text, "");
}

// The edge cases of the pages and their load rules, one row each.
TEST(IOPreviews, LoadRules)
{
  struct Row
  {
    int32_t Bits, Samples;
    int Bmp, Pcx, Png;
  } rows[] = {
      {1, 1, 0, 0, 0}, {4, 1, 1, 1, 1}, {8, 1, 2, 2, 1},  {8, 3, 3, 3, 2},
      {5, 3, 3, 3, 2}, {8, 4, 3, 3, 2}, {16, 1, 3, 3, 1}, {2, 1, 3, 1, 1},
  };
  for (const Row& r : rows) {
    Fixture f(ioBMP);
    f.Params.BITSPERSAMPLE = r.Bits, f.Params.SAMPLESPERPIXEL = r.Samples;
    f.Form.ResetParameters();
    EXPECT_EQ(f.Form.W.FBmpColors, r.Bmp) << r.Bits << "x" << r.Samples;
    EXPECT_EQ(f.Form.W.FPcxColors, r.Pcx) << r.Bits << "x" << r.Samples;
    EXPECT_EQ(f.Form.W.FPngColors, r.Png) << r.Bits << "x" << r.Samples;
    EXPECT_EQ(f.Form.W.FTgaColors, r.Png) << r.Bits << "x" << r.Samples;
  }
}

TEST(IOPreviews, TiffCompressionListFollowsTheLzwCodec)
{
  Fixture f(ioTIFF);
  f.Params.TIFF_COMPRESSION = ioTIFF_LZW;
  f.Show();
  ASSERT_EQ(f.Form.ActivePage, iopTIFF1);
  TIEDlgCtl& list = f.Form.C["ComboBox2"];
  EXPECT_EQ(list.Items[size_t(list.ItemIndex)], "LZW");
  const auto saved = DefTIFF_LZWCOMPFUNC;
  DefTIFF_LZWCOMPFUNC = nullptr;
  {
    Fixture g(ioTIFF);
    g.Params.TIFF_COMPRESSION = ioTIFF_LZW;
    g.Show();
    TIEDlgCtl& l = g.Form.C["ComboBox2"];
    EXPECT_EQ(l.Items[size_t(l.ItemIndex)], "PACKBITS");
    EXPECT_EQ(g.Form.ComboToComp(5), ioTIFF_JPEG);
    EXPECT_EQ(g.Form.ComboToComp(7), ioTIFF_UNCOMPRESSED);
  }
  DefTIFF_LZWCOMPFUNC = saved;
}

TEST(IOPreviews, TiffColourRules)
{
  Fixture f(ioTIFF);
  f.Params.BITSPERSAMPLE = 16, f.Params.SAMPLESPERPIXEL = 1;
  f.Params.TIFF_PHOTOMETINTEPRET = ioTIFF_BLACKISZERO;
  f.Show();
  EXPECT_EQ(f.Form.C["ComboBox4"].ItemIndex, 2); // "256"
  EXPECT_EQ(f.Form.W.FTiffBitsPerSample, 16);

  Fixture s(ioTIFF, true);
  s.Show();
  s.Form.C["ComboBox16"].ItemIndex = 1; // CCITT1D
  s.Form.ControlChanged("ComboBox16");
  EXPECT_EQ(s.Form.C["ComboBox17"].ItemIndex, 0); // "2"
  EXPECT_EQ(s.Form.W.FTiffCompression, ioTIFF_CCITT1D);
  s.Form.C["ComboBox17"].ItemIndex = 2; // "256"
  s.Form.ControlChanged("ComboBox17");
  EXPECT_EQ(s.Form.W.FTiffCompression, ioTIFF_UNCOMPRESSED);
  EXPECT_EQ(s.Form.C["ComboBox16"].ItemIndex, 0);
}

TEST(IOPreviews, TypedTextThatIsNoNumber)
{
  Fixture f(ioJPEG);
  f.Show();
  f.Form.C["Edit22"].Text = "abc";
  f.Form.ControlChanged("Edit22");
  EXPECT_EQ(f.Form.W.FJpegQuality, 50);
  EXPECT_EQ(f.Form.C["TrackBar13"].Position, 50);
  EXPECT_TRUE(f.Form.C["Button4"].Enabled);

  Fixture j(ioJ2K);
  j.Params.J2000_RATE = 0.25;
  j.Show();
  j.Form.C["Edit15"].Text = "abc";
  j.Form.ControlChanged("Edit15");
  EXPECT_DOUBLE_EQ(j.Form.W.FJ2000Rate, 1.0);
  EXPECT_EQ(j.Form.C["Edit15"].Text, "1000");
}

TEST(IOPreviews, GifTransparencyAndPalettePicker)
{
  Fixture f(ioGIF);
  f.Params.BITSPERSAMPLE = 4, f.Params.SAMPLESPERPIXEL = 1;
  f.Params.GIF_TRANSPARENT = true;
  f.Form.DefaultLockPreview = true;
  f.Show();
  EXPECT_EQ(f.Form.ResultIO()->Params()->COLORMAPCOUNT, 16);
  f.Form.C["CheckBox4"].Checked = false;
  f.Form.ControlChanged("CheckBox4");
  EXPECT_FALSE(f.Form.C["Label34"].Enabled);
  EXPECT_FALSE(f.Form.C["Panel3"].Enabled);
  f.Form.ControlChanged("Panel4");
  EXPECT_EQ(f.Host.PaletteCount, 16);
  // 256 colours chosen without a preview: the map is still the 16-entry one, and the picker
  // offers what the map holds.
  f.Form.C["chkLockPreview"].Checked = false;
  f.Form.ControlChanged("chkLockPreview");
  f.Form.C["ComboBox5"].ItemIndex = 7;
  f.Form.ControlChanged("ComboBox5");
  EXPECT_EQ(f.Form.W.FGifBitsPerSample, 8);
  f.Form.ControlChanged("Panel3");
  EXPECT_EQ(f.Host.PaletteCount, 16);
}

// The colour count lists' index is the model's field, which a caller may set to anything: the
// ends of the int range give the list's ends (the index past the last one overflowed).
TEST(IOPreviews, GifColourCountsAtTheEndsOfTheIntRange)
{
  Fixture f(ioGIF);
  f.Show();
  for (const char* list : {"ComboBox5", "ComboBox18"}) {
    SCOPED_TRACE(list);
    f.Form.C[list].ItemIndex = std::numeric_limits<int>::max();
    f.Form.ControlChanged(list);
    EXPECT_EQ(f.Form.W.FGifBitsPerSample, 8);
    f.Form.C[list].ItemIndex = std::numeric_limits<int>::min();
    f.Form.ControlChanged(list);
    EXPECT_EQ(f.Form.W.FGifBitsPerSample, 1);
  }
}

TEST(IOPreviews, WriteBackApplyCancelAndPageChange)
{
  Fixture f(ioBMP);
  f.Show();
  f.Form.C["ComboBox7"].ItemIndex = 4; // "16M (32bit)" encodes as 16M
  f.Form.ControlChanged("ComboBox7");
  f.Form.ControlChanged("Button4"); // Apply
  EXPECT_EQ(f.Params.BITSPERSAMPLE, 8);
  EXPECT_EQ(f.Params.SAMPLESPERPIXEL, 3);
  EXPECT_EQ(f.Params.FILETYPE, ioBMP);
  EXPECT_FALSE(f.Form.C["Button4"].Enabled);
  // An edit on another page, then back: the edit is gone.
  f.Form.ChangePage(iopPCX1);
  f.Form.C["ComboBox9"].ItemIndex = 0;
  f.Form.ControlChanged("ComboBox9");
  EXPECT_EQ(f.Form.W.FPcxColors, 0);
  f.Form.ChangePage(iopBMP1);
  f.Form.ChangePage(iopPCX1);
  EXPECT_EQ(f.Form.W.FPcxColors, 3);
  EXPECT_EQ(f.Params.FILETYPE, ioBMP); // cancelling writes nothing more

  Fixture g(ioGIF);
  g.Params.BITSPERSAMPLE = 8, g.Params.SAMPLESPERPIXEL = 3;
  g.Show();
  g.Form.ControlChanged("Button1");
  EXPECT_EQ(g.Form.ModalResult, mrOk);
  EXPECT_EQ(g.Params.SAMPLESPERPIXEL, 1);
  EXPECT_EQ(g.Params.FILETYPE, ioGIF);
}

TEST(IOPreviews, Jpeg2000GreyPreviewHasOneChannel)
{
  Fixture f(ioJ2K);
  f.Params.J2000_COLORSPACE = ioJ2000_GRAYLEV;
  f.Show();
  EXPECT_EQ(f.Form.SourceIO()->Params()->SAMPLESPERPIXEL, 1);
  EXPECT_EQ(f.Form.Result()->GetWidth(), 200);
  EXPECT_NE(f.Form.C["Label70"].Text.find(" bytes"), std::string::npos);
}

TEST(IOPreviews, DoPreviewsRunsTheWindowAndKeepsCancelledRecords)
{
  auto img = Gradient(32, 16);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(img.get());
  io.Params()->FILETYPE = ioJPEG;
  io.Params()->JPEG_QUALITY = 80;
  TModalResult answer = mrCancel;
  IEIOPreviewsHostFactory = [&] {
    auto h = std::make_unique<TScriptHost>();
    h->Script = [&](TfIOPreviews& F) {
      F.C["TrackBar13"].Position = 33;
      F.ControlChanged("TrackBar13");
      if (answer == mrOk) F.ControlChanged("Button1");
      return answer;
    };
    return h;
  };
  EXPECT_FALSE(io.DoPreviews(PreviewSet(ppAUTO)));
  EXPECT_EQ(io.Params()->JPEG_QUALITY, 80);
  answer = mrOk;
  io.SimplifiedParamsDialogs = false;
  EXPECT_TRUE(io.DoPreviews(PreviewSet(ppAUTO)));
  EXPECT_EQ(io.Params()->JPEG_QUALITY, 33);
  io.Params()->FILETYPE = ioWMF;
  EXPECT_FALSE(io.DoPreviews(PreviewSet(ppAUTO)));
  IEIOPreviewsHostFactory = nullptr;
}

// The multi-image component's dialog dithers as the component says, as the single-image one does.
TEST(IOPreviews, TheMultiImageComponentHandsItsDitherMethod)
{
  TVavevOdMView view(nullptr);
  TVavevOdMIO mio(nullptr);
  mio.SetAttachedMView(&view);
  view.SetIEBitmap(view.AppendImage(), Gradient(32, 16).get());
  mio.GetParams(0)->FILETYPE = ioGIF;
  TIEBitmap single(32, 16, ie24RGB);
  TVavevOdIO io(nullptr);
  io.SetAttachedIEBitmap(&single);
  io.Params()->FILETYPE = ioGIF;
  std::vector<TIEDitherMethod> seen;
  IEIOPreviewsHostFactory = [&] {
    auto h = std::make_unique<TScriptHost>();
    h->Script = [&](TfIOPreviews& F) {
      seen.push_back(F.DitherMethod);
      return mrCancel;
    };
    return h;
  };
  for (const TIEDitherMethod m : {ieOrdered, ieThreshold}) {
    mio.DefaultDitherMethod = m;
    io.SetDefaultDitherMethod(m);
    EXPECT_FALSE(mio.DoPreviews(0, PreviewSet(ppAUTO)));
    EXPECT_FALSE(io.DoPreviews(PreviewSet(ppAUTO)));
  }
  IEIOPreviewsHostFactory = nullptr;
  EXPECT_EQ(seen, (std::vector<TIEDitherMethod>{ieOrdered, ieOrdered, ieThreshold, ieThreshold}));
}

// A locked JPEG change: the encoding fills the bar to 50, the decoding of the result the
// second half, and the bar is empty again at the end.
TEST(IOPreviews, ProgressRunsTwiceToFifty)
{
  Fixture f(ioJPEG);
  f.Form.DefaultLockPreview = true;
  f.Show();
  std::vector<int32_t> seen;
  f.Form.OnProgressChanged = [&](int32_t P) { seen.push_back(P); };
  f.Form.C["TrackBar13"].Position = 12;
  f.Form.ControlChanged("TrackBar13");
  ASSERT_GT(seen.size(), 4u);
  const auto half = std::find_if(seen.begin(), seen.end(), [](int32_t P) { return P > 50; });
  ASSERT_NE(half, seen.end());
  for (auto it = seen.begin(); it != half; ++it)
    EXPECT_LE(*it, 50);
  EXPECT_GE(*std::max_element(half, seen.end()), 95);
  EXPECT_EQ(seen.back(), 0);
}

// The progress mapping saturates at the ends of its fields' range instead of overflowing.
TEST(IOPreviews, ProgressMappingAtTheEndsOfItsRange)
{
  TfIOPreviews form(nullptr);
  struct
  {
    int32_t Percent, Divisor, Offset, Position;
  } const cases[] = {{50, 2, 50, 75},
                     {100, 0, 0, 100}, // no divisor: percent as it is
                     {1, 1, INT32_MAX, INT32_MAX},
                     {-1, 1, INT32_MIN, INT32_MIN},
                     {INT32_MAX, 1, INT32_MAX, INT32_MAX},
                     {INT32_MIN, -5, -1, INT32_MIN}};
  for (const auto& c : cases) {
    form.ProgressDivisor = c.Divisor;
    form.ProgressOffset = c.Offset;
    form.VavevOd1Progress(c.Percent);
    EXPECT_EQ(form.Progress, c.Position) << c.Percent << " " << c.Divisor << " " << c.Offset;
  }
}

// The preview run on every page, fed sources of no pixels, one pixel, one row of many and a
// source detached from inside the run's progress, with the dialog closed, its result blanked or
// its page changed from there too: each run ends with a sound result and a dialog that still
// answers.
TEST(IOPreviews, UnusualSourcesAndProgressThatChangesTheDialog)
{
  struct TSource
  {
    const char* what;
    int W, H;
  } sources[] = {{"empty", 0, 0}, {"1x1", 1, 1}, {"1x4000", 1, 4000}, {"4000x1", 4000, 1}, {"33x17", 33, 17}};
  enum TAct
  {
    actNone,
    actDetach,
    actBlank,
    actCancel,
    actOk,
    actPage
  };
  const int fileTypes[] = {ioJPEG, ioTIFF, ioGIF, ioBMP, ioPCX, ioPNG, ioTGA, ioJ2K};
  for (const TSource& s : sources)
    for (int type : fileTypes)
      for (TAct act : {actNone, actDetach, actBlank, actCancel, actOk, actPage}) {
        SCOPED_TRACE(std::string(s.what) + " type " + std::to_string(type) + " act " + std::to_string(act));
        Fixture f(type);
        auto image = s.W > 0 ? Gradient(s.W, s.H) : std::make_unique<TIEBitmap>();
        f.Form.AttachSource(image.get());
        f.Form.DefaultLockPreview = true;
        f.Show();
        bool done = false;
        f.Form.OnProgressChanged = [&](int32_t) {
          if (std::exchange(done, true)) return;
          switch (act) {
          case actDetach:
            f.Form.AttachSource(nullptr);
            break;
          case actBlank:
            f.Form.BlankResult();
            break;
          case actCancel:
            f.Form.ModalResult = mrCancel;
            break;
          case actOk:
            f.Form.Button1Click();
            break;
          case actPage:
            f.Form.ChangePage(f.Form.ActivePage == iopJPEG1 ? iopBMP1 : iopJPEG1);
            break;
          default:
            break;
          }
        };
        // A preview started from inside the running one is refused with the I/O's error.
        for (int run = 0; run < 2; ++run) {
          try {
            run == 0 ? f.Form.ControlChanged("Button3") : f.Form.applyAct();
          } catch (const Exception& e) {
            EXPECT_EQ(act, actPage) << e.what();
          }
        }
        EXPECT_GE(f.Form.Result()->GetWidth(), 0);
        f.Form.OnProgressChanged = nullptr;
        image.reset();
        f.Form.AttachSource(nullptr);
        f.Form.applyAct(); // nothing to preview: nothing happens
        f.Form.ControlChanged("Button1");
        EXPECT_EQ(f.Form.ModalResult, mrOk);
      }
}

// The dialog freed from inside its own preview's progress (a caller must not; it must not crash
// either): the run stops and nothing touches the freed dialog.
TEST(IOPreviews, FreedFromInsideItsProgress)
{
  auto image = Gradient(300, 200);
  TIOParamsVals params(nullptr);
  params.FILETYPE = ioJPEG;
  auto form = std::make_unique<TfIOPreviews>(nullptr);
  TScriptHost host;
  form->TargetParams = &params;
  form->AttachSource(image.get());
  form->BlankResult();
  form->Host = &host;
  ASSERT_TRUE(form->SetPreviewParams(PreviewSet(ppALL)));
  form->FormActivate();
  int calls = 0;
  form->OnProgressChanged = [&](int32_t) {
    if (++calls == 2) form.reset();
  };
  TfIOPreviews* raw = form.get();
  raw->applyAct();
  EXPECT_EQ(form, nullptr);
  EXPECT_EQ(image->GetWidth(), 300);
}
