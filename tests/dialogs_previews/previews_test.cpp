/*
 * Drives the TfPreviews dialog from code and checks the pixels, the control texts and the
 * parameter record it leaves behind. Most tests build a Dialog, fill its Record, call Open to
 * activate a page, then change controls or call handlers as a user's actions would. Results are
 * compared with the processing kernels called directly on a copy of the same picture, or with
 * ImageMagick's output. The DoPreviews tests start from a TVavevOdProc instead and reach the
 * dialog through PreviewsDialogHook. The hooks are globals shared by the whole program, so each
 * test that sets one puts it back to nullptr.
 */
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QWidget>
#include <clocale>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>

#include "imaging/core/iebitmap.h"
#include "imaging/core/iecolor.h"
#include "imaging/core/ieflip.h"
#include "imaging/core/ieprocbase.h"
#include "imaging/core/iestartup.h"
#include "imaging/core/iewords_messages.h"
#include "imaging/dialogs/iehistogrambox.h"
#include "imaging/dialogs/iehsvbox.h"
#include "imaging/dialogs/iepreviews.h"
#include "imaging/dialogs/ierulerbox.h"
#include "imaging/io/vavevodio.h"
#include "imaging/proc/ieblur.h"
#include "imaging/proc/iefft.h"
#include "imaging/proc/iemorph.h"
#include "imaging/proc/iewarp.h"
#include "imaging/proc/vavevodproc.h"
#include "imaging/view/vavevodview.h"
#include "platform/graphics/canvas.h"
#include "platform/ui/comctrls.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/listctrls.h"
#include "platform/ui/pagectrls.h"
#include "platform/ui/stdctrls.h"
#include "tests/support/magick.h"
#include "tests/support/pagepicture.h"

namespace {
// Gathers the pixel rows into one unpadded array, so two pictures can be compared with a single
// ==. It assumes three bytes per pixel: a 96 x 64 picture gives 96 * 3 * 64 = 18432 bytes. The
// dimensions are not part of the result, so pictures of different shape but equal area have arrays
// of equal length.
std::vector<uint8_t> Bytes(TIEBitmap* b)
{
  std::vector<uint8_t> out;
  for (int y = 0; y < b->GetHeight(); ++y) {
    auto* row = static_cast<uint8_t*>(b->GetScanLine(y));
    // Each row is fetched by its own GetScanLine call, so nothing here depends on how rows are
    // padded or ordered in memory.
    out.insert(out.end(), row, row + b->GetWidth() * 3);
  }
  return out;
}

// Callers need a picture that later changes to b do not reach: Baseline holds one across an Undo,
// and the page test keeps one across the OK that rewrites the source.
std::unique_ptr<TIEBitmap> CopyOf(TIEBitmap* b)
{
  auto c = std::make_unique<TIEBitmap>();
  c->Assign(b);
  return c;
}

// A dialog on a photo-like source, every page shown, the record given, activated.
struct Dialog
{
  // Declared before D because members are destroyed in reverse order: the dialog holds a pointer
  // to this record and must go first. For the same reason a Dialog has to stay where it was
  // constructed, since a moved one would still point at the old Record.
  TIPDialogParams Record;
  std::unique_ptr<TfPreviews> D;
  explicit Dialog(int w = 96, int h = 64, TPreviewEffects effects = PreviewEffectBit(peAll))
  {
    // Runs before the form is created, so the library is set up by the time the form's views and
    // controls come to life.
    IEEnsureInitialized();
    D = std::make_unique<TfPreviews>(nullptr);
    D->VavevOd1->GetIEBitmap()->Assign(PhotoLike(w, h).get());
    D->VavevOd1->Update();
    D->PreviewEffects = effects;
    D->ParamRecord = &Record;
  }
  // Activates the dialog by calling the handler directly, without a modal loop. The lock setting
  // and the start page are assigned first because the activation uses them. Tests that want
  // particular parameters put them into Record before this call.
  void Open(TPreviewsTag tag, bool lock = true)
  {
    D->DefaultLockPreview = lock;
    D->StartPage = D->Sheet(tag);
    D->FormActivate();
  }
  TIEBitmap* Source() { return D->VavevOd1->GetIEBitmap(); }
  TIEBitmap* Result() { return D->VavevOd2->GetIEBitmap(); }
  // The result view's copy before any page ran on it.
  std::unique_ptr<TIEBitmap> Baseline()
  {
    // The trial has already overwritten the result view, so its input is fetched through the
    // view's undo: keep the current picture, undo, copy what appears, then put the current picture
    // back. It needs a page run that saved an undo copy beforehand.
    auto now = CopyOf(Result());
    D->VavevOd2->GetVavevOdProc()->Undo();
    auto base = CopyOf(Result());
    // Without this the view would be left showing the undone picture, and the caller's comparison
    // of Result with the expected bytes would test the wrong image.
    Result()->Assign(now.get());
    return base;
  }
};

TProgressRec NoProgress;

// The kernels a page runs, called directly with the values the page was given.
struct PageCase
{
  // Names the sheet to open and also the entry of the page table that supplies the caption and the
  // Zoom flag used by the test.
  TPreviewsTag Tag;
  // Fills just the record fields this page needs; the rest keep their defaults, which Expect then
  // has to repeat as literal arguments.
  std::function<void(TIPDialogParams&)> Set;
  // Applies the page's operation to b, as a program calls the kernels; z is the result view's
  // scale (1 on the source), vx, vy its scroll.
  std::function<void(TIEBitmap* b, const TPreviewsValues& v, double z)> Expect;
};

// One entry per page under test, without the FFT page, which has a test of its own. The numbers in
// Set and Expect are written out twice on purpose and must be changed together, or the comparison
// fails.
const PageCase kPages[] = {
    {ptContrast,
     [](TIPDialogParams& r) {
       r.CONTRAST_CONTRAST = 40;
       r.CONTRAST_BRIGHTNESS = -20;
     },
     [](TIEBitmap* b, const TPreviewsValues& v, double) {
       const int W = b->GetWidth(), H = b->GetHeight();
       // Contrast runs before brightness, and the order matters because results are limited to the
       // byte range between the two steps. The means come from the dialog's own Values, so the
       // reference works with the same averages as the page.
       _ContrastRGB(b, 40, v.MeanRed, v.MeanGreen, v.MeanBlue, 0, 0, W, H, nullptr, nullptr);
       _IntensityRGBall(b, -20, -20, -20, 0, 0, W, H, nullptr, nullptr);
     }},
    {ptHSV,
     [](TIPDialogParams& r) {
       r.HSV_H = 90;
       r.HSV_S = -30;
       r.HSV_V = 10;
     },
     [](TIEBitmap* b, const TPreviewsValues&, double) {
       _HSVvar(b, 90, -30, 10, 0, 0, b->GetWidth(), b->GetHeight(), nullptr, nullptr);
     }},
    {ptHSL,
     [](TIPDialogParams& r) {
       r.HSL_H = -45;
       r.HSL_S = 20;
       r.HSL_L = -5;
     },
     [](TIEBitmap* b, const TPreviewsValues&, double) {
       _HSLvar(b, -45, 20, -5, 0, 0, b->GetWidth(), b->GetHeight(), nullptr, nullptr);
     }},
    {ptRGB,
     [](TIPDialogParams& r) {
       r.RGB_R = 100;
       r.RGB_G = -50;
       r.RGB_B = 7;
     },
     [](TIEBitmap* b, const TPreviewsValues&, double) {
       _IntensityRGBall(b, 100, -50, 7, 0, 0, b->GetWidth(), b->GetHeight(), nullptr, nullptr);
     }},
    {ptUserFilter,
     [](TIPDialogParams& r) {
       // The weights add up to 5 - 4 = 1 and the divisor is 1, so flat areas keep their brightness
       // and only edges change.
       r.USERFILTER = TGraphFilter{{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1};
     },
     [](TIEBitmap* b, const TPreviewsValues&, double) {
       TProgressRec p;
       _ApplyFilter(b, TGraphFilter{{{0, -1, 0}, {-1, 5, -1}, {0, -1, 0}}, 1}, 0, 0, b->GetWidth(),
                    b->GetHeight(), p);
     }},
    {ptEqualize,
     [](TIPDialogParams& r) {
       r.EQUALIZATION_THRESHOLDDOWN = TRGB{30, 30, 30};
       r.EQUALIZATION_EQUP = TRGB{200, 200, 200};
     },
     [](TIEBitmap* b, const TPreviewsValues&, double) {
       const int W = b->GetWidth(), H = b->GetHeight();
       // Set gives only the lower threshold and the upper equalization limit, so the other limits
       // appear here as the values a fresh record holds, 255 and 0. The threshold has to run
       // first, because the equalization works on the histogram it leaves.
       _Threshold(b, TRGB{30, 30, 30}, TRGB{255, 255, 255}, TRGB{0, 0, 0}, TRGB{255, 255, 255}, 0, 0, W, H,
                  nullptr, nullptr);
       _HistEqualize(b, TRGB{0, 0, 0}, TRGB{200, 200, 200}, 0, 0, W, H, nullptr, nullptr);
     }},
    {ptBumpMap,
     [](TIPDialogParams& r) {
       r.BUMPMAP_AUTO = false;
       r.BUMPMAP_LEFT = 30;
       r.BUMPMAP_TOP = 20;
       r.BUMPMAP_WIDTH = 40;
       r.BUMPMAP_HEIGHT = 30;
       r.BUMPMAP_SRC = 50;
       r.BUMPMAP_COL = TRGB{0, 200, 255};
     },
     [](TIEBitmap* b, const TPreviewsValues&, double z) {
       TProgressRec p;
       // Position and size are in source pixels and shrink with the view: at z = 0.5 the area 30,
       // 20, 40, 30 becomes 15, 10, 20, 15. The conversion to int drops fractions, and the page
       // must cut them the same way for the bytes to match. The strength and the colour are not
       // scaled.
       _BumpMapping(b, int(30 * z), int(20 * z), int(40 * z), int(30 * z), 50, TRGB{0, 200, 255}, 0, 0,
                    b->GetWidth(), b->GetHeight(), p);
     }},
    {ptLens,
     [](TIPDialogParams& r) {
       r.LENS_AUTO = false;
       r.LENS_LEFT = 40;
       r.LENS_TOP = 30;
       r.LENS_WIDTH = 50;
       r.LENS_HEIGHT = 40;
       r.LENS_REF = 2.5;
     },
     [](TIEBitmap* b, const TPreviewsValues&, double z) {
       TProgressRec p;
       // Only the rectangle follows the scale; the refraction 2.5 is a ratio and stays the same at
       // every zoom.
       _lens(b, int(40 * z), int(30 * z), int(50 * z), int(40 * z), 2.5, p);
     }},
    {ptWave,
     [](TIPDialogParams& r) {
       r.WAVE_AMPLITUDE = 6;
       r.WAVE_WAVELENGTH = 12;
       r.WAVE_PHASE = 30;
     },
     [](TIEBitmap* b, const TPreviewsValues&, double z) {
       TProgressRec p;
       // Amplitude and wavelength are lengths and scale with the view, while the phase does not.
       // At z = 0.5 the call would get 3 and 6 with the phase still 30.
       _wave(b, int(6 * z), int(12 * z), 30, false, p);
     }},
    {ptMorph,
     [](TIPDialogParams& r) {
       r.MORPH_FILTER = 2;
       r.MORPH_WINSIZE = 2;
     },
     [](TIEBitmap* b, const TPreviewsValues&, double) {
       _MorphFilter(b, 2, 2, 0, 0, b->GetWidth(), b->GetHeight(), nullptr, nullptr);
     }},
    {ptRotate, [](TIPDialogParams& r) { r.ROTATE_ANGLE = 90; },
     [](TIEBitmap* b, const TPreviewsValues&, double) {
       // A temporary component is attached to the bitmap and rotates it in place, so the result
       // stays in b when p is destroyed. Undo is switched off because nothing here would use the
       // saved copy.
       TVavevOdProc p(nullptr);
       p.SetAutoUndo(false);
       p.SetAttachedIEBitmap(b);
       p.Rotate(90, true, ierFast, -1);
     }},
    {ptGamma, [](TIPDialogParams& r) { r.GAMMACORRECTION_VALUE = 2.2; },
     [](TIEBitmap* b, const TPreviewsValues&, double) {
       _IEGammaCorrect(b, TIEChannels{iecRed, iecGreen, iecBlue}, nullptr, nullptr, 2.2);
     }},
    {ptSharpen,
     [](TIPDialogParams& r) {
       r.SHARPEN_SHARPEN = 20;
       r.SHARPEN_SIZE = 6;
     },
     [](TIEBitmap* b, const TPreviewsValues&, double) {
       _Sharpen(b, 0, 0, b->GetWidth(), b->GetHeight(), 20, 6, nullptr, nullptr);
     }},
};
} // namespace

// Each page is checked in three stages: the trial made on opening, repeated trials, and the OK on
// the source. A fresh Dialog for each page keeps one page's record and undo state from affecting
// the next.
TEST(Previews, EveryPageTrialAndOkGiveTheBytesOfItsKernelsCalledDirectly)
{
  for (const PageCase& c : kPages) {
    SCOPED_TRACE(PreviewsPageOf(c.Tag).Caption);
    Dialog d;
    c.Set(d.Record);
    d.Open(c.Tag);
    ASSERT_EQ(d.D->ActiveTag(), c.Tag);
    // The trial "Lock Preview" ran when the page opened: the result is the kernel on the copy.
    const double z = PreviewsPageOf(c.Tag).Zoom ? 1.0 : d.D->VavevOd1->Zoom() / 100;
    // Taken while the result still holds the trial from the opening. Pages whose Zoom flag is set
    // are compared at scale 1; for the others the source view's percentage becomes a factor, so 50
    // gives 0.5.
    auto base = d.Baseline();
    c.Expect(base.get(), d.D->Values, z);
    EXPECT_EQ(Bytes(d.Result()), Bytes(base.get()));
    // A trial step restores the saved copy and runs again (some pages in one pass from it).
    d.D->TrialRun();
    // The second run shows that trials do not pile up: if one started from the previous result,
    // brightness or rotation would be applied twice and the bytes would differ from base.
    d.D->TrialRun();
    EXPECT_EQ(Bytes(d.Result()), Bytes(base.get()));
    // OK: the kernel on the source, with the source's own values.
    auto source = CopyOf(d.Source());
    // The reference is computed before Button1Click, since OK overwrites the source, and at scale
    // 1 because the source is processed in full size.
    c.Expect(source.get(), d.D->Values, 1.0);
    d.D->Button1Click();
    // Compared apart from the bytes because a turn by 90 degrees makes 96 x 64 into 64 x 96, which
    // has the same number of bytes.
    EXPECT_EQ(d.Source()->GetWidth(), source->GetWidth());
    EXPECT_EQ(Bytes(d.Source()), Bytes(source.get()));
  }
}

// Opens without the preview lock, visits several pages to read their default texts, then edits
// just the RGB page. This separates what a visit does from what an edit does: the undo caption
// names only the RGB step although eight pages were opened after the first.
TEST(Previews, FreshRecordOpensTheDefaultsAndOkWritesOnlyVisitedPages)
{
  Dialog d(400, 300);
  d.Open(ptContrast, false);
  EXPECT_EQ(d.D->ActiveTag(), ptContrast);
  EXPECT_EQ(d.D->TrackBar1->Position(), 0);
  EXPECT_TRUE(d.D->Button3->Visible()); // "Preview" shows while the preview is not locked

  struct Visit
  {
    TPreviewsTag Tag;
    std::function<void(TfPreviews*)> Check;
  };
  const Visit visits[] = {
      {ptGamma,
       [](TfPreviews* f) {
         // The trackbar counts tenths, so position 10 is a gamma of 1, the value that changes
         // nothing.
         EXPECT_EQ(f->trkGamma->Position(), 10);
         EXPECT_EQ(f->edtGamma->Text(), "1");
         for (int i = 0; i < 3; ++i)
           EXPECT_TRUE(f->cbxGamma->Checked(i));
       }},
      {ptSharpen,
       [](TfPreviews* f) {
         EXPECT_EQ(f->Edit36->Text(), "1");
         EXPECT_EQ(f->Edit37->Text(), "4");
       }},
      {ptWave,
       [](TfPreviews* f) {
         EXPECT_EQ(f->WaveEdits[0]->Text(), "10");
         EXPECT_EQ(f->WaveEdits[1]->Text(), "10");
         EXPECT_FALSE(f->CheckBox2->Checked());
       }},
      {ptMorph,
       [](TfPreviews* f) {
         EXPECT_EQ(f->ListBox2->ItemIndex(), 0);
         EXPECT_EQ(f->Edit35->Text(), "1");
       }},
      {ptBumpMap,
       [](TfPreviews* f) {
         // Centred automatically on the 400 x 300 source.
         EXPECT_EQ(f->BumpEdits[0]->Text(), "200");
         EXPECT_EQ(f->BumpEdits[1]->Text(), "150");
         EXPECT_EQ(f->BumpEdits[2]->Text(), "200");
         EXPECT_EQ(f->BumpEdits[3]->Text(), "200");
       }},
      {ptLens, [](TfPreviews* f) { EXPECT_EQ(f->LensEdits[4]->Text(), "7"); }},
      {ptUserFilter,
       [](TfPreviews* f) {
         for (int i = 0; i < 9; ++i)
           EXPECT_EQ(f->FilterCells[i]->Text(), i == 4 ? "1" : "0");
       }},
  };
  for (const Visit& v : visits) {
    d.D->PageControl1->SetActivePage(d.D->Sheet(v.Tag));
    // The change handler is called by hand after the page is set. The two calls together stand for
    // a user's click on a tab, and the tests below use the same pair.
    d.D->PageControl1Change();
    v.Check(d.D.get());
  }
  // Moving a control without the lock changes nothing until "Preview".
  d.D->PageControl1->SetActivePage(d.D->Sheet(ptRGB));
  d.D->PageControl1Change();
  // Saved before the edit to show both halves of the rule: the same bytes after typing, different
  // bytes after the "Preview" button.
  const auto before = Bytes(d.Result());
  d.D->Edit7->SetText("300"); // beyond the range: the trackbar keeps 255 and the edit says so
  EXPECT_EQ(d.D->TrackBar6->Position(), 255);
  EXPECT_EQ(d.D->Edit7->Text(), "255");
  EXPECT_EQ(d.D->Values.RgbRed, 255);
  EXPECT_EQ(Bytes(d.Result()), before);
  d.D->Button3Click();
  EXPECT_NE(Bytes(d.Result()), before);
  d.D->chkLockPreview->SetChecked(true);
  EXPECT_FALSE(d.D->Button3->Visible());

  d.Record.HSL_H = 77; // a page never opened is not written back
  d.D->Button1Click();
  EXPECT_EQ(d.Record.RGB_R, 255);
  EXPECT_EQ(d.Record.HSL_H, 77);
  EXPECT_EQ(d.Record.GAMMACORRECTION_VALUE, 1.0);
  EXPECT_EQ(d.D->UndoCaption, "RGB adjust");
  // The dialog was opened with this setting false. OK carries over the state of the check box,
  // which was ticked above, so the next opening can start with it.
  EXPECT_TRUE(d.D->DefaultLockPreview);
}

TEST(Previews, LensAloneOpensFittedWithoutZoomAndCommitsJoinTheirCaptions)
{
  {
    // With a single effect allowed and no start page asked for, the dialog has to find the lens
    // page itself and hide the tabs of the others.
    Dialog d(400, 300, PreviewEffectBit(peLens));
    d.Open(ptNone);
    EXPECT_EQ(d.D->ActiveTag(), ptLens);
    EXPECT_TRUE(d.D->Sheet(ptLens)->TabVisible());
    EXPECT_FALSE(d.D->Sheet(ptContrast)->TabVisible());
    EXPECT_FALSE(d.D->VavevOd1->MouseInteract().Contains(miZoom));
  }
  Dialog d;
  d.Record.CONTRAST_CONTRAST = 30;
  d.Open(ptContrast);
  d.D->Edit1->SetText("50");
  d.D->Button6Click();
  // "<<" brings the record's values back into the page.
  EXPECT_EQ(d.D->Edit1->Text(), "30");
  // A second commit of the same page, now with the restored value 30. The caption list further
  // down therefore holds the contrast entry twice, one for each commit, before the entry that OK
  // adds for the rotation.
  d.D->Button6Click();
  d.D->PageControl1->SetActivePage(d.D->Sheet(ptRotate));
  d.D->PageControl1Change();
  d.D->EditRotate->SetText("12.345");
  // The third decimal is dropped, not rounded up, and the edit is rewritten to show the value in
  // use. An angle beyond the range is limited in the same way: 200 becomes 180.
  EXPECT_EQ(d.D->Values.RotateAngle, 12.34);
  EXPECT_EQ(d.D->EditRotate->Text(), "12.34");
  d.D->EditRotate->SetText("200");
  EXPECT_EQ(d.D->Values.RotateAngle, 180);
  d.D->Button1Click();
  EXPECT_EQ(d.D->UndoCaption, "Contrast/Brightness,Contrast/Brightness,Rotate");
  EXPECT_EQ(d.Record.ROTATE_ANGLE, 180);
  EXPECT_EQ(d.Record.CONTRAST_CONTRAST, 30);
}

TEST(Previews, TypedAnglesKeepTheirHundredths)
{
  // Walks through every hundredth from 0 to 180 in both signs. Plain truncation of a * 100 would
  // fail here: 0.29 * 100 is slightly below 29 in binary floating point and would come back as
  // 0.28. The checks after the loop require that a real third decimal is still cut off.
  for (int k = 0; k <= 18000; ++k) {
    const double a = k / 100.0;
    ASSERT_EQ(PreviewsRotateAngle(a), a) << a;
    ASSERT_EQ(PreviewsRotateAngle(-a), -a) << a;
  }
  EXPECT_EQ(PreviewsRotateAngle(12.345), 12.34);
  EXPECT_EQ(PreviewsRotateAngle(-1e300), -180);
  EXPECT_EQ(PreviewsRotateAngle(std::nan("")), 0);
}

// Reals show the user's decimal separator and read back with either; the record's keyword
// text stays with "." whatever the locale.
TEST(Previews, RealsShowAndReadTheLocalesDecimalSeparator)
{
  // Made first: the toolkit takes the environment's locale when it starts.
  Dialog d;
  // Copied into a string because the pointer from setlocale may be overwritten by the next call,
  // which follows at once.
  const std::string saved = setlocale(LC_NUMERIC, nullptr);
  if (!setlocale(LC_NUMERIC, "de_DE.UTF-8"))
    GTEST_SKIP() << "de_DE.UTF-8 is not installed (scripts/deps makes it)";
  // Puts the locale back when the test leaves by any path, including a fatal assertion. The locale
  // belongs to the whole process, so a leftover comma would change how later tests print and read
  // numbers.
  struct Restore
  {
    std::string Locale;
    ~Restore() { setlocale(LC_NUMERIC, Locale.c_str()); }
  } restore{saved};

  d.Record.GAMMACORRECTION_VALUE = 1.5;
  d.Record.ROTATE_ANGLE = 0.29;
  d.Open(ptGamma);
  EXPECT_EQ(d.D->edtGamma->Text(), "1,5");
  d.D->trkGamma->SetPosition(23);
  EXPECT_EQ(d.D->edtGamma->Text(), "2,3");
  d.D->trkGamma->SetPosition(100);
  EXPECT_EQ(d.D->edtGamma->Text(), "10");

  d.D->PageControl1->SetActivePage(d.D->Sheet(ptRotate));
  d.D->PageControl1Change();
  EXPECT_EQ(d.D->EditRotate->Text(), "0,29");
  struct Typed
  {
    const char* Text;
    double Angle;
    int Track;
    const char* Shown;
  };
  // Track is the angle in hundredths, so 12.57 stands at 1257. A typed text is left alone while
  // its value is accepted as it is, which is why "-1.13" keeps its point. It is rewritten with the
  // locale's comma when the value had to change, as 12,345 does to 12,34.
  for (const Typed& t : {Typed{"12,57", 12.57, 1257, "12,57"}, Typed{"-1.13", -1.13, -113, "-1.13"},
                         Typed{"12,345", 12.34, 1234, "12,34"}, Typed{"200,5", 180, 18000, "180"}}) {
    d.D->EditRotate->SetText(t.Text);
    EXPECT_EQ(d.D->Values.RotateAngle, t.Angle) << t.Text;
    EXPECT_EQ(d.D->TrackBarRotate->Position(), t.Track) << t.Text;
    EXPECT_EQ(d.D->EditRotate->Text(), t.Shown) << t.Text;
  }
  d.D->TrackBarRotate->SetPosition(-57);
  EXPECT_EQ(d.D->EditRotate->Text(), "-0,57");

  d.D->Button1Click();
  // The record's text form is meant to be read back under any locale, so the "-0,57" shown in the
  // edit must come out here with a point.
  EXPECT_EQ(d.Record.GetProperty("GAMMACORRECTION_VALUE"), "10");
  EXPECT_EQ(d.Record.GetProperty("ROTATE_ANGLE"), "-0.57");
}

// The offset is the shorter way round the colour circle. From 350 to 10 the plain difference is
// -340, and adding 360 gives 20. Exactly half a turn stays at 180, while 181 becomes -179.
TEST(Previews, HueOffsetsWrapAndColourPicksComeFromTheView)
{
  struct Case
  {
    int base, target, offset;
  };
  for (const Case& c : {Case{350, 10, 20}, Case{10, 350, -20}, Case{0, 120, 120}, Case{0, 180, 180},
                        Case{0, 181, -179}, Case{359, 0, 1}}) {
    EXPECT_EQ(PreviewsHueOffset(c.base, c.target), c.offset) << c.base << " -> " << c.target;
  }
  Dialog d;
  d.Open(ptHSV);
  d.D->HSVBox3->SetHue(350);
  d.D->HSVBox1->SetHue(10);
  // Both hues are set before the handler runs once, because the offset depends on the pair: base
  // 350 and target 10 give 20.
  d.D->HSVBox3Change();
  EXPECT_EQ(d.D->TrackBar9->Position(), 20);
  EXPECT_EQ(d.D->Values.HsvHue, 20);
  EXPECT_EQ(d.Record.HSL_H, 0); // the HSL page is untouched
  // A left click on the result picks the base colour from the view's own picture; the offsets
  // wait for the next change of a colour control. Other buttons pick nothing.
  d.D->VavevOd2->PaintRect(d.D->VavevOd2->ClientRect()); // as the shown view draws itself
  // The expected colour is read from the same back buffer the view has just painted, so the check
  // does not depend on zoom or on where the picture lies in the view. Without the PaintRect above
  // there might be no buffer to read.
  TBitmap* back = d.D->VavevOd2->BackBuffer();
  ASSERT_NE(back, nullptr);
  ASSERT_GT(back->Width(), 0);
  const int x = back->Width() / 3, y = back->Height() / 2;
  d.D->VavevOd2MouseUp(x, y, mbRight);
  EXPECT_EQ(d.D->HSVBox3->Hue(), 350);
  d.D->VavevOd2MouseUp(x, y, mbLeft);
  int32_t h, sat, val;
  RGB2HSV(TColor2TRGB(back->Canvas()->Pixels(x, y)), h, sat, val);
  EXPECT_EQ(d.D->HSVBox3->Hue(), h);
  EXPECT_EQ(d.D->HSVBox3->Sat(), sat);
  EXPECT_EQ(d.D->HSVBox3->Val(), val);
  // Guards against a pick from a black spot, where the comparisons above could hold without
  // showing that a picture colour was read.
  EXPECT_GT(val, 0);
  EXPECT_EQ(d.D->TrackBar9->Position(), 20);
}

// Record values bypass the limits of the edit controls, so each page has to limit them again when
// it loads. Here a size of 1000000 becomes 64, -5 becomes 1, filter 99 becomes 3, a rotation that
// is not a number becomes 0, and INT32_MIN becomes -100.
TEST(Previews, TypedWindowsAndHostileRecordsStayBounded)
{
  Dialog d;
  d.Record.SHARPEN_SIZE = 1'000'000;
  d.Record.MORPH_WINSIZE = -5;
  d.Record.MORPH_FILTER = 99;
  d.Record.ROTATE_ANGLE = std::nan("");
  d.Record.GAMMACORRECTION_VALUE = 1e9;
  d.Record.CONTRAST_CONTRAST = INT32_MIN;
  d.Open(ptSharpen);
  EXPECT_EQ(d.D->Values.SharpenSize, 64);
  d.D->Edit37->SetText("99999");
  EXPECT_EQ(d.D->Values.SharpenSize, 64);
  d.D->Edit37->SetText("x");
  EXPECT_EQ(d.D->Values.SharpenSize, 2); // not a number: 2
  for (TPreviewsTag t : {ptMorph, ptRotate, ptGamma, ptContrast}) {
    d.D->PageControl1->SetActivePage(d.D->Sheet(t));
    d.D->PageControl1Change();
  }
  EXPECT_EQ(d.D->Values.MorphWinSize, 1);
  EXPECT_EQ(d.D->Values.MorphFilter, 3);
  EXPECT_EQ(d.D->Values.RotateAngle, 0);
  // Position 100 is a gamma of 10 in tenths, the top of the scale, so the record's 1e9 has been
  // cut down.
  EXPECT_EQ(d.D->trkGamma->Position(), 100);
  EXPECT_EQ(d.D->Values.ContrastValue, -100);
  d.D->Edit35->SetText("1000");
  EXPECT_EQ(d.D->Values.MorphWinSize, 64);
}

TEST(Previews, SmallCopyKeepsARowAndHalfScaleCoordinatesConvert)
{
  int sw, sh;
  // The long side is reduced to 128 and the short side follows in proportion: 3 * 128 / 1000 is
  // about 0.38, which would vanish as an integer. The result is therefore held at one row, since a
  // copy without rows could not be processed.
  PreviewsSmallSize(1000, 3, sw, sh);
  EXPECT_EQ(sw, 128);
  EXPECT_EQ(sh, 1);
  PreviewsSmallSize(2, 1000, sw, sh);
  EXPECT_EQ(sw, 1);
  {
    Dialog thin(1000, 2);
    thin.Open(ptFFT);
    EXPECT_GT(thin.D->FtImage->ComplexSize(), 0);
  }

  // An image twice the source view's client size fits at 50 %.
  Dialog d;
  const int cw = d.D->VavevOd1->ClientWidth(), ch = d.D->VavevOd1->ClientHeight();
  // The size is taken from the view at run time, so the fitted zoom is 50 whatever client area the
  // form has. The assertion on Zoom stops the test if that does not hold, as the numbers below
  // rely on it.
  d.Source()->Assign(PhotoLike(2 * cw, 2 * ch).get());
  d.Record.BUMPMAP_AUTO = false;
  d.Record.BUMPMAP_WIDTH = 200;
  d.Open(ptBumpMap);
  ASSERT_EQ(d.D->VavevOd1->Zoom(), 50);
  auto base = d.Baseline();
  TProgressRec p;
  // The record's width of 200 source pixels is 100 in the half-size copy. The remaining arguments
  // are what the untouched fields of the record come to at this scale.
  _BumpMapping(base.get(), 0, 0, 100, 75, 0, TRGB{255, 255, 255}, 0, 0, base->GetWidth(), base->GetHeight(),
               p);
  EXPECT_EQ(Bytes(d.Result()), Bytes(base.get()));
  // The click lies 60 and 10 pixels inside the picture once the view's margins are taken off.
  // Divided by the scale of 0.5 this is 120 and 20 in source pixels, the units the edits and
  // Values use.
  d.D->VavevOd2MouseUp(d.D->VavevOd1->OffX() + 60, d.D->VavevOd1->OffY() + 10);
  EXPECT_EQ(d.D->Values.BumpLeft, 120);
  EXPECT_EQ(d.D->BumpEdits[0]->Text(), "120");
  EXPECT_EQ(d.D->Values.BumpTop, 20);
}

// The selection is stored in the coordinates of the page's 128-wide transform and must be enlarged
// for the source. Its transform is 1024 wide, a factor of 8, so the zone 60, 60, 70, 66 becomes
// 480, 480, 560, 528. The record keeps the small coordinates.
TEST(Previews, FftSelectionIsClearedAtFullScaleOnOk)
{
  Dialog d(1024, 768);
  d.Record.FFT_LEFT = 60;
  d.Record.FFT_TOP = 60;
  d.Record.FFT_RIGHT = 70;
  d.Record.FFT_BOTTOM = 66;
  d.Open(ptFFT);
  ASSERT_EQ(d.D->FtImage->ComplexSize(), 128);
  // The trial twice ("Clear" twice): the same picture.
  d.D->ClearClick();
  const auto once = Bytes(d.Result());
  d.D->ClearClick();
  EXPECT_EQ(Bytes(d.Result()), once);

  // The reference repeats the page's steps in order: transform, clear the zone, transform back. It
  // works on a copy made before OK changes the source.
  auto expect = CopyOf(d.Source());
  TIEFtImage ft;
  ft.BuildFT(expect.get(), ieitGrayscale);
  ASSERT_EQ(ft.ComplexSize(), 1024);
  ft.ClearZone(480, 480, 560, 528);
  ft.BuildBitmap(expect.get());
  d.D->Button1Click();
  EXPECT_EQ(Bytes(d.Source()), Bytes(expect.get()));
  EXPECT_EQ(d.Record.FFT_LEFT, 60);
  EXPECT_EQ(d.Record.FFT_BOTTOM, 66);
}

TEST(Previews, FlipsAndGammaAgreeWithImageMagick)
{
  if (!TestProgramOnPath("convert")) GTEST_SKIP() << "ImageMagick's convert is not installed";
  const std::string dir = std::string(getenv("HOME")) + "/magick";
  std::filesystem::create_directories(dir);
  struct Case
  {
    const char* name;
    std::function<void(TfPreviews*)> set;
    const char* args;
    // The largest difference allowed in any one channel value. Flips only move pixels and must
    // match exactly; gamma may differ by 1 because the two programs can round differently.
    int tolerance;
  };
  const Case cases[] = {
      {"flop", [](TfPreviews* f) { f->CheckBox3->SetChecked(true); }, "-flop", 0},
      {"flip", [](TfPreviews* f) { f->CheckBox4->SetChecked(true); }, "-flip", 0},
      {"gamma",
       [](TfPreviews* f) {
         f->trkGamma->SetPosition(22);
         f->cbxGamma->SetChecked(1, false);
         f->cbxGamma->SetChecked(2, false);
         f->cbxGammaClick();
       },
       "-channel R -gamma 2.2", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Dialog d(80, 60);
    // The second character of the arguments picks the page: "-flop" and "-flip" have an f there
    // and belong to the rotate page, while "-channel" leads to the gamma page.
    d.Open(c.args[1] == 'f' ? ptRotate : ptGamma);
    // Written before OK, because OK changes the source in place and ImageMagick has to start from
    // the same input.
    WritePPM(d.Source(), dir + "/in.ppm");
    c.set(d.D.get());
    d.D->Button1Click();
    ASSERT_EQ(std::system(
                  (std::string(kConvert) + " " + dir + "/in.ppm " + c.args + " " + dir + "/out.ppm").c_str()),
              0);
    int w, h;
    const auto theirs = ReadPPM(dir + "/out.ppm", w, h);
    ASSERT_EQ(w, 80);
    EXPECT_LE(Compare(d.Source(), theirs).Max, c.tolerance);
  }
}

// The equalization rulers: a grip moved past the other drags it along, the checked channels
// take the limits, and the lower ruler follows the histogram's plot when the channels change.
TEST(Previews, EqualizationRulersSetTheCheckedChannelsAndKeepTheirOrder)
{
  Dialog d;
  d.Open(ptEqualize);
  TfPreviews* f = d.D.get();
  for (TRulerBox* r : {f->RulerBox1, f->RulerBox2}) {
    EXPECT_EQ(r->GetGripsPos(0), 0);
    EXPECT_EQ(r->GetGripsPos(1), 255);
  }
  {
    // A record's own limits: the grips and the labels at the rulers' ends show them.
    Dialog e;
    e.Record.EQUALIZATION_THRESHOLDDOWN = TRGB{30, 30, 30};
    e.Record.EQUALIZATION_EQUP = TRGB{200, 200, 200};
    e.Open(ptEqualize);
    EXPECT_EQ(e.D->RulerBox1->GetGripsPos(0), 30);
    EXPECT_EQ(e.D->RulerBox2->GetGripsPos(1), 200);
    EXPECT_EQ(e.D->Label16->Caption(), "30");
    EXPECT_EQ(e.D->Label17->Caption(), "255");
    EXPECT_EQ(e.D->Label20->Caption(), "0");
    EXPECT_EQ(e.D->Label21->Caption(), "200");
  }
  // Only "Gray" checked: every channel takes the limit.
  f->RulerBox1->SetGripsPos(1, 100.7);
  // The grip was put at 100.7 and the fraction is dropped, so the channels take 100.
  EXPECT_EQ(f->Values.ThresholdUp.r, 100);
  EXPECT_EQ(f->Values.ThresholdUp.g, 100);
  EXPECT_EQ(f->Values.ThresholdUp.b, 100);
  EXPECT_EQ(f->Label17->Caption(), "100");
  // The lower grip moved above the upper one drags it along.
  f->RulerBox1->SetGripsPos(0, 120);
  EXPECT_EQ(f->RulerBox1->GetGripsPos(1), 120);
  EXPECT_EQ(f->Values.ThresholdDown.r, 120);
  EXPECT_EQ(f->Values.ThresholdUp.r, 120);
  EXPECT_EQ(f->Label16->Caption(), "120");
  EXPECT_EQ(f->Label17->Caption(), "120");
  // The upper grip moved below the lower one drags it down.
  f->RulerBox2->SetGripsPos(1, 200);
  f->RulerBox2->SetGripsPos(0, 150);
  f->RulerBox2->SetGripsPos(1, 90);
  EXPECT_EQ(f->RulerBox2->GetGripsPos(0), 90);
  EXPECT_EQ(f->Values.EqualizeDown.g, 90);
  EXPECT_EQ(f->Values.EqualizeUp.b, 90);
  // The grip dragged along shows where it went.
  EXPECT_EQ(f->Label20->Caption(), "90");
  EXPECT_EQ(f->Label21->Caption(), "90");

  // Only "Red": the other channels keep their limits.
  f->CheckListBox1->SetChecked(3, false);
  f->CheckListBox1->SetChecked(0, true);
  f->CheckListBox1Click();
  EXPECT_EQ(f->HistogramBox1->HistogramKind(), hkRed);
  EXPECT_EQ(f->RulerBox1->Left(), f->HistogramBox1->PlotLeft);
  EXPECT_EQ(f->RulerBox1->Width(), f->HistogramBox1->Width() - f->HistogramBox1->PlotLeft);
  f->RulerBox1->SetGripsPos(0, 10);
  EXPECT_EQ(f->Values.ThresholdDown.r, 10);
  // Green and blue still hold the 120 set earlier through "Gray", which shows that a move of the
  // grip now reaches just the checked channel.
  EXPECT_EQ(f->Values.ThresholdDown.g, 120);
  EXPECT_EQ(f->Values.ThresholdDown.b, 120);

  f->Button1Click();
  EXPECT_EQ(d.Record.EQUALIZATION_THRESHOLDDOWN.r, 10);
  EXPECT_EQ(d.Record.EQUALIZATION_THRESHOLDDOWN.g, 120);
  EXPECT_EQ(d.Record.EQUALIZATION_EQDOWN.r, 90);
  EXPECT_EQ(d.Record.EQUALIZATION_EQUP.r, 90);
}

// A cell that is no number reads 0; the divisor reads 1 when another cell changed and 0 when it
// changed itself.
TEST(Previews, UserFilterCellsThatAreNoNumbers)
{
  Dialog d;
  d.Open(ptUserFilter);
  TfPreviews* f = d.D.get();
  // Cells 0 to 8 are the 3 x 3 weights row by row and cell 9 is the divisor, so cell 2 is
  // Values[0][2]. Editing cell 2 reads the filter again while the divisor still shows "x", and
  // this time the divisor is taken as 1.
  f->FilterCells[9]->SetText("x");
  EXPECT_EQ(f->Values.UserFilter.Divisor, 0);
  f->FilterCells[2]->SetText("3");
  EXPECT_EQ(f->Values.UserFilter.Values[0][2], 3);
  EXPECT_EQ(f->Values.UserFilter.Divisor, 1);
  f->FilterCells[2]->SetText("y");
  EXPECT_EQ(f->Values.UserFilter.Values[0][2], 0);
}

TEST(Previews, FilterFilesSaveAndLoadThroughTheFileDialogs)
{
  const std::string file = std::string(getenv("HOME")) + "/sharp.flt";
  Dialog d;
  d.Open(ptUserFilter);
  // Looks the preset up by name, so the test does not depend on its place in the list. The result
  // is -1 if the name is missing, which the assertion below catches before it is used as an index.
  const int blur = [] {
    for (int i = 0; i < IEGetFiltersCount(); ++i)
      if (IEGetFilterName(i) == "Blur") return i;
    return -1;
  }();
  ASSERT_GE(blur, 0);
  d.D->ListBox1->SetItemIndex(blur);
  d.D->ListBox1Click();
  for (int i = 0; i < 9; ++i)
    EXPECT_EQ(d.D->FilterCells[i]->Text(), "1");
  EXPECT_EQ(d.D->FilterCells[9]->Text(), "9");
  d.D->FilterCells[0]->SetText("-2");
  // The hook stands in for the file dialog: it sets the name and returns true as if the user had
  // confirmed. It captures local variables by reference, so it must be cleared before the test
  // ends or a later dialog would use variables that no longer exist.
  SaveDialogHook = [&](TSaveDialog* s) {
    EXPECT_EQ(s->DefaultExt(), "flt");
    s->SetFileName(file);
    return true;
  };
  d.D->Button5Click();
  SaveDialogHook = nullptr;
  // od prints the file byte by byte in hex, and tr folds its line breaks and runs of blanks into
  // single spaces. The expected text can then be one line, with a blank at each end.
  const std::string od = TestCommandOutput("od -An -tx1 -v " + file + " | tr -s ' \\n' ' '");
  EXPECT_EQ(od, " 01 03 03 fe ff ff ff 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 00 01 00 00 "
                "00 01 00 00 "
                "00 01 00 00 00 09 00 00 00 ");

  Dialog e;
  e.Open(ptUserFilter);
  OpenDialogHook = [&](TOpenDialog* o) {
    o->SetFileName(file);
    return true;
  };
  e.D->Button4Click();
  EXPECT_EQ(e.D->FilterCells[0]->Text(), "-2");
  EXPECT_EQ(e.D->FilterCells[9]->Text(), "9");
  EXPECT_EQ(e.D->Values.UserFilter.Values[0][0], -2);
  // A file that is not a filter leaves the page's filter as it was.
  std::ofstream(file, std::ios::binary) << "not a filter";
  std::string said;
  ShowMessageHook = [&](const std::string& Msg) { said = Msg; };
  e.D->SetLanguage(msRussian);
  e.D->Button4Click();
  ShowMessageHook = nullptr;
  OpenDialogHook = nullptr;
  EXPECT_EQ(e.D->Values.UserFilter.Values[0][0], -2);
  EXPECT_EQ(said, iedlgmsg(IEDLG_NOTAFILTERFILE, msRussian) + ":\n" + file);
}

// The component's preview font becomes the dialog's and reaches its controls (the ruler's and
// histogram's labels too); every trackbar has a 10-pixel thumb; the views' I/O components have
// the designed preview font.
TEST(DoPreviews, ThePreviewFontReachesEveryControl)
{
  IEEnsureInitialized();
  TVavevOdView view(nullptr);
  view.SetBounds(0, 0, 200, 150);
  view.GetIEBitmap()->Assign(PhotoLike(60, 40).get());
  view.Update();
  TVavevOdProc* proc = view.GetVavevOdProc();
  TFont font;
  font.SetName("DejaVu Serif");
  font.SetHeight(-16);
  font.SetColor(clMaroon);
  proc->SetPreviewFont(&font);
  // The checks below sit inside the hook and would be skipped without a word if the dialog never
  // opened. The count at the end makes that case fail.
  int seen = 0;
  PreviewsDialogHook = [&](TfPreviews* f) {
    ++seen;
    EXPECT_EQ(f->Font()->Name(), "DejaVu Serif");
    EXPECT_EQ(f->Font()->Height(), -16);
    auto shows = [](TControl* c) {
      // Some controls wrap the real Qt widget in an outer one, so the font is read from the direct
      // child if there is one. QFontInfo reports the font actually in use, so a missing family is
      // noticed, and a Height of -16 means 16 pixels.
      QWidget* inner = c->Widget()->findChild<QWidget*>(QString(), Qt::FindDirectChildrenOnly);
      const QFontInfo info(inner ? inner->font() : c->Widget()->font());
      return info.family() == "DejaVu Serif" && info.pixelSize() == 16;
    };
    for (TControl* c : std::initializer_list<TControl*>{f->Label1, f->Button1, f->chkLockPreview, f->Edit1,
                                                        f->edtGamma, f->ListBox2, f->PageControl1}) {
      EXPECT_TRUE(shows(c)) << c->Name();
      EXPECT_EQ(c->Font()->Color(), clMaroon) << c->Name();
    }
    EXPECT_EQ(f->RulerBox1->Font()->Height(), -16);
    EXPECT_EQ(f->RulerBox1->Font()->Name(), "DejaVu Serif");
    EXPECT_EQ(f->HistogramBox1->Font()->Height(), -16);
    // Wider text widens its control instead of being cut.
    EXPECT_GE(f->Button3->Width(), ControlTextWidth(f->Button3));
    int bars = 0;
    for (int i = 0; i < f->ComponentCount(); ++i)
      if (auto* t = dynamic_cast<TTrackBar*>(f->Components(i))) {
        ++bars;
        EXPECT_EQ(t->ThumbLength(), 10);
      }
    // The exact count keeps the loop from passing when it finds no trackbar. It has to be changed
    // whenever one is added to the dialog or removed.
    EXPECT_EQ(bars, 14);
    for (TVavevOdView* v : {f->VavevOd1, f->VavevOd2}) {
      TFont* p = v->GetVavevOdIO()->PreviewFont();
      EXPECT_EQ(p->Name(), "MS Sans Serif");
      EXPECT_EQ(p->Height(), -11);
      EXPECT_EQ(p->Color(), clWindowText);
      EXPECT_EQ(p->Style(), 0);
    }
    return mrCancel;
  };
  EXPECT_FALSE(proc->DoPreviews(PreviewEffectBit(peAll)));
  PreviewsDialogHook = nullptr;
  EXPECT_EQ(seen, 1);
}

TEST(DoPreviews, TinyImagesCancelAndMaskedCommits)
{
  IEEnsureInitialized();
  {
    TIEBitmap one(1, 1, ie24RGB);
    TVavevOdProc proc(nullptr);
    proc.SetAttachedIEBitmap(&one);
    int finished = 0;
    proc.OnFinishWork = [&](TObject*) { ++finished; };
    EXPECT_FALSE(proc.DoPreviews(PreviewEffectBit(peAll)));
    // The call returns false for a single pixel, yet the finish event still arrives once, so a
    // caller that waits for it is not left hanging.
    EXPECT_EQ(finished, 1);
  }
  TVavevOdView view(nullptr);
  view.SetBounds(0, 0, 200, 150);
  view.GetIEBitmap()->Assign(PhotoLike(60, 40).get());
  view.Update();
  TVavevOdProc* proc = view.GetVavevOdProc();
  proc->SetAutoUndo(true);
  proc->IPDialogParams()->RGB_R = 100;
  const auto original = Bytes(view.GetIEBitmap());
  const std::string record = proc->IPDialogParams()->GetProperty("RGB_R");

  // Cancel: image, record and undo untouched.
  PreviewsDialogHook = [](TfPreviews* f) {
    // The edit changes the dialog's values before the cancel, so the checks below can tell an
    // undone change from no change at all.
    f->Edit7->SetText("-200");
    return mrCancel;
  };
  EXPECT_FALSE(proc->DoPreviews(PreviewEffectBit(peRGB)));
  EXPECT_EQ(Bytes(view.GetIEBitmap()), original);
  EXPECT_EQ(proc->IPDialogParams()->GetProperty("RGB_R"), record);
  EXPECT_EQ(proc->GetUndoCount(), 0);

  // OK through an elliptic selection: only the pixels inside change.
  view.SelectionBase = iesbBitmap;
  view.SelectEllipse(30, 20, 30, 20);
  ASSERT_TRUE(view.SelectionExists());
  PreviewsDialogHook = [](TfPreviews* f) {
    EXPECT_EQ(f->ActiveTag(), ptRGB);
    f->Button1Click();
    return mrOk;
  };
  EXPECT_TRUE(proc->DoPreviews(PreviewEffectBit(peRGB)));
  PreviewsDialogHook = nullptr;
  EXPECT_EQ(proc->GetUndoCount(), 1);
  EXPECT_EQ(proc->GetUndoCaptions(0), "RGB adjust");
  TIEMask* mask = view.SelectionMask();
  TIEBitmap* img = view.GetIEBitmap();
  int inside = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 60; ++x) {
      // Bytes joins the rows without padding, so pixel x, y starts at (y * 60 + x) * 3; x = 2, y =
      // 1 gives 186. The braces fill TRGB's fields in memory order, and the comparison with now
      // depends on that.
      const TRGB was{original[(y * 60 + x) * 3], original[(y * 60 + x) * 3 + 1],
                     original[(y * 60 + x) * 3 + 2]};
      const TRGB now = img->GetPixels_ie24RGB(x, y);
      if (mask->GetPixel(x, y)) {
        ++inside;
        // The addition stops at 255: a red of 200 becomes 255, not 300. Green has to stay the same
        // because only the red value of the record was set.
        EXPECT_EQ(now.r, std::min(255, was.r + 100)) << x << "," << y;
        EXPECT_EQ(now.g, was.g);
      } else {
        EXPECT_EQ(now, was) << x << "," << y;
      }
    }
  // An empty mask would send every pixel to the other branch and the test would pass without
  // checking the effect, so a minimum number of selected pixels is required.
  EXPECT_GT(inside, 100);
}

// Every page opened on sources of one pixel, one row or column of many and a picture emptied
// after the opening; trial, "apply to original" and OK run on each: sound results, no crash.
TEST(Previews, EveryPageOnDegenerateSources)
{
  struct TSource
  {
    const char* what;
    int W, H;
    bool EmptyAfterOpening;
  } sources[] = {{"1x1", 1, 1, false},
                 {"1x2000", 1, 2000, false},
                 {"2000x1", 2000, 1, false},
                 {"2x2", 2, 2, false},
                 {"emptied", 40, 30, true}};
  for (const TSource& s : sources)
    for (int t = ptContrast; t <= ptSharpen; ++t) {
      SCOPED_TRACE(std::string(s.what) + " page " + std::to_string(t));
      Dialog d(s.W, s.H);
      d.Open(TPreviewsTag(t));
      // Emptying the source only after Open leaves the page with values and copies made for a 40 x
      // 30 picture, so each later step has to cope with a source that no longer matches them.
      if (s.EmptyAfterOpening) {
        d.Source()->Allocate(0, 0, ie24RGB);
        d.D->VavevOd1->Update();
      }
      d.D->CopyOrg();
      d.D->Button6Click();
      d.D->Button1Click();
      EXPECT_GE(d.Result()->GetWidth(), 0);
      if (!s.EmptyAfterOpening) {
        EXPECT_GT(d.Source()->GetWidth(), 0);
      }
    }
}

// The caller's progress, heard while OK runs on the original, closes the dialog or frees the
// processing component (and its view) that opened it.
TEST(DoPreviews, ProgressThatClosesTheDialogOrFreesItsCaller)
{
  IEEnsureInitialized();
  enum TAct
  {
    actCancel,
    actFreeView
  };
  for (TAct act : {actCancel, actFreeView}) {
    SCOPED_TRACE(act);
    auto view = std::make_unique<TVavevOdView>(nullptr);
    view->SetBounds(0, 0, 200, 150);
    view->GetIEBitmap()->Assign(PhotoLike(300, 200).get());
    view->Update();
    TVavevOdProc* proc = view->GetVavevOdProc();
    bool once = false;
    TfPreviews* shown = nullptr;
    proc->OnProgress = [&](TObject*, int) {
      // The exchange sets the flag before acting, so only the first progress step closes or frees
      // anything and later ones return at once. The flag also proves at the end that progress was
      // reported.
      if (std::exchange(once, true)) return;
      switch (act) {
      case actCancel:
        shown->SetModalResult(mrCancel);
        break;
      case actFreeView:
        view.reset();
        break;
      }
    };
    PreviewsDialogHook = [&](TfPreviews* f) {
      // Stored before the click because the progress callback runs inside Button1Click and needs
      // the dialog's pointer by then.
      shown = f;
      f->Button1Click();
      return f->ModalResult() == mrCancel ? mrCancel : mrOk;
    };
    const bool ok = proc->DoPreviews(PreviewEffectBit(peSharpen));
    PreviewsDialogHook = nullptr;
    EXPECT_TRUE(once);
    // A result is demanded only for the cancel. When the view is freed the test checks just that
    // the call comes back and that the view is gone.
    if (act == actCancel) {
      EXPECT_FALSE(ok);
    }
    if (view) {
      EXPECT_GT(view->GetIEBitmap()->GetWidth(), 0);
    }
    EXPECT_EQ(view == nullptr, act == actFreeView);
  }
}

// The transform pads the image to a power-of-two square: a long thin image would pad to
// gigabytes for a few hundred thousand pixels. It is refused (nothing built); OK on the page says
// why and keeps the dialog open with the image untouched.
TEST(Previews, FftRefusesAnImageWhoseSquareIsOutOfProportion)
{
  struct Case
  {
    int W, H;
    bool Fits;
  };
  // Both the size of the square and its proportion to the image count. 4097 x 200 pads to 8192 x
  // 8192, about 82 times its pixels, and is refused. 8193 x 8193 needs the larger 16384 x 16384,
  // but that is only about 4 times its pixels. 2048 x 1 passes despite its shape because its
  // square is still small.
  for (const Case& c :
       {Case{20000, 20, false}, Case{2048, 1, true}, Case{1024, 768, true}, Case{8193, 8193, true},
        Case{4097, 200, false}, Case{4096, 1024, true}, Case{0, 10, false}})
    EXPECT_EQ(TIEFtImage::Fits(c.W, c.H), c.Fits) << c.W << " x " << c.H;
  TIEBitmap thin(20000, 20, ie24RGB);
  TIEFtImage ft;
  ft.BuildFT(&thin, ieitRGB);
  EXPECT_EQ(ft.ComplexSize(), 0);

  Dialog d(20000, 20);
  d.Open(ptFFT);
  EXPECT_GT(d.D->FtImage->ComplexSize(), 0); // the page's own small copy is transformed
  const auto before = Bytes(d.Source());
  std::string said;
  ShowMessageHook = [&](const std::string& Msg) { said = Msg; };
  // Goes through the button and not straight to its handler, so whatever the control itself does
  // on a click is included in the ModalResult check below.
  d.D->Button1->Click();
  ShowMessageHook = nullptr;
  EXPECT_NE(said.find("32768 x 32768"), std::string::npos) << said;
  EXPECT_EQ(d.D->ModalResult(), mrNone);
  EXPECT_EQ(Bytes(d.Source()), before);

  // The refusal speaks the dialog's language.
  Dialog fa(20000, 20);
  fa.D->SetLanguage(msFarsi);
  fa.Open(ptFFT);
  said.clear();
  ShowMessageHook = [&](const std::string& Msg) { said = Msg; };
  fa.D->Button1->Click();
  ShowMessageHook = nullptr;
  // rfind with position 0 can match only at the start, so this asks whether the message begins
  // with the Farsi text. The image size is looked for separately because it is added to that text.
  EXPECT_EQ(said.rfind(iedlgmsg(IEDLG_IMAGETOOTHINFORFFT, msFarsi), 0), 0u) << said;
  EXPECT_NE(said.find("20000 x 20"), std::string::npos) << said;
}

// The dialog's picture, page by page: each page shows the dialog's own colour, and its labels
// stand on it (the pages once painted nothing, black under the X server, labels in white boxes).
TEST(Previews, EveryPageShowsItsBackgroundUnderItsLabels)
{
  for (TMsgLanguage lang : {msEnglish, msFarsi}) {
    Dialog d;
    d.D->SetLanguage(lang);
    d.Open(ptContrast);
    // Problems are collected over all pages and compared once, so a single run names each page at
    // fault together with its caption.
    std::string faults;
    for (const TPreviewsPageInfo& page : PreviewsPages) {
      d.D->PageControl1->SetActivePage(d.D->Sheet(page.Tag));
      d.D->PageControl1Change();
      const std::string f = PagePictureFaults(d.D.get(), d.D->Sheet(page.Tag));
      if (!f.empty()) faults += std::string(page.Caption) + ": " + f + "\n";
    }
    EXPECT_EQ(faults, "") << int(lang);
  }
}
